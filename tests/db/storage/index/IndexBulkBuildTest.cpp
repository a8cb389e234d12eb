// An index built bottom-up from sorted keys against the same keys inserted
// one at a time: the same key order and record numbers, the same searches
// and counted positions, a tree that passes the full structural check when
// read back from the file, and one that the ordinary inserts and deletes go
// on changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/storage/IndexBulkBuild.h"
#include "tests/db/storage/index/IndexTestSupport.h"

namespace ostrel::indextest {
namespace {

struct TBulkCase {
  TKeyCompression Compression;
  bool Unique;
  bool Descending;
  bool NoCounts = false;
};

std::string BulkCaseName(const ::testing::TestParamInfo<TBulkCase>& info) {
  static const char* names[] = {"None", "DupByte", "TrailByte", "Full"};
  return std::string(names[static_cast<int>(info.param.Compression)]) +
         (info.param.Unique ? "Unique" : "NonUnique") + (info.param.Descending ? "Desc" : "Asc") +
         (info.param.NoCounts ? "NoCounts" : "");
}

// One index file with one index, as the tests drive it.
struct TOneIndex {
  TFakeTable Table;
  TIndexFile File{Table};
  TFakeCursor Cursor{Table};
  TTreeDriver Tree{File, Cursor};

  TOneIndex(const std::string& name, const TBulkCase& c, uint16_t keySize) {
    Table.AddField(1, "Code", 1, 30);
    File.InMemory = true;
    File.FileName = "mem:bulk-" + name;
    File.CreateFile();
    // A small cache: pages go to the file and come back all the time.
    Table.FakeSession.Settings.IndexBufferBytes = 4 * 8192;
    EXPECT_EQ(File.AddIndexDesc(MakeDesc("ByCode", keySize, c.Compression, c.Unique, c.NoCounts)), 1);
    Cursor.Slot = 1;
    Cursor.Descending = c.Descending;
  }
};

// Keys with shared prefixes and zero tails; non-unique keys repeat their
// field part often and end in the record number, as the engine builds them.
std::vector<std::pair<std::string, uint32_t>> MakeKeys(uint32_t count, uint16_t fieldBytes, bool unique,
                                                       uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> fields;
  std::vector<std::pair<std::string, uint32_t>> keys;
  std::set<std::string> seen;
  for (uint32_t record = 1; keys.size() < count; ++record) {
    std::string key;
    if (!unique && !fields.empty() && rng() % 2 == 0) {
      key = fields[rng() % fields.size()];
    } else {
      key = std::string(fieldBytes, '\0');
      for (int i = 0; i < 3; ++i) key[i] = static_cast<char>('A' + rng() % 4);
      const uint32_t middle = rng() % (fieldBytes - 3u);
      for (uint32_t i = 0; i < middle; ++i) key[3 + i] = static_cast<char>('a' + rng() % 26);
      fields.push_back(key);
    }
    if (!unique) {
      const char suffix[4] = {static_cast<char>(record >> 24), static_cast<char>(record >> 16),
                              static_cast<char>(record >> 8), static_cast<char>(record)};
      key.append(suffix, 4);
    }
    if (seen.insert(key).second) keys.emplace_back(key, record);
  }
  return keys;
}

class IndexBulkBuildTest : public ::testing::TestWithParam<TBulkCase> {};

TEST_P(IndexBulkBuildTest, MatchesTheTreeBuiltByInserts) {
  const TBulkCase c = GetParam();
  const uint16_t fieldBytes = 60;
  const uint16_t keySize = c.Unique ? fieldBytes : fieldBytes + 4;
  // One key, one leaf and a key (a second leaf to even out), and enough
  // for three levels.
  for (uint32_t count : {1u, 64u, 20000u}) {
    SCOPED_TRACE("keys: " + std::to_string(count));
    const std::string name = BulkCaseName({c, 0}) + std::to_string(count);
    TOneIndex built(name + "-bulk", c, keySize);
    TOneIndex inserted(name + "-insert", c, keySize);
    auto keys = MakeKeys(count, fieldBytes, c.Unique, 99u + count + static_cast<uint32_t>(c.Compression));

    // Inserted in generation order (random for the index), built in index order.
    for (const auto& [key, record] : keys) inserted.Tree.Insert(key, record);
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return built.Tree.Compare(a.first, b.first) < 0; });
    {
      TIndexBulkBuilder builder(built.File, built.Cursor, 1);
      for (const auto& [key, record] : keys) {
        ASSERT_TRUE(builder.Accepts(TTreeDriver::Bytes(key)));
        builder.Add(TTreeDriver::Bytes(key), record);
        // Neither the same key again nor one before it.
        ASSERT_FALSE(builder.Accepts(TTreeDriver::Bytes(key)));
      }
      builder.Finish();
      EXPECT_EQ(builder.KeyCount(), count);
    }
    // Nothing of the built tree is cached: the check reads what was stored.
    ASSERT_EQ(built.File.CachedPageCount(1), 0u);
    ASSERT_EQ(built.Tree.Check(keys), "");
    ASSERT_EQ(inserted.Tree.Check(keys), "");
    // The same keys given in runs of any length (one key, a few, more than
    // a page takes), mixed with single adds, make the same pages.
    {
      TOneIndex runs(name + "-runs", c, keySize);
      {
        TIndexBulkBuilder builder(runs.File, runs.Cursor, 1);
        std::mt19937 rng(count);
        std::vector<uint8_t> flat;
        std::vector<uint32_t> records;
        for (size_t at = 0; at < keys.size();) {
          const size_t n = std::min<size_t>(keys.size() - at, rng() % 3 == 0 ? 1 + rng() % 4 : 1 + rng() % 400);
          if (n == 1 && rng() % 2 == 0) {
            builder.Add(TTreeDriver::Bytes(keys[at].first), keys[at].second);
          } else {
            flat.clear();
            records.clear();
            for (size_t i = at; i < at + n; ++i) {
              flat.insert(flat.end(), keys[i].first.begin(), keys[i].first.end());
              records.push_back(keys[i].second);
            }
            builder.AddRun(flat.data(), keySize, records.data(), static_cast<uint32_t>(n));
          }
          at += n;
          ASSERT_FALSE(builder.Accepts(TTreeDriver::Bytes(keys[at - 1].first)));
        }
        builder.Finish();
        EXPECT_EQ(builder.KeyCount(), count);
      }
      ASSERT_EQ(runs.File.GetRootPageNumber(1), built.File.GetRootPageNumber(1));
      ASSERT_EQ(runs.File.GetNextPageNumber(1), built.File.GetNextPageNumber(1));
      std::vector<uint8_t> a(kIndexPageSize), b(kIndexPageSize);
      for (uint32_t n = 1; n < built.File.GetNextPageNumber(1); ++n) {
        TPage* p = built.Tree.Get(n);
        TPage* q = runs.Tree.Get(n);
        p->StoreToBuffer(a.data());
        q->StoreToBuffer(b.data());
        built.File.ReleasePage(p);
        runs.File.ReleasePage(q);
        ASSERT_EQ(a, b) << "page " << n;
      }
      ASSERT_EQ(runs.Tree.Check(keys), "");
    }
    if (count > 1000) {
      EXPECT_GE(built.Tree.Depth(), 3u);
    }

