/*
 * Answers the installed clock when there is one and otherwise a function-local system clock, so
 * tests can swap time without touching the controls.
 */
#include "desktop/ui/Clock.h"

namespace desktop::ui {

namespace {
class TSystemClock : public TClockSource {
 public:
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
};
TClockSource* installed = nullptr;
}  // namespace

TClockSource& ClockSource() {
  static TSystemClock system;
  return installed != nullptr ? *installed : system;
}

TClockSource* SetClockSource(TClockSource* clock) {
  TClockSource* previous = installed;
  // Not owned here: the caller keeps the clock alive while it is installed.
  installed = clock;
  return previous;
}

}  // namespace desktop::ui
