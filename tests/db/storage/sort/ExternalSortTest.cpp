// The record sort over a table held in memory: its four paths (all records
// cached, runs in temporary files merged, rows handed in from memory for an
// empty table, and such rows partly in sorted runs on temporary files), the
// row rules and the clean-up.
#include "db/storage/ExternalSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/SortKey.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::Raised;
using testing::TTestDir;

// Record: 9-byte header, integer Key (null byte at 9), string Name of 10
// characters (14), integer Value (26).
constexpr uint32_t kRecordSize = 31;
using TDesc = std::array<uint8_t, kFieldDescSize>;

TDesc Desc(uint8_t type, uint8_t dataSize, uint16_t offset, bool descending = false) {
  TDesc d{};
  d[kFieldDescTypeOffset] = type;
  d[kFieldDescDataSizeOffset] = dataSize;
  StoreValue<uint16_t>(d.data() + kFieldDescRecordOffset, offset);
  d[kFieldDescSortDescendingOffset] = descending ? 1 : 0;
  return d;
}
const TDesc kKey = Desc(fldInteger, 4, 9);
const TDesc kKeyDesc = Desc(fldInteger, 4, 9, true);
const TDesc kName = Desc(fldString, 11, 14);

struct TRow {
  int32_t key;  // INT32_MIN: null
  std::string name;
  int32_t value;
};

class TMemorySource : public ISortRecordSource {
 public:
  explicit TMemorySource(const std::string& tempDir) : tempDir_(tempDir) {}
  std::vector<std::vector<uint8_t>> Slots;
  bool Cached = true;
  int Writes = 0;
  uint32_t FinishedRows = UINT32_MAX;

  void Add(const TRow& row, bool deleted = false) {
    std::vector<uint8_t> image(kRecordSize, 0);
    image[0] = deleted ? 1 : 0;
    StoreValue<uint32_t>(image.data() + 1, static_cast<uint32_t>(Slots.size() + 1));
    StoreValue<int32_t>(image.data() + 5, static_cast<int32_t>(Slots.size() + 1));
    if (row.key != INT32_MIN) {
      image[9] = 1;
      StoreValue(image.data() + 10, row.key);
    }
    image[14] = 1;
    std::memcpy(image.data() + 15, row.name.data(), std::min<size_t>(row.name.size(), 10));
    image[26] = 1;
    StoreValue(image.data() + 27, row.value);
    Slots.push_back(image);
  }
  TRow Row(size_t i) const {
    const uint8_t* p = Slots[i].data();
    return {p[9] ? LoadValue<int32_t>(p + 10) : INT32_MIN, std::string(reinterpret_cast<const char*>(p + 15)),
            LoadValue<int32_t>(p + 27)};
  }

  uint32_t RecordSize() const override { return kRecordSize; }
  uint32_t SlotCount() const override { return static_cast<uint32_t>(Slots.size()); }
  bool InMemory() const override { return false; }
  std::string TempDirectory() const override { return tempDir_; }
  bool CopyCachedRecords(std::vector<uint8_t>& images) override {
    if (!Cached) return false;
    for (const auto& s : Slots) images.insert(images.end(), s.begin(), s.end());
    return true;
  }
  void FlushAndClearCache() override { Cached = false; }
  void ReadRecords(uint32_t first, uint32_t count, uint8_t* images) override {
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(images + i * kRecordSize, Slots[first - 1 + i].data(), kRecordSize);
  }
  void WriteRecords(uint32_t first, uint32_t count, const uint8_t* images) override {
    ++Writes;
    for (uint32_t i = 0; i < count; ++i) {
      if (first - 1 + i >= Slots.size()) Slots.emplace_back(kRecordSize);
      std::memcpy(Slots[first - 1 + i].data(), images + i * kRecordSize, kRecordSize);
    }
  }
  void FinishRewrite(uint32_t rows) override {
    FinishedRows = rows;
    Slots.resize(rows);
  }

 private:
  std::string tempDir_;
};

// The ways through the sort: everything cached; runs of three records merged
// two at a time (so intermediate merges happen too); or the records handed
// in as pending rows of an empty table (sorted in memory runs of three), or
// as pending rows whose every four went to a sorted run on a temporary file
// before the sort (the last few stay in memory).
enum class TSortPath { Cached, Runs, Pending, PendingRuns };

