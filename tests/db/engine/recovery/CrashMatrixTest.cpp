// Crashes in the middle of changes: a second process appends records with
// blobs singly and in transactions and is killed at random moments. After
// each reopen every transaction it saw committed is there in full through
// every index order, nothing of one it had not finished is visible through
// any, every memo is its own record's, and the table passes its checks.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "db/engine/tables/DataDirectory.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;

constexpr int kRounds = 24;
constexpr int32_t kIdsPerRound = 100000;
constexpr int32_t kIdsPerBatch = 10;

// A memo long enough to take a few blocks, different for every record.
std::string MemoOf(int32_t id) {
  return std::string(static_cast<size_t>(100 + (id % 7) * 400), static_cast<char>('a' + id % 26)) +
         std::to_string(id);
}

// Batch b of round r: ids r * kIdsPerRound + b * kIdsPerBatch + 1 ...; odd
// batches are transactions of three records, even ones single appends.
int BatchSize(int32_t batch) {
  return batch % 2 ? 3 : 1;
}
int32_t FirstId(int round, int32_t batch) {
  return round * kIdsPerRound + batch * kIdsPerBatch + 1;
}

class CrashMatrix : public ChangeTest {
 protected:
  // The child: appends batches for ever, telling the parent after each one
  // returned ('c'), until it is killed.
  int Writer(TChildProcess& parent, int round) {
    TStation station(folder_);
    station.session.SetStrictChangeDetection(false);
    auto c = station.Open("Items");
    for (int32_t batch = 0;; ++batch) {
      const bool transaction = BatchSize(batch) > 1;
      if (transaction) station.dir->StartTransaction();
      for (int i = 0; i < BatchSize(batch); ++i) {
        const int32_t id = FirstId(round, batch) + i;
        std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)), 50, id % 2 ? "odd" : "even");
        PutMemo(*c, record, MemoOf(id));
        c->AppendRecord(record.data(), true);
        c->FreeRecordBlobs(record.data());
      }
      if (transaction) station.dir->CommitTransaction({.ForceFlush = batch % 4 == 1});
      if (!parent.Send('c')) return 1;
    }
  }

  // Ids through one order of the cursor (natural order for 255).
  std::multiset<int32_t> IdsInOrder(TDataCursor& c, uint8_t index) {
    std::multiset<int32_t> ids;
    c.SetIndexNo(index);
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    while (c.GetNextRecord(buffer.data()) == 0) ids.insert(Int(c, buffer.data(), fID));
    return ids;
  }

  // Checks the table after a crash through a cursor opened afterwards;
  // `committed` holds every batch the child reported, by round.
  void Verify(const std::map<int, int32_t>& committed) {
    TStation station(folder_);
    std::unique_ptr<TDataCursor> c;
    ASSERT_EQ(Raised([&] { c = station.Open("Items"); }).code, OSTREL_NONE);
    Verify(*c, committed);
    c->CloseCursor();
  }

  // The same checks through any open cursor (one that was open through the
  // crash reads whatever it reads without an error).
  void Verify(TDataCursor& c, const std::map<int, int32_t>& committed) {
    std::multiset<int32_t> natural;
    std::multiset<int32_t> byIndex[3];
    ASSERT_EQ(Raised([&] {
                natural = IdsInOrder(c, kNaturalOrder);
                for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) byIndex[index] = IdsInOrder(c, index);
              }).code,
              OSTREL_NONE);
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      EXPECT_EQ(byIndex[index], natural) << "index " << int{index};
    }
    EXPECT_EQ(c.GetTableRecordCount(), natural.size());
    // Whole batches only, and every reported one.
    std::map<int32_t, int> perBatch;
    for (int32_t id : natural) {
      const int32_t local = (id - 1) % kIdsPerRound;
      ++perBatch[id - 1 - local % kIdsPerBatch];
      EXPECT_LT(local % kIdsPerBatch, BatchSize(local / kIdsPerBatch)) << id;
    }
    for (const auto& [first, count] : perBatch) {
      const int32_t batch = (first % kIdsPerRound) / kIdsPerBatch;
      EXPECT_EQ(count, BatchSize(batch)) << "batch from " << first + 1 << " is split";
    }
    for (const auto& [round, batches] : committed) {
      for (int32_t batch = 0; batch < batches; ++batch) {
        EXPECT_TRUE(perBatch.count(FirstId(round, batch) - 1)) << "round " << round << " batch " << batch;
      }
    }
    EXPECT_EQ(natural.size(), std::set<int32_t>(natural.begin(), natural.end()).size()) << "no id twice";
    for (auto& [n, image] : LiveRecords(c)) {
      const int32_t id = Int(c, image.data(), fID);
      EXPECT_EQ(ReadMemo(c, image), MemoOf(id)) << "record " << n;
    }
  }
};

