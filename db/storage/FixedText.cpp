/*
 * Converts between the engine's text forms and binary values for dates, times, timestamps,
 * booleans, floating-point numbers, currency and integers. Each Try function reports failure by
 * returning false, and the matching Engine function throws EConvertError through
 * RaiseConvertError. The writers produce text that the parsers read back. Dates are day numbers
 * counted from year 1, and times are milliseconds of the day. The validators and
 * DateTimeTextToValue apply these parsers to field text chosen by field type.
 */
#include "db/storage/FixedText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

// Every byte at or below a blank counts, control characters included; the unsigned cast keeps
// bytes of 128 and above from counting.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds ASCII letters only; sizes must match exactly, and nothing is trimmed.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Position of `word` (upper-case ASCII) in `s` compared without regard to case.
size_t FindNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= s.size(); ++i)
    if (EqualsNoCase(s.substr(i, word.size()), word)) return i;
  return std::string_view::npos;
}

// Unsigned decimal digits with surrounding blanks: the parts of dates and times.
bool ParseDigits(std::string_view s, int& value) {
  s = Trim(s);
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

template <typename T>
bool ParseSigned(std::string_view text, T& value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // Accumulate negatively so the most negative value is reachable.
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const T digit = static_cast<T>(c - '0');
    if (v < (std::numeric_limits<T>::min() + digit) / 10) return false;
    v = static_cast<T>(v * 10 - digit);
  }
  if (!negative) {
    if (v == std::numeric_limits<T>::min()) return false;
    v = static_cast<T>(-v);
  }
  value = v;
  return true;
}

// Splits a decimal number "[sign]digits[.digits][e[sign]digits]" (at least one
// digit in the mantissa) into its parts; false for anything else.
struct TDecimalParts {
  bool negative = false;
  std::string_view intDigits;
  std::string_view fracDigits;
  long exponent = 0;
};

// Examples: ".5", "5." and "-1.2e+3" split; ".", "e5", "1e" and "1.2x" are refused. Parts are
// views into `text` and must not outlive it.
bool SplitDecimal(std::string_view text, TDecimalParts& parts) {
  std::string_view s = Trim(text);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    parts.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  parts.intDigits = s.substr(0, i);
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    parts.fracDigits = s.substr(start, i - start);
  }
  if (parts.intDigits.empty() && parts.fracDigits.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    const size_t start = i;
    long e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits stop accumulating once the exponent reaches 100000, so its magnitude stays below
      // 1,000,000 however long it is written.
      if (e < 100000) e = e * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return false;
    parts.exponent = expNegative ? -e : e;
  }
  // Anything left after the number, such as a second dot or letters, refuses the whole text.
  return i == s.size();
}

// Zeros are added on the left up to `width`; longer values are not cut, so 12345 at width 4 stays
// "12345".
void AppendPadded(std::string& out, int value, int width) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out.push_back('0');
  out.append(buf, r.ptr);
}

// Only the first marker found is removed, from anywhere in the text, and "AM" is looked for before
// "PM". Accepts hour:minute, hour:minute:second and hour:minute:second.digits. The digits after
// the dot are read as a whole millisecond count, so ".5" gives 5, matching how MSecsToEngineText
// writes 5 ms.
bool ParseTimeCore(std::string_view text, int32_t& msOfDay) {
  std::string s(text);
  bool twelveHour = false, afternoon = false;
  size_t p = FindNoCase(s, "AM");
  if (p != std::string::npos) {
    s.erase(p, 2);
    twelveHour = true;
  } else if ((p = FindNoCase(s, "PM")) != std::string::npos) {
    s.erase(p, 2);
    twelveHour = afternoon = true;
  }
  std::string_view t = Trim(s);
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (!ParseDigits(t.substr(0, colon), hour)) return false;
  std::string_view rest = t.substr(colon + 1);
  const size_t colon2 = rest.find(':');
  if (colon2 == std::string_view::npos) {
    if (!ParseDigits(rest, minute)) return false;
  } else {
    if (!ParseDigits(rest.substr(0, colon2), minute)) return false;
    std::string_view secPart = rest.substr(colon2 + 1);
    const size_t dot = secPart.find('.');
    if (dot == std::string_view::npos) {
      if (!ParseDigits(secPart, second)) return false;
    } else {
      if (!ParseDigits(secPart.substr(0, dot), second)) return false;
      if (!ParseDigits(secPart.substr(dot + 1), msec)) return false;
    }
  }
  if (twelveHour) {
    // Twelve-hour mapping: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15. The hour is not
    // range-checked here, so "13:00 PM" becomes 25 and is refused by TryEncodeTime.
    if (hour == 12) {
      if (!afternoon) hour = 0;
    } else if (afternoon) {
      hour += 12;
    }
  }
  return TryEncodeTime(hour, minute, second, msec, msOfDay);
}

}  // namespace