class ExternalSortTest : public ::testing::TestWithParam<TSortPath> {
 protected:
  bool Runs() const { return GetParam() == TSortPath::Runs; }
  bool Pending() const { return GetParam() == TSortPath::Pending || SpilledRuns(); }
  bool SpilledRuns() const { return GetParam() == TSortPath::PendingRuns; }
  // Pending paths: the table's slots become the pending rows.
  void HandSlotsIn(TSortRequest& request) {
    if (!Pending()) return;
    pending.clear();
    runFiles = std::make_unique<TPendingRunFiles>(dir.Path(), false);
    for (const auto& slot : source.Slots) {
      if (SpilledRuns() && pending.size() == 4 * kRecordSize) runFiles->WriteRun(request, kRecordSize, pending);
      pending.insert(pending.end(), slot.begin(), slot.end());
    }
    source.Slots.clear();
    request.PendingRows = &pending;
    if (SpilledRuns()) request.PendingRuns = runFiles.get();
  }
  TSortResult Sort(TSortRequest request) {
    source.Cached = !Runs();
    request.RunRecordCount = 3;
    request.MaxMergeFanIn = 2;
    // Slots that fit one run are sorted where they were read.
    const bool oneRun = source.Slots.size() <= request.RunRecordCount;
    HandSlotsIn(request);
    const TSortResult result = SortRecords(source, request);
    EXPECT_EQ(result.InMemory, !(Runs() || SpilledRuns()) || oneRun);
    if ((Runs() || SpilledRuns()) && !oneRun) {
      EXPECT_GT(result.Runs, 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "run files removed";
    for (size_t i = 0; i < source.Slots.size(); ++i) {
      EXPECT_EQ(LoadValue<uint32_t>(source.Slots[i].data() + 1), i + 1) << "renumbered";
      EXPECT_EQ(LoadValue<int32_t>(source.Slots[i].data() + 5), static_cast<int32_t>(i + 1));
    }
    return result;
  }
  std::vector<TRow> Rows() const {
    std::vector<TRow> rows;
    for (size_t i = 0; i < source.Slots.size(); ++i) rows.push_back(source.Row(i));
    return rows;
  }
  TTestDir dir;
  TMemorySource source{dir.Path()};
  TPendingRowBuffer pending;
  std::unique_ptr<TPendingRunFiles> runFiles;
};

TEST_P(ExternalSortTest, OrdersByKeyWithNullsFirstAndTiesInEntryOrder) {
  std::mt19937 random(7);
  std::vector<TRow> rows;
  for (int i = 0; i < 60; ++i) {
    TRow row{i % 11 == 0 ? INT32_MIN : static_cast<int32_t>(random() % 9) - 4, "r", i};
    rows.push_back(row);
    source.Add(row);
  }
  source.Add({0, "gone", 99}, /*deleted=*/true);
  TSortRequest request;
  request.Fields = {kKey.data()};
  EXPECT_EQ(Sort(request).Rows, 60u);
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.key < b.key; });
  const auto sorted = Rows();
  ASSERT_EQ(sorted.size(), rows.size()) << "the deleted slot is left out";
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(sorted[i].key, rows[i].key) << i;
    EXPECT_EQ(sorted[i].value, rows[i].value) << "ties keep entry order, " << i;
  }
}

TEST_P(ExternalSortTest, DescendingAndCaseInsensitiveKeys) {
  for (const char* name : {"beta", "Alpha", "alpha", "Gamma", "BETA"}) source.Add({1, name, 0});
  TSortRequest request;
  request.Fields = {kKeyDesc.data(), kName.data()};
  request.CaseInsensitive = true;
  Sort(request);
  std::vector<std::string> names;
  for (const TRow& r : Rows()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "BETA", "Gamma"}));

  source.Slots.clear();
  for (int k : {3, 1, 2}) source.Add({k, "x", k});
  request.Fields = {kKeyDesc.data()};
  Sort(request);
  EXPECT_EQ(Rows()[0].key, 3);
  EXPECT_EQ(Rows()[2].key, 1);
}

