/*
 * Converts between calendar parts, day-based TDateTime values, split timestamps and text, using
 * one process-wide TFormatSettings instance for every text form. Each conversion passes through a
 * day number that counts from 1 January of year 1; DayNumber and DayNumberToDate convert in each
 * direction. Decoding always goes through DateTimeToTimeStamp, so date and time parts are rounded
 * to the same millisecond. Formatting walks the format string one letter run at a time and can
 * expand a settings format one level deep. Parsing reads the order of day, month and year from the
 * short date format, and it uses the current date for a missing or two-digit year.
 */
#include "platform/data/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

// The function-local static is built on first use and shared by every caller, so a change made
// through the returned reference affects all later conversions.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Month is not range-checked here; TryEncodeDate and DayNumberToDate only pass 1 to 12.
int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return days[month - 1];
}

// Day number (1 January of year 1 = 1) of a valid date.
static int64_t DayNumber(int year, int month, int day) {
  int64_t n = day;
  for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
  int64_t y = year - 1;
  // Adds the days of all earlier years, 365 each plus the leap days from the 4/100/400 rule; for
  // year 5, y = 4 gives 1460 + 1 = 1461.
  n += y * 365 + y / 4 - y / 100 + y / 400;
  return n;
}

// Inverse of DayNumber: peels off whole 400-year cycles (146097 days), then century blocks
// (36524), 4-year blocks (1461) and single years (365); day numbers below 1 give all parts 0. For
// example, 366 leaves d = 365, so y1 = 1 and d = 0, which is 1 January of year 2.
static void DayNumberToDate(int64_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber <= 0) {
    year = month = day = 0;
    return;
  }
  int64_t d = dayNumber - 1;  // days since 1 January of year 1
  int64_t y400 = d / 146097;
  d %= 146097;
  int64_t y100 = d / 36524;
  // Only the last day of a 400-year cycle gives 4 here; it belongs to the fourth century block,
  // which holds the extra leap day.
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  int64_t y4 = d / 1461;
  d %= 1461;
  int64_t y1 = d / 365;
  // Likewise 4 only arises on day 1460 of a 4-year block, the 366th day of its leap year.
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  month = 1;
  while (d >= DaysInMonth(year, month)) {
    d -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(d + 1);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  // The result is relative to DateDelta, so earlier days give negative values.
  out = static_cast<double>(DayNumber(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // For example 12:00:00.000 is 43,200,000 ms, and dividing by 86,400,000 gives 0.5.
  out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// The value is rounded to whole milliseconds first; the day is the truncated quotient and Time is
// the absolute remainder, so Time is never negative. For -1.25: ms = -108,000,000, days = -1, Time
// = 21,600,000 (6 hours).
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  auto ms = static_cast<int64_t>(std::llround(value * MSecsPerDay));
  int64_t days = ms / MSecsPerDay;
  TTimeStamp t;
  t.Date = static_cast<int32_t>(DateDelta + days);
  t.Time = static_cast<int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  return t;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  double ms = static_cast<double>(static_cast<int64_t>(stamp.Date) - DateDelta) * MSecsPerDay;
  // Reverses that sign rule: for negative days the time is subtracted, so the stamp from the -1.25
  // example returns -1.25.
  ms = ms >= 0 ? ms + stamp.Time : ms - stamp.Time;
  return ms / MSecsPerDay;
}

// The day number is widened to double before multiplying, so large day numbers do not overflow 32
// bits.
double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // Rounds to the nearest millisecond before splitting into day and time of day.
  auto ms = static_cast<int64_t>(std::llround(msecs));
  TTimeStamp t;
  t.Date = static_cast<int32_t>(ms / MSecsPerDay);
  t.Time = static_cast<int32_t>(ms % MSecsPerDay);
  return t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Going through the timestamp makes rounding match DecodeTime: a value a fraction of a
  // millisecond before midnight decodes as the next day at 0:00.
  DayNumberToDate(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int32_t t = DateTimeToTimeStamp(value).Time;
  // Time lies in 0..86,399,999; each division peels off milliseconds, seconds and minutes in turn.
  msec = t % 1000;
  t /= 1000;
  second = t % 60;
  t /= 60;
  minute = t % 60;
  hour = t / 60;
}

int DayOfWeek(TDateTime value) {
  int64_t d = DateTimeToTimeStamp(value).Date;
  // Day 1 (1 January of year 1) was a Monday.
  return static_cast<int>(d % 7) + 1;
}

// Indexed by month - 1.
static const char* const kShortMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char* const kLongMonth[12] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
// The day tables start at Sunday so that DayOfWeek() - 1 indexes them directly.
static const char* const kShortDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const kLongDay[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};

// Pads with leading zeros to at least width and never truncates: 7 with width 2 gives "07", 12345
// with width 4 stays "12345".
static void AppendNum(std::string& out, int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  out += s;
}

static bool StartsWithCI(std::string_view s, size_t pos, std::string_view what) {
  // The length check runs first, so substr never reaches past the end; pos must not exceed
  // s.size().
  return s.size() - pos >= what.size() && SameText(s.substr(pos, what.size()), what);
}

// Decodes the value once, then handles the format in runs of one letter in either case; depth
// stops nested expansion after one level, so settings formats that contain c, t or ddddd cannot
// recurse.
static void FormatInto(std::string& out, std::string_view f, TDateTime value, int depth) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  const TFormatSettings& fs = FormatSettings();
  bool twelveHour = false;
  // Any AM/PM marker anywhere in the format switches h to 12-hour, even when it comes after the
  // hour.
  for (size_t i = 0; i < f.size(); ++i) {
    if (StartsWithCI(f, i, "am/pm") || StartsWithCI(f, i, "ampm") || StartsWithCI(f, i, "a/p")) {
      twelveHour = true;
      break;
    }
  }
  bool lastWasHour = false;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char u = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    bool letter = u >= 'A' && u <= 'Z';
    // run counts repeats of the same letter in either case: "yyyy" gives 4, "Mm" gives 2; a
    // non-letter always has run 1.
    size_t run = 1;
    while (letter && i + run < f.size() && (f[i + run] == u || f[i + run] == static_cast<char>(u + 32)))
      ++run;
    if (c == '"' || c == '\'') {
      // An unterminated quote takes the rest of the format as literal; i then passes the end and
      // the loop stops.
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    switch (u) {
      case 'Y':
        // "y" and "yy" print the last two digits of the year; three or more letters print four.
        if (run <= 2) {
          AppendNum(out, year % 100, 2);
        } else {
          AppendNum(out, year, 4);
        }
        i += run;
        break;
      case 'M':
        // An m right after an hour, even with a separator between as in "hh:mm", prints minutes;
        // non-letters never clear lastWasHour.
        if (lastWasHour && run <= 2) {
          AppendNum(out, minute, run == 2 ? 2 : 1);
        } else if (run == 1 || run == 2) {
          AppendNum(out, month, static_cast<int>(run));
        } else if (month >= 1 && run == 3) {
          out += kShortMonth[month - 1];
        } else if (month >= 1) {
          out += kLongMonth[month - 1];
        }
        i += run;
        lastWasHour = false;
        continue;
      case 'D':
        if (run <= 2) {
          AppendNum(out, day, static_cast<int>(run));
        } else if (run == 3) {
          out += kShortDay[DayOfWeek(value) - 1];
        } else if (run == 4) {
          out += kLongDay[DayOfWeek(value) - 1];
        } else if (run == 5 && depth == 0) {
          FormatInto(out, fs.ShortDateFormat, value, depth + 1);
        } else if (depth == 0) {
          FormatInto(out, fs.LongDateFormat, value, depth + 1);
        }
        i += run;
        break;
      case 'H': {
        int h = hour;
        if (twelveHour) {
          h %= 12;
          // 12-hour clock: 0 becomes 12 and 13 becomes 1.
          if (h == 0) h = 12;
        }
        AppendNum(out, h, run >= 2 ? 2 : 1);
        i += run;
        lastWasHour = true;
        continue;
      }
      case 'N':
        AppendNum(out, minute, run >= 2 ? 2 : 1);
        i += run;
        break;
      case 'S':
        AppendNum(out, second, run >= 2 ? 2 : 1);
        i += run;
        break;
      case 'Z':
        // "z" prints milliseconds unpadded; three or more z's pad to three digits.
        AppendNum(out, msec, run >= 3 ? 3 : 1);
        i += run;
        break;
      case 'T':
        // "t" expands the short time format, "tt" and longer the long time format.
        if (depth == 0) FormatInto(out, run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, value, depth + 1);
        i += run;
        break;
      case 'C':
        if (depth == 0) {
          FormatInto(out, fs.ShortDateFormat, value, depth + 1);
          // The time part is left out at exact midnight, so a date-only value prints as a plain
          // date.
          if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
            out += ' ';
            FormatInto(out, fs.LongTimeFormat, value, depth + 1);
          }
        }
        i += run;
        break;
      case 'A':
        // The case of the marker's first letter alone decides the case: "AM/pm" prints "AM",
        // "am/PM" prints "am".
        if (StartsWithCI(f, i, "am/pm")) {
          out += hour < 12 ? "am" : "pm";
          if (f[i] == 'A') out.replace(out.size() - 2, 2, hour < 12 ? "AM" : "PM");
          i += 5;
        } else if (StartsWithCI(f, i, "ampm")) {
          // Unlike am/pm and a/p, ampm prints the settings' AM and PM strings.
          out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
          i += 4;
        } else if (StartsWithCI(f, i, "a/p")) {
          out += hour < 12 ? (f[i] == 'A' ? "A" : "a") : (f[i] == 'A' ? "P" : "p");
          i += 3;
        } else {
          // An 'a' that starts no marker is copied as written.
          out.append(run, c);
          i += run;
        }
        break;
      case '/':
        // Separators print the settings' characters, not the ones written in the format.
        out.append(run, fs.DateSeparator);
        i += run;
        break;
      case ':':
        out.append(run, fs.TimeSeparator);
        i += run;
        break;
      default:
        // Any other letter run or character is copied unchanged.
        out.append(f.substr(i, run));
        i += run;
        break;
    }
    // Every letter other than n, s and z clears the minute-after-hour state; m and h already set
    // it themselves and skipped this line through continue.
    if (letter && u != 'N' && u != 'S' && u != 'Z') lastWasHour = false;
  }
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  FormatInto(out, format, value, 0);
  return out;
}

