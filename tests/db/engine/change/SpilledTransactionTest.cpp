// Transactions larger than the buffers: their changed records and index
// pages move to a private spill file instead of filling memory. Inside the
// transaction the table's files stay byte for byte as committed and another
// workstation reads only the committed records; the transaction itself
// reads all of its changes through every index; the commit writes them all,
// the rollback none; and a writer that dies while its commit copies them
// leaves the table as it was before the transaction.
#include <algorithm>
#include <set>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/FileList.h"
#include "db/storage/IndexFile.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjectingFile.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;

constexpr int32_t kCommitted = 60;
constexpr int32_t kAppended = 1000;

std::string SpilledName(int32_t id, bool renamed) {
  return (renamed ? "R" : "N") + std::to_string(id);
}

// Every tenth appended record carries a memo of a few blocks.
bool HasMemo(int32_t id) {
  return id > kCommitted && id % 10 == 0;
}
std::string SpilledMemo(int32_t id) {
  return std::string(600 + static_cast<size_t>(id % 7) * 100, static_cast<char>('a' + id % 26)) +
         std::to_string(id);
}

class SpilledTransaction : public ChangeTest {
 protected:
  // A table of Items with ids 1..kCommitted, committed; the stations are closed.
  void CreateCommitted(const std::string& table) {
    CreateTable(table, ItemsDefinition());
    {
      auto c = a_->Open(table);
      for (int32_t id = 1; id <= kCommitted; ++id) {
        std::vector<uint8_t> record = Item(*c, id, SpilledName(id, false), 50, id % 2 ? "odd" : "even");
        c->AppendRecord(record.data(), true);
      }
      c->CloseCursor();
    }
    a_.reset();
  }

  // Buffers of a few records, index pages and blob blocks, so a thousand
  // appends spill many times over.
  static void SmallBuffers(TStation& station) {
    station.session.SetBufferSettings(4096, 32, 4 * 8192, 8192, 16);
  }

  // id -> name through one order of the cursor (natural order for 255);
  // every id at most once.
  std::map<int32_t, std::string> Names(TDataCursor& c, uint8_t index) {
    std::map<int32_t, std::string> names;
    c.SetIndexNo(index);
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    while (c.GetNextRecord(buffer.data()) == 0) {
      const int32_t id = Int(c, buffer.data(), fID);
      std::string value = Text(c, buffer.data(), fName);
      if (HasMemo(id) && index == kNaturalOrder) value += "|" + ReadMemo(c, buffer);
      EXPECT_TRUE(names.emplace(id, value).second) << "id " << id << " twice";
    }
    return names;
  }

  // The same contents through the natural order (with the memos) and all
  // three indexes.
  void ExpectContents(TDataCursor& c, const std::map<int32_t, std::string>& expected) {
    std::map<int32_t, std::string> withMemos = expected;
    for (auto& [id, value] : withMemos) {
      if (HasMemo(id)) value += "|" + SpilledMemo(id);
    }
    EXPECT_EQ(Names(c, kNaturalOrder), withMemos) << "natural order";
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      EXPECT_EQ(Names(c, index), expected) << "index " << int{index};
    }
    // Lookups by key land on the same records, those the small record cache
    // does not hold among them (read without a cache slot: spilled images
    // must win over the file's there too).
    c.SetIndexNo(0);
    std::vector<uint8_t> found(c.GetRecordSize());
    for (const auto& [id, name] : expected) {
      const std::vector<uint8_t> key = Item(c, id, "");
      ASSERT_TRUE(c.FindKey(false, key.data(), found.data(), 1, false, 0)) << "id " << id;
      EXPECT_EQ(Text(c, found.data(), fName), name) << "id " << id;
    }
    EXPECT_EQ(c.GetTableRecordCount(), expected.size());
  }

  static std::map<int32_t, std::string> Before() {
    std::map<int32_t, std::string> names;
    for (int32_t id = 1; id <= kCommitted; ++id) names[id] = SpilledName(id, false);
    return names;
  }

  // The transaction's work: appends, renames of committed records (their
  // ByName keys move) and deletions.
  static std::map<int32_t, std::string> Change(TDataCursor& c, bool appendOnly) {
    std::map<int32_t, std::string> names = Before();
    for (int32_t id = kCommitted + 1; id <= kCommitted + kAppended; ++id) {
      std::vector<uint8_t> record = Item(c, id, SpilledName(id, false), 50, id % 3 ? "odd" : "even");
      if (HasMemo(id)) PutMemo(c, record, SpilledMemo(id));
      c.AppendRecord(record.data(), true);
      if (HasMemo(id)) c.FreeRecordBlobs(record.data());
      names[id] = SpilledName(id, false);
    }
    if (appendOnly) return names;
    c.SetIndexNo(kNaturalOrder);
    for (int32_t id = 1; id <= 20; ++id) {
      std::vector<uint8_t> record = Goto(c, static_cast<uint32_t>(id));
      SetText(c, record, fName, SpilledName(id, true));
      c.ModifyRecord(record.data(), true, true);
      names[id] = SpilledName(id, true);
    }
    for (int32_t id = 31; id <= 36; ++id) {
      const std::vector<uint8_t> record = Goto(c, static_cast<uint32_t>(id));
      c.DeleteRecord(record.data(), true);
      names.erase(id);
    }
    return names;
  }
};

