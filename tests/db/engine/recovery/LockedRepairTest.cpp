// Repairs of changes cut short, seen from several processes: no byte of a
// shared table is written without its write lock (a repair included, so two
// processes never repair each other's files), a transaction's start repairs
// as a write does, and a change killed right after its first write, the data
// header, leaves the unfinished-write mark on the disk.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/os/File.h"
#include "platform/os/RetryPolicy.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;

constexpr int kKillRounds = 6;
// Appends in a change killed at one of its index writes, their names and
// memo words each in one place of their indexes: as the dead changes'
// records pile up there, the changes split the leaves there.
constexpr int32_t kChangeSize = 30;

enum class TNextStep { ReadEveryOrder, Append };

std::string RepairMemoOf(int32_t id) {
  return std::string(static_cast<size_t>(100 + (id % 5) * 300), static_cast<char>('a' + id % 26)) +
         std::to_string(id);
}

// Lock waits that outlast another process's repair.
platform::os::TRetryPolicy PatientWaits() {
  return {20000, 1, {}};
}

class LockedRepair : public ChangeTest {
 protected:
  void Append(TDataCursor& c, int32_t id) { Append(c, id, RepairMemoOf(id)); }
  void Append(TDataCursor& c, int32_t id, const std::string& memo) {
    std::vector<uint8_t> record = Item(c, id, "N" + std::to_string(id), 50, id % 2 ? "odd" : "even");
    PutMemo(c, record, memo);
    c.AppendRecord(record.data(), false);
    c.FreeRecordBlobs(record.data());
  }

  static std::multiset<int32_t> IdsInOrder(TDataCursor& c, uint8_t index) {
    std::multiset<int32_t> ids;
    c.SetIndexNo(index);
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    while (c.GetNextRecord(buffer.data()) == 0) {
      if (buffer[TRecordImage::kDeletedFlag] != 0) ids.insert(-1);
      ids.insert(Int(c, buffer.data(), fID));
    }
    return ids;
  }

