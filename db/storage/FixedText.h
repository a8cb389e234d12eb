// The engine's fixed text forms of values, their parsers, writers and validators.
//
// The engine reads and writes values as text in one form on every machine,
// never through the process locale:
//   date       year-month-day with "-"; written 2003-07-09, read 2003-7-9 too
//   time       hh:mm[:ss[.ms]] with an optional AM or PM anywhere; written in
//              24-hour form, with the seconds when the seconds or milliseconds
//              are not zero and ".ms" (the count of milliseconds, no leading
//              zeros) when the milliseconds are not zero
//   timestamp  date, one blank, time; a text with ":" and no blank is a time
//              on 30 December 1899, a text without either a date at midnight
//   boolean    "TRUE" or "FALSE" in any case; written "True" or "False"
//   numbers    "." as the decimal point; surrounding blanks are accepted
//
// The throwing parsers raise EConvertError with the messages users see
// ("'x' is not a valid date"); the Try forms answer false instead and are what
// conversions and validators use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/storage/FieldTypes.h"

namespace ostrel {

// The conversion error of a text that is not a valid value of its type.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Throws EConvertError with every "%s" of the format replaced by the text.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// --- Calendar ---------------------------------------------------------------

// Day number of a calendar date (proleptic Gregorian); false outside
// 0001-01-01 .. 9999-12-31 or for a day the month lacks.
bool TryEncodeDate(int year, int month, int day, int32_t& dayNumber);
// Calendar date of a day number; false outside kMinDayNumber..kMaxDayNumber.
bool TryDecodeDate(int32_t dayNumber, int& year, int& month, int& day);
// Milliseconds since midnight; false unless hour < 24, minute < 60, second < 60, ms < 1000.
bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& msOfDay);

// Exact parts of a date-time value, the time taken to the nearest millisecond;
// false for values that are not finite or whose day lies outside the date range.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// --- Parsers ------------------------------------------------------------------

bool TryEngineStrToDate(std::string_view text, int32_t& dayNumber);
bool TryEngineStrToTime(std::string_view text, int32_t& msOfDay);
bool TryEngineStrToDateTime(std::string_view text, TTimeStamp& stamp);
bool TryEngineStrToBool(std::string_view text, bool& value);
// Decimal float with "." and an optional exponent; no hex, infinities or NaN.
bool TryEngineStrToFloat(std::string_view text, double& value);
// Decimal with "." (and an optional exponent) rounded half away from zero to
// four places; false when it does not fit the currency range.
bool TryEngineStrToCurr(std::string_view text, TCurrency& value);
// Decimal integers with an optional sign; false on overflow of the type.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

TDateTime EngineStrToDate(std::string_view text);      // "'%s' is not a valid date"
TDateTime EngineStrToTime(std::string_view text);      // "'%s' is not a valid time"
TDateTime EngineStrToDateTime(std::string_view text);  // "'%s' is not a valid date and time"
uint16_t EngineStrToBool(std::string_view text);       // 1 or 0; "'%s' is not a valid boolean"
double EngineStrToFloat(std::string_view text);        // "'%s' is not a valid floating point value"
TCurrency EngineStrToCurr(std::string_view text);      // "'%s' is not a valid floating point value"

// --- Writers --------------------------------------------------------------------

// The fixed forms of a date-time value; an out-of-range value gives "".
std::string DateToEngineText(TDateTime value);
std::string TimeToEngineText(TDateTime value);
std::string DateTimeToEngineText(TDateTime value);
// The same from exact parts; empty for a day number or time outside its range.
std::string DayNumberToEngineText(int32_t dayNumber);
std::string MSecsToEngineText(int32_t msOfDay);
std::string TimeStampToEngineText(const TTimeStamp& stamp);
std::string BoolToEngineText(bool flag);  // "True" or "False"
// General format: up to 15 significant digits, "." as the point, scientific
// ("1.5E-6", "1E20") outside 1E-5 .. 1E15; "NAN", "INF" and "-INF".
std::string FloatToEngineText(double value);
// Shortest decimal with up to four places: "-2.7", "3", "0.0001".
std::string CurrencyToEngineText(TCurrency value);

// --- Validators -----------------------------------------------------------------

bool IsIntegerText(std::string_view text);
bool IsSmallIntText(std::string_view text);
bool IsWordText(std::string_view text);
bool IsLargeIntText(std::string_view text);
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);
bool IsDateText(std::string_view text);
bool IsTimeText(std::string_view text);
bool IsDateTimeText(std::string_view text);

// Whether the text is a valid literal of the field type: strings, bytes,
// varbytes, unknown types and the empty text always are; dates also take
// CURRENT_DATE, times CURRENT_TIME, timestamps any of CURRENT_TIMESTAMP,
// CURRENT_DATE and CURRENT_TIME (any case) or a valid date, timestamp or time.
bool IsValidFieldText(std::string_view text, TFieldTypeCode type);

// The buffer holds a zero-terminated text (read within kValueBufferSize bytes);
// for a date, time or timestamp it is replaced by the stored form. A text that
// does not parse leaves the stored form of 30 December 1899 midnight and
// answers false. Other types: true, buffer untouched.
bool DateTimeTextToValue(uint8_t* buffer, TFieldTypeCode type);

}  // namespace ostrel
