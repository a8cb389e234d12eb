// Lock bytes of the table files, waits between processes, and change
// detection through the header counters.
#include "db/storage/TableLocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <sstream>
#include <utility>

#include "db/storage/BlobBuffer.h"
#include "platform/os/RetryPolicy.h"
#include "tests/db/storage/blob/BlobFakes.h"
#include "tests/db/storage/files/StorageTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel {
namespace {

using testing::TFakeCursor;
using testing::TFakeTable;
using testing::TTestDir;

// A few quick attempts instead of 32,767 waits of 3 ms.
platform::os::TRetryPolicy QuickPolicy(uint32_t* sleeps = nullptr) {
  // Three attempts with no wait between them, so a lock that cannot be had fails quickly.
  platform::os::TRetryPolicy p;
  p.attempts = 3;
  p.waitMs = 0;
  // The sleep hook only counts its calls. Three attempts give two sleeps, which
  // RulesWithinOneProcess checks.
  p.sleep = [sleeps](uint32_t) {
    if (sleeps) ++*sleeps;
  };
  return p;
}

std::string MakeFile(const TTestDir& dir, const std::string& name) {
  return dir.Write(name, std::string(64, 'x'));
}

// FileName must be set before Open, which opens the file at that name.
void OpenShared(TFileHandler& h, const std::string& path) {
  h.FileName = path;
  h.Open();
}

// A child process that runs steps when the parent says so. It is forked
// before the parent opens any of the files, so it has its own file objects
// and its own open file descriptions, as another workstation would.
class TOtherProcess {
 public:
  // `step(i)` runs for the i-th Go(); its result (0..255) is sent back.
  explicit TOtherProcess(std::function<int(int)> step)
      : process_([step](mavrel::test::TChildProcess& parent) {
          // Each 'g' from the parent runs the next step and sends its result back as one byte. Any
          // other byte, or a failed receive or send, ends the loop and the child returns 0.
          char c = 0;
          for (int i = 0; parent.Receive(c) && c == 'g'; ++i) {
            if (!parent.Send(static_cast<char>(static_cast<unsigned char>(step(i))))) break;
          }
          return 0;
        }) {}
  // Runs the child's next step and returns its result.
  int Go() {
    char r = 0;
    // If the child has gone, 255 is returned, so a check that expects 0 or 1 fails too.
    if (!process_.Send('g') || !process_.Receive(r)) {
      ADD_FAILURE() << "child gone";
      return 255;
    }
    return static_cast<unsigned char>(r);
  }

 private:
  mavrel::test::TChildProcess process_;
};

// Reads the kernel's lock table to check the byte ranges taken for record, table, reader and
// writer locks on a data file and an index file.
TEST(TableLocks, LockBytesSitAtTheirOffsetsInTheKernelLockTable) {
  TTestDir dir;
  const std::string dataPath = MakeFile(dir, "t.DAT");
  const std::string indexPath = MakeFile(dir, "t.IDX");
  TFileHandler data, index;
  OpenShared(data, dataPath);
  OpenShared(index, indexPath);
  uint16_t r = 0;
  ASSERT_TRUE(TTableLocks::LockRecord(data, 1));
  ASSERT_TRUE(TTableLocks::LockRecord(data, 200000000));
  ASSERT_TRUE(TTableLocks::LockTable(data));
  // The read lock is released straight away, so on the index only the writer's range is left to
  // find.
  ASSERT_TRUE(TTableLocks::ReadLock(index, r));
  ASSERT_TRUE(TTableLocks::ReadUnlock(index, r));
  ASSERT_TRUE(TTableLocks::WriteLock(index));

  // Each /proc/locks line gives id, lock kind, mode, access, pid, major:minor:inode, start and
  // end. Only the inode is matched, and ranges running to EOF are skipped before the end is parsed
  // as a number.
  auto kernelRanges = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::set<std::pair<int64_t, int64_t>> ranges;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string id, kind, mode, access, pid, device;
      std::string start, end;
      fields >> id >> kind >> mode >> access >> pid >> device >> start >> end;
      const auto inode = device.substr(device.rfind(':') + 1);
      if (inode != std::to_string(st.st_ino) || end == "EOF") continue;
      ranges.emplace(std::stoll(start), std::stoll(end));
    }
    return ranges;
  };
  // The offsets count down from the table byte at 4294967295. Record n sits at 4294967294 - n, so
  // record 1 is at 4294967293 and record 200,000,000 at 4094967294. The writer's range covers the
  // 65,536 bytes ending at 4294967294.
  const auto dataRanges = kernelRanges(dataPath);
  EXPECT_TRUE(dataRanges.count({4294967293LL, 4294967293LL})) << "record 1";
  EXPECT_TRUE(dataRanges.count({4094967294LL, 4094967294LL})) << "record 200,000,000";
  EXPECT_TRUE(dataRanges.count({4294967295LL, 4294967295LL})) << "table";
  // Every range must lie at or above 4,000,000,000, far past the file's bytes.
  for (const auto& [start, end] : dataRanges) EXPECT_GE(start, 4000000000LL) << "no lock covers data";
  EXPECT_TRUE(kernelRanges(indexPath).count({4294901759LL, 4294967294LL})) << "writer";

  EXPECT_TRUE(TTableLocks::UnlockRecord(data, 1));
  EXPECT_TRUE(TTableLocks::UnlockRecord(data, 200000000));
  EXPECT_TRUE(TTableLocks::UnlockTable(data));
  EXPECT_TRUE(TTableLocks::WriteUnlock(index));
}