  // A process that uses the table while writers die beside it, until the
  // parent's stop file appears: it reads every order or appends (a few
  // hundred records at most). Its exit code: 0 all well, 3 an engine error
  // other than a lock wait running out or a dead writer's refusal, 4 a
  // deleted record read as live, 10 writes refused for want of the write
  // lock (counted by the engine).
  int Survivor(bool appends, int32_t firstId) {
    platform::os::TScopedLockRetryPolicy patient(PatientWaits());
    // The count is the process's: what the parent had counted came along
    // with the fork.
    const uint32_t refusedBefore = TDataTable::UnlockedWritesRefused();
    TStation station(folder_);
    station.session.SetStrictChangeDetection(false);
    std::unique_ptr<TDataCursor> c;
    int32_t id = firstId;
    while (!std::filesystem::exists(Path("stop"))) {
      try {
        if (!c) c = station.Open("Items");
        if (appends && id < firstId + 300) {
          Append(*c, id++);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            if (IdsInOrder(*c, index).count(-1) != 0) return 4;
          }
        }
      } catch (const EOstrelEngineError& e) {
        if (e.ErrorCode != OSTREL_LOCKTIMEOUT && e.ErrorCode != OSTREL_FILECORRUPT) {
          std::fprintf(stderr, "survivor: %s\n", e.what());
          return 3;
        }
        if (appends) ++id;
      }
    }
    if (c) c->CloseCursor();
    return TDataTable::UnlockedWritesRefused() == refusedBefore ? 0 : 10;
  }

  // The writer that is killed: appends single records and transactions of
  // three, and dies (SIGKILL) at its `indexWrites`-th write to the index
  // file: in the middle of a change, its data and blobs written, the mark
  // set.
  int Writer(int round, int indexWrites) {
    platform::os::TScopedLockRetryPolicy patient(PatientWaits());
    TStation station(folder_);
    station.session.SetStrictChangeDetection(false);
    auto c = station.Open("Items");
    platform::os::SetFileObserver(&KillAtIndexWrite, &indexWrites);
    for (int32_t batch = 0;; ++batch) {
      const int32_t first = 100000 * (round + 1) + batch * 10;
      try {
        if (batch % 2) station.dir->StartTransaction();
        for (int i = 0; i < (batch % 2 ? 3 : 1); ++i) Append(*c, first + i);
        if (batch % 2) station.dir->CommitTransaction();
      } catch (const EOstrelEngineError& e) {
        if (batch % 2) station.dir->RollbackTransaction();
        if (e.ErrorCode != OSTREL_LOCKTIMEOUT && e.ErrorCode != OSTREL_FILECORRUPT) return 3;
      }
    }
  }

  // One change, a transaction of kChangeSize appends, by a writer that
  // dies at its `indexWrites`-th write to the index file. The exit code is
  // 0 when the change ended before that write, 3 on an engine error.
  int ChangeKilledAt(int indexWrites, int32_t firstId) {
    TStation station(folder_);
    station.session.SetStrictChangeDetection(false);
    try {
      auto c = station.Open("Items");
      platform::os::SetFileObserver(&KillAtIndexWrite, &indexWrites);
      station.dir->StartTransaction();
      for (int32_t i = 0; i < kChangeSize; ++i) Append(*c, firstId + i, "zy" + std::to_string(firstId + i));
      station.dir->CommitTransaction();
      platform::os::SetFileObserver(nullptr, nullptr);
      c->CloseCursor();
    } catch (const EOstrelEngineError&) {
      return 3;
    }
    return 0;
  }

  // The step a process with lazy change detection takes after a writer
  // died, through its cursor open since before: read every order, or
  // append a record and then read every order. The cursor is left on the
  // record `standOn` in the names' order. Its answer: 'o' every order
  // whole and alike, 'i' an index called damaged, 'e' another engine error
  // (a dead writer's refusal asked twice), 'd' a deleted record read as
  // live, 'x' the orders disagree or the record is missing.
  char StepAfterDeadWriter(TDataCursor& c, TNextStep step, int32_t id, int32_t standOn) {
    bool appended = step != TNextStep::Append;
    for (int attempt = 0;; ++attempt) {
      try {
        if (!appended) {
          Append(c, id);
          appended = true;
        }
        const std::multiset<int32_t> natural = IdsInOrder(c, kNaturalOrder);
        if (natural.count(-1) != 0) return 'd';
        for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
          if (IdsInOrder(c, index) != natural) return 'x';
        }
        if (c.GetTableRecordCount() != natural.size()) return 'x';
        c.SetIndexNo(1);
        c.SetToBegin();
        std::vector<uint8_t> buffer(c.GetRecordSize());
        while (c.GetNextRecord(buffer.data()) == 0) {
          if (Int(c, buffer.data(), fID) == standOn) return 'o';
        }
        return 'x';
      } catch (const EOstrelEngineError& e) {
        if (e.ErrorCode == OSTREL_INDEXCORRUPT) {
          std::fprintf(stderr, "after the dead writer: %s\n", e.what());
          return 'i';
        }
        // Refused once (another operation was under way): the next one
        // repairs.
        if (e.ErrorCode != OSTREL_FILECORRUPT || attempt > 0) {
          std::fprintf(stderr, "after the dead writer: %s\n", e.what());
          return 'e';
        }
      }
    }
  }

  static void KillAtIndexWrite(const platform::os::TFileEvent& e, void* context) {
    if (e.Kind == platform::os::TFileEvent::Write && std::filesystem::path(*e.Path).filename() == "Items.IDX" &&
        --*static_cast<int*>(context) == 0) {
      ::raise(SIGKILL);
    }
  }
};

