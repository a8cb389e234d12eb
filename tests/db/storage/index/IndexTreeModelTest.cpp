// Random inserts and deletes on one index, checked against a sorted model
// after every batch: key order, parent keys, subtree counts, sibling links,
// fill of fixed-size pages, root collapse, and no page lost or used twice.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/db/storage/index/IndexTestSupport.h"

namespace ostrel::indextest {
namespace {

struct TModelCase {
  TKeyCompression Compression;
  bool Unique;
  bool Descending;
  bool NoCounts = false;  // interior entries without subtree counts
};

std::string CaseName(const ::testing::TestParamInfo<TModelCase>& info) {
  static const char* names[] = {"None", "DupByte", "TrailByte", "Full"};
  return std::string(names[static_cast<int>(info.param.Compression)]) +
         (info.param.Unique ? "Unique" : "NonUnique") + (info.param.Descending ? "Desc" : "Asc") +
         (info.param.NoCounts ? "NoCounts" : "");
}

// Keys with shared prefixes and zero tails, so every compression has work:
// a few leading bytes from a small alphabet, a random middle, zeros after.
// Non-unique keys reuse an earlier field part half of the time and end in
// the record's 4-byte auto-increment number.
class TKeyMaker {
 public:
  TKeyMaker(uint16_t fieldBytes, bool unique, uint32_t seed)
      : fieldBytes_(fieldBytes), unique_(unique), rng_(seed) {}