// Each "%s" in `format` is replaced by `text`; any other "%" is copied as it is. Always throws
// EConvertError.
void RaiseConvertError(std::string_view format, std::string_view text) {
  std::string message;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      message.append(text);
      ++i;
    } else {
      message.push_back(format[i]);
    }
  }
  throw EConvertError(message);
}

// --- Calendar ------------------------------------------------------------------

bool TryEncodeDate(int year, int month, int day, int32_t& dayNumber) {
  // Years 1 to 9999 only. Year 1, month 1, day 1 gives 1, and year 1970, month 1, day 1 gives
  // 719163.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return false;
  int dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  const int y = year - 1;
  // Adds the days of all full years before `year` (365 each plus the Gregorian leap days) to the
  // day of the year.
  dayNumber = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear;
  return true;
}

// Subtracting 719163, the day number TryEncodeDate gives for 1970-01-01, counts days from 1970.
// Adding 719468 recounts them from March 1 of year 0, so each computed year ends with February and
// its leap day. An era is a 400-year block of 146097 days.
bool TryDecodeDate(int32_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber < kMinDayNumber || dayNumber > kMaxDayNumber) return false;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = static_cast<int64_t>(dayNumber) - 719163 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // `mp` numbers months from March as 0. Months 10 and 11 are January and February, which belong
  // to the next calendar year, hence the year adjustment below.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return true;
}

// Example: 13:05:30.250 gives ((13 * 60 + 5) * 60 + 30) * 1000 + 250 = 47130250.
bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& msOfDay) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  // The whole part is bounded before the integer conversion. The day range is checked again after
  // the carry below.
  if (whole < kMinDayNumber - kDateDelta - 1 || whole > kMaxDayNumber - kDateDelta + 1) return false;
  int64_t days = static_cast<int64_t>(whole) + kDateDelta;
  // The fraction is taken as a magnitude, so a negative value still stores a positive time of day.
  // A fraction that rounds to a full day carries into the day number.
  int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++days;
  }
  if (days < kMinDayNumber || days > kMaxDayNumber) return false;
  stamp.Date = static_cast<int32_t>(days);
  stamp.Time = static_cast<int32_t>(ms);
  return true;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const double days = static_cast<double>(stamp.Date) - kDateDelta;
  const double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Mirrors the sign handling of TryDateTimeToTimeStamp: for a day part below zero, the time of
  // day is subtracted.
  return days >= 0 ? days + fraction : days - fraction;
}

// --- Parsers ----------------------------------------------------------------------

bool TryEngineStrToDate(std::string_view text, int32_t& dayNumber) {
  // Year, month and day are split at the first two dashes, and blanks around each part are
  // allowed. A third dash lands in the day part, which ParseDigits then refuses.
  const size_t dash1 = text.find('-');
  if (dash1 == std::string_view::npos) return false;
  const size_t dash2 = text.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return false;
  int year = 0, month = 0, day = 0;
  if (!ParseDigits(text.substr(0, dash1), year) ||
      !ParseDigits(text.substr(dash1 + 1, dash2 - dash1 - 1), month) ||
      !ParseDigits(text.substr(dash2 + 1), day))
    return false;
  return TryEncodeDate(year, month, day, dayNumber);
}

bool TryEngineStrToTime(std::string_view text, int32_t& msOfDay) {
  return ParseTimeCore(text, msOfDay);
}

