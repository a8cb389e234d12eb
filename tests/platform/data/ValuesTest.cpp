// Values: dates and their text, BCD against the storage layer, variants.
#include <gtest/gtest.h>

#include <cstring>

#include "db/storage/ValueConversion.h"
#include "platform/data/Bcd.h"
#include "platform/data/DateTime.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"
#include "platform/data/Variant.h"

namespace platform::data {
namespace {

// DateTime zero lands on day 693594 of the stored date count, which starts with 1 January of year
// 1 as day 1; 31 December 9999 is day 3652059.
TEST(DateTime, TimeStampsMatchTheStoredForms) {
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, 693594);
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(9999, 12, 31)).Date, 3652059);
  // The last millisecond of a leap day: 23*3600000 + 59*60000 + 59*1000 + 999 = 86399999
  // milliseconds into the day, the largest Time a stamp can hold.
  TDateTime t = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999);
  TTimeStamp st = DateTimeToTimeStamp(t);
  EXPECT_EQ(st.Time, 86399999);
  EXPECT_EQ(TimeStampToDateTime(st), t);
  // A round trip through one millisecond count must give back the exact same double, not just a
  // value close to it.
  EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(st))), t);
  int y, m, d;
  // 1900 is a century year that is not a leap year, so 1 March 1900 checks that its February is
  // counted as 28 days.
  DecodeDate(EncodeDate(1900, 3, 1), y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1900, 3, 1}));
  // In this numbering Monday gives 2.
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 3, 3)), 2);  // a Monday
}

TEST(DateTime, FormatAndParse) {
  TDateTime v = EncodeDate(2025, 3, 3) + EncodeTime(14, 5, 9, 7);
  struct Case {
    const char* format;
    const char* text;
  };
  // Both "nn" and an "mm" after "hh" give minutes; "zzz" pads milliseconds to three digits; quoted
  // text is copied as it is; "c" gives the short date followed by the long time.
  const Case cases[] = {
      {"dd/mm/yyyy", "03/03/2025"},
      {"d/m/yy", "3/3/25"},
      {"hh:nn:ss", "14:05:09"},
      {"hh:mm", "14:05"},
      {"dddd d mmmm yyyy", "Monday 3 March 2025"},
      {"ddd, mmm d", "Mon, Mar 3"},
      {"h:nn am/pm", "2:05 pm"},
      {"\"Day\" d zzz", "Day 3 007"},
      {"c", "03/03/2025 14:05:09"},
  };
  // Streaming the format names the failing row.
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, v), c.text) << c.format;

  TDateTime r;
  EXPECT_TRUE(TryStrToDate("3/3/2025", r));
  EXPECT_EQ(r, EncodeDate(2025, 3, 3));
  // A day that does not exist in its month is refused, not moved on into March.
  EXPECT_FALSE(TryStrToDate("30/02/2025", r));
  // Text left over after a valid date makes the whole parse fail.
  EXPECT_FALSE(TryStrToDate("03-03-2025x", r));
  // The fraction after the seconds is read as a count of milliseconds, so ".5" gives 5 ms, not
  // 500; "pm" moves hour 1 to 13.
  EXPECT_TRUE(TryStrToTime("1:05:07.5 pm", r));
  EXPECT_EQ(r, EncodeTime(13, 5, 7, 5));
  // 12 AM is hour 0.
  EXPECT_TRUE(TryStrToTime("12:30 AM", r));
  EXPECT_EQ(r, EncodeTime(0, 30, 0, 0));
  // Digits with no separator are not read as hours and minutes.
  EXPECT_FALSE(TryStrToTime("1015", r));
  EXPECT_FALSE(TryStrToTime("25:00", r));
  // Seconds left out of the text come back as zero.
  EXPECT_TRUE(TryStrToDateTime("03/03/2025 14:05", r));
  EXPECT_EQ(r, EncodeDate(2025, 3, 3) + EncodeTime(14, 5, 0, 0));
  // The throwing form raises EConvertError where the Try form would return false.
  EXPECT_THROW(StrToDate("soon"), EConvertError);
}

