#include "db/expr/ExpDateFunctions.h"

#include <cmath>

#include "db/storage/FixedText.h"

namespace ostrel {
namespace {

// The day number of x (1 January 0001 is day 1); false outside the date range.
bool DayNumberOf(TDateTime x, int32_t& day) {
  if (!std::isfinite(x)) return false;
  const double whole = std::trunc(x) + kDateDelta;
  if (whole < kMinDayNumber || whole > kMaxDayNumber) return false;
  day = static_cast<int32_t>(whole);
  return true;
}

int32_t IsoDayOfDayNumber(int32_t day) {
  return (day - 1) % 7 + 1;
}

// Day number of the Monday of week 1; false for a year outside the range.
bool WeekStartDay(int32_t year, int32_t& start) {
  int32_t jan1 = 0;
  if (!TryEncodeDate(year, 1, 1, jan1)) return false;
  const int32_t monday = jan1 + (8 - IsoDayOfDayNumber(jan1)) % 7;
  start = monday <= jan1 + 3 ? monday : monday - 7;
  return true;
}

}  // namespace

int32_t ISODayOfWeek(TDateTime x) {
  int32_t day = 0;
  return DayNumberOf(x, day) ? IsoDayOfDayNumber(day) : 0;
}

int32_t GetDayOfYear(TDateTime x) {
  int32_t day = 0, jan1 = 0;
  int year = 0, month = 0, dayOfMonth = 0;
  if (!DayNumberOf(x, day) || !TryDecodeDate(day, year, month, dayOfMonth)) return 0;
  if (!TryEncodeDate(year, 1, 1, jan1)) return 0;
  return day - jan1 + 1;
}

TDateTime ISOWeekStart(int32_t year) {
  int32_t start = 0;
  return WeekStartDay(year, start) ? static_cast<TDateTime>(start - kDateDelta) : 0;
}

int32_t ISOWeekNumber(TDateTime x) {
  int32_t day = 0;
  int year = 0, month = 0, dayOfMonth = 0;
  if (!DayNumberOf(x, day) || !TryDecodeDate(day, year, month, dayOfMonth)) return 0;
  int32_t start = 0, next = 0, previous = 0;
  if (!WeekStartDay(year, start)) return 0;
  if (WeekStartDay(year + 1, next) && day >= next) {
    start = next;
  } else if (day < start) {
    // Before week 1: the last week of the previous year. Its start lies
    // before 1 January 0001 only for the first days of that year.
    if (!WeekStartDay(year - 1, previous)) return 0;
    start = previous;
  }
  const int32_t days = day - start + 1;
  return (days + 6) / 7;
}

}  // namespace ostrel