// After trimming, the first blank separates the date from the time. Text with no blank is a time
// if it holds a colon, and otherwise a date.
bool TryEngineStrToDateTime(std::string_view text, TTimeStamp& stamp) {
  std::string_view t = Trim(text);
  const size_t blank = t.find(' ');
  TTimeStamp result;
  if (blank != std::string_view::npos) {
    if (!TryEngineStrToDate(t.substr(0, blank), result.Date)) return false;
    if (!TryEngineStrToTime(t.substr(blank + 1), result.Time)) return false;
  } else if (t.find(':') != std::string_view::npos) {
    // A time without a date is placed on day number kDateDelta, which TimeStampToDateTime maps to
    // day 0.
    result.Date = kDateDelta;
    if (!TryEngineStrToTime(t, result.Time)) return false;
  } else {
    if (!TryEngineStrToDate(t, result.Date)) return false;
  }
  stamp = result;
  return true;
}

// Exact words compared without regard to ASCII case and with no trimming, so " true" is refused.
bool TryEngineStrToBool(std::string_view text, bool& value) {
  if (EqualsNoCase(text, "TRUE")) {
    value = true;
    return true;
  }
  if (EqualsNoCase(text, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

// Example: "-.5e3" is rebuilt as "0.5e3", read as 500 and negated to -500. Results that overflow
// to infinity, or that from_chars reports as out of range, are refused.
bool TryEngineStrToFloat(std::string_view text, double& value) {
  TDecimalParts parts;
  if (!SplitDecimal(text, parts)) return false;
  // Rebuild a plain form that from_chars reads the same everywhere.
  std::string plain;
  plain.reserve(parts.intDigits.size() + parts.fracDigits.size() + 16);
  plain.append(parts.intDigits.empty() ? std::string_view("0") : parts.intDigits);
  if (!parts.fracDigits.empty()) {
    plain.push_back('.');
    plain.append(parts.fracDigits);
  }
  if (parts.exponent != 0) {
    plain.push_back('e');
    plain.append(std::to_string(parts.exponent));
  }
  double v = 0;
  auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != plain.data() + plain.size() || !std::isfinite(v)) return false;
  value = parts.negative ? -v : v;
  return true;
}

bool TryEngineStrToCurr(std::string_view text, TCurrency& value) {
  TDecimalParts parts;
  if (!SplitDecimal(text, parts)) return false;
  std::string digits;
  digits.append(parts.intDigits).append(parts.fracDigits);
  // value * 10000 = digits * 10^shift
  const long shift = parts.exponent - static_cast<long>(parts.fracDigits.size()) + 4;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0;
    return true;
  }
  __int128 acc = 0;
  // Allowing one more than the int64_t maximum lets the most negative value through before the
  // sign is applied. The final range check then refuses it as a positive value.
  constexpr __int128 kLimit = static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1;
  long keep = static_cast<long>(digits.size());
  // With a negative shift, the last -shift digits fall below 1/10000 and are cut. Only the first
  // cut digit decides rounding, which rounds half away from zero. Example: "1.23456" keeps 12345
  // and rounds up to 12346.
  if (shift < 0) keep += shift;  // digits left of the cut
  bool roundUp = false;
  // Every digit is cut and the first cut digit lies beyond them, so the value rounds to 0; for
  // example "1e-6".
  if (keep < 0) {
    value = 0;
    return true;
  }
  if (keep < static_cast<long>(digits.size())) roundUp = digits[static_cast<size_t>(keep)] >= '5';
  for (long i = static_cast<long>(first); i < keep; ++i) {
    acc = acc * 10 + (digits[static_cast<size_t>(i)] - '0');
    if (acc > kLimit) return false;
  }
  for (long i = 0; shift > 0 && i < shift; ++i) {
    acc *= 10;
    if (acc > kLimit) return false;
  }
  if (roundUp) ++acc;
  if (parts.negative) acc = -acc;
  if (acc > std::numeric_limits<int64_t>::max() || acc < std::numeric_limits<int64_t>::min()) return false;
  value = static_cast<int64_t>(acc);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  return ParseSigned(text, value);
}
bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseSigned(text, value);
}

TDateTime EngineStrToDate(std::string_view text) {
  int32_t day = 0;
  if (!TryEngineStrToDate(text, day)) RaiseConvertError("'%s' is not a valid date", text);
  // The value is counted in days from day number kDateDelta, the same origin TimeStampToDateTime
  // uses.
  return static_cast<double>(day) - kDateDelta;
}