TEST_F(CrashMatrix, KilledWritersLeaveWholeCommittedChanges) {
  CreateTable("Items", ItemsDefinition());
  a_.reset();
  std::mt19937 random(20261212);
  std::map<int, int32_t> committed;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int32_t batches = 0;
    // A reader of this process has the table open through the kill, its
    // caches filled, and reads every order afterwards (looking for other
    // users' changes at every read): alone on the table, it repairs what
    // the writer left before it answers.
    TStation reader(folder_);
    std::unique_ptr<TDataCursor> open;
    ASSERT_EQ(Raised([&] {
                open = reader.Open("Items");
                IdsInOrder(*open, 1);
                IdsInOrder(*open, kNaturalOrder);
              }).code,
              OSTREL_NONE);
    {
      TChildProcess child([&](TChildProcess& parent) { return Writer(parent, round); });
      // Let it reach its loop, then kill it a random moment later.
      ASSERT_EQ(child.Receive(), 'c');
      batches = 1;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 40000);
      while (std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      child.Kill();
      EXPECT_EQ(child.Wait(), -1) << "the writer stopped by itself";
      while (child.Receive() == 'c') ++batches;
    }
    committed[round] = batches;
    {
      SCOPED_TRACE("reader open through the kill");
      Verify(*open, committed);
    }
    open->CloseCursor();
    Verify(committed);
    if (HasFailure()) return;
  }
}

// The repair on its own: a table left with the byte set, records and blocks
// past its headers and an index that lost a key opens with the extra bytes
// cut, every index rebuilt from the records and the byte cleared; a table
// written normally never keeps the byte.
TEST_F(CrashMatrix, AnOpenRepairsWhatTheUnfinishedWriteByteMarks) {
  CreateTable("Items", ItemsDefinition());
  {
    auto c = a_->Open("Items");
    for (int32_t id = 1; id <= 5; ++id) {
      std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)), 50, id % 2 ? "odd" : "even");
      PutMemo(*c, record, MemoOf(id));
      c->AppendRecord(record.data(), true);
      c->FreeRecordBlobs(record.data());
    }
    // An index that lost record 3's key, as a crash before the index pages
    // reached the file leaves it.
    std::vector<uint8_t> three = Goto(*c, 3);
    c->LockTableForWrite();
    c->SelectIndexNo(1);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    c->BuildKey(three.data(), key.data());
    c->DeleteKey(key.data());
    c->FlushBuffers(TFlushFlag::Force | TFlushFlag::IndexHeader);
    c->UnlockTableForWrite();
  }
  a_.reset();
  const std::string data = FileBytes(Path("Items.DAT"));
  const std::string blob = FileBytes(Path("Items.BLB"));
  ASSERT_EQ(data[126], 0) << "cleared after a normal change";
  {
    std::fstream file(Path("Items.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(126);
    file.put(1);
    file.seekp(0, std::ios::end);
    file << std::string(300, 'x');  // a record slot and a half past the header's count
  }
  std::ofstream(Path("Items.BLB"), std::ios::app | std::ios::binary) << std::string(700, 'y');

  TStation station(folder_);
  auto c = station.Open("Items");
  EXPECT_EQ(FileBytes(Path("Items.DAT")).size(), data.size());
  EXPECT_EQ(FileBytes(Path("Items.BLB")).size(), blob.size());
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0);
  const std::multiset<int32_t> all = {1, 2, 3, 4, 5};
  for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
  }
  EXPECT_EQ(c->GetTableRecordCount(), 5u);
  for (auto& [n, image] : LiveRecords(*c)) EXPECT_EQ(ReadMemo(*c, image), MemoOf(Int(*c, image.data(), fID)));
  std::vector<uint8_t> six = Item(*c, 6, "N6");
  c->AppendRecord(six.data(), true);
  EXPECT_EQ(IdsInOrder(*c, 1).size(), 6u);
}