    for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 300) {
      uint32_t a = 0, b = 0;
      ASSERT_TRUE(built.Tree.Find(keys[i].first, a));
      ASSERT_TRUE(inserted.Tree.Find(keys[i].first, b));
      EXPECT_EQ(a, b);
      EXPECT_EQ(a, keys[i].second);
      if (!c.NoCounts) {
        EXPECT_EQ(built.Tree.Ordinal(keys[i].first), i + 1);
      }
    }
    // A key not present is missed by both.
    std::string absent(keySize, '\x7f');
    uint32_t ignored = 0;
    EXPECT_FALSE(built.Tree.Find(absent, ignored));
    EXPECT_FALSE(inserted.Tree.Find(absent, ignored));

    // The ordinary changes go on from the built tree.
    std::mt19937 rng(5);
    auto model = keys;
    uint32_t record = 1000000;
    for (int i = 0; i < 3000; ++i) {
      if (rng() % 2 == 0 || model.empty()) {
        std::string key = MakeKeys(1, fieldBytes, c.Unique, rng())[0].first;
        if (!c.Unique) {
          const char suffix[4] = {static_cast<char>(record >> 24), static_cast<char>(record >> 16),
                                  static_cast<char>(record >> 8), static_cast<char>(record)};
          key.replace(key.size() - 4, 4, suffix, 4);
        }
        const auto at = std::lower_bound(
            model.begin(), model.end(), key,
            [&](const auto& e, const std::string& k) { return built.Tree.Compare(e.first, k) < 0; });
        if (at != model.end() && at->first == key) continue;
        built.Tree.Insert(key, record);
        model.insert(at, {key, record++});
      } else {
        const size_t victim = rng() % model.size();
        ASSERT_TRUE(built.Tree.Delete(model[victim].first));
        model.erase(model.begin() + static_cast<long>(victim));
      }
    }
    ASSERT_EQ(built.Tree.Check(model), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexBulkBuildTest,
                         ::testing::Values(TBulkCase{TKeyCompression::None, true, false},
                                           TBulkCase{TKeyCompression::DupByte, false, true},
                                           TBulkCase{TKeyCompression::TrailByte, true, true},
                                           TBulkCase{TKeyCompression::Full, false, false},
                                           TBulkCase{TKeyCompression::None, false, true, true},
                                           TBulkCase{TKeyCompression::Full, true, false, true}),
                         BulkCaseName);

TEST(IndexBulkBuildEmptyTest, NoKeysLeaveTheIndexEmpty) {
  TOneIndex built("empty", {TKeyCompression::Full, true, false}, 20);
  TIndexBulkBuilder builder(built.File, built.Cursor, 1);
  builder.Finish();
  EXPECT_EQ(built.File.GetRootPageNumber(1), 0u);
  EXPECT_EQ(built.Tree.Check({}), "");
}

}  // namespace
}  // namespace ostrel::indextest