  std::string Make(uint32_t record) {
    std::string key;
    if (!unique_ && !used_.empty() && Roll(2) == 0) {
      key = used_[static_cast<size_t>(rng_() % used_.size())];
    } else {
      key.assign(fieldBytes_, '\0');
      for (int i = 0; i < 3; ++i) key[i] = static_cast<char>('A' + Roll(6));
      const int middle = Roll(fieldBytes_ - 3);
      for (int i = 0; i < middle; ++i) key[3 + i] = static_cast<char>(Roll(5) == 0 ? 0 : 'a' + Roll(26));
      if (!unique_ && used_.size() < 4096) used_.push_back(key);
    }
    if (!unique_) {
      const char suffix[4] = {static_cast<char>(record >> 24), static_cast<char>(record >> 16),
                              static_cast<char>(record >> 8), static_cast<char>(record)};
      key.append(suffix, 4);
    }
    return key;
  }
  int Roll(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::mt19937& Rng() { return rng_; }

 private:
  uint16_t fieldBytes_;
  bool unique_;
  std::mt19937 rng_;
  std::vector<std::string> used_;
};

class IndexTreeModelTest : public ::testing::TestWithParam<TModelCase> {};

TEST_P(IndexTreeModelTest, RandomChangesMatchTheModel) {
  const TModelCase c = GetParam();
  TFakeTable table;
  table.AddField(1, "Code", 1, 30);
  TIndexFile file(table);
  file.InMemory = true;
  file.FileName = "mem:index-model-" + CaseName({c, 0});
  file.CreateFile();
  // Small enough a cache that pages are written and read back all the time.
  table.FakeSession.Settings.IndexBufferBytes = 16 * 8192;
  const uint16_t fieldBytes = 60;
  const uint16_t keySize = c.Unique ? fieldBytes : fieldBytes + 4;
  ASSERT_EQ(file.AddIndexDesc(MakeDesc("ByCode", keySize, c.Compression, c.Unique, c.NoCounts)), 1);
  TFakeCursor cursor(table);
  cursor.Slot = 1;
  cursor.Descending = c.Descending;
  TTreeDriver tree(file, cursor);

  auto less = [&](const std::string& a, const std::string& b) { return tree.Compare(a, b) < 0; };
  std::map<std::string, uint32_t, decltype(less)> model(less);
  std::vector<std::string> present;  // for picking random victims
  TKeyMaker keys(fieldBytes, c.Unique,
                 20240611u + static_cast<uint32_t>(c.Compression) * 7 + c.Unique * 3 + c.Descending);

  auto expected = [&] {
    std::vector<std::pair<std::string, uint32_t>> out(model.begin(), model.end());
    return out;
  };
  uint32_t nextRecord = 1;
  uint32_t maxDepth = 0;
  auto step = [&](bool insert) {
    if (insert || present.empty()) {
      const uint32_t record = nextRecord++;
      const std::string key = keys.Make(record);
      if (model.count(key) != 0) return;  // a unique index refuses it before the pages see it
      tree.Insert(key, record);
      model.emplace(key, record);
      present.push_back(key);
    } else {
      const size_t i = static_cast<size_t>(keys.Rng()() % present.size());
      std::swap(present[i], present.back());
      ASSERT_TRUE(tree.Delete(present.back()));
      model.erase(present.back());
      present.pop_back();
    }
  };

  constexpr int kOperations = 100000;
  constexpr int kBatch = 5000;
  for (int done = 0; done < kOperations; done += kBatch) {
    // Grow for the first half, shrink in the second, so merges and the root
    // collapse get their turn.
    const int insertPercent = done < kOperations / 2 ? 65 : 38;
    for (int i = 0; i < kBatch; ++i) step(keys.Roll(100) < insertPercent);
    ASSERT_EQ(tree.Check(expected()), "") << "after " << done + kBatch << " operations";
    // Pages grow and shrink in the cache (splits, merges, compressed
    // leaves): the budget still counts what they take.
    ASSERT_EQ(file.CachedBytes(), file.CountCachedBytes());
    maxDepth = std::max(maxDepth, tree.Depth());
    if (done % 20000 == 0) file.FlushPages(false);
  }
  EXPECT_GE(maxDepth, 3u);

  // Counted positions agree with the model.
  size_t ordinal = 0;
  for (const auto& [key, record] : model) {
    if (c.NoCounts) break;
    ++ordinal;
    if (ordinal % 97 != 1) continue;
    ASSERT_EQ(tree.Ordinal(key), ordinal);
  }

  // Empty the index: the tree shrinks level by level to one root leaf, then nothing.
  uint32_t depth = tree.Depth();
  while (!present.empty()) {
    step(false);
    const uint32_t now = tree.Depth();
    ASSERT_LE(now, depth);
    if (now < depth || present.size() % 2000 == 0) {
      ASSERT_EQ(tree.Check(expected()), "");
    }
    depth = now;
  }
  EXPECT_EQ(file.GetRootPageNumber(1), 0u);
  EXPECT_EQ(tree.Check({}), "");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, IndexTreeModelTest, ::testing::ValuesIn([] {
                           std::vector<TModelCase> cases;
                           for (int comp = 0; comp < 4; ++comp) {
                             for (bool unique : {true, false}) {
                               for (bool descending : {false, true}) {
                                 cases.push_back({static_cast<TKeyCompression>(comp), unique, descending});
                               }
                             }
                           }
                           cases.push_back({TKeyCompression::None, true, false, true});
                           cases.push_back({TKeyCompression::Full, false, true, true});
                           return cases;
                         }()),
                         CaseName);

// A change that cannot get a page it needs (here: another process's change
// reported on a cache miss under the write lock) raises and leaves the
// index exactly as it was.
TEST(IndexTreeFailureTest, FailedChangesLeaveTheTreeConsistent) {
  for (TKeyCompression comp : {TKeyCompression::None, TKeyCompression::Full}) {
    TFakeTable table;
    table.AddField(1, "Code", 1, 30);
    TIndexFile file(table);
    file.InMemory = true;
    file.FileName = std::string("mem:index-failure-") + char('0' + static_cast<int>(comp));
    file.CreateFile();
    ASSERT_EQ(file.AddIndexDesc(MakeDesc("ByCode", 200, comp, true)), 1);
    TFakeCursor cursor(table);
    TTreeDriver tree(file, cursor);
    std::mt19937 rng(77);
    std::map<std::string, uint32_t> model;
    auto randomKey = [&] {
      std::string k(200, '\0');
      for (char& ch : k) ch = static_cast<char>('a' + rng() % 26);
      return k;
    };
    uint32_t record = 1;
    for (int i = 0; i < 3000; ++i) {
      const std::string k = randomKey();
      if (model.emplace(k, record).second) tree.Insert(k, record);
      ++record;
    }
    file.FlushPages(false);
    // Every 3rd cache miss now fails; descents retry, tree changes must not.
    int misses = 0;
    cursor.ReportChange = [&] { return ++misses % 3 == 0; };
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
      const bool insert = rng() % 2 == 0 || model.empty();
      std::string k;
      if (insert) {
        k = randomKey();
        if (model.count(k)) continue;
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        k = it->first;
      }
      try {
        if (insert) {
          tree.Insert(k, record);
          model.emplace(k, record++);
        } else {
          ASSERT_TRUE(tree.Delete(k));
          model.erase(k);
        }
      } catch (const EOstrelEngineError& e) {
        ASSERT_EQ(e.ErrorCode, OSTREL_INDEXCORRUPT);
        ++failed;
      }
      if (i % 250 == 0) {
        cursor.ReportChange = nullptr;
        ASSERT_EQ(tree.Check({model.begin(), model.end()}), "") << "after " << i;
        cursor.ReportChange = [&] { return ++misses % 3 == 0; };
      }
    }
    cursor.ReportChange = nullptr;
    EXPECT_GT(failed, 20);
    ASSERT_EQ(tree.Check({model.begin(), model.end()}), "");
  }
}

}  // namespace
}  // namespace ostrel::indextest