// Two handlers on one file in one process stand for two sessions, and their locks must conflict
// just as they would across processes.
TEST(TableLocks, RulesWithinOneProcess) {
  TTestDir dir;
  const std::string path = MakeFile(dir, "t.IDX");
  TFileHandler a, b;
  OpenShared(a, path);
  OpenShared(b, path);
  uint32_t sleeps = 0;
  platform::os::TScopedLockRetryPolicy policy(QuickPolicy(&sleeps));

  uint16_t r1 = 0, r2 = 0;
  ASSERT_TRUE(TTableLocks::ReadLock(a, r1));
  ASSERT_TRUE(TTableLocks::ReadLock(b, r2)) << "readers share";
  // Each reader is given its own value, which its ReadUnlock must name.
  EXPECT_NE(r1, r2);
  EXPECT_FALSE(TTableLocks::WriteLock(b)) << "a writer waits for every reader";
  // Only the failed write lock sleeps: the read locks before it succeeded at their first attempt.
  EXPECT_EQ(sleeps, 2u) << "three attempts, two waits";
  EXPECT_TRUE(TTableLocks::ReadUnlock(a, r1));
  EXPECT_FALSE(TTableLocks::ReadUnlock(a, r1)) << "not locked any more";
  EXPECT_TRUE(TTableLocks::ReadUnlock(b, r2));
  ASSERT_TRUE(TTableLocks::WriteLock(a));
  EXPECT_FALSE(TTableLocks::ReadLock(b, r2)) << "a reader waits for the writer";
  EXPECT_TRUE(TTableLocks::WriteUnlock(a));

  // Record numbers run from 1 to 200,000,000, so 0 and 200,000,001 are refused. Releasing
  // something that is not held also fails.
  EXPECT_FALSE(TTableLocks::LockRecord(a, 0));
  EXPECT_FALSE(TTableLocks::LockRecord(a, 200000001));
  EXPECT_FALSE(TTableLocks::UnlockRecord(a, 5));
  EXPECT_FALSE(TTableLocks::UnlockTable(a));
  EXPECT_FALSE(TTableLocks::UnlockRecordRange(a));
  ASSERT_TRUE(TTableLocks::LockRecord(a, 5));
  EXPECT_FALSE(TTableLocks::LockRecord(b, 5)) << "sessions of one process exclude each other";
  EXPECT_FALSE(TTableLocks::UnlockRecordRange(a)) << "only an exactly locked range";
  EXPECT_TRUE(TTableLocks::UnlockRecord(a, 5));
  // A random byte of 0 is never handed out, checked over 1000 draws.
  for (int i = 0; i < 1000; ++i) EXPECT_NE(TTableLocks::RandomReaderByte(), 0);
}

