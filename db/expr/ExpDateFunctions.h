// Calendar parts of date-time values for EXTRACT.
//
// Arguments are date-time values: days since 30 December 1899 with the time
// of day as fraction (the whole days are the integral part, truncated toward
// zero). Values whose day lies outside 1 January 0001 .. 31 December 9999
// give 0.
#pragma once

#include <cstdint>

#include "db/storage/FieldTypes.h"

namespace ostrel {

// Day of the week, Monday 1 to Sunday 7.
int32_t ISODayOfWeek(TDateTime x);
// Whole days of x minus whole days of 1 January of x's year, plus 1.
int32_t GetDayOfYear(TDateTime x);
// The Monday that begins ISO week 1 of the year: the first Monday on or after
// 1 January when it falls on or before 4 January, else that Monday minus 7
// days. 0 for a year outside 1 .. 9999.
TDateTime ISOWeekStart(int32_t year);
// The ISO 8601 week number (the last days of December may be week 1 of the
// next year, the first days of January the last week of the previous year).
int32_t ISOWeekNumber(TDateTime x);

}  // namespace ostrel
