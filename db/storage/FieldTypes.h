// Field type codes of the engine and the stored form of each value.
//
// Every field value is held in one stored form per type, in value buffers and
// in record images alike, whatever the machine's regional settings:
//
//   1 string     zero-terminated text (bytes in the table's code page)
//   2 date       int32 day number; 1 January of year 1 is day 1
//   3 BLOB       a block reference; never converted as a value
//   4 boolean    uint16, 0 false, 1 true
//   5 smallint   int16
//   6 integer    int32
//   7 float      IEEE double
//   8 BCD        TBcd, 34 bytes
//   9 bytes      raw bytes, the field's size
//  10 time       int32 milliseconds since midnight
//  11 timestamp  double: day number * 86,400,000 + milliseconds since midnight
//  12 word       uint16
//  15 varbytes   raw bytes, the field's size
//  18 largeint   int64
//
// Multi-byte values are kept in the machine's byte order (little-endian on
// every machine we build for), exactly as the table files hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

// Blob block size of a table whose data header stores 0.
inline constexpr uint32_t kDefaultBlobBlockSize = 512;

using TFieldTypeCode = uint8_t;

inline constexpr TFieldTypeCode fldUnknown = 0;
inline constexpr TFieldTypeCode fldString = 1;
inline constexpr TFieldTypeCode fldDate = 2;
inline constexpr TFieldTypeCode fldBlob = 3;
inline constexpr TFieldTypeCode fldBoolean = 4;
inline constexpr TFieldTypeCode fldSmallInt = 5;
inline constexpr TFieldTypeCode fldInteger = 6;
inline constexpr TFieldTypeCode fldFloat = 7;
inline constexpr TFieldTypeCode fldBcd = 8;
inline constexpr TFieldTypeCode fldBytes = 9;
inline constexpr TFieldTypeCode fldTime = 10;
inline constexpr TFieldTypeCode fldTimeStamp = 11;
inline constexpr TFieldTypeCode fldWord = 12;
inline constexpr TFieldTypeCode fldVarBytes = 15;
inline constexpr TFieldTypeCode fldLargeInt = 18;

// A type code a table may store: the fourteen field types above.
constexpr bool IsKnownFieldType(TFieldTypeCode type) {
  switch (type) {
    case fldString:
    case fldDate:
    case fldBlob:
    case fldBoolean:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldBytes:
    case fldTime:
    case fldTimeStamp:
    case fldWord:
    case fldVarBytes:
    case fldLargeInt:
      return true;
    default:
      return false;
  }
}

// Types whose declared size is part of their definition (characters or bytes).
constexpr bool HasDeclaredSize(TFieldTypeCode type) {
  return type == fldString || type == fldBytes || type == fldVarBytes;
}

// Every value conversion works on one buffer of this size.
inline constexpr size_t kValueBufferSize = 251;

// Day number of 30 December 1899, the zero of the date-time value.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;
// Day numbers of 1 January 0001 and 31 December 9999, the range of dates.
inline constexpr int32_t kMinDayNumber = 1;
inline constexpr int32_t kMaxDayNumber = 3652059;

// A date-time value: whole days since 30 December 1899 plus the fraction of
// the day. Parsers return it; the stored forms above are derived from it.
using TDateTime = double;

// A date-time split into its exact parts.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number
};

// Currency: a 64-bit count of ten-thousandths.
using TCurrency = int64_t;
inline constexpr int64_t kCurrencyScale = 10000;

// Packed decimal, 34 bytes: precision (number of digits; 0 means zero),
// sign-and-places (high bit set for negative values, low six bits the
// decimal places), 32 bytes of decimal digits, two per byte, high nibble
// first. The value is the first `Precision` digits read as an integer,
// divided by 10 to the power of the places.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

// A boolean of any origin as the stored 0 or 1: 0 and 1 stay, every other
// value becomes 1. Never fails.
inline constexpr uint16_t NormalizeBoolean(uint16_t value) {
  return value <= 1 ? value : 1;
}

// Unaligned reads and writes of stored forms inside buffers and records.
template <typename T>
inline T LoadValue(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreValue(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace ostrel