// A change cut short can leave the chain of deleted slots that appends take
// first naming a slot it no longer may: the header written and the record
// not (a delete's new head still a live record), or a slot taken while a
// link still names it. The repair makes the chain agree with the records,
// as it makes the indexes agree: appends after it reuse every deleted slot
// once, before the file grows, and none is refused for a damaged chain.
TEST_F(CrashMatrix, ARepairMakesTheDeletedChainAgreeWithTheRecords) {
  struct TCase {
    const char* what;
    uint32_t head;                                      // the stored head
    std::vector<std::pair<uint32_t, uint32_t>> links;  // deleted slots' links rewritten
  };
  // Slots 3, 5 and 7 are deleted in that order: the chain 7 -> 5 -> 3.
  const TCase cases[] = {
      {"a sound chain", 7, {}},
      {"the head on a live record", 2, {}},
      {"a link to a live record", 7, {{5, 4}}},
      {"a link past the file", 7, {{5, 999}}},
      {"a loop", 7, {{3, 7}}},
      {"a deleted slot the chain misses", 5, {}},
      {"no head", 0, {}},
  };
  int table = 0;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.what);
    const std::string name = "Chain" + std::to_string(++table);
    CreateTable(name, ItemsDefinition());
    uint16_t size = 0;
    {
      auto c = a_->Open(name);
      size = c->GetRecordSize();
      for (int32_t id = 1; id <= 8; ++id) {
        std::vector<uint8_t> record = Item(*c, id, "N" + std::to_string(id));
        c->AppendRecord(record.data(), true);
      }
      for (uint32_t n : {3u, 5u, 7u}) c->DeleteRecord(Goto(*c, n).data(), false);
      c->CloseCursor();
    }
    a_.reset();
    const std::string path = Path(name + ".DAT");
    const size_t length = FileBytes(path).size();
    const auto slot = [&](uint32_t n) { return static_cast<std::streamoff>(length - size_t{9 - n} * size); };
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      const auto put = [&](std::streamoff at, uint32_t value) {
        file.seekp(at);
        file.write(reinterpret_cast<const char*>(&value), sizeof value);
      };
      put(TDataHeader::kDeletedHead, t.head);
      for (const auto& [n, link] : t.links) put(slot(n) + TRecordImage::kLink, link);
      file.seekp(TDataHeader::kUnfinishedWrite);
      file.put(1);
    }
    a_ = std::make_unique<TStation>(folder_);
    auto c = a_->Open(name);
    for (int32_t id = 11; id <= 14; ++id) {
      std::vector<uint8_t> record = Item(*c, id, "N" + std::to_string(id));
      EXPECT_EQ(Raised([&] { c->AppendRecord(record.data(), true); }).code, OSTREL_NONE) << id;
      // Three appends take the three deleted slots; the fourth grows the file.
      if (id == 13) {
        c->FlushBuffers(TFlushFlag::Force);
        EXPECT_EQ(FileBytes(path).size(), length);
      }
    }
    const std::multiset<int32_t> all = {1, 2, 4, 6, 8, 11, 12, 13, 14};
    for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}}) {
      EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
    }
    c->CloseCursor();
  }
}

// A writer dies while this process has the table open: a change through a
// cursor that shares the table with another cursor of the process is
// refused, saying how to repair it, and writes nothing; once that cursor is alone
// it repairs the table and goes on, and every order agrees.
TEST_F(CrashMatrix, ALockThatFindsADeadWritersByteRefusesOrRepairs) {
  CreateTable("Items", ItemsDefinition());
  a_.reset();
  TStation station(folder_);
  auto c = station.Open("Items");
  for (int32_t id = 1; id <= 5; ++id) {
    std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)), 50, "k");
    c->AppendRecord(record.data(), true);
  }
  auto other = station.Open("Items");
  const std::string data = FileBytes(Path("Items.DAT"));
  {
    std::fstream file(Path("Items.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(126);
    file.put(1);
    file.seekp(0, std::ios::end);
    file << std::string(300, 'x');  // a record the writer never counted
  }
  std::vector<uint8_t> six = Item(*c, 6, "N6");
  const TRaised refused = Raised([&] { c->AppendRecord(six.data(), true); });
  EXPECT_EQ(refused.code, OSTREL_FILECORRUPT);
  EXPECT_NE(refused.text.find("open it again to repair it"), std::string::npos) << refused.text;
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 1) << "nothing written";

  other->CloseCursor();
  other.reset();
  ASSERT_EQ(Raised([&] { c->AppendRecord(six.data(), true); }).code, OSTREL_NONE);
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0);
  const std::multiset<int32_t> all = {1, 2, 3, 4, 5, 6};
  for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
  }
  EXPECT_EQ(c->GetTableRecordCount(), 6u);
  c->CloseCursor();
}