// A writer is killed in the middle of a change again and again while a
// reader of every order and an appender use the table from two further
// processes. Each of them finds
// the dead writer's mark at a lock and repairs alone under the write lock;
// neither writes a byte without it (the engine refuses and counts such a
// write), neither reads a deleted record, and the table afterwards opens
// with every order whole and the mark clear.
TEST_F(LockedRepair, AKilledWritersChangeIsRepairedUnderTheWriteLockWhileTwoOthersUseTheTable) {
  CreateTable("Items", ItemsDefinition());
  a_.reset();
  std::filesystem::remove(Path("stop"));
  TChildProcess scanner([&](TChildProcess&) { return Survivor(false, 0); });
  TChildProcess appender([&](TChildProcess&) { return Survivor(true, 1); });
  std::mt19937 random(20261214);
  for (int round = 0; round < kKillRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int indexWrites = 1 + static_cast<int>(random() % 12);
    TChildProcess writer([&](TChildProcess&) { return Writer(round, indexWrites); });
    EXPECT_EQ(writer.Wait(), -1) << "the writer stopped by itself";
    // Let the others meet what it left.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  std::ofstream(Path("stop")) << "stop";
  EXPECT_EQ(scanner.Wait(), 0) << "the reader";
  EXPECT_EQ(appender.Wait(), 0) << "the appender";

  TStation station(folder_);
  std::unique_ptr<TDataCursor> c;
  ASSERT_EQ(Raised([&] { c = station.Open("Items"); }).code, OSTREL_NONE);
  const std::multiset<int32_t> natural = IdsInOrder(*c, kNaturalOrder);
  EXPECT_EQ(natural.count(-1), 0u);
  for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_EQ(IdsInOrder(*c, index), natural) << "index " << int{index};
  }
  EXPECT_EQ(c->GetTableRecordCount(), natural.size());
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0);
  c->CloseCursor();
}

// A writer is killed at each write to the index file of a change in turn
// (its records and memos written, the mark set), while another process
// with lazy change detection holds the table open throughout, its cursor
// on a record of the names' order. Each change's names come in right
// before that record's, and its memo words right before the last word of
// the text index, so that changes split the leaves there. The other
// process's next step, a read of every order or an append, finds the mark
// and repairs the table under the write lock. The repair's own reads miss
// the emptied caches, and none of them may take the cursor back to its
// record through the dead writer's half-written index, which it would call
// damaged: each step sees every order whole and alike.
TEST_F(LockedRepair, TheNextStepAfterAChangeKilledAtEachIndexWriteRepairsWithoutReadingTheHalfWrittenIndex) {
  CreateTable("Items", ItemsDefinition());
  {
    auto c = a_->Open("Items");
    for (int32_t id = 1; id <= 300; ++id) Append(*c, id);
    // The last word of the text index: the changes' words ("zy1000100" ...)
    // come in right before it.
    Append(*c, 301, "zz");
    c->CloseCursor();
  }
  a_.reset();
  for (TNextStep step : {TNextStep::ReadEveryOrder, TNextStep::Append}) {
    const int32_t round = step == TNextStep::Append ? 2 : 1;
    SCOPED_TRACE(step == TNextStep::Append ? "append" : "read every order");
    // The changes' names ("N1000100" to "N1005959") sort right before
    // "N101", those of the second round before "N201".
    const int32_t standOn = 100 * round + 1;
    // Forked before the writers: each process has its own files and locks.
    TChildProcess survivor([&](TChildProcess& parent) {
      TStation station(folder_);
      station.session.SetStrictChangeDetection(false);
      auto c = station.Open("Items");
      char answer = StepAfterDeadWriter(*c, TNextStep::ReadEveryOrder, 0, standOn);
      for (int32_t id = 3000 * round; parent.Send(answer) && parent.Receive() == 'g'; ++id) {
        answer = StepAfterDeadWriter(*c, step, id, standOn);
      }
      c->CloseCursor();
      return 0;
    });
    ASSERT_EQ(survivor.Receive(), 'o') << "the first read";
    int killed = 0;
    for (int writes = 1; writes < 60; ++writes) {
      const int32_t firstId = 1000000 * round + writes * 100;
      TChildProcess writer([&](TChildProcess&) { return ChangeKilledAt(writes, firstId); });
      const int exit = writer.Wait();
      if (exit == 0) break;  // the change ended before that write
      ASSERT_EQ(exit, -1) << "index write " << writes;
      ++killed;
      ASSERT_TRUE(survivor.Send('g'));
      EXPECT_EQ(survivor.Receive(), 'o') << "killed at index write " << writes;
      EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0) << "killed at index write " << writes;
    }
    EXPECT_GT(killed, 2) << "the change wrote its index in fewer writes than thought";
    survivor.Send('s');
    EXPECT_EQ(survivor.Wait(), 0);
  }
}

