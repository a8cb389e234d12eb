/*
 * Tests the engine's zlib wrappers: one-shot compression and decompression, appending into or
 * expanding into reused buffers, and reading stored (uncompressed) streams. Every stream is
 * checked against the system zlib in both directions. Fixed seeds and generated record text make
 * each input repeatable. Every failure is expected as ECompressionError, or as an engine error
 * with code OSTREL_UNCOMPRESS, and the tests check that the output is left empty afterwards.
 * Results must not depend on what a reused state or buffer held before.
 */
#include "db/storage/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "db/base/EngineErrors.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::Raised;

// Builds a repeatable pseudo-random input: the same n and seed always give the same bytes, because
// only the low byte of each generator word is kept.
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
    // The cases are the empty input, a highly compressible run, 100000 random bytes and a 7-byte
    // tail.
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
  // A level 1 stream written between two level 9 streams must not change the second level 9
  // result.
  const std::vector<uint8_t> fast = CompressBuffer(input.data(), input.size(), 1);
  EXPECT_EQ(fast[1], 0x01) << "level 1";
  EXPECT_EQ(CompressData(input.data(), input.size()), first) << "back at level 9";
  // Half of a valid stream ends inside the deflate data, so the inflater stops before the end of
  // the stream.
  std::vector<uint8_t> cut(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(first.size() / 2));
  EXPECT_EQ(Raised([&] { UncompressData(cut.data(), cut.size(), input.size()); }).ErrorCode, OSTREL_UNCOMPRESS);
  // A cap of 100 is far below the 3000 bytes the stream expands to, so expansion must stop with
  // the uncompress error.
  EXPECT_EQ(Raised([&] { UncompressData(first.data(), first.size(), 100); }).ErrorCode, OSTREL_UNCOMPRESS);
  // After both failures the same states must still expand both the level 9 and the level 1 stream
  // exactly.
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
  // Repeating values modulo 97 that shift every 5000 bytes give long matches, so the stream is
  // much shorter than the 50000-byte input.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 97 + i / 5000);
  const std::vector<uint8_t> small(300, 'x');
  std::vector<uint8_t> packed = {0xAB, 0xCD};
  CompressAppend(large.data(), large.size(), 1, packed);
  ASSERT_EQ(packed[0], 0xAB) << "what was in front stays";
  ASSERT_EQ(packed[1], 0xCD);
  const std::vector<uint8_t> largeStream(packed.begin() + 2, packed.end());
  EXPECT_EQ(largeStream, CompressBuffer(large.data(), large.size(), 1));
  // Cutting back to the two prefix bytes and appending a shorter stream checks that no tail of the
  // longer stream survives.
  packed.resize(2);
  CompressAppend(small.data(), small.size(), 1, packed);
  const std::vector<uint8_t> smallStream(packed.begin() + 2, packed.end());
  EXPECT_EQ(smallStream, CompressBuffer(small.data(), small.size(), 1)) << "nothing of the larger stream";

  std::vector<uint8_t> out;
  DecompressInto(largeStream.data(), largeStream.size(), large.size(), out);
  EXPECT_EQ(out, large);
  // The capacity reached after the 50000-byte expansion is the baseline; later expansions into the
  // same vector must reuse it without growing.
  const size_t room = out.capacity();
  const struct {
    const char* what;
    const std::vector<uint8_t>& stream;
    const std::vector<uint8_t>& expected;
  } cases[] = {{"smaller after larger", smallStream, small}, {"larger again", largeStream, large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 1 << 20 cap is well above either result, so only the stream decides the output size.
    DecompressInto(c.stream.data(), c.stream.size(), 1 << 20, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.capacity(), room) << "the room is kept";
  }
  const std::vector<uint8_t> cut(largeStream.begin(),
                                 largeStream.begin() + static_cast<std::ptrdiff_t>(largeStream.size() / 2));
  EXPECT_THROW(DecompressInto(cut.data(), cut.size(), 1 << 20, out), ECompressionError);
  // A stream broken mid-way must clear the output, not leave a partial expansion behind.
  EXPECT_TRUE(out.empty());
  // Refused before any inflating (too short, not a zlib header): the same.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{0x78}, std::vector<uint8_t>{0x12, 0x34, 0x56}}) {
    // The output is refilled with a good result first, so the check below shows that a rejected
    // header clears data that was really there.
    DecompressInto(largeStream.data(), largeStream.size(), large.size(), out);
    EXPECT_THROW(DecompressInto(bad.data(), bad.size(), 1 << 20, out), ECompressionError);
    EXPECT_TRUE(out.empty());
  }
  // The same cut stream through UncompressDataInto reports the engine error code instead of
  // ECompressionError.
  EXPECT_EQ(Raised([&] { UncompressDataInto(cut.data(), cut.size(), 1 << 20, out); }).ErrorCode,
            OSTREL_UNCOMPRESS);
}

