// TApplication: the program's QApplication. Its notify() is the last guard:
// an exception that escapes an event handler goes to the program's
// exception handler (Guard.h) instead of unwinding through Qt.
//
// TScreen keeps the screen cursor the program assigns (hourglass while
// working, default afterwards) as one application-wide override cursor.
#pragma once

#include <QApplication>
#include <functional>

namespace desktop::ui {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// Delivers an event through `deliver`, guarded: answers false (not handled)
// when it threw. TApplication::notify runs its base through this.
bool NotifyGuarded(const std::function<bool()>& deliver) noexcept;

// Screen cursors (the class library's numbers).
enum TCursor : int {
  crDefault = 0,
  crNone = -1,
  crArrow = -2,
  crCross = -3,
  crIBeam = -4,
  crHourGlass = -11,
  crSQLWait = -17,
  crHandPoint = -21,
};

class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  // crDefault removes the override; anything else shows that cursor over the whole program.
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

// The one screen.
TScreen& Screen();

}  // namespace desktop::ui
