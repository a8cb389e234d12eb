/*
 * Tests of the byte scrambler, which XORs each byte with a key stream built from two seed bytes,
 * one rising and one falling with position. Scrambling twice with the same seeds gives back the
 * input. Buffers whose length has zero low 16 bits are left unchanged.
 */
#include "db/storage/Scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace ostrel {
namespace {

// Takes the vector by value, so the caller's buffer is untouched and the scrambled copy comes
// back.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes, uint8_t a, uint8_t b) {
  EncryptBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), a, b);
  return bytes;
}

TEST(Scrambler, CountsWhoseLow16BitsAreZeroStayInClear) {
  struct Case {
    uint32_t count;
    bool scrambled;
  } cases[] = {{0, false},    {1, true},       {65535, true},      {65536, false},
               {65537, true}, {131072, false}, {768 * 256, false}, {768 * 257, true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> clear(c.count, 0);
    // Seeds whose key stream never holds a zero byte, so every scrambled byte differs.
    auto out = Scrambled(clear, 0x01, 0x00);
    const bool changed = std::any_of(out.begin(), out.end(), [](uint8_t x) { return x != 0; });
    EXPECT_EQ(changed, c.scrambled) << c.count;
  }
}

TEST(Scrambler, KeyStreamIsSeedPlusAndMinusPosition) {
  std::vector<uint8_t> zeros(600, 0);
  const uint8_t a = 0x5A, b = 0xC3;
  const auto key = Scrambled(zeros, a, b);
  for (size_t i = 0; i < key.size(); ++i) {
    // Key byte i is (a+i) XOR (b-i), each cut to 8 bits; at i=0 that is 0x5A^0xC3.
    ASSERT_EQ(key[i], static_cast<uint8_t>(static_cast<uint8_t>(a + i) ^ static_cast<uint8_t>(b - i))) << i;
    // Both terms wrap modulo 256, so positions i and i-256 get the same key byte.
    if (i >= 256) {
      ASSERT_EQ(key[i], key[i - 256]) << "repeats every 256 bytes";
    }
  }
  std::vector<uint8_t> text = {'N', 'a', 'm', 'e', 's'};
  // With equal seeds the first key byte is a^a = 0, so 'N' passes through.
  EXPECT_EQ(Scrambled(text, 0x33, 0x33)[0], 'N') << "equal seeds leave the first byte";
}

TEST(Scrambler, ScramblingTwiceRestores) {
  std::vector<uint8_t> bytes(1000);
  std::iota(bytes.begin(), bytes.end(), 0);
  auto once = Scrambled(bytes, 7, 200);
  EXPECT_NE(once, bytes);
  // The same seeds give the same key stream, and XORing it again undoes the first pass.
  DecryptBuffer(once.data(), static_cast<uint32_t>(once.size()), TSeedPair{7, 200});
  EXPECT_EQ(once, bytes);
}

TEST(Scrambler, DefaultSeedsAreFixedForever) {
  // Every encrypted table is written with these; changing them orphans the files.
  EXPECT_EQ(kDefaultScramblerSeeds.File, (TSeedPair{0x5A, 0xC3}));
  EXPECT_EQ(kDefaultScramblerSeeds.Text, (TSeedPair{0x3E, 0x91}));
  std::vector<uint8_t> password = {'s', 'e', 'c', 'r', 'e', 't'};
  EncryptBuffer(password.data(), 6, kDefaultScramblerSeeds.Text);
  EXPECT_EQ(password, (std::vector<uint8_t>{0xDC, 0xCA, 0xAC, 0xBD, 0xAA, 0xBB}));
}

}  // namespace
}  // namespace ostrel
