/*
 * Tests conversion between engine text and date, time, time-stamp, boolean, float and currency
 * values. Dates are day numbers in which 1899-12-30 is 693594 and equals date-time 0.0. Times are
 * milliseconds since midnight, and a time stamp pairs a day number with milliseconds. Each parser
 * is tested on rows of accepted and rejected text, and writers are checked by parsing their output
 * back. The throwing forms raise `EConvertError` with the quoted text in the message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"

namespace ostrel {
namespace {

TEST(FixedText, CalendarAnchorsAndRoundTrip) {
  int32_t day = 0;
  // 1899-12-30 is the date-time zero point; day 1 is 0001-01-01 and 9999-12-31 is the top of the
  // range.
  ASSERT_TRUE(TryEncodeDate(1899, 12, 30, day));
  EXPECT_EQ(day, 693594);
  ASSERT_TRUE(TryEncodeDate(1, 1, 1, day));
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(TryEncodeDate(9999, 12, 31, day));
  EXPECT_EQ(day, kMaxDayNumber);
  // 1900 is not a leap year but 2000 is, and year 0 is rejected.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, day));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, day));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, day));
  // Every day number decodes to a date that encodes back to it.
  for (int32_t n = kMinDayNumber; n <= kMaxDayNumber; n += 7) {
    int y, m, d;
    ASSERT_TRUE(TryDecodeDate(n, y, m, d));
    int32_t back = 0;
    ASSERT_TRUE(TryEncodeDate(y, m, d, back));
    ASSERT_EQ(back, n);
  }
}

TEST(FixedText, Dates) {
  struct {
    const char* text;
    bool ok;
    const char* written;
  } rows[] = {
      {"2003-7-9", true, "2003-07-09"}, {"1899-12-30", true, "1899-12-30"},
      {"1-1-1", true, "0001-01-01"},    {"2003/07/09", false, ""},
      {"2003-02-30", false, ""},        {"2003-07", false, ""},
      {"2003-07-09-1", false, ""},      {"-07-09", false, ""},
      {"10000-01-01", false, ""},       {"", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    int32_t day = 0;
    ASSERT_EQ(TryEngineStrToDate(r.text, day), r.ok);
    if (r.ok) {
      EXPECT_EQ(DayNumberToEngineText(day), r.written);
    }
    // `IsDateText` must accept exactly what the parser accepts.
    EXPECT_EQ(IsDateText(r.text), r.ok);
  }
  // The double form counts days from 1899-12-30, so that date is 0.0.
  EXPECT_EQ(EngineStrToDate("1899-12-30"), 0.0);
  EXPECT_EQ(DateToEngineText(0.0), "1899-12-30");
  try {
    EngineStrToDate("2003/07/09");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2003/07/09' is not a valid date");
  }
}

TEST(FixedText, Times) {
  constexpr int32_t H = 3600000, M = 60000, S = 1000;
  struct {
    const char* text;
    bool ok;
    int32_t ms;
  } rows[] = {
      {"12:30 AM", true, 30 * M},
      {"12:30 PM", true, 12 * H + 30 * M},
      {"1:05:07.5 pm", true, 13 * H + 5 * M + 7 * S + 5},
      {"am 0:01", true, 1 * M},
      {"10:15", true, 10 * H + 15 * M},
      {"23:59:59.999", true, 24 * H - 1},
      {"1015", false, 0},
      {"24:00", false, 0},
      {"13:00 PM", false, 0},
      {"10:60", false, 0},
      {"10:15:07.1000", false, 0},
      {"10:xx", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    int32_t ms = -1;
    ASSERT_EQ(TryEngineStrToTime(r.text, ms), r.ok);
    if (r.ok) {
      EXPECT_EQ(ms, r.ms);
    }
  }
  try {
    EngineStrToTime("1015");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1015' is not a valid time");
  }
}

TEST(FixedText, TimeWriterKeepsNonZeroSecondsAndMilliseconds) {
  constexpr int32_t H = 3600000, M = 60000, S = 1000;
  struct {
    int32_t ms;
    const char* written;
  } rows[] = {
      {13 * H + 5 * M + 7 * S + 5, "13:05:07.5"},
      {13 * H + 5 * M + 250, "13:05:00.250"},
      {13 * H + 5 * M, "13:05"},
      {13 * H + 5 * M + 7 * S, "13:05:07"},
      {0, "00:00"},
      {-1, ""},
      {24 * H, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.written);
    EXPECT_EQ(MSecsToEngineText(r.ms), r.written);
    int32_t back = -1;
    if (*r.written) {
      ASSERT_TRUE(TryEngineStrToTime(r.written, back));
      EXPECT_EQ(back, r.ms);
    }
  }
}

TEST(FixedText, TimeStamps) {
  struct {
    const char* text;
    bool ok;
    int32_t date;
    int32_t time;
  } rows[] = {
      {"2003-07-09 08:00", true, 731405, 8 * 3600000},
      {"08:00", true, kDateDelta, 8 * 3600000},
      {"2003-07-09", true, 731405, 0},
      {" 2003-07-09 1:00 pm ", true, 731405, 13 * 3600000},
      {"2003-07-09 x", false, 0, 0},
      {"bad", false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    TTimeStamp s;
    ASSERT_EQ(TryEngineStrToDateTime(r.text, s), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(s.Date, r.date);
    EXPECT_EQ(s.Time, r.time);
    TTimeStamp back;
    // The written form must parse back to the same date and time.
    ASSERT_TRUE(TryEngineStrToDateTime(TimeStampToEngineText(s), back));
    EXPECT_EQ(back.Date, s.Date);
    EXPECT_EQ(back.Time, s.Time);
  }
  // Date-time values before 1899 keep their time as a positive fraction.
  TTimeStamp s;
  // The whole part of -1.25 gives the day kDateDelta - 1. Its fraction, taken as 0.25 of a day,
  // gives 6 hours, so the result is not the floor's -2 days with 18 hours.
  ASSERT_TRUE(TryDateTimeToTimeStamp(-1.25, s));
  EXPECT_EQ(s.Date, kDateDelta - 1);
  EXPECT_EQ(s.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(s), -1.25);
  EXPECT_EQ(DateTimeToEngineText(-1.25), "1899-12-29 06:00");
  // NaN cannot become a time stamp, and 1e12 days is out of range and writes as empty text.
  EXPECT_FALSE(TryDateTimeToTimeStamp(NAN, s));
  EXPECT_EQ(DateTimeToEngineText(1e12), "");
}

TEST(FixedText, BooleansAndNumbers) {
  // Boolean text is matched without regard to case but with no leading spaces, and true is written
  // as "True".
  for (const char* t : {"true", "True", "TRUE"}) EXPECT_EQ(EngineStrToBool(t), 1) << t;
  EXPECT_EQ(EngineStrToBool("fAlSe"), 0);
  EXPECT_THROW(EngineStrToBool(" TRUE"), EConvertError);
  EXPECT_EQ(BoolToEngineText(true), "True");

  struct {
    const char* text;
    bool ok;
    double value;
  } floats[] = {
      {"1.5", true, 1.5}, {"-.5", true, -0.5}, {"+2.", true, 2},  {" 1e3 ", true, 1000}, {"1E-2", true, 0.01},
      {"1,5", false, 0},  {"1.5.1", false, 0}, {"inf", false, 0}, {"nan", false, 0},     {"0x10", false, 0},
      {"1e", false, 0},   {"1e999", false, 0}, {".", false, 0},   {"", false, 0},
  };
  for (const auto& r : floats) {
    SCOPED_TRACE(r.text);
    double v = 0;
    ASSERT_EQ(TryEngineStrToFloat(r.text, v), r.ok);
    if (r.ok) {
      EXPECT_EQ(v, r.value);
    }
  }

  struct {
    const char* text;
    bool ok;
    TCurrency value;
  } currencies[] = {
      {"1.5", true, 15000},
      {"-2.70", true, -27000},
      {"0.00005", true, 1},
      {"-0.00005", true, -1},
      {"0.00004", true, 0},
      {"1e2", true, 1000000},
      {"922337203685477.5807", true, 9223372036854775807},
      {"-922337203685477.5808", true, -9223372036854775807 - 1},
      {"922337203685477.5808", false, 0},
      {"1e100", false, 0},
      {"1e-100", true, 0},
      {"12a", false, 0},
  };
  for (const auto& r : currencies) {
    SCOPED_TRACE(r.text);
    TCurrency v = 0;
    ASSERT_EQ(TryEngineStrToCurr(r.text, v), r.ok);
    if (r.ok) {
      EXPECT_EQ(v, r.value);
    }
  }

  struct {
    double value;
    const char* text;
  } written[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "1E20"},
      {1.5e-6, "1.5E-6"},
      {123456789012345.0, "123456789012345"},
      {-0.0, "0"},
      {1.0 / 3, "0.333333333333333"},
      {NAN, "NAN"},
  };
  for (const auto& r : written) EXPECT_EQ(FloatToEngineText(r.value), r.text);
  // Trailing zeros are dropped, so -27000 is written as "-2.7" and one unit as "0.0001".
  EXPECT_EQ(CurrencyToEngineText(-27000), "-2.7");
  EXPECT_EQ(CurrencyToEngineText(1), "0.0001");
  EXPECT_EQ(CurrencyToEngineText(-9223372036854775807 - 1), "-922337203685477.5808");
}

TEST(FixedText, Validators) {
  struct {
    const char* text;
    TFieldTypeCode type;
    bool valid;
  } rows[] = {
      {"", fldInteger, true},
      {"", fldDate, true},
      {"anything", fldString, true},
      {"anything", fldBytes, true},
      {"current_date", fldDate, true},
      {"current_time", fldDate, false},
      {"current_date", fldTimeStamp, true},
      {"CURRENT_TIME", fldTimeStamp, true},
      {"Current_Timestamp", fldTimeStamp, true},
      {"08:00", fldTimeStamp, true},
      {"2003-07-09", fldTimeStamp, true},
      {"CURRENT_TIME", fldTime, true},
      {"32767", fldSmallInt, true},
      {"32768", fldSmallInt, false},
      {"65535", fldWord, true},
      {"-1", fldWord, false},
      {"-9223372036854775808", fldLargeInt, true},
      {"9223372036854775808", fldLargeInt, false},
      {"2147483648", fldInteger, false},
      {"1.25", fldBcd, true},
      {"1.25", fldFloat, true},
      {"x", fldFloat, false},
      {"yes", fldBoolean, false},
      {"FALSE", fldBoolean, true},
      {"x", 13, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(IsValidFieldText(r.text, r.type), r.valid) << r.text << " " << int(r.type);
}

TEST(FixedText, DateTimeTextToValue) {
  // The buffer holds text going in and the binary value coming out.
  uint8_t buffer[kValueBufferSize] = {};
  std::strcpy(reinterpret_cast<char*>(buffer), "2003-07-09 08:00");
  EXPECT_TRUE(DateTimeTextToValue(buffer, fldTimeStamp));
  // A time stamp is stored as a double of milliseconds: day number times kMSecsPerDay plus the
  // time.
  EXPECT_EQ(LoadValue<double>(buffer), 731405.0 * kMSecsPerDay + 8 * 3600000);

  std::strcpy(reinterpret_cast<char*>(buffer), "nonsense");
  // On failure the call returns false and leaves day kDateDelta stored as the date.
  EXPECT_FALSE(DateTimeTextToValue(buffer, fldDate));
  EXPECT_EQ(LoadValue<int32_t>(buffer), kDateDelta);

  std::strcpy(reinterpret_cast<char*>(buffer), "hello");
  // Non-date types leave the text in place and report success.
  EXPECT_TRUE(DateTimeTextToValue(buffer, fldString));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "hello");
}

}  // namespace
}  // namespace ostrel