// After a writer died, a transaction started by a cursor alone on the
// table repairs it as a write through that cursor does; with a second
// cursor open the start is refused, with the advice that repairs it.
TEST_F(LockedRepair, ATransactionStartRepairsADeadWritersChangeAsAWriteDoes) {
  CreateTable("Items", ItemsDefinition());
  a_.reset();
  TStation station(folder_);
  auto c = station.Open("Items");
  for (int32_t id = 1; id <= 5; ++id) Append(*c, id);
  auto other = station.Open("Items");
  {
    std::fstream file(Path("Items.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(126);
    file.put(1);
    file.seekp(0, std::ios::end);
    file << std::string(300, 'x');  // a record the dead writer never counted
  }
  const TRaised refused = Raised([&] { station.dir->StartTransaction(); });
  EXPECT_EQ(refused.code, OSTREL_FILECORRUPT);
  EXPECT_NE(refused.text.find("open it again to repair it"), std::string::npos) << refused.text;
  EXPECT_FALSE(station.dir->InTransaction());
  other->CloseCursor();
  other.reset();

  ASSERT_EQ(Raised([&] { station.dir->StartTransaction(); }).code, OSTREL_NONE);
  Append(*c, 6);
  station.dir->CommitTransaction();
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0);
  const std::multiset<int32_t> all = {1, 2, 3, 4, 5, 6};
  for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
  }
  c->CloseCursor();
}

void KillAfterDataHeaderWrite(const platform::os::TFileEvent& e, void*) {
  if (e.Kind == platform::os::TFileEvent::Write && e.Offset == 0 && e.Length == static_cast<int64_t>(kDataHeaderSize) &&
      std::filesystem::path(*e.Path).filename() == "Items.DAT") {
    ::raise(SIGKILL);
  }
}

// A change whose first write is the data header (new header values written
// when the exclusive cursor closes) killed right after that write: the
// header on the disk carries the unfinished-write mark, and the next open
// repairs the table.
TEST_F(LockedRepair, AChangeKilledRightAfterItsHeaderWriteLeavesTheMarkOnTheDisk) {
  CreateTable("Items", ItemsDefinition());
  {
    auto c = a_->Open("Items");
    for (int32_t id = 1; id <= 3; ++id) Append(*c, id);
    c->CloseCursor();
  }
  a_.reset();
  TChildProcess child([&](TChildProcess&) {
    TStation station(folder_);
    auto c = station.Open("Items", true);
    c->UpdateTableInfo("", "renamed", c->DataFileObject().GetLastAutoInc(), 2, 1);
    platform::os::SetFileObserver(&KillAfterDataHeaderWrite, nullptr);
    c->CloseCursor();
    return 1;
  });
  ASSERT_EQ(child.Wait(), -1) << "the child was to die at its header write";
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 1) << "the crash would go unnoticed";

  TStation station(folder_);
  std::unique_ptr<TDataCursor> c;
  ASSERT_EQ(Raised([&] { c = station.Open("Items"); }).code, OSTREL_NONE);
  EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0);
  const std::multiset<int32_t> all = {1, 2, 3};
  for (uint8_t index : {kNaturalOrder, uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_EQ(IdsInOrder(*c, index), all) << "index " << int{index};
  }
  c->CloseCursor();
}

}  // namespace
}  // namespace ostrel::test
