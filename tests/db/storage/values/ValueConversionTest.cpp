/*
 * Tests ConvertFieldValue, which rewrites a field value in place in one fixed-size buffer, from a
 * source type and size to a target type, scale and size. It also tests the currency and BCD
 * helpers. Each table case starts from a zeroed buffer holding the raw source bytes and compares
 * the whole buffer afterwards, so writes past the expected bytes are caught too. A failed
 * conversion mostly leaves zeros. Date and timestamp targets instead hold the value for day
 * kDateDelta, and sources outside the conversion table leave the input bytes unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object bytes of v in host byte order.
template <typename T>
Bytes Raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
Bytes I16(int16_t v) {
  return Raw(v);
}
Bytes U16(uint16_t v) {
  return Raw(v);
}
Bytes I32(int32_t v) {
  return Raw(v);
}
Bytes I64(int64_t v) {
  return Raw(v);
}
Bytes F64(double v) {
  return Raw(v);
}
// Copies the characters without a terminator; the zeroed buffer supplies it.
Bytes Str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}  // buffer zero-fills the rest
// TCurrency carries four decimal places, so -27100 is -2.71 and 420000 is 42. The expectation
// checks that encoding succeeded.
Bytes Bcd(TCurrency c, int places) {
  TBcd bcd;
  EXPECT_TRUE(CurrencyToBcd(places, bcd, c));
  return Raw(bcd);
}
// An empty expectation means the whole buffer must be zero.
Bytes Zero() {
  return {};
}
Bytes Head(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

constexpr double kMsDay = kMSecsPerDay;
// Timestamps are milliseconds, a day count times kMSecsPerDay; dates are day counts.
const double kStamp2003 = (731405.0 + 0) * kMsDay;  // 2003-07-09 00:00

struct TCase {
  const char* name;
  TFieldTypeCode from;
  // Byte size of the source field; string sources are read only this far.
  uint32_t fromSize;
  TFieldTypeCode to;
  // Decimal places for a BCD target.
  int toScale;
  uint32_t toSize;
  Bytes input;
  Bytes expected;  // the first bytes of the buffer after the call; the rest must be zero
  bool result;
};

std::vector<TCase> Cases() {
  // "-2.705" at 2 places becomes -2.71, so rounding goes half away from zero. A date string needs
  // room for its terminator: "1899-12-30" fits size 11 but not 10. Float and BCD to integer
  // truncate toward zero, so -2.7 gives -2 and -2.9999 gives -2. A timestamp 0.4 ms before
  // midnight gives the next day. Integer to bytes copies the low bytes in host order.
  return {
      // same type
      {"string cut to size", fldString, 21, fldString, 0, 4, Str("abcdef"), Str("abcd"), true},
      {"bytes keep min size", fldBytes, 6, fldBytes, 0, 3, Str("\x01\x02\x03\x04"), Str("\x01\x02\x03"),
       true},
      {"integer untouched", fldInteger, 4, fldInteger, 0, 4, I32(-7), I32(-7), true},
      // sources outside the table
      {"blob untouched", fldBlob, 8, fldInteger, 0, 4, I32(12345), I32(12345), true},
      {"unknown source untouched", 13, 4, fldString, 0, 10, I32(99), I32(99), true},
      {"bytes to blob refused", fldBytes, 4, fldBlob, 0, 8, I32(99), I32(99), false},
      // string sources
      {"string to date", fldString, 21, fldDate, 0, 4, Str("2003-7-9"), I32(731405), true},
      {"bad date gives day zero", fldString, 21, fldDate, 0, 4, Str("2003/07/09"), I32(kDateDelta), false},
      {"string to time", fldString, 21, fldTime, 0, 4, Str("1:05:07.5 pm"), I32(47107005), true},
      {"bad time", fldString, 21, fldTime, 0, 4, Str("1015"), Zero(), false},
      {"string to timestamp", fldString, 30, fldTimeStamp, 0, 8, Str("2003-07-09 08:00"),
       F64(kStamp2003 + 8 * 3600000.0), true},
      {"bad timestamp", fldString, 30, fldTimeStamp, 0, 8, Str("x"), F64(kDateDelta * kMsDay), false},
      {"string to boolean", fldString, 10, fldBoolean, 0, 2, Str("tRuE"), U16(1), true},
      {"bad boolean", fldString, 10, fldBoolean, 0, 2, Str("yes"), Zero(), false},
      {"string to smallint", fldString, 10, fldSmallInt, 0, 2, Str("-32768"), I16(-32768), true},
      {"70000 does not fit smallint", fldString, 10, fldSmallInt, 0, 2, Str("70000"), Zero(), false},
      {"70000 does not fit word", fldString, 10, fldWord, 0, 2, Str("70000"), Zero(), false},
      {"negative does not fit word", fldString, 10, fldWord, 0, 2, Str("-1"), Zero(), false},
      {"string to integer", fldString, 12, fldInteger, 0, 4, Str(" 2147483647 "), I32(2147483647), true},
      {"integer overflow", fldString, 12, fldInteger, 0, 4, Str("2147483648"), Zero(), false},
      {"string to largeint", fldString, 25, fldLargeInt, 0, 8, Str("-9223372036854775808"),
       I64(std::numeric_limits<int64_t>::min()), true},
      {"string to float", fldString, 20, fldFloat, 0, 8, Str("-1.5e3"), F64(-1500), true},
      {"float with comma refused", fldString, 20, fldFloat, 0, 8, Str("1,5"), Zero(), false},
      {"string to BCD", fldString, 20, fldBcd, 2, 34, Str("-2.705"), Bcd(-27100, 2), true},
      {"bad BCD", fldString, 20, fldBcd, 2, 34, Str("abc"), Zero(), false},
      {"string to bytes", fldString, 10, fldBytes, 0, 3, Str("abcdef"), Str("abc"), true},
      {"string to blob refused", fldString, 10, fldBlob, 0, 8, Str("abc"), Zero(), false},
      // date, time, timestamp sources
      {"date to string", fldDate, 4, fldString, 0, 11, I32(693594), Str("1899-12-30"), true},
      {"date string too short", fldDate, 4, fldString, 0, 10, I32(693594), Zero(), false},
      {"bad day to string", fldDate, 4, fldString, 0, 20, I32(0), Zero(), false},
      {"date to timestamp", fldDate, 4, fldTimeStamp, 0, 8, I32(731405), F64(kStamp2003), true},
      {"date to integer refused", fldDate, 4, fldInteger, 0, 4, I32(731405), Zero(), false},
      {"time to string", fldTime, 4, fldString, 0, 20, I32(47107005), Str("13:05:07.5"), true},
      {"time to timestamp", fldTime, 4, fldTimeStamp, 0, 8, I32(1000), F64(kDateDelta * kMsDay + 1000), true},
      {"timestamp to string", fldTimeStamp, 8, fldString, 0, 30, F64(kStamp2003 + 250.4),
       Str("2003-07-09 00:00:00.250"), true},
      {"timestamp NaN to string", fldTimeStamp, 8, fldString, 0, 30, F64(NAN), Zero(), false},
      {"timestamp to date", fldTimeStamp, 8, fldDate, 0, 4, F64(kStamp2003 + kMsDay - 0.4), I32(731406),
       true},
      {"timestamp to time", fldTimeStamp, 8, fldTime, 0, 4, F64(kStamp2003 + 61000), I32(61000), true},
      {"timestamp to bytes", fldTimeStamp, 8, fldBytes, 0, 4, F64(1.0), Head(F64(1.0), 4), true},
      // boolean sources
      {"boolean to string", fldBoolean, 2, fldString, 0, 10, U16(1), Str("True"), true},
      {"false to string", fldBoolean, 2, fldString, 0, 10, U16(0), Str("False"), true},
      {"boolean to largeint", fldBoolean, 2, fldLargeInt, 0, 8, U16(1), I64(1), true},
      {"boolean to BCD", fldBoolean, 2, fldBcd, 1, 34, U16(1), Bcd(10000, 1), true},
      {"boolean to float refused", fldBoolean, 2, fldFloat, 0, 8, U16(1), Zero(), false},
      // integer sources
      {"smallint to boolean", fldSmallInt, 2, fldBoolean, 0, 2, I16(-5), U16(1), true},
      {"word zero to boolean", fldWord, 2, fldBoolean, 0, 2, U16(0), U16(0), true},
      {"integer to boolean refused", fldInteger, 4, fldBoolean, 0, 2, I32(1), Zero(), false},
      {"integer to string", fldInteger, 4, fldString, 0, 12, I32(-2147483647 - 1), Str("-2147483648"), true},
      {"integer text too long", fldInteger, 4, fldString, 0, 5, I32(123456), Zero(), false},
      {"smallint widens", fldSmallInt, 2, fldLargeInt, 0, 8, I16(-2), I64(-2), true},
      {"word zero-extends", fldWord, 2, fldInteger, 0, 4, U16(65535), I32(65535), true},
      {"integer narrows when it fits", fldInteger, 4, fldSmallInt, 0, 2, I32(-300), I16(-300), true},
      {"integer too big for smallint", fldInteger, 4, fldSmallInt, 0, 2, I32(40000), Zero(), false},
      {"smallint negative to word", fldSmallInt, 2, fldWord, 0, 2, I16(-1), Zero(), false},
      {"largeint too big for integer", fldLargeInt, 8, fldInteger, 0, 4, I64(1ll << 40), Zero(), false},
      {"integer to float", fldInteger, 4, fldFloat, 0, 8, I32(-3), F64(-3), true},
      {"integer to BCD", fldInteger, 4, fldBcd, 0, 34, I32(42), Bcd(420000, 0), true},
      {"largeint beyond currency", fldLargeInt, 8, fldBcd, 0, 34, I64(1ll << 62), Zero(), false},
      {"integer to time refused", fldInteger, 4, fldTime, 0, 4, I32(5), Zero(), false},
      {"integer to bytes", fldInteger, 4, fldVarBytes, 0, 2, I32(0x01020304), Str("\x04\x03"), true},
      // float sources
      {"float to string", fldFloat, 8, fldString, 0, 20, F64(0.1), Str("0.1"), true},
      {"float to integer truncates", fldFloat, 8, fldInteger, 0, 4, F64(-2.7), I32(-2), true},
      {"float beyond integer", fldFloat, 8, fldInteger, 0, 4, F64(3e9), Zero(), false},
      {"float beyond largeint", fldFloat, 8, fldLargeInt, 0, 8, F64(1e19), Zero(), false},
      {"NaN to integer", fldFloat, 8, fldInteger, 0, 4, F64(NAN), Zero(), false},
      {"float to BCD", fldFloat, 8, fldBcd, 2, 34, F64(-2.7), Bcd(-27000, 2), true},
      {"huge float to BCD", fldFloat, 8, fldBcd, 2, 34, F64(1e300), Zero(), false},
      {"float to date refused", fldFloat, 8, fldDate, 0, 4, F64(1), Zero(), false},
      // BCD sources
      {"BCD to string", fldBcd, 34, fldString, 0, 20, Bcd(-27000, 2), Str("-2.7"), true},
      {"BCD to integer", fldBcd, 34, fldInteger, 0, 4, Bcd(-29999, 4), I32(-2), true},
      {"BCD to word negative", fldBcd, 34, fldWord, 0, 2, Bcd(-10000, 0), Zero(), false},
      {"BCD to float", fldBcd, 34, fldFloat, 0, 8, Bcd(12345, 4), F64(1.2345), true},
      {"bad BCD to float", fldBcd, 34, fldFloat, 0, 8, Bytes{2, 0, 0xAB}, Zero(), false},
      // bytes sources
      {"bytes to integer", fldBytes, 4, fldInteger, 0, 4, I32(77), I32(77), true},
      {"varbytes to string keeps room for terminator", fldVarBytes, 8, fldString, 0, 4, Str("abcdefgh"),
       Str("abc"), true},
  };
}

TEST(ConvertFieldValue, Matrix) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kValueBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    std::copy(c.input.begin(), c.input.end(), buffer);
    // The call's second argument gives the source size, and the scale and size after the buffer
    // describe the target.
    EXPECT_EQ(ConvertFieldValue(c.from, c.fromSize, 0, buffer, c.toScale, c.toSize, c.to), c.result);
    Bytes expected(kValueBufferSize, 0);
    std::copy(c.expected.begin(), c.expected.end(), expected.begin());
    EXPECT_EQ(Bytes(buffer, buffer + kValueBufferSize), expected);
  }
}

TEST(ConvertFieldValue, UnterminatedStringSourceStaysInsideItsSize) {
  uint8_t buffer[kValueBufferSize];
  // No terminator anywhere: only fromSize bytes, three '7's, are read, giving 777.
  std::memset(buffer, '7', sizeof buffer);
  // Only the first three bytes are the value.
  EXPECT_TRUE(ConvertFieldValue(fldString, 3, 0, buffer, 0, 4, fldInteger));
  EXPECT_EQ(LoadValue<int32_t>(buffer), 777);
  std::memset(buffer, 'x', sizeof buffer);
  // Even with a size of 400, the last buffer byte ends up as a terminator, so the text stays
  // inside the buffer.
  EXPECT_TRUE(ConvertFieldValue(fldString, 400, 0, buffer, 0, 400, fldString));
  EXPECT_EQ(buffer[kValueBufferSize - 1], 0);
}

TEST(CurrencyBcd, RoundTripsAndLayout) {
  struct {
    TCurrency value;
    int places;
    TCurrency back;
  } rows[] = {
      {0, 0, 0},
      {-27000, 2, -27000},
      {12345, 2, 12300},
      {12350, 2, 12400},
      {-12350, 2, -12400},
      {1, 8, 1},
      {std::numeric_limits<int64_t>::max(), 4, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::min(), 4, std::numeric_limits<int64_t>::min()},
  };
  // Encoding rounds to the given places, half away from zero: 12345 at 2 places (1.2345) gives
  // 1.23, and 12350 gives 1.24. Decoding gives back the rounded value, and the low six bits of
  // SignSpecialPlaces hold the places.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    TBcd bcd;
    ASSERT_TRUE(CurrencyToBcd(r.places, bcd, r.value));
    EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, r.places);
    EXPECT_EQ(BcdToCurrency(bcd), r.back);
  }
  TBcd bcd;
  ASSERT_TRUE(CurrencyToBcd(2, bcd, -27000));  // -2.70: digits 2 7 0
  EXPECT_EQ(bcd.Precision, 3);
  // The high bit marks a negative value and the low bits hold 2 places.
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
  // Fraction packs two digits per byte, so 2, 7, 0 become 0x27 and then 0x00.
  EXPECT_EQ(bcd.Fraction[0], 0x27);
  EXPECT_EQ(bcd.Fraction[1], 0x00);
  EXPECT_FALSE(CurrencyToBcd(30, bcd, std::numeric_limits<int64_t>::max()));  // needs more than 32 digits
  // An all-zero BCD decodes to 0.
  EXPECT_EQ(BcdToCurrency(TBcd{}), 0);
}

}  // namespace
}  // namespace ostrel