TEST(Compression, BrokenStreamsRaiseTheUncompressError) {
  const auto input = RandomBytes(5000, 4);
  const auto packed = CompressData(input.data(), input.size());
  std::vector<uint8_t> corrupt = packed;
  // Several bits are flipped in the middle of the deflate data; the Adler-32 check or the decoder
  // itself must then refuse the stream.
  corrupt[packed.size() / 2] ^= 0x55;
  std::vector<uint8_t> badTrailer = packed;
  // Flipping the lowest bit of the last trailer byte leaves the data intact, so only the checksum
  // comparison can catch it.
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
    // Every case uses the same 1 << 20 cap, so any failure comes from the bytes and never from the
    // limit.
    auto e = Raised([&] { UncompressData(c.bytes.data(), c.bytes.size(), 1 << 20); });
    EXPECT_EQ(e.ErrorCode, OSTREL_UNCOMPRESS);
    EXPECT_EQ(e.ErrorTable, "");
  }
}

// Stored streams: what small Internet frames carry. Every inflater takes
// them, ours reads them without the inflater, and a damaged one is refused
// as a compressed one is.
TEST(Compression, StoredStreamsRoundTripAndAreRefusedWhenDamaged) {
  // Sizes 0, 65535, 65536 and 200000 cover an empty block, exactly one full stored block and
  // spills into a second block and more.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{512}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const auto input = RandomBytes(size, static_cast<uint32_t>(size));
    std::vector<uint8_t> stored = {0xAA, 0xBB};  // what the output held stays in front
    StoredAppend(input.data(), input.size(), stored);
    ASSERT_EQ(stored[0], 0xAA);
    ASSERT_EQ(stored[1], 0xBB);
    stored.erase(stored.begin(), stored.begin() + 2);
    // A stored block holds at most 65535 bytes, and even an empty input needs one block. For
    // example, 65536 bytes gives (65536 + 65534) / 65535 = 2 blocks, and 0 bytes gives 1.
    const size_t blocks = std::max<size_t>(1, (size + 65534) / 65535);
    // The 2 is the zlib header, each block adds a 5-byte header (type byte, LEN, NLEN), and the 4
    // is the Adler-32 trailer. For 65536 bytes that is 2 + 10 + 65536 + 4 = 65552.
    EXPECT_EQ(stored.size(), 2 + blocks * 5 + size + 4);

    std::vector<uint8_t> plain(size + 1);
    uLongf length = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &length, stored.data(), stored.size()), Z_OK);
    plain.resize(length);
    EXPECT_EQ(plain, input);
    // The 300000-byte buffer is larger than any input here, so the expansion must shrink it to
    // exactly the input.
    std::vector<uint8_t> reused(300000, 0x11);
    DecompressInto(stored.data(), stored.size(), size, reused);
    EXPECT_EQ(reused, input);

    std::vector<uint8_t> badCheck = stored;
    badCheck.back() ^= 1;
    std::vector<uint8_t> badLength = stored;
    badLength[5] ^= 1;  // the first block's length complement
    // Dropping 5 bytes removes the whole trailer and the last data byte.
    const std::vector<uint8_t> cut(stored.begin(), stored.end() - 5);
    struct Case {
      const char* what;
      const std::vector<uint8_t>& bytes;
      size_t cap;
    } cases[] = {{"check", badCheck, size}, {"length", badLength, size}, {"cut", cut, size},
                 {"cap", stored, size == 0 ? 0 : size - 1}};
    for (const Case& c : cases) {
      if (size == 0 && std::string(c.what) == "cap") continue;
      SCOPED_TRACE(c.what);
      // The output starts with 10 bytes so that an empty result proves it was cleared.
      std::vector<uint8_t> out(10, 0x22);
      EXPECT_EQ(Raised([&] { UncompressDataInto(c.bytes.data(), c.bytes.size(), c.cap, out); }).ErrorCode,
                OSTREL_UNCOMPRESS);
      EXPECT_TRUE(out.empty());
    }
  }
  // zlib's own stored stream (level 0) reads the same way, trailing bytes ignored.
  const auto input = RandomBytes(70000, 9);
  std::vector<uint8_t> packed(compressBound(input.size()));
  uLongf length = packed.size();
  ASSERT_EQ(compress2(packed.data(), &length, input.data(), input.size(), 0), Z_OK);
  packed.resize(length);
  // One extra byte after zlib's level 0 stream must be ignored, as trailing bytes are in the
  // compressed cases.
  packed.push_back(0x99);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), input.size()), input);
}

