/*
 * Helpers for the Diary and Pres pages. The two heading forms use the C locale, so day and month
 * names stay in English whatever the system locale is. The pause runs a nested event loop that
 * holds back user input. TWidgetEvents is an event filter owned by its text box; it passes mouse
 * and focus events on to the stored callbacks.
 */
#include "app/shell/DiaryPageParts.h"

#include <QEvent>
#include <QEventLoop>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "desktop/ui/Guard.h"

namespace mavrel {

QString DiaryHeadingA(const QDate& date) {
  // Worked example: 3 March 2025 gives "Diary for Monday, 3 March , 2025", with the space before
  // the second comma kept.
  return "Diary for " + QLocale::c().toString(date, "dddd, d MMMM , yyyy");
}

QString DiaryHeadingB(const QDate& date) {
  return " Diary for " + QLocale::c().toString(date, "dddd d MMMM yyyy ");
}

// The timer quits the local loop after ms. Until then painting and timers still run, but keyboard
// and mouse input stays queued.
void PauseBlockingInput(int ms) {
  if (ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void MoveCaretToEnd(QPlainTextEdit& box) {
  box.moveCursor(QTextCursor::End);
  box.ensureCursorVisible();
}

TWidgetEvents::TWidgetEvents(QPlainTextEdit* box, std::function<void()> onClick,
                             std::function<void()> onDblClick, std::function<void()> onExit)
    : QObject(box),
      onClick_(std::move(onClick)),
      onDblClick_(std::move(onDblClick)),
      onExit_(std::move(onExit)) {
  setObjectName("diaryEvents");
  // Both the box and its viewport are filtered: a QPlainTextEdit gets its mouse events on the
  // viewport and its focus events on the box itself.
  box->installEventFilter(this);
  box->viewport()->installEventFilter(this);
}

// Returns false, so the box still handles every event. A double-click also delivers releases, so
// onClick runs as well as onDblClick.
bool TWidgetEvents::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
      if (onClick_) desktop::ui::Guarded(onClick_);
      break;
    case QEvent::MouseButtonDblClick:
      if (onDblClick_) desktop::ui::Guarded(onDblClick_);
      break;
    case QEvent::FocusOut:
      if (onExit_) desktop::ui::Guarded(onExit_);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace mavrel