// One process holds a lock; the other times out, then succeeds once it is gone.
TEST(TableLocks, TwoProcessesWaitForEachOther) {
  struct Case {
    const char* name;
    std::function<bool(TFileHandler&)> take;
    std::function<bool(TFileHandler&)> release;
    std::function<bool(TFileHandler&)> other;  // taken and released again in the other process
  };
  // Shared by reference between take and release, so the reader value that ReadLock returns is the
  // one that ReadUnlock names.
  uint16_t held = 0;
  const Case cases[] = {
      {"write lock against a writer", [](TFileHandler& f) { return TTableLocks::WriteLock(f); },
       [](TFileHandler& f) { return TTableLocks::WriteUnlock(f); },
       [](TFileHandler& f) { return TTableLocks::WriteLock(f) && TTableLocks::WriteUnlock(f); }},
      {"read lock against a writer", [](TFileHandler& f) { return TTableLocks::WriteLock(f); },
       [](TFileHandler& f) { return TTableLocks::WriteUnlock(f); },
       [](TFileHandler& f) {
         uint16_t r = 0;
         return TTableLocks::ReadLock(f, r) && TTableLocks::ReadUnlock(f, r);
       }},
      {"write lock against a reader", [&](TFileHandler& f) { return TTableLocks::ReadLock(f, held); },
       [&](TFileHandler& f) { return TTableLocks::ReadUnlock(f, held); },
       [](TFileHandler& f) { return TTableLocks::WriteLock(f) && TTableLocks::WriteUnlock(f); }},
      {"table lock (transaction)", [](TFileHandler& f) { return TTableLocks::LockTable(f); },
       [](TFileHandler& f) { return TTableLocks::UnlockTable(f); },
       [](TFileHandler& f) { return TTableLocks::LockTable(f) && TTableLocks::UnlockTable(f); }},
      {"record lock", [](TFileHandler& f) { return TTableLocks::LockRecord(f, 7); },
       [](TFileHandler& f) { return TTableLocks::UnlockRecord(f, 7); },
       [](TFileHandler& f) { return TTableLocks::LockRecord(f, 7) && TTableLocks::UnlockRecord(f, 7); }},
  };
  platform::os::TScopedLockRetryPolicy policy(QuickPolicy());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and a fresh child process for each case, so no lock is left over from the
    // previous case.
    TTestDir dir;
    const std::string path = MakeFile(dir, "t.IDX");
    // Each step opens its own handler and closes it at the end, so the child holds nothing between
    // steps.
    TOtherProcess other([&](int) {
      TFileHandler f;
      OpenShared(f, path);
      return c.other(f) ? 1 : 0;
    });
    TFileHandler mine;
    OpenShared(mine, path);
    // Each case follows this order: take the lock here, let the other process time out (0),
    // release, and then let it succeed (1).
    ASSERT_TRUE(c.take(mine));
    EXPECT_EQ(other.Go(), 0) << "the other process times out";
    ASSERT_TRUE(c.release(mine));
    EXPECT_EQ(other.Go(), 1) << "and succeeds once the lock is gone";
  }
}

// The other process posts a new value; this one notices at its next read
// lock, drops its block cache and reads the new value.
TEST(TableLocks, AChangeByAnotherProcessDropsTheCaches) {
  TTestDir dir;
  const std::string path = dir / "t.BLB";
  platform::os::TScopedLockRetryPolicy policy(QuickPolicy());
  const std::vector<uint8_t> oldValue(3000, 'o'), newValue(2500, 'n');
  // The child's step returns 1 when its write lock times out and 2 when the unlock fails. It
  // returns 0 after writing the new value, stamp 2 in block 1, and then its blocks and header.
  TOtherProcess other([&](int) {
    TFakeTable table;
    TBlobFile file(table);
    file.FileName = path;
    file.Open();
    TFakeCursor cursor(table, &file);
    if (!file.WriteLock()) return 1;
    TBlobBuffer buffer(&cursor);
    buffer.FirstBlock = 1;
    buffer.Stamp = 2;
    buffer.SetSize(static_cast<uint32_t>(newValue.size()));
    std::copy(newValue.begin(), newValue.end(), buffer.GetData());
    buffer.WriteBlob();
    file.FlushBlocks();
    // The header is written after the blocks are flushed, and its counters are what the other
    // process compares at its next read lock.
    file.WriteHeader(false);
    return file.WriteUnlock() ? 0 : 2;
  });

  // The file is created with a header and then reopened before any value is written.
  TFakeTable table;
  TBlobFile file(table);
  file.FileName = path;
  file.CreateFile();
  file.WriteHeader(false);
  file.Close();
  file.Open();
  TFakeCursor cursor(table, &file);
  auto read = [&](uint32_t stamp) {
    TBlobBuffer buffer(&cursor);
    buffer.FirstBlock = 1;
    buffer.Stamp = stamp;
    buffer.ReadBlob();
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.Size());
  };
  {
    TBlobBuffer buffer(&cursor);
    buffer.Stamp = 1;
    buffer.SetSize(static_cast<uint32_t>(oldValue.size()));
    std::copy(oldValue.begin(), oldValue.end(), buffer.GetData());
    buffer.WriteBlob();
    file.FlushBlocks();
    file.WriteHeader(false);
  }
  // Only the blob-file steps are filled in, because this file is a blob file.
  TChangeDetectionSteps steps;
  steps.BlobHeaderChanged = [&] { return file.HeaderChanged(); };
  steps.ClearBlockCache = [&] { file.ClearBlockCache(); };
  // Takes a read lock, runs change detection under it, runs the body, unlocks, and returns whether
  // a change was seen.
  auto readLocked = [&](auto&& body) {
    uint16_t r = 0;
    EXPECT_TRUE(file.ReadLock(r));
    const bool changed = DetectTableChanges(steps);
    body();
    EXPECT_TRUE(file.ReadUnlock(r));
    return changed;
  };
  // No change is seen after this process's own write, and the read leaves blocks in the cache.
  EXPECT_FALSE(readLocked([&] { EXPECT_EQ(read(1), oldValue); }));
  ASSERT_GT(file.CachedBlockCount(), 0u);

  // While this read lock is held, the child's write lock runs out of attempts. Once it is
  // released, the child writes.
  uint16_t r = 0;
  ASSERT_TRUE(file.ReadLock(r));
  EXPECT_EQ(other.Go(), 1) << "the writer waits for our read lock";
  ASSERT_TRUE(file.ReadUnlock(r));
  ASSERT_EQ(other.Go(), 0);

  // The next read lock sees the new header counter and clears the cache before the body runs. The
  // block now carries stamp 2, so a read with stamp 1 is refused.
  EXPECT_TRUE(readLocked([&] {
    EXPECT_EQ(file.CachedBlockCount(), 0u) << "caches dropped";
    EXPECT_EQ(read(2), newValue);
    EXPECT_EQ(testing::Raised([&] { read(1); }).ErrorCode, OSTREL_KEYORRECDELETED);
  }));
}

