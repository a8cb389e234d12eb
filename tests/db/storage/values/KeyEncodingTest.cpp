/*
 * Tests that index keys compare correctly as raw bytes. Fixed examples pin the exact key bytes of
 * integers and floats, and small helpers cover comparison, prefix and zero counting, name
 * characters, min and max, and pointer lists. A seeded random run then checks, for each numeric
 * type, that memcmp over keys orders pairs as the values do, and in reverse once the bytes are
 * inverted. BCD keys are checked through `FieldValueToKey`, which keys them as currency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "db/storage/FieldSizes.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes `v` into an n-byte vector so whole keys can be compared.
template <typename Fn, typename T>
Bytes Key(Fn fn, T v, size_t n) {
  Bytes b(n);
  fn(v, b.data());
  return b;
}

TEST(KeyEncoding, KnownForms) {
  // Integers are keyed big-endian with the sign bit flipped, so -1 sorts just below 0.
  EXPECT_EQ(Key(IntegerToKey, -1, 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Key(IntegerToKey, 0, 4), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(Key(IntegerToKey, 1, 4), (Bytes{0x80, 0, 0, 1}));
  EXPECT_EQ(Key(SmallIntToKey, int16_t(-32768), 2), (Bytes{0, 0}));
  EXPECT_EQ(Key(WordToKey, uint16_t(1), 2), (Bytes{0, 1}));
  // A positive float has its sign bit set, and a negative float has all its bits inverted. Both
  // zeros give the same key.
  EXPECT_EQ(Key(FloatToKey, 1.0, 8), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Key(FloatToKey, -1.0, 8), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Key(FloatToKey, 0.0, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Key(FloatToKey, -0.0, 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Key(LargeIntToKey, int64_t(0), 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyEncoding, SmallHelpers) {
  // The successor wraps from the largest int32 to 1, and negating the minimum leaves it unchanged.
  EXPECT_EQ(AutoIncSuccessor(2147483647), 1);
  EXPECT_EQ(AutoIncSuccessor(-5), -4);
  EXPECT_EQ(NegateInteger(7), -7);
  EXPECT_EQ(NegateInteger(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());

  const uint8_t a[] = {0xAB, 0x01}, b[] = {0xAB, 0x02};
  // The flag reverses the result, and a null first buffer compares greater.
  EXPECT_EQ(CompareBuffers(a, b, 2, false), -1);
  EXPECT_EQ(CompareBuffers(a, b, 2, true), 1);
  EXPECT_EQ(CompareBuffers(a, b, 1, false), 0);
  EXPECT_EQ(CompareBuffers(nullptr, b, 2, false), 1);

  std::vector<uint8_t> x(300, 5), y(300, 5);
  // The common prefix length is capped at 254 even when all 300 bytes match.
  EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 254u);
  y[3] = 6;
  EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 3u);
  const uint8_t tail[] = {1, 0, 0, 0};
  // The count runs backward from the given byte, up to the limit: three zeros come before the 1 at
  // tail[0], or two when the limit is 2.
  EXPECT_EQ(TrailingZeroCount(tail + 3, 4), 3u);
  EXPECT_EQ(TrailingZeroCount(tail + 3, 2), 2u);

  EXPECT_TRUE(IsNameStartChar('_'));
  EXPECT_TRUE(IsNameStartChar(254));
  EXPECT_FALSE(IsNameStartChar(255));
  EXPECT_FALSE(IsNameStartChar('1'));
  EXPECT_TRUE(IsNameChar('1'));

  // A NaN argument gives the other value for `FloatMax` but stays NaN for `FloatMin`.
  EXPECT_EQ(FloatMax(NAN, 2.0), 2.0);
  EXPECT_TRUE(std::isnan(FloatMin(NAN, 2.0)));
  EXPECT_EQ(CurrencyMin(3, 3), 3);

  std::vector<void*> src;
  src.reserve(40);
  int i1 = 1, i2 = 2;
  src = {&i1, &i2};
  std::vector<void*> dst = {&i2};
  CopyPointerList(src, dst);
  EXPECT_EQ(dst, src);
  // The destination ends equal to the source, with at least the source's reserved capacity of 40.
  EXPECT_GE(dst.capacity(), src.capacity());
}

// The number of random pairs per type: a million (about a second under the
// sanitizers); MAVREL_KEY_PAIRS sets another count.
long PairCount() {
  const char* env = std::getenv("MAVREL_KEY_PAIRS");
  // An unparsable value gives zero from atol, so no pairs are checked.
  return env != nullptr ? std::atol(env) : 1000000;
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Keys of one numeric type: memcmp order equals value order, ascending and
// (inverted, as descending fields are) descending.
template <typename T>
void CheckOrder(const char* name, size_t size, std::function<T(std::mt19937_64&)> gen,
                std::function<void(T, uint8_t*)> encode) {
  SCOPED_TRACE(name);
  // The fixed seed makes any failing pair number repeatable.
  std::mt19937_64 rng(12345);
  const long pairs = PairCount();
  uint8_t ka[8], kb[8];
  for (long i = 0; i < pairs; ++i) {
    T a = gen(rng), b = gen(rng);
    if (i % 7 == 0) b = a;  // equal pairs too
    encode(a, ka);
    encode(b, kb);
    // -0.0 and 0.0 compare equal here, which matches their identical keys.
    const int expected = a < b ? -1 : (b < a ? 1 : 0);
    const int asc = Sign(std::memcmp(ka, kb, size));
    if (asc != expected) FAIL() << "ascending order differs at pair " << i;
    // Inverting every byte stands in for a descending field, so the order must reverse.
    InvertKeyBytes(ka, size);
    InvertKeyBytes(kb, size);
    if (Sign(std::memcmp(ka, kb, size)) != -expected) FAIL() << "descending order differs at pair " << i;
  }
}

template <typename T>
T Mixed(std::mt19937_64& r) {
  // Full range, small values and the extremes, so neighbours of 0 and the
  // ends are covered as well as the bulk.
  switch (r() % 4) {
    case 0:
      // Truncating a full 64-bit draw gives raw bit patterns of the type.
      return static_cast<T>(r());
    case 1:
      return static_cast<T>(static_cast<int64_t>(r() % 2001) - 1000);
    case 2:
      // For unsigned types min is 0.
      return r() % 2 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    default:
      // A random right shift of 0 to 63 bits spreads values across all magnitudes.
      return static_cast<T>(r() >> (r() % 64));
  }
}

double RandomDouble(std::mt19937_64& r) {
  switch (r() % 5) {
    case 0: {
      uint64_t bits = r();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // Any other bit pattern, including infinities and denormals, is kept.
      return std::isnan(d) ? 0.0 : d;  // NaN has no order to keep
    }
    case 1:
      // Multiples of 1/8 between -125 and 125 give many near ties and exact equal pairs.
      return static_cast<double>(static_cast<int64_t>(r() % 2001) - 1000) / 8;
    case 2:
      return r() % 2 ? -0.0 : 0.0;
    case 3: {
      const double specials[] = {
          std::numeric_limits<double>::infinity(),   -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::max(),        std::numeric_limits<double>::lowest()};
      return specials[r() % 6];
    }
    default:
      // Scaling a random integer by 2 to the power of -100 to 99 covers a wide range of exponents.
      return std::ldexp(static_cast<double>(static_cast<int64_t>(r())), static_cast<int>(r() % 200) - 100);
  }
}

TEST(KeyEncoding, MemcmpOrderEqualsValueOrder) {
  CheckOrder<int16_t>("smallint", 2, Mixed<int16_t>, SmallIntToKey);
  CheckOrder<uint16_t>("word", 2, Mixed<uint16_t>, WordToKey);
  CheckOrder<int32_t>("integer", 4, Mixed<int32_t>, IntegerToKey);
  CheckOrder<int64_t>("largeint", 8, Mixed<int64_t>, LargeIntToKey);
  CheckOrder<int64_t>("currency", 8, Mixed<int64_t>, CurrencyToKey);
  CheckOrder<double>("float", 8, RandomDouble, FloatToKey);
  // BCD fields enter keys as currency through FieldValueToKey.
  uint8_t desc[kFieldDescSize] = {};
  desc[kFieldDescTypeOffset] = fldBcd;
  // No declared size is set, so `SetFieldDataSize` derives the BCD size alone.
  SetFieldDataSize(desc);
  CheckOrder<int64_t>(
      "bcd", 8, [](std::mt19937_64& r) { return Mixed<int64_t>(r); },
      [&](int64_t c, uint8_t* out) {
        TBcd bcd;
        // Four decimals match currency's own scale, so the BCD holds the same number as c.
        ASSERT_TRUE(CurrencyToBcd(4, bcd, c));
        uint8_t key[9];
        FieldValueToKey(desc, reinterpret_cast<const uint8_t*>(&bcd), key, false, false, 0, 0);
        // Byte 0 of the key is the null byte, so only the 8 key bytes are compared.
        std::memcpy(out, key + 1, 8);
      });
}

}  // namespace
}  // namespace ostrel
