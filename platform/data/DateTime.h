// Dates and times as the class library keeps them, and their text forms.
//
// TDateTime counts days since 30 December 1899 (fraction = time of day).
// TTimeStamp splits a moment into a day number (1 January of year 1 is day 1,
// 30 December 1899 is day 693594) and milliseconds since midnight: these are
// the stored forms of date and time fields. A date-time field stores the
// timestamp as one double: day number * 86,400,000 + milliseconds.
//
// Text goes through the process-wide format settings (short date format
// "dd/mm/yyyy" and "/" by default), never through the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::data {

using TDateTime = double;

inline constexpr int32_t DateDelta = 693594;  // day number of 30 December 1899
inline constexpr int64_t MSecsPerDay = 86400000;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 1 January of year 1 = 1
};

// The settings that text conversions follow. The program changes them once at
// start-up (date format from its settings); tests may change and restore them.
struct TFormatSettings {
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string CurrencyString = "$";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

TFormatSettings& FormatSettings();

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Encoding raises EConvertError for out-of-range parts; the Try forms answer false.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

// Formats with the class library's format letters: d dd ddd dddd m mm mmm mmmm yy
// yyyy h hh n nn s ss z zzz am/pm ampm c (short date, then long time unless
// midnight) t tt ddddd dddddd "/" ":" and quoted literals.
std::string FormatDateTime(std::string_view format, TDateTime value);

// Parse in the order of the short date format (day, month, year positions);
// a two-digit year is taken in the current century window (within 50 years).
bool TryStrToDate(std::string_view text, TDateTime& out);
bool TryStrToTime(std::string_view text, TDateTime& out);
bool TryStrToDateTime(std::string_view text, TDateTime& out);
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

// Today's date and the current moment, in local time.
TDateTime Now();
TDateTime Date();

}  // namespace platform::data
