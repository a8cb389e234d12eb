// Default values and validity checks of single fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/RecordDefaults.h"
#include "db/engine/tables/RecordValidation.h"
#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"

namespace ostrel::test {
namespace {

// Builds a one-field descriptor, always field number 1 and named "F", from a type, a size and a
// decimal count; ComputeDataSize is called only once all three are in place.
TFieldDesc MakeDesc(TFieldTypeCode type, uint8_t size = 0, uint8_t decimals = 0) {
  TFieldDesc d;
  d.SetFieldNumber(1);
  d.SetName("F");
  d.SetType(type);
  d.SetSize(size);
  d.SetDecimals(decimals);
  d.ComputeDataSize();
  return d;
}

// Encodes a calendar date into the engine's day number; an invalid date fails the test and yields
// 0.
int32_t Day(int y, int m, int d) {
  int32_t n = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, n));
  return n;
}

// 15 March 2024, 13:45:30.250 local time.
const int32_t kToday = Day(2024, 3, 15);
// Milliseconds since midnight: ((13*60+45)*60+30)*1000+250 = 49,530,250.
const int32_t kNowMs = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;
// The fixed clock handed to the converter: the day number shifted by kDateDelta plus the day
// fraction 49,530,250 / 86,400,000, about 0.5733.
const double kNow = (kToday - kDateDelta) + kNowMs / 86400000.0;

// A timestamp as a millisecond count, day times kMSecsPerDay plus ms; the CURRENT_TIME case below
// pairs kDateDelta as the day with the time of day.
double Stamp(int32_t day, int32_t ms) {
  return static_cast<double>(day) * kMSecsPerDay + ms;
}

struct DefaultCase {
  TFieldTypeCode type;
  uint8_t size;
  std::string text;
  std::vector<uint8_t> expected;  // stored bytes
};

// Copies the raw object bytes, so expected values follow the host's byte order and width, e.g.
// Bytes<uint16_t>(1) is two bytes.
template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Keywords are spelled in mixed case to show they match regardless of case; booleans are expected
// as a two-byte word.
TEST(RecordDefaults, EveryTypeAndKeyword) {
  const std::vector<DefaultCase> cases = {
      {fldString, 10, "word", {'w', 'o', 'r', 'd', 0}},
      {fldInteger, 0, "5", Bytes<int32_t>(5)},
      {fldSmallInt, 0, "-7", Bytes<int16_t>(-7)},
      {fldWord, 0, "65535", Bytes<uint16_t>(65535)},
      {fldLargeInt, 0, "9000000000", Bytes<int64_t>(9000000000LL)},
      {fldBoolean, 0, "true", Bytes<uint16_t>(1)},
      {fldBoolean, 0, "FALSE", Bytes<uint16_t>(0)},
      {fldFloat, 0, "2.5", Bytes<double>(2.5)},
      {fldDate, 0, "current_date", Bytes<int32_t>(kToday)},
      {fldDate, 0, "2003-07-09", Bytes<int32_t>(Day(2003, 7, 9))},
      {fldTime, 0, "Current_Time", Bytes<int32_t>(kNowMs)},
      {fldTime, 0, "08:30", Bytes<int32_t>(8 * 3600000 + 30 * 60000)},
      {fldTimeStamp, 0, "CURRENT_TIMESTAMP", Bytes<double>(Stamp(kToday, kNowMs))},
      {fldTimeStamp, 0, "CURRENT_DATE", Bytes<double>(Stamp(kToday, 0))},
      {fldTimeStamp, 0, "CURRENT_TIME", Bytes<double>(Stamp(kDateDelta, kNowMs))},
      {fldTimeStamp, 0, "2003-07-09 10:00", Bytes<double>(Stamp(Day(2003, 7, 9), 10 * 3600000))},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t value[kValueBufferSize];
    // The 0xAA fill makes any byte the converter did not write stand out from a cleared one.
    std::memset(value, 0xAA, sizeof value);
    ASSERT_TRUE(DefaultTextToValue(MakeDesc(c.type, c.size), c.text, kNow, value));
    EXPECT_EQ(std::vector<uint8_t>(value, value + c.expected.size()), c.expected);
    // Only the single byte after the value is checked, enough to catch a converter that writes the
    // value but leaves the rest of the buffer as it was.
    EXPECT_EQ(value[c.expected.size()], 0);  // the rest is cleared
  }
}

// BcdToCurrency scales by 10,000, so 12.35 reads as 123500; the third decimal of "12.345" is
// rounded away by the field's two decimals.
TEST(RecordDefaults, BcdTakesTheFieldsDecimals) {
  uint8_t value[kValueBufferSize];
  ASSERT_TRUE(DefaultTextToValue(MakeDesc(fldBcd, 10, 2), "12.345", kNow, value));
  TBcd bcd;
  std::memcpy(&bcd, value, sizeof bcd);
  EXPECT_EQ(BcdToCurrency(bcd), 123500);  // 12.35, rounded half away from zero
}