TEST_F(SpilledTransaction, OnlyTheTransactionSeesItsSpilledChangesUntilItEnds) {
  OSTREL_LOCAL_ONLY("spills this session's transaction buffers");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string table = commit ? "Kept" : "Dropped";
    if (a_ == nullptr) a_ = std::make_unique<TStation>(folder_);
    CreateCommitted(table);
    const std::string data = FileBytes(Path(table + ".DAT"));
    const std::string index = FileBytes(Path(table + ".IDX"));
    std::map<int32_t, std::string> expected;
    {
      TStation station(folder_);
      SmallBuffers(station);
      auto c = station.Open(table);
      station.dir->StartTransaction();
      expected = Change(*c, false);
      TStorageTableFiles& files = FilesOf(*c);
      EXPECT_GT(files.DataFile().SpilledRecordCount(), 0u);
      EXPECT_GT(files.IndexFile().SpilledPageCount(), 0u);
      EXPECT_GT(files.BlobFile().SpilledBlockCount(), 0u);
      // Memory stays near the settings: the shared page budget, a record
      // cache that did not grow.
      // (The budget counts bytes; a page of the full-text index unpacks to
      // several times its stored size, so the bound is in pages.)
      EXPECT_LE(files.IndexFile().CachedPageTotal(), files.IndexFile().BudgetBytes() / kIndexPageSize + 8);
      EXPECT_LE(files.DataFile().CachedRecordCount(), 4096u / c->GetRecordSize() + 64);

      ExpectContents(*c, expected);
      // A temporary index added now is built from the records as the
      // transaction sees them (spilled, cached and committed ones, deleted
      // ones left out), read past the cache in runs. It goes with the cursor.
      {
        TIndexDesc walk = IndexOn("Walk", {fName}, false, 22);
        walk.SetTemporary(true);
        c->AddSecondaryIndex(walk);
        c->SetIndexName("Walk");
        std::vector<std::string> walked;
        std::vector<uint8_t> buffer(c->GetRecordSize());
        c->SetToBegin();
        while (c->GetNextRecord(buffer.data()) == 0) walked.push_back(Text(*c, buffer.data(), fName));
        std::vector<std::string> names;
        for (const auto& [id, name] : expected) names.push_back(name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(walked, names);
        c->SetIndexNo(0);
      }
      EXPECT_EQ(FileBytes(Path(table + ".DAT")), data) << "nothing reaches the file before the commit";
      EXPECT_EQ(FileBytes(Path(table + ".IDX")), index);
      {
        auto other = B().Open(table);
        ExpectContents(*other, Before());
        other->CloseCursor();
      }
      if (commit) {
        station.dir->CommitTransaction({.ForceFlush = true});
      } else {
        station.dir->RollbackTransaction();
      }
      EXPECT_EQ(files.DataFile().SpilledRecordCount(), 0u);
      EXPECT_EQ(files.IndexFile().SpilledPageCount(), 0u);
      EXPECT_EQ(files.BlobFile().SpilledBlockCount(), 0u);
      ExpectContents(*c, commit ? expected : Before());
      c->CloseCursor();
    }
    if (!commit) {
      EXPECT_EQ(FileBytes(Path(table + ".DAT")), data) << "a rollback leaves the file as it was";
      EXPECT_EQ(FileBytes(Path(table + ".IDX")), index);
    }
    {
      auto other = B().Open(table);
      ExpectContents(*other, commit ? expected : Before());
      other->SharedTable().VerifyFiles();
      other->CloseCursor();
    }
    b_.reset();
    if (HasFailure()) return;
  }
}

