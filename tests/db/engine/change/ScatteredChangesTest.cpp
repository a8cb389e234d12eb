// Changes in random key order on a table larger than its buffers: the record
// cache and the index pages share one budget, which moves to the index pages
// that every change comes back to; changed records a few slots apart go to
// the file (or, in a transaction, to the spill file) in joined spans, and the
// slots between them keep what they held.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "tests/db/engine/change/ChangeFixture.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRecords = 3000;

std::string NameOf(int32_t id, bool renamed) {
  return (renamed ? "R" : "N") + std::to_string(id);
}

class ScatteredChanges : public ChangeTest {
 protected:
  void CreateItems(const std::string& table) {
    CreateTable(table, ItemsDefinition());
    auto c = a_->Open(table);
    for (int32_t id = 1; id <= kRecords; ++id) {
      std::vector<uint8_t> record = Item(*c, id, NameOf(id, false));
      c->AppendRecord(record.data(), false);
    }
    c->CloseCursor();
  }

  // Renames every record whose id is `id % step == rest`, in random order;
  // the names the table should then hold go into `expected`.
  static void Rename(TDataCursor& c, int32_t step, int32_t rest, std::map<int32_t, std::string>& expected) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= kRecords; ++id) {
      if (id % step == rest) ids.push_back(id);
    }
    std::shuffle(ids.begin(), ids.end(), std::mt19937(static_cast<uint32_t>(step * 31 + rest)));
    for (int32_t id : ids) {
      std::vector<uint8_t> record = Goto(c, static_cast<uint32_t>(id));
      ASSERT_EQ(Int(c, record.data(), fID), id);
      SetText(c, record, fName, NameOf(id, true));
      c.ModifyRecord(record.data(), true, false);
      expected[id] = NameOf(id, true);
    }
  }

  // id -> name through the natural order and through ByName.
  static void ExpectNames(TDataCursor& c, const std::map<int32_t, std::string>& expected) {
    for (uint8_t index : {uint8_t{kNaturalOrder}, uint8_t{1}}) {
      std::map<int32_t, std::string> names;
      c.SetIndexNo(index);
      c.SetToBegin();
      std::vector<uint8_t> buffer(c.GetRecordSize());
      while (c.GetNextRecord(buffer.data()) == 0) names[Int(c, buffer.data(), fID)] = Text(c, buffer.data(), fName);
      EXPECT_EQ(names, expected) << "index " << int{index};
    }
  }

  static std::map<int32_t, std::string> Originals() {
    std::map<int32_t, std::string> names;
    for (int32_t id = 1; id <= kRecords; ++id) names[id] = NameOf(id, false);
    return names;
  }
};

TEST_F(ScatteredChanges, TheBudgetMovesToTheIndexPagesAndEveryRecordReadsBack) {
  OSTREL_LOCAL_ONLY("reads the caches of this session's table");
  CreateItems("Items");
  a_.reset();
  constexpr uint32_t kDataBytes = 256 << 10;
  constexpr uint32_t kIndexBytes = 32 << 10;
  std::map<int32_t, std::string> expected = Originals();
  {
    TStation station(folder_);
    station.session.SetBufferSettings(kDataBytes, 8192, kIndexBytes, 8192, 16);
    auto c = station.Open("Items", true);
    // Two passes whose records lie between each other's.
    Rename(*c, 3, 0, expected);
    Rename(*c, 3, 1, expected);
    TStorageTableFiles& files = FilesOf(*c);
    const TIndexFile& index = files.IndexFile();
    // Each record came once, the index pages at every change: the pages
    // took what the records did not need.
    EXPECT_GT(index.BudgetBytes(), size_t{kIndexBytes} * 2);
    EXPECT_GT(index.CachedBytes(), size_t{kIndexBytes} * 2);
    // The shares (the blocks of stored slots under the record cache among
    // them) still add up to the buffer settings.
    EXPECT_EQ(index.BudgetBytes() + files.DataFile().CacheShareBytes() + files.DataFile().Blocks().ShareBytes(),
              size_t{kDataBytes} + kIndexBytes);
    EXPECT_LE(index.CachedBytes(), index.BudgetBytes() + 2 * kIndexPageSize);
    ExpectNames(*c, expected);
    c->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    c->CloseCursor();
  }
  auto other = B().Open("Items");
  ExpectNames(*other, expected);
  other->SharedTable().VerifyFiles();
  other->CloseCursor();
}

TEST_F(ScatteredChanges, ATransactionSpillsThemJoinedAndCommitsOrDropsThemWhole) {
  OSTREL_LOCAL_ONLY("spills this session's transaction buffers");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    if (a_ == nullptr) a_ = std::make_unique<TStation>(folder_);
    const std::string table = commit ? "Kept" : "Dropped";
    CreateItems(table);
    a_.reset();
    const std::string data = FileBytes(Path(table + ".DAT"));
    std::map<int32_t, std::string> expected = Originals();
    {
      TStation station(folder_);
      station.session.SetBufferSettings(4096, 32, 4 * 8192, 8192, 16);
      auto c = station.Open(table);
      station.dir->StartTransaction();
      // The second pass spills records between those the first one spilled.
      Rename(*c, 4, 0, expected);
      Rename(*c, 4, 2, expected);
      TDataFile& file = FilesOf(*c).DataFile();
      EXPECT_GT(file.SpilledRecordCount(), 0u);
      // Only changed records count as spilled, not the slots between them.
      EXPECT_LE(file.SpilledRecordCount(), uint32_t{kRecords} / 2);
      ExpectNames(*c, expected);
      EXPECT_EQ(FileBytes(Path(table + ".DAT")), data) << "nothing reaches the file before the commit";
      if (commit) {
        station.dir->CommitTransaction({.ForceFlush = true});
      } else {
        station.dir->RollbackTransaction();
      }
      c->CloseCursor();
    }
    auto other = B().Open(table);
    ExpectNames(*other, commit ? expected : Originals());
    other->CloseCursor();
    b_.reset();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace ostrel::test
