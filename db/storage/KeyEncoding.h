// Byte-comparable key forms of field values and the small comparison helpers
// of index keys.
//
// Index keys are compared as plain unsigned byte strings (CompareBuffers), so
// every value that enters a key is first written in a form whose byte order
// is the value order: big-endian, with the sign bit flipped for signed
// integers, and for doubles the sign bit set (values >= 0) or every bit
// inverted (negative values). A descending key field is then inverted
// (InvertKeyBytes).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/storage/FieldTypes.h"

namespace ostrel {

// 4 bytes: integer, date and time fields.
void IntegerToKey(int32_t value, uint8_t* dest);
// 2 bytes: smallint fields.
void SmallIntToKey(int16_t value, uint8_t* dest);
// 2 bytes, nothing flipped: word and boolean fields.
void WordToKey(uint16_t value, uint8_t* dest);
// 8 bytes: largeint fields.
void LargeIntToKey(int64_t value, uint8_t* dest);
// 8 bytes, as LargeIntToKey: BCD fields taken as currency.
void CurrencyToKey(TCurrency value, uint8_t* dest);
// 8 bytes: float and timestamp fields. -0.0 encodes like +0.0; a NaN sorts
// with the negative values (it is not >= 0).
void FloatToKey(double value, uint8_t* dest);

// Replaces each of the first `count` bytes by 255 minus itself.
void InvertKeyBytes(uint8_t* buffer, size_t count);

// -1, 0 or 1 comparing the first `count` bytes as unsigned; a null `a` gives
// 1 at once; `descending` swaps -1 and 1.
int CompareBuffers(const void* a, const void* b, uint16_t count, bool descending);

// The number of equal leading bytes of a and b, at most `count` and at most 254.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count);
// Zero bytes counted backwards from `last` (inclusive), at most `count` and at most 254.
size_t TrailingZeroCount(const uint8_t* last, size_t count);
void ZeroBytes(void* buffer, uint8_t count);

// A big-endian unsigned integer of sizeof(T) bytes at p.
template <typename T>
inline T LoadBigEndian(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 8) return static_cast<T>(__builtin_bswap64(v));
    else if constexpr (sizeof v == 4) return static_cast<T>(__builtin_bswap32(v));
    else return static_cast<T>(__builtin_bswap16(v));
  }
  return v;
}

// memcmp's sign for up to 16 bytes without a library call, which costs
// more than the comparison itself for the short keys of numbers and dates.
// The bytes are read as two big-endian words that overlap: once the first
// words are equal, the overlap is equal on both sides, and the second words
// decide from the first differing byte on, as memcmp does.
[[gnu::always_inline]] inline int CompareShortBytes(const uint8_t* a, const uint8_t* b, uint16_t n) {
  uint64_t x = 0, y = 0;
  if (n >= 8) {
    x = LoadBigEndian<uint64_t>(a);
    y = LoadBigEndian<uint64_t>(b);
    if (x == y) {
      x = LoadBigEndian<uint64_t>(a + n - 8);
      y = LoadBigEndian<uint64_t>(b + n - 8);
    }
  } else if (n >= 4) {
    x = uint64_t{LoadBigEndian<uint32_t>(a)} << 32 | LoadBigEndian<uint32_t>(a + n - 4);
    y = uint64_t{LoadBigEndian<uint32_t>(b)} << 32 | LoadBigEndian<uint32_t>(b + n - 4);
  } else if (n >= 2) {
    x = uint64_t{LoadBigEndian<uint16_t>(a)} << 16 | LoadBigEndian<uint16_t>(a + n - 2);
    y = uint64_t{LoadBigEndian<uint16_t>(b)} << 16 | LoadBigEndian<uint16_t>(b + n - 2);
  } else if (n == 1) {
    x = a[0];
    y = b[0];
  }
  return (x > y) - (x < y);
}

// memcpy of `n` bytes (a key, a field's value); those of up to 16 bytes
// without a library call, as two fixed-size copies that overlap.
[[gnu::always_inline]] inline void CopyShortBytes(uint8_t* to, const uint8_t* from, size_t n) {
  // The sizes of numbers and dates first, each a single copy.
  if (n == 4) {
    std::memcpy(to, from, 4);
  } else if (n == 8) {
    std::memcpy(to, from, 8);
  } else if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

// The negation used to mark open blob buffers in a record's blob slot. The
// most negative value stays itself.
int32_t NegateInteger(int32_t value);
// value + 1; the largest 32-bit value is followed by 1.
int32_t AutoIncSuccessor(int32_t value);

// Characters of table, field and index names and of expression tokens.
bool IsNameStartChar(uint8_t c);  // A-Z, a-z, "_", 128..254
bool IsDigitChar(uint8_t c);      // 0-9
bool IsNameChar(uint8_t c);       // either of the two

// The destination becomes a copy of the source: capacity, count and items
// (the items themselves are shared).
void CopyPointerList(const std::vector<void*>& source, std::vector<void*>& dest);

// Typed maximum and minimum. Ties of currency and float give the first
// argument; FloatMax(NaN, x) is x and FloatMin(NaN, x) is NaN.
inline int32_t IntegerMax(int32_t a, int32_t b) {
  return a >= b ? a : b;
}
inline int32_t IntegerMin(int32_t a, int32_t b) {
  return a <= b ? a : b;
}
inline int64_t LargeIntMax(int64_t a, int64_t b) {
  return a >= b ? a : b;
}
inline int64_t LargeIntMin(int64_t a, int64_t b) {
  return a <= b ? a : b;
}
inline uint16_t WordMax(uint16_t a, uint16_t b) {
  return a >= b ? a : b;
}
inline uint16_t WordMin(uint16_t a, uint16_t b) {
  return a <= b ? a : b;
}
inline int16_t SmallIntMax(int16_t a, int16_t b) {
  return a >= b ? a : b;
}
inline int16_t SmallIntMin(int16_t a, int16_t b) {
  return a <= b ? a : b;
}
inline TCurrency CurrencyMax(TCurrency a, TCurrency b) {
  return a >= b ? a : b;
}
inline TCurrency CurrencyMin(TCurrency a, TCurrency b) {
  return a > b ? b : a;
}
inline double FloatMax(double a, double b) {
  return a >= b ? a : b;
}
inline double FloatMin(double a, double b) {
  return a > b ? b : a;
}

}  // namespace ostrel
