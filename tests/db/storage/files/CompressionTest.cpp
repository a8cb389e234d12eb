#include "db/storage/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "db/base/EngineErrors.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::Raised;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

TEST(Compression, RoundTripsAndStandardStreams) {
  std::vector<std::vector<uint8_t>> inputs = {
      {}, std::vector<uint8_t>(1000, 'a'), RandomBytes(100000, 1), RandomBytes(7, 2)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::vector<uint8_t> packed = CompressData(input.data(), input.size());
    EXPECT_EQ(UncompressData(packed.data(), packed.size(), input.size()), input);
    // Any zlib reader takes it: header, deflate data and Adler-32 trailer.
    std::vector<uint8_t> check(input.size() + 1);
    uLongf checkSize = check.size();
    ASSERT_EQ(uncompress(check.data(), &checkSize, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(checkSize, input.size());
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0xDA) << "level 9";
  }
}

// Each thread reuses its zlib states; a buffer must never see what the one
// before it left: another level, a stream broken off by an error, an output
// cap reached half-way.
TEST(Compression, ReusedStatesStartEveryBufferClean) {
  const auto input = RandomBytes(3000, 7);
  const std::vector<uint8_t> first = CompressData(input.data(), input.size());
  const std::vector<uint8_t> fast = CompressBuffer(input.data(), input.size(), 1);
  EXPECT_EQ(fast[1], 0x01) << "level 1";
  EXPECT_EQ(CompressData(input.data(), input.size()), first) << "back at level 9";
  std::vector<uint8_t> cut(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(first.size() / 2));
  EXPECT_EQ(Raised([&] { UncompressData(cut.data(), cut.size(), input.size()); }).ErrorCode, OSTREL_UNCOMPRESS);
  EXPECT_EQ(Raised([&] { UncompressData(first.data(), first.size(), 100); }).ErrorCode, OSTREL_UNCOMPRESS);
  EXPECT_EQ(UncompressData(first.data(), first.size(), input.size()), input);
  EXPECT_EQ(UncompressData(fast.data(), fast.size(), input.size()), input);
  EXPECT_EQ(CompressData(input.data(), input.size()), first);
}

// The remote frames compress and expand into buffers kept from frame to
// frame: each call must leave exactly its own stream or data there, whatever
// a larger call left before it, and a broken stream must leave nothing.
TEST(Compression, ReusedOutputBuffersHoldExactlyTheNewResult) {
  // Packs well, as replies of records do: the expansion outgrows its input.
  std::vector<uint8_t> large(50000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 97 + i / 5000);
  const std::vector<uint8_t> small(300, 'x');
  std::vector<uint8_t> packed = {0xAB, 0xCD};
  CompressAppend(large.data(), large.size(), 1, packed);
  ASSERT_EQ(packed[0], 0xAB) << "what was in front stays";
  ASSERT_EQ(packed[1], 0xCD);
  const std::vector<uint8_t> largeStream(packed.begin() + 2, packed.end());
  EXPECT_EQ(largeStream, CompressBuffer(large.data(), large.size(), 1));
  packed.resize(2);
  CompressAppend(small.data(), small.size(), 1, packed);
  const std::vector<uint8_t> smallStream(packed.begin() + 2, packed.end());
  EXPECT_EQ(smallStream, CompressBuffer(small.data(), small.size(), 1)) << "nothing of the larger stream";

  std::vector<uint8_t> out;
  DecompressInto(largeStream.data(), largeStream.size(), large.size(), out);
  EXPECT_EQ(out, large);
  const size_t room = out.capacity();
  const struct {
    const char* what;
    const std::vector<uint8_t>& stream;
    const std::vector<uint8_t>& expected;
  } cases[] = {{"smaller after larger", smallStream, small}, {"larger again", largeStream, large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecompressInto(c.stream.data(), c.stream.size(), 1 << 20, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.capacity(), room) << "the room is kept";
  }
  const std::vector<uint8_t> cut(largeStream.begin(),
                                 largeStream.begin() + static_cast<std::ptrdiff_t>(largeStream.size() / 2));
  EXPECT_THROW(DecompressInto(cut.data(), cut.size(), 1 << 20, out), ECompressionError);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Raised([&] { UncompressDataInto(cut.data(), cut.size(), 1 << 20, out); }).ErrorCode,
            OSTREL_UNCOMPRESS);
}

TEST(Compression, BrokenStreamsRaiseTheUncompressError) {
  const auto input = RandomBytes(5000, 4);
  const auto packed = CompressData(input.data(), input.size());
  std::vector<uint8_t> corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  std::vector<uint8_t> badTrailer = packed;
  badTrailer.back() ^= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", std::vector<uint8_t>(packed.begin(), packed.end() - 10)},
      {"corrupt", corrupt},
      {"bad checksum", badTrailer},
      {"not zlib", std::vector<uint8_t>(100, 0x42)},
      // A stream that asks for a preset dictionary.
      {"dictionary", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = Raised([&] { UncompressData(c.bytes.data(), c.bytes.size(), 1 << 20); });
    EXPECT_EQ(e.ErrorCode, OSTREL_UNCOMPRESS);
    EXPECT_EQ(e.ErrorTable, "");
  }
}

TEST(Compression, InflateNeverPassesTheCap) {
  const std::vector<uint8_t> zeros(1 << 20, 0);  // a megabyte of zeros packs into about a kilobyte
  const auto packed = CompressData(zeros.data(), zeros.size());
  ASSERT_LT(packed.size(), 2000u);
  EXPECT_EQ(UncompressData(packed.data(), packed.size(), zeros.size()).size(), zeros.size())
      << "exactly the cap";
  EXPECT_EQ(Raised([&] { UncompressData(packed.data(), packed.size(), zeros.size() - 1); }).ErrorCode,
            OSTREL_UNCOMPRESS);
  EXPECT_THROW(DecompressBuffer(packed.data(), packed.size(), 4096), ECompressionError);
}

TEST(Compression, ErrorTexts) {
  EXPECT_EQ(CheckCompressResult(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(CheckDecompressResult(Z_OK), Z_OK);
  try {
    CheckDecompressResult(Z_BUF_ERROR);
    FAIL();
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), "Decompression error: buffer error");
  }
  try {
    CheckCompressResult(Z_VERSION_ERROR);
    FAIL();
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), "Compression error: incompatible version");
    EXPECT_LE(std::string(e.what()).size(), 40u);
  }
}

}  // namespace
}  // namespace ostrel