// Keys that agree in their first eight bytes and differ only further on
// (here the name's later characters, then the entry order).
TEST_P(ExternalSortTest, KeysAlikeInTheirFirstBytesOrderByTheRest) {
  std::mt19937 random(11);
  std::vector<TRow> rows;
  for (int i = 0; i < 50; ++i) {
    TRow row{7, std::string("abc") + static_cast<char>('a' + random() % 3) + static_cast<char>('a' + random() % 3), i};
    rows.push_back(row);
    source.Add(row);
  }
  TSortRequest request;
  request.Fields = {kKey.data(), kName.data()};
  Sort(request);
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.name < b.name; });
  const auto sorted = Rows();
  ASSERT_EQ(sorted.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(sorted[i].name, rows[i].name) << i;
    EXPECT_EQ(sorted[i].value, rows[i].value) << "ties keep entry order, " << i;
  }
}

TEST_P(ExternalSortTest, DistinctKeepsOneOfEqualRowsAndCutsTheTable) {
  for (int k : {5, 2, 5, 5, 2, 9}) source.Add({k, "d", k});
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.Distinct = true;
  EXPECT_EQ(Sort(request).Rows, 3u);
  EXPECT_EQ(source.FinishedRows, 3u);
  EXPECT_EQ(Rows()[1].key, 5);
}

TEST_P(ExternalSortTest, RowLimitKeepsTheFirstRows) {
  for (int i = 100; i > 0; --i) source.Add({i, "l", i});
  TSortRequest request;
  request.Fields = {kKey.data()};
  for (int64_t limit : {10, 0}) {
    request.RowLimit = limit;
    EXPECT_EQ(Sort(request).Rows, static_cast<uint32_t>(limit));
  }
  EXPECT_TRUE(source.Slots.empty());
}

// Groups by Key summing Value; the filter drops the group of key 9.
TEST_P(ExternalSortTest, GroupingFoldsGroupsAndTheFilterDropsOne) {
  for (int k : {9, 1, 4, 1, 9, 4, 4, 6}) source.Add({k, "g", 10 * k + 1});
  int finished = 0;
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.Grouping = true;
  request.Accumulate = [](void*, uint8_t first, uint8_t* a, uint8_t* b) {
    if (!first) StoreValue(b + 27, LoadValue<int32_t>(b + 27) + LoadValue<int32_t>(a + 27));
  };
  request.FinishOn = true;
  request.Finish = [&](void*, uint8_t, uint8_t*, uint8_t*) { ++finished; };
  request.FilterOn = true;
  request.Filter = [](void*, uint8_t, uint8_t* a, uint8_t*) { return LoadValue<int32_t>(a + 10) != 9; };
  EXPECT_EQ(Sort(request).Rows, 3u);
  EXPECT_EQ(finished, 4);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].value, 22);
  EXPECT_EQ(rows[1].value, 123);
  EXPECT_EQ(rows[2].value, 61);
}

TEST_P(ExternalSortTest, GroupingWithALimitKeepsOnlyWholeGroups) {
  for (int k : {3, 1, 2, 1, 3, 2, 2}) source.Add({k, "g", 1});
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.Grouping = true;
  request.Accumulate = [](void*, uint8_t first, uint8_t* a, uint8_t* b) {
    if (!first) StoreValue(b + 27, LoadValue<int32_t>(b + 27) + LoadValue<int32_t>(a + 27));
  };
  request.RowLimit = 2;
  EXPECT_EQ(Sort(request).Rows, 2u);
  EXPECT_EQ(Rows()[0].value, 2);
  EXPECT_EQ(Rows()[1].value, 3) << "group 2 complete";
}