// A crash on a table with one damaged index definition (key size 0): the
// repair rebuilds the rest, clears the byte and names the index it could
// not rebuild; the table then opens and reads in every other order, and the
// damaged index is refused by name rather than read empty.
TEST_F(CrashMatrix, ARepairThatCannotRebuildOneIndexNamesItAndKeepsTheRecordsWithinReach) {
  const struct {
    int slot;
    std::string name;
  } cases[] = {{kSysTextSlot, kSysTextName}, {2, "ByKind"}};
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    const std::string table = "Dmg" + std::to_string(damaged.slot);
    CreateTable(table, ItemsDefinition());
    {
      auto c = a_->Open(table);
      for (int32_t id = 1; id <= 3; ++id) {
        std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)), 50, "k");
        SetText(*c, record, fNote, "word" + std::to_string(id));
        c->AppendRecord(record.data(), true);
      }
      c->CloseCursor();
    }
    a_.reset();
    {
      std::fstream file(Path(table + ".IDX"), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(TIndexHeader::SlotOffset(damaged.slot) + TIndexDesc::kKeySize));
      file.put(0);
      file.put(0);
    }
    {
      std::fstream file(Path(table + ".DAT"), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(126);
      file.put(1);
    }
    {
      TStation station(folder_);
      const TRaised first = Raised([&] { station.Open(table); });
      EXPECT_EQ(first.code, OSTREL_INDEXCORRUPT);
      EXPECT_EQ(first.index, damaged.name);
      EXPECT_NE(first.text.find("could not rebuild the index"), std::string::npos) << first.text;
      EXPECT_EQ(FileBytes(Path(table + ".DAT"))[126], 0) << "the repair of the rest is done";

      std::unique_ptr<TDataCursor> c;
      ASSERT_EQ(Raised([&] { c = station.Open(table); }).code, OSTREL_NONE);
      const std::multiset<int32_t> all = {1, 2, 3};
      for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        if (index == damaged.slot) {
          EXPECT_EQ(Raised([&] { IdsInOrder(*c, index); }).code, OSTREL_INDEXCORRUPT);
        } else {
          EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
        }
      }
      EXPECT_EQ(c->GetTableRecordCount(), 3u);
      c->CloseCursor();
    }
    a_ = std::make_unique<TStation>(folder_);
  }
}

// The byte set and the index file gone: the open recreates an index file
// without indexes and repairs from the records alone, with or without any.
TEST_F(CrashMatrix, AnOpenRepairsATableWhoseIndexFileIsMissing) {
  for (const int32_t records : {5, 0}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    const std::string table = "Lost" + std::to_string(records);
    CreateTable(table, ItemsDefinition());
    {
      TStation station(folder_);
      auto c = station.Open(table);
      for (int32_t id = 1; id <= records; ++id) {
        std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)));
        c->AppendRecord(record.data(), true);
      }
    }
    a_.reset();
    {
      std::fstream file(Path(table + ".DAT"), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(126);
      file.put(1);
    }
    ASSERT_TRUE(std::filesystem::remove(Path(table + ".IDX")));

    TStation station(folder_);
    std::unique_ptr<TDataCursor> c;
    ASSERT_EQ(Raised([&] { c = station.Open(table); }).code, OSTREL_NONE);
    EXPECT_EQ(FileBytes(Path(table + ".DAT"))[126], 0);
    std::multiset<int32_t> all;
    for (int32_t id = 1; id <= records; ++id) all.insert(id);
    EXPECT_EQ(IdsInOrder(*c, kNaturalOrder), all);
    EXPECT_EQ(c->GetTableRecordCount(), static_cast<uint32_t>(records));
    c->CloseCursor();
    a_ = std::make_unique<TStation>(folder_);
  }
}

}  // namespace
}  // namespace ostrel::test