// Nothing of a transaction reaches the files before its commit, and the
// transaction lock keeps every other writer out: a reader holding the table
// read lock holds off the commit alone, not each append, change and delete.
TEST_F(SpilledTransaction, AReaderHoldsOffTheCommitButNotTheChanges) {
  OSTREL_LOCAL_ONLY("holds the read lock of another session's table");
  CreateCommitted("Items");
  TStation station(folder_);
  auto c = station.Open("Items");
  auto reader = B().Open("Items");
  TDataTable& read = reader->SharedTable();
  read.LockForRead();
  station.dir->StartTransaction();
  const std::map<int32_t, std::string> expected = Change(*c, false);
  EXPECT_TRUE(station.waits.empty()) << "a change waited for the reader's lock";
  EXPECT_EQ(CodeOf([&] { station.dir->CommitTransaction({.ForceFlush = true}); }), OSTREL_LOCKTIMEOUT);
  read.UnlockForRead();
  // The refused commit left the transaction whole.
  station.dir->CommitTransaction({.ForceFlush = true});
  ExpectContents(*reader, expected);
  // Outside a transaction every change takes the write lock again.
  read.LockForRead();
  std::vector<uint8_t> record = Item(*c, 5000, "late");
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(record.data(), false); }), OSTREL_LOCKTIMEOUT);
  read.UnlockForRead();
  c->AppendRecord(record.data(), false);
  EXPECT_EQ(c->GetTableRecordCount(), expected.size() + 1);
  reader->CloseCursor();
  c->CloseCursor();
}

// A writer whose disk fails for good at the n-th write of the data file
// during its commit and which then dies: for every n up to the write that
// would have cleared the unfinished-write byte, the next open finds the
// table as it was before the transaction; past it, the whole transaction.
TEST_F(SpilledTransaction, AWriterDyingMidCommitLeavesTheTableAsBefore) {
  OSTREL_LOCAL_ONLY("spills this session's transaction buffers");
  CreateCommitted("Items");
  std::map<std::string, std::string> committed;
  for (const char* file : {"Items.DAT", "Items.IDX", "Items.BLB"}) committed[file] = FileBytes(Path(file));
  const auto run = [&](uint32_t failAt, uint32_t& dataWrites) {
    // Every run starts from the committed table.
    for (const auto& [file, bytes] : committed) {
      std::ofstream(Path(file), std::ios::binary | std::ios::trunc) << bytes;
    }
    auto plan = std::make_shared<TFaultPlan>();
    plan->FailWriteAt = failAt;
    plan->Sticky = true;
    plan->NameFilter = "Items.DAT";
    TChildProcess child([&](TChildProcess& parent) {
      TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
      TStation station(folder_);
      SmallBuffers(station);
      auto c = station.Open("Items");
      station.dir->StartTransaction();
      Change(*c, true);
      if (FilesOf(*c).DataFile().SpilledRecordCount() == 0) return 2;
      uint8_t done = 'c';
      try {
        station.dir->CommitTransaction({.ForceFlush = true});
      } catch (const EOstrelEngineError&) {
        done = 'f';
      }
      parent.Send(static_cast<char>(done));
      parent.Send(static_cast<char>(std::min<uint32_t>(plan->Writes, 127)));
      // Dies here, with whatever the commit left in the files.
      ::_exit(0);
    });
    const int message = child.Receive();
    dataWrites = static_cast<uint32_t>(child.Receive());
    EXPECT_EQ(child.Wait(), 0);
    return message;
  };
  uint32_t writes = 0;
  ASSERT_EQ(run(0, writes), 'c');
  ASSERT_GT(writes, 3u);
  ASSERT_LT(writes, 127u);
  std::map<int32_t, std::string> whole = Before();
  for (int32_t id = kCommitted + 1; id <= kCommitted + kAppended; ++id) whole[id] = SpilledName(id, false);
  for (uint32_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("failing data write " + std::to_string(n) + " of " + std::to_string(writes));
    uint32_t seen = 0;
    EXPECT_EQ(run(n, seen), 'f');
    {
      TStation station(folder_);
      auto c = station.Open("Items");
      ExpectContents(*c, n < writes ? Before() : whole);
      c->SharedTable().VerifyFiles();
      c->CloseCursor();
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace ostrel::test