TEST_P(ExternalSortTest, ACallbackThatThrowsLeavesTheTableAndNoRunFiles) {
  for (int i = 0; i < 20; ++i) source.Add({20 - i, "t", i});
  const auto before = source.Slots;
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.Grouping = true;
  int calls = 0;
  request.Accumulate = [&](void*, uint8_t, uint8_t*, uint8_t*) {
    if (++calls == 7) throw std::runtime_error("callback failed");
  };
  source.Cached = !Runs();
  request.RunRecordCount = 3;
  HandSlotsIn(request);
  EXPECT_THROW(SortRecords(source, request), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  if (Pending()) {
    // Rows were already written when the callback failed: the table that
    // had none is cut back to none.
    EXPECT_GT(source.Writes, 0);
    EXPECT_TRUE(source.Slots.empty());
    return;
  }
  EXPECT_EQ(source.Writes, 0);
  EXPECT_EQ(source.Slots, before);
}

// Pending rows are only for a table with no record slots.
TEST(ExternalSortPending, ATableWithSlotsIsRefused) {
  TTestDir dir;
  TMemorySource source(dir.Path());
  source.Add({1, "a", 1});
  TPendingRowBuffer pending(kRecordSize, 0);
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.PendingRows = &pending;
  EXPECT_EQ(Raised([&] { SortRecords(source, request); }).ErrorCode, OSTREL_INTERNALLIMIT);
  EXPECT_EQ(source.Slots.size(), 1u);
}

// Rows said to come in order are written as they come: only neighbours
// count as duplicates, and nothing is sorted.
TEST(ExternalSortPending, RowsInOrderAreWrittenAsTheyCome) {
  TTestDir dir;
  TMemorySource source(dir.Path());
  for (int k : {4, 4, 1, 3, 3, 3, 2}) source.Add({k, "o", k});
  TPendingRowBuffer pending;
  for (const auto& slot : source.Slots) pending.insert(pending.end(), slot.begin(), slot.end());
  source.Slots.clear();
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.Distinct = true;
  request.PendingRows = &pending;
  request.PendingInOrder = true;
  EXPECT_EQ(SortRecords(source, request).Rows, 4u);
  std::vector<int32_t> keys;
  for (size_t i = 0; i < source.Slots.size(); ++i) keys.push_back(source.Row(i).key);
  EXPECT_EQ(keys, (std::vector<int32_t>{4, 1, 3, 2}));
}

// Rows in order with no rule to apply (a result read along an index) go to
// the table as they come, in run-sized writes: equal and descending keys
// keep their place, NULL keys too, and every row is numbered by its place
// whatever it carried.
TEST(ExternalSortPending, RowsInOrderWithoutRulesAreWrittenAndNumberedByPlace) {
  TTestDir dir;
  TMemorySource source(dir.Path());
  std::vector<int32_t> wanted;
  for (int i = 0; i < 25; ++i) wanted.push_back(i % 7 == 3 ? INT32_MIN : 100 - i / 2);
  for (int32_t k : wanted) source.Add({k, "p", k});
  TPendingRowBuffer pending;
  for (auto& slot : source.Slots) {
    slot[0] = 1;                                                       // a stale deleted flag
    StoreValue<uint32_t>(slot.data() + 1, 900);                        // and stale numbers
    StoreValue<int32_t>(slot.data() + 5, 900);
    pending.insert(pending.end(), slot.begin(), slot.end());
  }
  source.Slots.clear();
  TSortRequest request;
  request.Fields = {kKey.data()};
  request.RunRecordCount = 10;
  request.PendingRows = &pending;
  request.PendingInOrder = true;
  EXPECT_EQ(SortRecords(source, request).Rows, wanted.size());
  EXPECT_EQ(source.Writes, 3) << "pieces of at most a run";
  EXPECT_EQ(source.FinishedRows, wanted.size());
  ASSERT_EQ(source.Slots.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(source.Row(i).key, wanted[i]) << i;
    EXPECT_EQ(source.Slots[i][0], 0) << i;
    EXPECT_EQ(LoadValue<uint32_t>(source.Slots[i].data() + 1), i + 1) << i;
    EXPECT_EQ(LoadValue<int32_t>(source.Slots[i].data() + 5), static_cast<int32_t>(i + 1)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(CachedRunsAndPending, ExternalSortTest,
                         ::testing::Values(TSortPath::Cached, TSortPath::Runs, TSortPath::Pending,
                                           TSortPath::PendingRuns));

TEST(SortKey, LimitsAndTheAutoIncrementTieBreak) {
  std::vector<TDesc> wide(300, Desc(fldString, 255, 9));
  std::vector<const uint8_t*> fields;
  for (const auto& d : wide) fields.push_back(d.data());
  EXPECT_EQ(Raised([&] { TSortKeyBuilder(fields, false, 0, 0, 300); }).ErrorCode, OSTREL_INTERNALLIMIT)
      << "value outside the record";
  EXPECT_EQ(Raised([&] { TSortKeyBuilder(fields, false, 0, 0, 1000); }).ErrorCode, OSTREL_INTERNALLIMIT)
      << "key beyond 65535 bytes";
  EXPECT_EQ(Raised([&] { TSortKeyBuilder({}, false, 0, 0, 100); }).ErrorCode, OSTREL_INTERNALLIMIT);

  TSortKeyBuilder kb({kKey.data()}, false, 0, 0, kRecordSize);
  EXPECT_EQ(kb.KeySize(), 4u + 1 + 4);
  TMemorySource s("/tmp/");
  s.Add({7, "a", 0});
  s.Add({7, "b", 0});
  std::vector<uint8_t> k1(kb.KeySize()), k2(kb.KeySize());
  kb.BuildSortKey(s.Slots[0].data(), k1.data());
  kb.BuildSortKey(s.Slots[1].data(), k2.data());
  EXPECT_EQ(kb.CompareSortKeys(k1.data(), k2.data(), false), 0);
  EXPECT_EQ(kb.CompareSortKeys(k1.data(), k2.data(), true), -1);
}

// Keys alike in their eight leading bytes order by the rest, reversed when
// descending; equal keys keep index order either way.
TEST(SortKey, BytewiseOrderPastTheLeadingBytes) {
  const std::vector<std::string> keys = {"abcdefgh2", "abcdefgh1", "abcdefgh3", "abcdefgh1", "abcdefgg9"};
  std::string packed;
  for (const auto& k : keys) packed += k;
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    std::vector<uint32_t> order = {0, 1, 2, 3, 4};
    SortKeysBytewise(reinterpret_cast<const uint8_t*>(packed.data()), 9, order, descending);
    EXPECT_EQ(order, descending ? (std::vector<uint32_t>{2, 0, 1, 3, 4}) : (std::vector<uint32_t>{4, 1, 3, 0, 2}));
  }
}

// Whatever the number of keys (a comparison sort for few, passes over the
// leading bytes for many, level after level where many keys share them)
// and whatever order the indices come in, the result is memcmp's order
// (reversed when descending) with equal keys in index order. Keys from a
// small alphabet share long heads and repeat; keys past 64 bytes alike go
// on by comparisons.
TEST(SortKey, BytewiseOrderOfManyKeysIsMemcmpsThenTheIndex) {
  struct TCase {
    const char* name;
    uint32_t keySize;
    uint32_t count;
    uint32_t alike;        // leading bytes every key shares
    uint32_t alphabet;     // byte values drawn from (spread over 0..255)
  };
  const std::vector<TCase> cases = {
      {"none", 9, 0, 0, 256},           {"one", 9, 1, 0, 256},
      {"few, short", 3, 150, 0, 3},     {"few, long", 26, 191, 0, 2},
      {"radix, one byte", 1, 5000, 0, 256}, {"radix, under a word", 5, 3000, 0, 4},
      {"radix, a word", 8, 3000, 0, 3}, {"radix, past a word", 13, 4000, 0, 256},
      {"radix, repeats", 26, 6000, 0, 2}, {"radix, common head", 26, 3000, 11, 3},
      {"radix, head past the levels", 90, 2000, 70, 2}, {"radix, equal keys", 12, 1000, 12, 1},
  };
  std::mt19937 random(89);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> keys(size_t{c.count} * c.keySize);
    const uint32_t step = c.alphabet > 1 ? 255 / (c.alphabet - 1) : 0;
    for (uint32_t k = 0; k < c.count; ++k) {
      for (uint32_t b = 0; b < c.keySize; ++b) {
        keys[size_t{k} * c.keySize + b] =
            b < c.alike ? static_cast<uint8_t>(0x5A) : static_cast<uint8_t>(random() % c.alphabet * step);
      }
    }
    for (const bool shuffled : {false, true}) {
      for (const bool descending : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "shuffled " << shuffled << ", descending " << descending);
        std::vector<uint32_t> order(c.count);
        for (uint32_t k = 0; k < c.count; ++k) order[k] = k;
        if (shuffled) std::shuffle(order.begin(), order.end(), random);
        std::vector<uint32_t> expected(c.count);
        for (uint32_t k = 0; k < c.count; ++k) expected[k] = k;
        std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
          const int r = std::memcmp(&keys[size_t{a} * c.keySize], &keys[size_t{b} * c.keySize], c.keySize);
          if (r != 0) return descending ? r > 0 : r < 0;
          return a < b;
        });
        SortKeysBytewise(keys.data(), c.keySize, order, descending);
        ASSERT_EQ(order, expected);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