TEST(Bcd, CurrencyConversionsMatchTheStorageLayer) {
  // The values are Currency's scaled integers; the two largest reach near the top of the int64
  // range.
  const int64_t values[] = {0, 1, -1, 27000, -27000, 123456789, 922337203685477580, -922337203685477580, 5};
  for (int64_t v : values) {
    for (int places : {0, 2, 4, 6}) {
      SCOPED_TRACE(std::to_string(v) + " places " + std::to_string(places));
      TBcd mine;
      ostrel::TBcd theirs;
      // Our conversion and the storage layer's must agree on success, on the BCD bytes and on the
      // way back for every value and place count.
      bool ok = CurrToBCD(Currency{v}, mine, 32, places);
      EXPECT_EQ(ok, ostrel::CurrencyToBcd(places, theirs, v));
      // The byte compare needs the two TBcd types to have the same size and layout.
      EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0);
      Currency back;
      ostrel::TCurrency storageBack;
      // ASSERT stops this iteration before the compare reads an unset Currency.
      ASSERT_TRUE(BCDToCurr(mine, back));
      ASSERT_TRUE(ostrel::TryBcdToCurrency(theirs, storageBack));
      EXPECT_EQ(back.Scaled, storageBack);
    }
  }
  TBcd b;
  // Leading zeros are dropped, and at 2 places .345 rounds up to .35.
  ASSERT_TRUE(TryStrToBcd("-0012.345", b, 2));
  EXPECT_EQ(BcdToStr(b), "-12.35");
  EXPECT_FALSE(TryStrToBcd("1.2.3", b));
  // A value-initialised TBcd is read as zero.
  TBcd zero{};
  Currency c;
  EXPECT_TRUE(BCDToCurr(zero, c));
  EXPECT_EQ(c.Scaled, 0);
  TBcd bad{};
  bad.Precision = 2;
  // A digit nibble above 9 is not decimal, so the conversion must refuse it.
  bad.Fraction[0] = 0xA0;
  EXPECT_FALSE(BCDToCurr(bad, c));
}

TEST(Variant, ConversionsBetweenKinds) {
  EXPECT_EQ(TVariant(12).AsString(), "12");
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  // Large doubles switch to exponent form, without a plus sign or padding.
  EXPECT_EQ(TVariant(1e20).AsString(), "1E20");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  // Currency keeps four decimal places: -27000 / 10000 = -2.7, with trailing zeros dropped.
  EXPECT_EQ(TVariant(Currency{-27000}).AsString(), "-2.7");
  // A date alone prints in the short date form, with no time part.
  EXPECT_EQ(TVariant::FromDate(EncodeDate(2003, 7, 9)).AsString(), "09/07/2003");
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant("2.5").AsFloat(), 2.5);
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_EQ(TVariant("09/07/2003").AsDateTime(), EncodeDate(2003, 7, 9));
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // banker's rounding, as the library rounds
  // An empty variant reads as 0, while a null one throws below.
  EXPECT_EQ(TVariant().AsInteger(), 0);
  EXPECT_THROW(TVariant::Null().AsInteger(), EConvertError);
  EXPECT_THROW(TVariant("x").AsFloat(), EConvertError);
  // 2^40 is outside the 32-bit integer range, so AsInteger throws instead of cutting the value.
  EXPECT_THROW(TVariant(int64_t{1} << 40).AsInteger(), EConvertError);
  // Brace initialisation builds an array variant; its members are indexed from 0.
  TVariant arr{TVariant(1), TVariant("a"), TVariant::Null()};
  EXPECT_EQ(arr.ArrayCount(), 3);
  EXPECT_TRUE(arr[2].IsNull());
  // "%%" prints a single percent sign and uses no argument.
  EXPECT_EQ(Format("%s has %d%%", {std::string("x"), int64_t{5}}), "x has 5%");
}

TEST(FormatFloatPatterns, Table) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // 1.005 has no exact double and lies just under it, so it rounds down to "1.00"; "0" rounds -2.5
  // away from zero to "-3"; a second section prints negatives without a sign; 0.001 rounds to
  // 0.00, so the third (zero) section is chosen.
  const Case cases[] = {
      {"0.00", 1.005, "1.00"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0", -2.5, "-3"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 2, "2.0"},
      {"$0.00;(0.00)", -4.2, "(4.20)"},
      {"0.00;-0.00;\"zero\"", 0.001, "zero"},
      {"000", 7, "007"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
}

}  // namespace
}  // namespace platform::data
