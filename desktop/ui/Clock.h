// The time the animated controls (blinking label, analogue clock) follow.
// The default reads the system clock; tests install their own and move it.
#pragma once

#include <QDateTime>

namespace desktop::ui {

class TClockSource {
 public:
  virtual ~TClockSource() = default;
  virtual QDateTime Now() const = 0;
};

// The installed clock (the system's unless a test installed another).
TClockSource& ClockSource();
// Installs a clock (null: the system's); answers the previous one.
TClockSource* SetClockSource(TClockSource* clock);

}  // namespace desktop::ui
