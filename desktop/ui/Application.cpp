/*
 * Routes every Qt event delivery through the program's guard, and maps the program's cursor
 * numbers onto a single Qt override cursor that TScreen pushes, changes or pops.
 */
#include "desktop/ui/Application.h"

#include <QCursor>
#include <QGuiApplication>

#include "desktop/ui/Guard.h"

namespace desktop::ui {

bool NotifyGuarded(const std::function<bool()>& deliver) noexcept {
  bool handled = false;
  // handled stays false when deliver throws before the assignment, so an event that failed reads
  // as not handled.
  Guarded([&] { handled = deliver(); });
  return handled;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  return NotifyGuarded([&] { return QApplication::notify(receiver, event); });
}

namespace {

Qt::CursorShape ShapeOf(TCursor cursor) {
  switch (cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crSQLWait: return Qt::BusyCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    // crDefault, crArrow and any unlisted number fall to the arrow.
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  // Qt keeps override cursors on a stack: only the move away from crDefault pushes one, later
  // changes replace the top, and a return to crDefault pops it, so TScreen adds at most one entry.
  if (cursor == crDefault) {
    QGuiApplication::restoreOverrideCursor();
  } else if (cursor_ == crDefault) {
    QGuiApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
  } else {
    QGuiApplication::changeOverrideCursor(QCursor(ShapeOf(cursor)));
  }
  cursor_ = cursor;
}

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

}  // namespace desktop::ui