// Reads the numbers of a text separated by anything that is not a digit.
static bool ScanNumbers(std::string_view text, int* nums, int maxCount, int& count) {
  // Allowed separators are space, the settings date separator, '/', '-' and '.'; any other
  // non-digit, more than maxCount numbers, or a number of more than 6 digits fails. Fewer numbers
  // are accepted; callers check count.
  count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) {
      char c = text[i];
      if (c != ' ' && c != FormatSettings().DateSeparator && c != '/' && c != '-' && c != '.') return false;
      ++i;
    }
    if (i >= text.size()) break;
    if (count == maxCount) return false;
    int64_t v = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      if (++digits > 6) return false;
      ++i;
    }
    nums[count++] = static_cast<int>(v);
  }
  return true;
}

bool TryStrToDate(std::string_view text, TDateTime& out) {
  std::string t = Trim(text);
  int nums[3];
  int count;
  if (t.empty() || !ScanNumbers(t, nums, 3, count) || count < 2) return false;
  // Order of day, month and year from the short date format.
  std::string order;
  // Order is the first D, M and Y in the short date format: "dd/mm/yyyy" gives "DMY", "yyyy-mm-dd"
  // gives "YMD"; a format lacking one of them falls back to "DMY".
  for (char c : UpperCase(FormatSettings().ShortDateFormat)) {
    if ((c == 'D' || c == 'M' || c == 'Y') && order.find(c) == std::string::npos) order += c;
  }
  if (order.size() != 3) order = "DMY";
  int year = 0, month = 0, day = 0;
  int today_y, today_m, today_d;
  // Today's year fills a missing year and centres the two-digit window.
  DecodeDate(Date(), today_y, today_m, today_d);
  if (count == 2) {
    // Year left out: the two parts are day and month in format order.
    std::string dm;
    for (char c : order)
      if (c != 'Y') dm += c;
    // With order "MDY", the text "12/25" gives dm = "MD", so month 12 and day 25.
    day = dm[0] == 'D' ? nums[0] : nums[1];
    month = dm[0] == 'M' ? nums[0] : nums[1];
    year = today_y;
  } else {
    for (int k = 0; k < 3; ++k) {
      if (order[static_cast<size_t>(k)] == 'D') day = nums[k];
      if (order[static_cast<size_t>(k)] == 'M') month = nums[k];
      if (order[static_cast<size_t>(k)] == 'Y') year = nums[k];
    }
    // The digit count comes from the text, not the value, so "0005" is a four-digit year and stays
    // 5.
    size_t yearDigits = 0;
    {
      // Count the digits the year was written with.
      int idx = static_cast<int>(order.find('Y'));
      int seen = 0;
      size_t i = 0;
      while (i < t.size()) {
        if (t[i] >= '0' && t[i] <= '9') {
          size_t s = i;
          while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
          if (seen == idx) yearDigits = i - s;
          ++seen;
        } else {
          ++i;
        }
      }
    }
    // With a current year of 2040, "75" gives 2075, "95" gives 2095 and drops to 1995, and "5"
    // gives 2005.
    if (yearDigits <= 2) {
      int century = today_y - today_y % 100;
      year += century;
      if (year > today_y + 50) year -= 100;
      if (year <= today_y - 50) year += 100;
    }
  }
  // Range checks happen only here: month 13, day 31 in April or year 0 fail.
  return TryEncodeDate(year, month, day, out);
}