TEST(TableLocks, ChangeDetectionLooksCheapestFirst) {
  struct Case {
    bool index, data, blob;
    const char* calls;
  };
  const Case cases[] = {
      {false, false, false, "I D B"},  {true, false, false, "I P H R B"}, {true, true, true, "I P H R B C"},
      {false, true, false, "I D R B"}, {false, false, true, "I D B C"},
  };
  for (const Case& c : cases) {
    std::string calls;
    auto note = [&](const char* s) {
      if (!calls.empty()) calls += ' ';
      calls += s;
    };
    const TChangeDetectionSteps steps{
        .IndexHeaderChanged =
            [&] {
              note("I");
              return c.index;
            },
        .ClearPageCaches = [&] { note("P"); },
        .ReadDataHeader = [&] { note("H"); },
        .DataHeaderChanged =
            [&] {
              note("D");
              return c.data;
            },
        .ClearRecordCache = [&] { note("R"); },
        .BlobHeaderChanged =
            [&] {
              note("B");
              return c.blob;
            },
        .ClearBlockCache = [&] { note("C"); },
    };
    EXPECT_EQ(DetectTableChanges(steps), c.index || c.data || c.blob) << c.calls;
    EXPECT_EQ(calls, c.calls);
  }
}

// A watch sees writes made through another descriptor; a detached mapping
// taken over by the next watch of the file still does; and a file replaced
// at the same path (deleted, then created anew) is watched as the new file,
// never through a mapping kept for the deleted one.
TEST(TableLocks, HeaderWatchesFollowTheFileThroughDetachAndReplacement) {
  TTestDir dir;
  const std::string path = dir.Write("Names.DAT", std::string("\x01\x00\x00\x00rest", 8));
  const auto rewrite = [&](uint8_t counter) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.put(static_cast<char>(counter));
  };
  // Each round writes a new counter through another stream, and both a watch attached before the
  // write and one attached after it must read it.
  for (int round = 0; round < 3; ++round) {
    THeaderWatch watch;
    ASSERT_TRUE(watch.Attach(path));
    rewrite(static_cast<uint8_t>(10 + round));
    EXPECT_EQ(watch.Stamp(), 10u + round) << "round " << round;
    THeaderWatch second;  // the first one still holds its mapping
    ASSERT_TRUE(second.Attach(path));
    EXPECT_EQ(second.Stamp(), 10u + round);
  }
  {
    THeaderWatch old;
    ASSERT_TRUE(old.Attach(path));
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  dir.Write("Names.DAT", std::string("\x07\x00\x00\x00", 4));
  THeaderWatch watch;
  ASSERT_TRUE(watch.Attach(path));
  // The new file's counter is read, not the value 8 or 12 that the deleted file last held.
  EXPECT_EQ(watch.Stamp(), 7u);
  rewrite(8);
  EXPECT_EQ(watch.Stamp(), 8u);
  watch.Detach();
  EXPECT_EQ(watch.Stamp(), 0u);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // After Detach, Stamp reads 0, and a file that is missing or shorter than four bytes cannot be
  // attached.
  EXPECT_FALSE(watch.Attach(path)) << "no file, no watch";
  dir.Write("Names.DAT", std::string("\x01\x00", 2));
  EXPECT_FALSE(watch.Attach(path)) << "too short for a counter";
}