TEST(Compression, InflateNeverPassesTheCap) {
  const std::vector<uint8_t> zeros(1 << 20, 0);  // a megabyte of zeros packs into about a kilobyte
  const auto packed = CompressData(zeros.data(), zeros.size());
  ASSERT_LT(packed.size(), 2000u);
  // A cap equal to the expanded size is enough; one byte less must fail, even though the stream
  // itself is complete.
  EXPECT_EQ(UncompressData(packed.data(), packed.size(), zeros.size()).size(), zeros.size())
      << "exactly the cap";
  EXPECT_EQ(Raised([&] { UncompressData(packed.data(), packed.size(), zeros.size() - 1); }).ErrorCode,
            OSTREL_UNCOMPRESS);
  // A 4096-byte cap on a megabyte expansion must stop early with an error rather than allocating
  // the full output.
  EXPECT_THROW(DecompressBuffer(packed.data(), packed.size(), 4096), ECompressionError);
}

// Replies of records as the remote frames carry them: a length item, a
// name and a text that differ from record to record; `size` bytes of them.
std::vector<uint8_t> Records(size_t size) {
  std::vector<uint8_t> bytes;
  // Records are appended until at least size bytes exist. The final resize cuts mid-record, so
  // sizes can fall on or just past a boundary such as 32768.
  for (size_t i = 0; bytes.size() < size; ++i) {
    // The length prefix is built with an explicit length of 4 so that its embedded zero bytes are
    // kept. The trailing spaces (0 to 6) make record lengths vary.
    const std::string text = std::string("\x30\0\0\0", 4) + "Name" + std::to_string(100000 + i) +
                             " payload of record " + std::to_string(i) + std::string(i % 7, ' ');
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& input, int level, int windowBits, int memLevel,
                                int strategy, bool flushHalfWay) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  // deflateBound plus 64 spare bytes leaves room for the extra flushed block, so a single Z_FINISH
  // call fits the whole stream.
  std::vector<uint8_t> out(deflateBound(&s, input.size()) + 64);
  s.next_in = const_cast<Bytef*>(input.data());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (flushHalfWay) {
    // A full flush ends a block and adds an empty stored block.
    s.avail_in = static_cast<uInt>(input.size() / 2);
    EXPECT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
  }
  // deflate moves next_in forward, so the remaining input is what lies between the current
  // position and the end of the input, whether or not a flush consumed half of it.
  s.avail_in = static_cast<uInt>(input.data() + input.size() - s.next_in);
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // total_out is the stream length, since all output went into one buffer from its start.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream, size_t size) {
  // As in the first test, one spare byte makes an over-long expansion visible.
  std::vector<uint8_t> out(size + 1);
  uLongf outSize = out.size();
  EXPECT_EQ(uncompress(out.data(), &outSize, stream.data(), stream.size()), Z_OK);
  out.resize(outSize);
  return out;
}