TDateTime EngineStrToTime(std::string_view text) {
  int32_t ms = 0;
  if (!TryEngineStrToTime(text, ms)) RaiseConvertError("'%s' is not a valid time", text);
  // The time is returned as a fraction of one day.
  return static_cast<double>(ms) / kMSecsPerDay;
}

TDateTime EngineStrToDateTime(std::string_view text) {
  TTimeStamp stamp;
  if (!TryEngineStrToDateTime(text, stamp)) RaiseConvertError("'%s' is not a valid date and time", text);
  return TimeStampToDateTime(stamp);
}

// The flag is returned as 1 or 0.
uint16_t EngineStrToBool(std::string_view text) {
  bool flag = false;
  if (!TryEngineStrToBool(text, flag)) RaiseConvertError("'%s' is not a valid boolean", text);
  return flag ? 1 : 0;
}

double EngineStrToFloat(std::string_view text) {
  double v = 0;
  if (!TryEngineStrToFloat(text, v)) RaiseConvertError("'%s' is not a valid floating point value", text);
  return v;
}

TCurrency EngineStrToCurr(std::string_view text) {
  TCurrency v = 0;
  if (!TryEngineStrToCurr(text, v)) RaiseConvertError("'%s' is not a valid floating point value", text);
  return v;
}

// --- Writers -------------------------------------------------------------------------

std::string DayNumberToEngineText(int32_t dayNumber) {
  int y = 0, m = 0, d = 0;
  if (!TryDecodeDate(dayNumber, y, m, d)) return {};
  std::string out;
  AppendPadded(out, y, 4);
  out.push_back('-');
  AppendPadded(out, m, 2);
  out.push_back('-');
  AppendPadded(out, d, 2);
  return out;
}

// Seconds are written only when seconds or milliseconds are not zero, so 47100000 gives "13:05"
// and 47130250 gives "13:05:30.250".
std::string MSecsToEngineText(int32_t msOfDay) {
  if (msOfDay < 0 || msOfDay >= kMSecsPerDay) return {};
  const int ms = msOfDay % 1000;
  const int totalSec = msOfDay / 1000;
  const int sec = totalSec % 60, min = totalSec / 60 % 60, hour = totalSec / 3600;
  std::string out;
  AppendPadded(out, hour, 2);
  out.push_back(':');
  AppendPadded(out, min, 2);
  if (sec != 0 || ms != 0) {
    out.push_back(':');
    AppendPadded(out, sec, 2);
  }
  if (ms != 0) {
    out.push_back('.');
    AppendPadded(out, ms, 1);
  }
  return out;
}

std::string TimeStampToEngineText(const TTimeStamp& stamp) {
  std::string date = DayNumberToEngineText(stamp.Date);
  std::string time = MSecsToEngineText(stamp.Time);
  // Either part out of range gives empty text, never half a timestamp.
  if (date.empty() || time.empty()) return {};
  return date + " " + time;
}

// Each of these three writers returns empty text when the value cannot be made into a timestamp,
// for example when it is NaN, infinite or outside the day range.
std::string DateToEngineText(TDateTime value) {
  TTimeStamp s;
  return TryDateTimeToTimeStamp(value, s) ? DayNumberToEngineText(s.Date) : std::string();
}

std::string TimeToEngineText(TDateTime value) {
  TTimeStamp s;
  return TryDateTimeToTimeStamp(value, s) ? MSecsToEngineText(s.Time) : std::string();
}

std::string DateTimeToEngineText(TDateTime value) {
  TTimeStamp s;
  return TryDateTimeToTimeStamp(value, s) ? TimeStampToEngineText(s) : std::string();
}

std::string BoolToEngineText(bool flag) {
  return flag ? "True" : "False";
}

std::string FloatToEngineText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Negative zero also compares equal to 0 and is written "0".
  if (value == 0) return "0";
  char buf[64];
  // Up to 15 significant digits, in fixed or exponent form, whichever `general` chooses.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);
  // "1.5e-06" -> "1.5E-6", "1e+20" -> "1E20"
  std::string out(s.substr(0, e));
  out.push_back('E');
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    if (exp.front() == '-') out.push_back('-');
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out.append(exp);
  return out;
}