// Blocks a change freed join the free chain only after the records that no
// longer name them, and before the index.
TEST(TableLocks, FlushWritesAndSyncsBlobsBeforeRecordsBeforeIndex) {
  // Step letters: wb/wr/wi write blobs, records and index; sb/sr/si sync them; lf links freed
  // blobs. Writes always come as wb wr lf wi. With force, sr and si follow their writes, and sb
  // follows wb and lf only when these report something written, so {force, no blobs, freed} gives
  // wb wr sr lf sb wi si.
  struct Case {
    bool force;
    bool blobsWritten;
    bool freedLinked;
    const char* calls;
  };
  const Case cases[] = {
      {false, true, false, "wb wr lf wi"},
      {true, true, false, "wb sb wr sr lf wi si"},
      {true, false, false, "wb wr sr lf wi si"},
      {false, true, true, "wb wr lf wi"},
      {true, true, true, "wb sb wr sr lf sb wi si"},
      {true, false, true, "wb wr sr lf sb wi si"},
  };
  for (const Case& c : cases) {
    std::string calls;
    auto note = [&](const char* s) {
      if (!calls.empty()) calls += ' ';
      calls += s;
    };
    const TTableFlushSteps steps{
        .WriteBlobs =
            [&] {
              note("wb");
              return c.blobsWritten;
            },
        .WriteRecords =
            [&] {
              note("wr");
              return true;
            },
        .WriteIndex =
            [&] {
              note("wi");
              return true;
            },
        .LinkFreedBlobs =
            [&] {
              note("lf");
              return c.freedLinked;
            },
        .SyncBlobs = [&] { note("sb"); },
        .SyncRecords = [&] { note("sr"); },
        .SyncIndex = [&] { note("si"); },
    };
    // Without force no sync step runs at all, and the flush reports success in every case.
    EXPECT_TRUE(FlushTableFiles(steps, c.force));
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Eight processes that each take the table lock (half of them the index
// write lock after it, as a writer outside a transaction does), hold it a
// moment and come straight back for it. Waits are in turn: every process
// gets the lock again and again, and no wait runs out of attempts.
TEST(TableLocks, WaitsAreTakenInTurnAmongEightProcesses) {
  TTestDir dir;
  const std::string dataPath = MakeFile(dir, "t.DAT");
  const std::string indexPath = MakeFile(dir, "t.IDX");
  constexpr int kProcesses = 8;
  constexpr int kMinGrants = 3;
  std::vector<std::unique_ptr<mavrel::test::TChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child is forked here. The odd-numbered ones also take the index write lock inside the
    // table lock.
    children.push_back(std::make_unique<mavrel::test::TChildProcess>([&, p](mavrel::test::TChildProcess& parent) {
      // Less than half a second of waiting, with real sleeps between polls:
      // in turn, a wait is for seven holds of 2 ms and their polls.
      platform::os::TRetryPolicy policy;
      // 200 attempts 2 ms apart: under half a second of waiting before a lock call gives up.
      policy.attempts = 200;
      policy.waitMs = 2;
      platform::os::SetLockRetryPolicy(policy);
      TFileHandler data, index;
      OpenShared(data, dataPath);
      OpenShared(index, indexPath);
      const bool writer = p % 2 == 1;
      // Each child waits for 'g', so all of them start competing only after all eight have been
      // forked. Exit code 10 means the signal never came.
      if (parent.Receive() != 'g') return 10;
      int grants = 0;
      // For 1.5 seconds, each child takes, holds for 2 ms and releases, counting each full cycle
      // as a grant.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < end) {
        if (!TTableLocks::LockTable(data)) return 1;
        if (writer && !TTableLocks::WriteLock(index)) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (writer && !TTableLocks::WriteUnlock(index)) return 3;
        if (!TTableLocks::UnlockTable(data)) return 4;
        ++grants;
      }
      // At least three grants are needed, which shows that no process was kept out by the others.
      return grants >= kMinGrants ? 0 : 5;
    }));
  }
  for (auto& child : children) ASSERT_TRUE(child->Send('g'));
  for (int p = 0; p < kProcesses; ++p) {
    // The exit code tells which step failed: 1 to 4 a lock call, 5 too few grants, 10 no start
    // signal.
    EXPECT_EQ(children[p]->Wait(), 0) << "process " << p << " (1: a wait ran out, 5: too few grants)";
  }
}

}  // namespace
}  // namespace ostrel
