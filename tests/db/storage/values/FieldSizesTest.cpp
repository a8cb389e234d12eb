/*
 * Tests how field descriptors get their stored data and key sizes, how field values become index
 * key bytes, and how parameter data types map to engine field types. Each descriptor is built by
 * `TDesc`, which writes the type and declared size and then lets `SetFieldDataSize` fill in the
 * derived data size. `FieldValueToKey` is checked through its ascending, descending,
 * case-insensitive and locale paths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/storage/FieldSizes.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

// A zeroed descriptor with only type and declared size set; the constructor then runs
// `SetFieldDataSize` so every test sees the derived data size.
struct TDesc {
  uint8_t bytes[kFieldDescSize] = {};
  TDesc(TFieldTypeCode type, uint8_t size = 0) {
    bytes[kFieldDescTypeOffset] = type;
    bytes[kFieldDescSizeOffset] = size;
    SetFieldDataSize(bytes);
  }
};

// Strings take one byte more than declared, so 20 becomes 21. A BCD declared as 4 stores 34 bytes
// but keys in 8, the size of a currency key.
TEST(FieldSizes, DataAndKeySizes) {
  struct {
    TFieldTypeCode type;
    uint8_t declared;
    uint8_t dataSize;
    size_t keySize;
  } rows[] = {
      {fldString, 20, 21, 21}, {fldDate, 0, 4, 4},    {fldBlob, 0, 8, 8},      {fldBoolean, 0, 2, 2},
      {fldSmallInt, 0, 2, 2},  {fldInteger, 0, 4, 4}, {fldFloat, 0, 8, 8},     {fldBcd, 4, 34, 8},
      {fldBytes, 16, 16, 16},  {fldTime, 0, 4, 4},    {fldTimeStamp, 0, 8, 8}, {fldWord, 0, 2, 2},
      {13, 0, 4, 4},           {14, 0, 10, 10},       {fldVarBytes, 9, 9, 9},  {fldLargeInt, 0, 8, 8},
  };
  for (const auto& r : rows) {
    TDesc d(r.type, r.declared);
    EXPECT_EQ(d.bytes[kFieldDescDataSizeOffset], r.dataSize) << int(r.type);
    EXPECT_EQ(GetFieldKeySize(d.bytes), r.keySize) << int(r.type);
  }
  // Decimals are derived by their own call and are not set by the constructor.
  TDesc d(fldBcd, 4);
  d.bytes[kFieldDescDecimalsOffset] = 2;
  SetFieldDataDecimals(d.bytes);
  EXPECT_EQ(d.bytes[kFieldDescDataDecimalsOffset], 2);
}

TEST(FieldSizes, KeysOfValues) {
  // Integer: descending without a locale is the inverse, null byte included.
  TDesc integer(fldInteger);
  const int32_t v = 5;
  // Byte 0 of each key is the null byte, set to 1 before the call. The integer 5 then keys as 0x80
  // 0 0 5: big-endian with the sign bit flipped.
  uint8_t asc[5] = {1}, desc[5] = {1};
  FieldValueToKey(integer.bytes, reinterpret_cast<const uint8_t*>(&v), asc, false, false, 0, 0);
  FieldValueToKey(integer.bytes, reinterpret_cast<const uint8_t*>(&v), desc, false, true, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(asc, asc + 5), (std::vector<uint8_t>{1, 0x80, 0, 0, 5}));
  // Descending inverts all five bytes, so the null byte 1 becomes 254.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(desc[i], 255 - asc[i]);
  // With a locale the key stays ascending.
  uint8_t withLocale[5] = {1};
  FieldValueToKey(integer.bytes, reinterpret_cast<const uint8_t*>(&v), withLocale, false, true, 1033, 0);
  EXPECT_EQ(std::memcmp(withLocale, asc, 5), 0);

  // Case-insensitive string key: upper-cased, zero-filled, caller's value kept.
  TDesc str(fldString, 6);
  char value[7] = "abc\xE9";
  uint8_t key[8];
  std::memset(key, 0xEE, sizeof key);
  key[0] = 1;
  // With locale 1033 and case-insensitive on, 0xE9 is upper-cased to 0xC9. The bytes after the
  // text are zeroed through the end of the 8-byte buffer.
  FieldValueToKey(str.bytes, reinterpret_cast<const uint8_t*>(value), key, true, false, 1033, 0);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 8), (std::vector<uint8_t>{1, 'A', 'B', 'C', 0xC9, 0, 0, 0}));
  EXPECT_STREQ(value, "abc\xE9");
  // Descending string without a locale: key-size bytes from the null byte.
  uint8_t dkey[8];
  std::memset(dkey, 0xEE, sizeof dkey);
  dkey[0] = 1;
  // The final byte stays 0 because only key-size bytes from the null byte are inverted.
  FieldValueToKey(str.bytes, reinterpret_cast<const uint8_t*>(value), dkey, false, true, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(dkey, dkey + 8),
            (std::vector<uint8_t>{254, 255 - 'a', 255 - 'b', 255 - 'c', 255 - 0xE9, 255, 255, 0}));

  // BCD keys as currency.
  TDesc bcdDesc(fldBcd, 4);
  TBcd bcd;
  // -27000 in currency units is -2.7, stored here as a BCD with 2 decimals.
  ASSERT_TRUE(CurrencyToBcd(2, bcd, -27000));
  uint8_t bkey[9] = {1};
  FieldValueToKey(bcdDesc.bytes, reinterpret_cast<const uint8_t*>(&bcd), bkey, false, false, 0, 0);
  uint8_t expected[8];
  // Key byte 0 is the null byte, so the BCD key is compared from byte 1 against the plain currency
  // key.
  CurrencyToKey(-27000, expected);
  EXPECT_EQ(std::memcmp(bkey + 1, expected, 8), 0);
}

TEST(FieldSizes, ParametersAndNumbers) {
  // Ordering is reported as exactly -1, 0 or 1.
  EXPECT_EQ(CompareCachedNumber(7, 9), -1);
  EXPECT_EQ(CompareCachedNumber(9, 9), 0);
  EXPECT_EQ(CompareCachedNumber(10, 9), 1);
  // Data type 7 maps to a float with the money subtype, and 14 only sets the auto-increment
  // subtype.
  EXPECT_EQ(DataTypeToEngineType(7).Type, fldFloat);
  EXPECT_EQ(DataTypeToEngineType(7).SubType, fsubMoney);
  EXPECT_EQ(DataTypeToEngineType(14).SubType, fsubAutoInc);
  EXPECT_EQ(DataTypeToEngineType(22).Type, 17);
  EXPECT_EQ(DataTypeToEngineType(38).Type, 0);
  EXPECT_EQ(ParamEngineType(kDataTypeString, 250), fldString);
  // A string parameter stays a string up to 250 characters, with size 251. At 251 it becomes a
  // blob of size 8, as fixed-char and data type 16 also do.
  EXPECT_EQ(ParamEngineType(kDataTypeString, 251), fldBlob);
  EXPECT_EQ(ParamEngineSize(kDataTypeString, 250, 251), 251u);
  EXPECT_EQ(ParamEngineSize(kDataTypeString, 251, 252), 8u);
  EXPECT_EQ(ParamEngineType(kDataTypeFixedChar, 251), fldBlob);
  EXPECT_EQ(ParamEngineType(16, 3), fldBlob);  // memo
  EXPECT_EQ(ParamEngineSize(16, 3, 3), 8u);
  EXPECT_EQ(ParamEngineType(3, 0), fldInteger);
}

}  // namespace
}  // namespace ostrel