// A peer that still uses plain zlib reads every stream the fast level
// writes, and every zlib stream reads back here, whatever its settings.
TEST(Compression, StreamsPassBothWaysBetweenTheFastLevelAndZlib) {
  const struct {
    const char* what;
    std::vector<uint8_t> input;
  } inputs[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"one record", Records(50)},
      {"32 KB", Records(32768)},
      {"32 KB and one byte", Records(32769)},
      {"72 KB", Records(72400)},
      {"random, stored", RandomBytes(200000, 9)},
      {"a megabyte of zeros", std::vector<uint8_t>(1 << 20, 0)},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream;
    CompressAppend(c.input.data(), c.input.size(), 1, stream);
    // Even the empty input yields at least the 2-byte header and the 4-byte Adler-32 trailer.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x01) << "the fastest level's header";
    EXPECT_EQ(ZlibInflate(stream, c.input.size()), c.input);
    std::vector<uint8_t> out;
    DecompressInto(stream.data(), stream.size(), c.input.size(), out);
    EXPECT_EQ(out, c.input) << "exactly the cap";
    if (!c.input.empty()) {
      // A cap one byte short must throw and leave the output empty, even though the output held a
      // full result just before.
      EXPECT_THROW(DecompressInto(stream.data(), stream.size(), c.input.size() - 1, out), ECompressionError);
      EXPECT_TRUE(out.empty());
    }
  }

  // 40000 bytes is longer than the 32 KB window, and the 512-byte and 4 KB windows below are much
  // smaller, so matches must be resolved within each window size.
  const std::vector<uint8_t> records = Records(40000);
  const struct {
    const char* what;
    int level, windowBits, memLevel, strategy;
    bool flushHalfWay;
  } settings[] = {
      {"stored", 0, 15, 8, Z_DEFAULT_STRATEGY, false},
      {"level 1", 1, 15, 8, Z_DEFAULT_STRATEGY, false},
      {"level 9", 9, 15, 9, Z_DEFAULT_STRATEGY, false},
      {"512-byte window", 6, 9, 1, Z_DEFAULT_STRATEGY, false},
      {"fixed codes", 6, 15, 8, Z_FIXED, false},
      {"Huffman only", 6, 15, 8, Z_HUFFMAN_ONLY, false},
      {"runs", 6, 15, 8, Z_RLE, false},
      {"flushed half-way", 6, 12, 8, Z_FILTERED, true},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream =
        ZlibStream(records, c.level, c.windowBits, c.memLevel, c.strategy, c.flushHalfWay);
    std::vector<uint8_t> out;
    DecompressInto(stream.data(), stream.size(), records.size(), out);
    EXPECT_EQ(out, records);
    // Five bytes appended after the trailer must not change the result or cause a failure.
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    DecompressInto(stream.data(), stream.size(), 1 << 20, out);
    EXPECT_EQ(out, records) << "bytes after the stream are not read";
  }
}

// What zlib refuses is refused here too, with the uncompress error and
// nothing left in the output.
TEST(Compression, BrokenHeadersAndTrailersAreRefusedAsZlibRefusesThem) {
  const std::vector<uint8_t> input = Records(2000);
  std::vector<uint8_t> stream;
  CompressAppend(input.data(), input.size(), 1, stream);
  // Copies the valid stream and replaces only its two header bytes, so the deflate data and
  // trailer stay valid and only the header can cause the refusal.
  const auto header = [&](uint8_t cmf, uint8_t flg) {
    std::vector<uint8_t> bytes = stream;
    bytes[0] = cmf;
    bytes[1] = flg;
    return bytes;
  };
  // Drops the last n bytes, so the Adler-32 trailer is incomplete while the deflate data stays
  // whole.
  const auto cut = [&](size_t n) {
    return std::vector<uint8_t>(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(n));
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // Each but the first passes the check bits.
      {"check bits", header(0x78, 0x02)},
      {"method 7", header(0x77, 0x09)},
      {"64 KB window", header(0x88, 0x1C)},
      {"preset dictionary", header(0x78, 0x20)},
      {"one byte", {0x78}},
      {"header only", {0x78, 0x01}},
      {"trailer cut by 1", cut(1)},
      {"trailer cut by 4", cut(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> check(input.size() + 1);
    uLongf checkSize = check.size();
    // Each case is first confirmed to be refused by zlib itself, so the wrapper is held to the
    // same rule.
    ASSERT_NE(uncompress(check.data(), &checkSize, c.bytes.data(), c.bytes.size()), Z_OK)
        << "zlib refuses it";
    // The output starts with the full input, so the emptiness check proves it was cleared.
    std::vector<uint8_t> out = input;
    EXPECT_THROW(DecompressInto(c.bytes.data(), c.bytes.size(), 1 << 20, out), ECompressionError);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Raised([&] { UncompressData(c.bytes.data(), c.bytes.size(), 1 << 20); }).ErrorCode,
              OSTREL_UNCOMPRESS);
  }
}

TEST(Compression, ErrorTexts) {
  // A success code passes through unchanged, so callers can still tell Z_STREAM_END from Z_OK.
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
    // The message is kept at or under 40 characters.
    EXPECT_LE(std::string(e.what()).size(), 40u);
  }
}

}  // namespace
}  // namespace ostrel