// Blob and bytes fields have no default at all and report false, while texts that do not fit their
// type throw EConvertError instead.
TEST(RecordDefaults, TypesWithoutDefaultAndBadTexts) {
  uint8_t value[kValueBufferSize];
  EXPECT_FALSE(DefaultTextToValue(MakeDesc(fldBlob), "x", kNow, value));
  EXPECT_FALSE(DefaultTextToValue(MakeDesc(fldBytes, 4), "x", kNow, value));
  // Out-of-range values ("40000" for a small int, "-1" for a word) and a keyword of the wrong kind
  // ("CURRENT_TIME" for a date) count as bad texts too.
  const std::vector<std::pair<TFieldTypeCode, std::string>> bad = {
      {fldInteger, "abc"}, {fldSmallInt, "40000"}, {fldWord, "-1"},   {fldDate, "CURRENT_TIME"},
      {fldTime, "25:00"},  {fldBoolean, "yes"},    {fldFloat, "1,5"}, {fldBcd, "x"},
  };
  for (const auto& [type, text] : bad) {
    SCOPED_TRACE(text);
    // The BCD case is given size 10, matching the valid BCD test; every other type here uses size
    // 0.
    EXPECT_THROW(DefaultTextToValue(MakeDesc(type, type == fldBcd ? 10 : 0), text, kNow, value),
                 EConvertError);
  }
}

// An empty value leaves the whole value buffer zeroed.
struct ValidityCase {
  const char* name;
  TFieldDesc desc;
  std::vector<uint8_t> value;
  bool isNull;
  TEngineErrorCode expected;
};

TFieldDesc WithChecks(TFieldDesc d, bool required, const char* minimum, const char* maximum) {
  d.SetRequired(required);
  d.SetMinValue(minimum);
  d.SetMaxValue(maximum);
  return d;
}

// The stored form keeps the terminating zero byte.
std::vector<uint8_t> Text(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s) + 1);
}

// 100000 at two decimals is 10.00, just above the 9.99 maximum it is tested against.
std::vector<uint8_t> BcdBytes(TCurrency c, int decimals) {
  TBcd bcd;
  EXPECT_TRUE(CurrencyToBcd(decimals, bcd, c));
  return Bytes(bcd);
}

// Shows the check order (required before minimum, and a null still fails a minimum) and that
// comparison follows the type: words compare unsigned, strings case-sensitively ("B" sorts below
// "b"), and booleans are never range-checked.
TEST(RecordValidation, ChecksInOrderAndByType) {
  const TFieldDesc integer = MakeDesc(fldInteger);
  const std::vector<ValidityCase> cases = {
      {"required null", WithChecks(integer, true, "", ""), {}, true, OSTREL_REQDERR},
      {"required before minimum", WithChecks(integer, true, "1", ""), {}, true, OSTREL_REQDERR},
      {"null below minimum", WithChecks(integer, false, "1", ""), {}, true, OSTREL_MINVALERR},
      {"null passes without limits", integer, {}, true, OSTREL_NONE},
      {"equal to maximum", WithChecks(integer, false, "1", "10"), Bytes<int32_t>(10), false, OSTREL_NONE},
      {"above maximum", WithChecks(integer, false, "1", "10"), Bytes<int32_t>(11), false, OSTREL_MAXVALERR},
      {"word unsigned", WithChecks(MakeDesc(fldWord), false, "", "65000"), Bytes<uint16_t>(65001), false,
       OSTREL_MAXVALERR},
      {"largeint", WithChecks(MakeDesc(fldLargeInt), false, "-5000000000", ""), Bytes<int64_t>(-5000000001LL),
       false, OSTREL_MINVALERR},
      {"string case-sensitive", WithChecks(MakeDesc(fldString, 10), false, "b", ""), Text("B"), false,
       OSTREL_MINVALERR},
      {"string inside", WithChecks(MakeDesc(fldString, 10), false, "b", "d"), Text("c"), false, OSTREL_NONE},
      {"date", WithChecks(MakeDesc(fldDate), false, "", "2003-07-09"), Bytes<int32_t>(Day(2003, 7, 10)),
       false, OSTREL_MAXVALERR},
      {"time", WithChecks(MakeDesc(fldTime), false, "08:00", ""), Bytes<int32_t>(7 * 3600000), false,
       OSTREL_MINVALERR},
      {"timestamp", WithChecks(MakeDesc(fldTimeStamp), false, "2000-01-01 00:00", ""),
       Bytes<double>(Stamp(Day(1999, 12, 31), 0)), false, OSTREL_MINVALERR},
      {"float", WithChecks(MakeDesc(fldFloat), false, "-1.5", ""), Bytes<double>(-2.0), false,
       OSTREL_MINVALERR},
      {"bcd", WithChecks(MakeDesc(fldBcd, 10, 2), false, "", "9.99"), BcdBytes(100000, 2), false,
       OSTREL_MAXVALERR},
      {"boolean has no check", WithChecks(MakeDesc(fldBoolean), false, "TRUE", ""), Bytes<uint16_t>(0), false,
       OSTREL_NONE},
  };
  for (const ValidityCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t value[kValueBufferSize] = {};
    if (!c.value.empty()) std::memcpy(value, c.value.data(), c.value.size());
    EXPECT_EQ(CheckFieldValidity(c.desc, value, c.isNull, 0, 0), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::test
