// Small parts of the Diary and Pres pages: the heading texts, the pause of
// the highlighters, the caret's move to the end of the notes and the click,
// double-click and exit events of a text box.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <functional>

class QPlainTextEdit;

namespace mavrel {

// "Diary for Monday, 3 March , 2025" (form A, every day lookup).
QString DiaryHeadingA(const QDate& date);
// " Diary for Monday 3 March 2025 " (form B, after a week step from a day
// other than today).
QString DiaryHeadingB(const QDate& date);

// Waits `ms` milliseconds on a timer; the window repaints meanwhile but the
// user's input waits until the pause is over. 0 or less: no wait.
void PauseBlockingInput(int ms);

// Puts the caret at the end of the text, as Ctrl+End would.
void MoveCaretToEnd(QPlainTextEdit& box);

// Runs guarded handlers on a text box's click, double-click and loss of
// focus (an empty handler is passed over). Owned by the box.
class TWidgetEvents : public QObject {
 public:
  TWidgetEvents(QPlainTextEdit* box, std::function<void()> onClick, std::function<void()> onDblClick,
                std::function<void()> onExit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onClick_, onDblClick_, onExit_;
};

}  // namespace mavrel
