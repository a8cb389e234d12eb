/*
 * Writes field values as big-endian key bytes whose unsigned byte order matches value order. It
 * also supplies the byte helpers the index code uses on keys: comparison, inversion and prefix and
 * zero-run counting, plus small integer, name-character and list utilities. Every encoder goes
 * through PutBigEndian, which writes the low bytes of a 64-bit value, most significant first.
 */
#include "db/storage/KeyEncoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

// Fills dest from its last byte back to its first, taking the lowest byte of v each time, so only
// the low `bytes` bytes of v are written.
void PutBigEndian(uint64_t v, uint8_t* dest, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    dest[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

void IntegerToKey(int32_t value, uint8_t* dest) {
  // Flipping the sign bit maps -1 to 0x7FFFFFFF and 0 to 0x80000000, so negative values sort below
  // zero.
  PutBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, dest, 4);
}

void SmallIntToKey(int16_t value, uint8_t* dest) {
  PutBigEndian(static_cast<uint16_t>(value) ^ 0x8000u, dest, 2);
}

void WordToKey(uint16_t value, uint8_t* dest) {
  PutBigEndian(value, dest, 2);
}

void LargeIntToKey(int64_t value, uint8_t* dest) {
  PutBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, dest, 8);
}

void CurrencyToKey(TCurrency value, uint8_t* dest) {
  LargeIntToKey(value, dest);
}

void FloatToKey(double value, uint8_t* dest) {
  uint64_t bits;
  if (value >= 0.0) {
    // -0.0 passes the >= test and compares equal to 0.0, so it is replaced by +0.0 before its bits
    // are taken.
    const double positive = value == 0.0 ? 0.0 : value;  // -0.0 keys as +0.0
    std::memcpy(&bits, &positive, sizeof bits);
    bits |= 0x8000000000000000ull;
  } else {
    std::memcpy(&bits, &value, sizeof bits);
    // Inverting every bit puts larger negative magnitudes lower, so -2.0 sorts below -1.0.
    bits = ~bits;
  }
  PutBigEndian(bits, dest, 8);
}

void InvertKeyBytes(uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(255 - buffer[i]);
}

int CompareBuffers(const void* a, const void* b, uint16_t count, bool descending) {
  if (a == nullptr) return 1;
  const int r = std::memcmp(a, b, count);
  if (r == 0) return 0;
  const int sign = r < 0 ? -1 : 1;
  return descending ? -sign : sign;
}

size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count) {
  // The 254 cap matches the largest prefix count UnpackLeafEntry accepts in an entry's one-byte
  // header.
  const size_t limit = std::min<size_t>(count, 254);
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

size_t TrailingZeroCount(const uint8_t* last, size_t count) {
  const size_t limit = std::min<size_t>(count, 254);
  size_t n = 0;
  while (n < limit && *(last - n) == 0) ++n;
  return n;
}

void ZeroBytes(void* buffer, uint8_t count) {
  std::memset(buffer, 0, count);
}

int32_t NegateInteger(int32_t value) {
  // Negating in unsigned arithmetic wraps instead of overflowing, which is why the most negative
  // value comes back unchanged.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

int32_t AutoIncSuccessor(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
}

bool IsNameStartChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
bool IsDigitChar(uint8_t c) {
  return c >= '0' && c <= '9';
}
bool IsNameChar(uint8_t c) {
  return IsNameStartChar(c) || IsDigitChar(c);
}

void CopyPointerList(const std::vector<void*>& source, std::vector<void*>& dest) {
  // A list copied onto itself returns at once; clearing it first would lose its items.
  if (&source == &dest) return;
  dest.clear();
  // Reserving the source's capacity first leaves dest with at least that capacity, because assign
  // within capacity does not reallocate.
  dest.reserve(source.capacity());
  dest.assign(source.begin(), source.end());
}

}  // namespace ostrel
