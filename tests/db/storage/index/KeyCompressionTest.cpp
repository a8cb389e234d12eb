// Stored bytes and packed sizes of leaf entries under each key compression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/storage/KeyCompression.h"

namespace ostrel {
namespace {

// Builds a byte string with one char per listed value, so keys can hold the zero bytes that a
// string literal would stop at.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// One expectation: a format, the key before this one on the page, the key and record number, and
// the exact bytes they must pack to and unpack from.
struct TCase {
  const char* Name;
  TLeafFormat Format;
  std::string Previous;  // empty: first entry of the page
  std::string Key;
  uint32_t Record;
  std::string Stored;
};

TEST(KeyCompressionTest, StoredBytesOfEachCompression) {
  // Record number 7, low byte first, as it follows every packed key in the expected bytes.
  const std::string rec = B({7, 0, 0, 0});
  // In the expected bytes, the leading count bytes give how many bytes are shared with the
  // previous key and how many zero bytes are dropped from the end. For example, "full, unique"
  // shares 4 (ABCD) and drops 4 zeros, which leaves E F. Where the format's second field is false,
  // the last four key bytes stay whole, so AB00|0005 packs as 2, A, B, 0, 0, 0, 5.
  const std::vector<TCase> cases = {
      {"none",
       {8, true, TKeyCompression::None},
       "",
       B({'A', 'B', 'C', 'D', 0, 0, 0, 0}),
       7,
       B({'A', 'B', 'C', 'D', 0, 0, 0, 0}) + rec},
      {"dup bytes, first entry",
       {8, true, TKeyCompression::DupByte},
       "",
       B({'A', 'B', 'C', 'D', 0, 0, 0, 0}),
       7,
       B({0, 'A', 'B', 'C', 'D', 0, 0, 0, 0}) + rec},
      {"dup bytes, shared prefix",
       {8, true, TKeyCompression::DupByte},
       B({'A', 'B', 'C', 'X', 1, 1, 1, 1}),
       B({'A', 'B', 'C', 'D', 0, 0, 0, 0}),
       7,
       B({3, 'D', 0, 0, 0, 0}) + rec},
      {"trailing, unique",
       {8, true, TKeyCompression::TrailByte},
       "",
       B({'A', 'B', 'C', 'D', 0, 0, 0, 0}),
       7,
       B({4, 'A', 'B', 'C', 'D'}) + rec},
      {"trailing keeps a zero suffix",
       {8, false, TKeyCompression::TrailByte},
       "",
       B({'A', 'B', 0, 0, 0, 0, 0, 5}),
       7,
       B({2, 'A', 'B', 0, 0, 0, 5}) + rec},
      {"full, unique",
       {10, true, TKeyCompression::Full},
       B({'A', 'B', 'C', 'D', 'x', 'x', 'x', 'x', 'x', 'x'}),
       B({'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 0}),
       7,
       B({4, 4, 'E', 'F'}) + rec},
      {"full, suffix kept",
       {10, false, TKeyCompression::Full},
       B({'A', 'B', 'C', 'D', 'E', 0, 0, 0, 0, 1}),
       B({'A', 'B', 'C', 'D', 'Q', 0, 0, 0, 0, 9}),
       7,
       B({4, 1, 'Q', 0, 0, 0, 9}) + rec},
      {"full, prefix into the suffix",
       {10, false, TKeyCompression::Full},
       B({'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 1}),
       B({'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 2}),
       7,
       B({9, 0, 2}) + rec},
      {"full, all zero after prefix",
       {6, true, TKeyCompression::Full},
       B({'A', 'B', 1, 1, 1, 1}),
       B({'A', 'B', 0, 0, 0, 0}),
       7,
       B({2, 4}) + rec},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty Previous becomes a null pointer, which marks the entry as the first on its page.
    const uint8_t* prev = c.Previous.empty() ? nullptr : reinterpret_cast<const uint8_t*>(c.Previous.data());
    const auto* key = reinterpret_cast<const uint8_t*>(c.Key.data());
    uint8_t p = 0, t = 0;
    // The same two counts feed both PackLeafEntry and PackedEntrySize, so the packed length and
    // the predicted size must agree.
    ComputeEntryCounts(c.Format, prev, key, p, t);
    std::string out(600, '\0');
    const size_t n = PackLeafEntry(c.Format, key, c.Record, p, t, reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out.substr(0, n), c.Stored);
    EXPECT_EQ(PackedEntrySize(c.Format, p, t), c.Stored.size());

    // Filled with 0x55 so that a key byte the unpack never writes shows as a mismatch instead of a
    // zero that matches by chance.
    std::string back(c.Key.size(), '\x55');
    uint32_t record = 0;
    uint8_t p2 = 0, t2 = 0;
    // The unpack must consume exactly the whole stored entry, including the count bytes and the
    // record.
    EXPECT_EQ(UnpackLeafEntry(c.Format, reinterpret_cast<const uint8_t*>(c.Stored.data()), c.Stored.size(),
                              prev, reinterpret_cast<uint8_t*>(back.data()), record, p2, t2),
              c.Stored.size());
    EXPECT_EQ(back, c.Key);
    EXPECT_EQ(record, c.Record);
    // One byte short is damage, never a read past the end.
    EXPECT_EQ(
        UnpackLeafEntry(c.Format, reinterpret_cast<const uint8_t*>(c.Stored.data()), c.Stored.size() - 1,
                        prev, reinterpret_cast<uint8_t*>(back.data()), record, p2, t2),
        0u);
  }
}

TEST(KeyCompressionTest, DamagedCountsAreRefused) {
  const TLeafFormat full{10, false, TKeyCompression::Full};
  const std::string prev(10, 'A');
  std::string key(10, '\0');
  uint32_t record;
  uint8_t p, t;
  auto unpack = [&](const std::string& stored, bool first) {
    return UnpackLeafEntry(full, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(),
                           first ? nullptr : reinterpret_cast<const uint8_t*>(prev.data()),
                           reinterpret_cast<uint8_t*>(key.data()), record, p, t);
  };
  // Forty zero bytes follow each pair of counts, so a refusal comes from the counts and not from
  // short input.
  const std::string pad(40, '\0');
  EXPECT_EQ(unpack(B({1, 0}) + pad, true), 0u);    // a prefix on the first entry
  EXPECT_EQ(unpack(B({11, 0}) + pad, false), 0u);  // a prefix longer than the key
  EXPECT_EQ(unpack(B({0, 7}) + pad, false), 0u);   // trailing zeros inside the suffix
  EXPECT_EQ(unpack(B({4, 3}) + pad, false), 0u);   // more trailing bytes than remain
  // The counts 4 and 2 leave 10 - 4 - 2 = 4 key bytes, so the entry is 2 count bytes, 4 key bytes
  // and a 4-byte record.
  EXPECT_EQ(unpack(B({4, 2}) + pad, false), 2u + 4 + 4);
}

}  // namespace
}  // namespace ostrel