std::string CurrencyToEngineText(TCurrency value) {
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so the most negative value is exact.
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / kCurrencyScale);
  // The remainder is written as four digits with trailing zeros dropped: -12345 gives "-1.2345",
  // and a remainder of 500 gives "0500", written ".05".
  uint64_t frac = mag % kCurrencyScale;
  if (frac != 0) {
    char digits[5] = {};
    for (int i = 3; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 4;
    while (len > 0 && digits[len - 1] == '0') --len;
    out.push_back('.');
    out.append(digits, static_cast<size_t>(len));
  }
  return out;
}

// --- Validators ------------------------------------------------------------------------

bool IsIntegerText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v);
}
// The narrower integer types parse as int32_t and then check their own range: -32768 to 32767 for
// SmallInt and 0 to 65535 for Word.
bool IsSmallIntText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}
bool IsWordText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}
bool IsLargeIntText(std::string_view text) {
  int64_t v;
  return TryStrToInt64(text, v);
}
bool IsBooleanText(std::string_view text) {
  bool v;
  return TryEngineStrToBool(text, v);
}
bool IsFloatText(std::string_view text) {
  double v;
  return TryEngineStrToFloat(text, v);
}
bool IsCurrencyText(std::string_view text) {
  TCurrency v;
  return TryEngineStrToCurr(text, v);
}
bool IsDateText(std::string_view text) {
  int32_t v;
  return TryEngineStrToDate(text, v);
}
bool IsTimeText(std::string_view text) {
  int32_t v;
  return TryEngineStrToTime(text, v);
}
bool IsDateTimeText(std::string_view text) {
  TTimeStamp v;
  return TryEngineStrToDateTime(text, v);
}

// Empty text is valid for every type. Date, time and timestamp fields also accept their CURRENT_
// keywords, compared without regard to case.
bool IsValidFieldText(std::string_view text, TFieldTypeCode type) {
  if (text.empty()) return true;
  switch (type) {
    case fldDate:
      return EqualsNoCase(text, "CURRENT_DATE") || IsDateText(text);
    case fldBoolean:
      return IsBooleanText(text);
    case fldSmallInt:
      return IsSmallIntText(text);
    case fldInteger:
      return IsIntegerText(text);
    case fldFloat:
      return IsFloatText(text);
    case fldBcd:
      return IsCurrencyText(text);
    case fldTime:
      return EqualsNoCase(text, "CURRENT_TIME") || IsTimeText(text);
    // A timestamp field also accepts a date alone or a time alone, as well as any of the three
    // keywords.
    case fldTimeStamp:
      return EqualsNoCase(text, "CURRENT_TIMESTAMP") || EqualsNoCase(text, "CURRENT_DATE") ||
             EqualsNoCase(text, "CURRENT_TIME") || IsDateText(text) || IsDateTimeText(text) ||
             IsTimeText(text);
    case fldWord:
      return IsWordText(text);
    case fldLargeInt:
      return IsLargeIntText(text);
    default:
      return true;  // strings, bytes, varbytes and types without a text form
  }
}

// Rewrites the text in `buffer` in place as the binary value of a date, time or timestamp field;
// other types are left as they are. The text is read up to a zero byte or kValueBufferSize bytes,
// whichever comes first. On a parse failure the buffer still receives the value of the starting
// stamp, and false is returned.
bool DateTimeTextToValue(uint8_t* buffer, TFieldTypeCode type) {
  if (type != fldDate && type != fldTime && type != fldTimeStamp) return true;
  const std::string_view text(reinterpret_cast<const char*>(buffer),
                              strnlen(reinterpret_cast<const char*>(buffer), kValueBufferSize));
  TTimeStamp stamp{0, kDateDelta};
  bool ok = false;
  if (type == fldDate) {
    ok = TryEngineStrToDate(text, stamp.Date);
  } else if (type == fldTime) {
    ok = TryEngineStrToTime(text, stamp.Time);
  } else {
    ok = TryEngineStrToDateTime(text, stamp);
  }
  if (!ok) stamp = TTimeStamp{0, kDateDelta};
  std::memset(buffer, 0, kValueBufferSize);
  if (type == fldDate) {
    StoreValue<int32_t>(buffer, stamp.Date);
  } else if (type == fldTime) {
    StoreValue<int32_t>(buffer, stamp.Time);
  } else {
    // A timestamp is stored as one double: its day number times the milliseconds per day, plus the
    // milliseconds of the day.
    StoreValue<double>(buffer, static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time);
  }
  return ok;
}

}  // namespace ostrel