bool TryStrToTime(std::string_view text, TDateTime& out) {
  // The AM string is searched first; only the first marker found is removed, matching is
  // case-insensitive, and the marker may stand anywhere.
  std::string t = UpperCase(Trim(text));
  int pm = -1;
  const TFormatSettings& fs = FormatSettings();
  for (auto [word, isPm] : {std::pair<std::string, int>{UpperCase(fs.TimeAMString), 0},
                            std::pair<std::string, int>{UpperCase(fs.TimePMString), 1}}) {
    size_t p = t.find(word);
    // An empty marker is skipped, since find would match it at position 0.
    if (!word.empty() && p != std::string::npos && pm < 0) {
      pm = isPm;
      t.erase(p, word.size());
    }
  }
  t = Trim(t);
  if (t.empty()) return false;
  // Parts not written stay 0, so "10:30" means 10:30:00.000.
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (i < t.size()) {
    if (count == 4) return false;
    int64_t v = 0;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      if (++digits > 4) return false;
      ++i;
    }
    if (digits == 0) return false;
    parts[count++] = static_cast<int>(v);
    if (i < t.size()) {
      char sep = t[i];
      // ':' or the settings time separator may follow the first or second number, '.' only the
      // third (before milliseconds); "10:30:15.250" passes, "10.30" fails.
      bool ok = (sep == ':' || sep == fs.TimeSeparator) ? count <= 2 : (sep == '.' && count == 3);
      if (!ok) return false;
      ++i;
      // A trailing separator fails.
      if (i == t.size()) return false;
    }
  }
  if (count < 2) return false;
  int hour = parts[0];
  if (pm >= 0) {
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15.
    if (hour < 1 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (pm == 1) hour += 12;
  }
  // Up to four digits per part pass the scan; TryEncodeTime rejects values out of range such as
  // millisecond 1000.
  return TryEncodeTime(hour, parts[1], parts[2], parts[3], out);
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  std::string t = Trim(text);
  // The first blank splits date from time; without one, a time separator decides between a time
  // and a date.
  size_t blank = t.find(' ');
  if (blank == std::string::npos) {
    if (t.find(':') != std::string::npos || t.find(FormatSettings().TimeSeparator) != std::string::npos) {
      return TryStrToTime(t, out);
    }
    return TryStrToDate(t, out);
  }
  TDateTime d, tm;
  if (!TryStrToDate(t.substr(0, blank), d) || !TryStrToTime(t.substr(blank + 1), tm)) return false;
  // For a negative date the time is subtracted, following the sign rule of TimeStampToDateTime.
  out = d >= 0 ? d + tm : d - tm;
  return true;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime r;
  // The rejected text fills the message's placeholder.
  if (!TryStrToDate(text, r)) throw EConvertError(Format(SInvalidDate, {std::string(text)}));
  return r;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime r;
  if (!TryStrToTime(text, r)) throw EConvertError(Format(SInvalidTime, {std::string(text)}));
  return r;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime r;
  if (!TryStrToDateTime(text, r)) throw EConvertError(Format(SInvalidDateTime, {std::string(text)}));
  return r;
}

std::string DateToStr(TDateTime value) {
  // Short date format; TimeToStr uses the long time format, and DateTimeToStr uses "c".
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}
std::string TimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().LongTimeFormat, value);
}
std::string DateTimeToStr(TDateTime value) {
  return FormatDateTime("c", value);
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r (POSIX) gives the local calendar parts; the milliseconds come from the same clock
  // reading.
  localtime_r(&tt, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  TDateTime d = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  TDateTime t = EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return d + t;
}

TDateTime Date() {
  // Dropping the fraction gives midnight, since Now is never negative.
  return std::floor(Now());
}

}  // namespace platform::data
