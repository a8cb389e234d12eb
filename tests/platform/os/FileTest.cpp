/*
 * Tests the TFile handle and the file system helpers on a real folder, forking children through
 * RunInChild and TChildProcess to see what a separate process meets. Byte-range locks are checked
 * on two levels: between handles of one process by the process's own ordered lock table, and
 * between processes by the kernel's open-file-description locks, which one test reads directly
 * with F_OFD_GETLK. The fixture writes a fresh 100-byte Names.DAT before each test, so checks on
 * size and on locks past the end depend on that length. Further tests cover share modes, create,
 * delete and rename of files in use, folder-confined opens, temporary files and folders, and error
 * codes.
 */
#include "platform/os/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <vector>
#include <string>

#include "platform/os/ConfinedOpens.h"
#include "platform/os/FileSystem.h"
#include "platform/os/LastError.h"
#include "platform/os/OsError.h"
#include "platform/os/TempFiles.h"
#include "tests/platform/os/TestDir.h"
#include "tests/support/ChildProcess.h"

namespace platform::os {
namespace {

using testing::TTestDir;

// A forked child must not touch the parent's TFile objects: it opens its own.
using mavrel::test::RunInChild;

class FileTest : public ::testing::Test {
 protected:
  // Exactly 100 bytes, which the size checks in several tests expect.
  void SetUp() override { path_ = dir_.Write("Names.DAT", std::string(100, 'x')); }
  TTestDir dir_;
  std::string path_;
};

// Locks lie past the end of the 100-byte file, so locking does not depend on the file's length.
TEST_F(FileTest, LocksFollowWindowsRulesBetweenHandlesOfOneProcess) {
  TFile a, b;
  ASSERT_TRUE(a.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  ASSERT_TRUE(b.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  EXPECT_TRUE(a.LockRange(100, 10));
  EXPECT_FALSE(a.LockRange(105, 10)) << "the same handle may not lock an overlapping range";
  // b's range 105..114 overlaps a's 100..109.
  EXPECT_FALSE(b.LockRange(105, 10));
  // 90..100 touches a's first byte.
  EXPECT_FALSE(b.LockRange(90, 11));
  // 110..119 only borders a's range, which is allowed.
  EXPECT_TRUE(b.LockRange(110, 10));
  EXPECT_FALSE(a.UnlockRange(100, 5)) << "part of a range";
  EXPECT_FALSE(b.UnlockRange(100, 10)) << "another handle's range";
  // 100..119 spans a's range and b's range; an unlock must name exactly one range.
  EXPECT_FALSE(a.UnlockRange(100, 20)) << "two ranges at once";
  EXPECT_TRUE(a.UnlockRange(100, 10));
  EXPECT_FALSE(a.UnlockRange(100, 10)) << "already unlocked";
  // Once a has released 100..109, b may take it.
  EXPECT_TRUE(b.LockRange(100, 10));
  // A zero length and a negative offset are refused outright.
  EXPECT_FALSE(a.LockRange(0, 0));
  EXPECT_FALSE(a.LockRange(-1, 2));
}

TEST_F(FileTest, LocksAboveFourGigabytesAndReleaseOnClose) {
  TFile a, b;
  ASSERT_TRUE(a.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  ASSERT_TRUE(b.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  // The table byte, a record byte and the index write range of the engine's lock map.
  EXPECT_TRUE(a.LockRange(4294967295, 1));
  // The write range 4294901759..4294967294 (4294901759 + 65535) covers 4294967293 but not
  // 4294967295.
  EXPECT_TRUE(a.LockRange(4294967293, 1));
  EXPECT_FALSE(b.LockRange(4294901759, 65536)) << "the write range covers every reader byte";
  // This byte lies far below the write range, so b may lock it.
  EXPECT_TRUE(b.LockRange(4094967293, 1));
  // 2^40 checks that offsets are not cut to 32 bits.
  EXPECT_TRUE(b.LockRange(int64_t{1} << 40, 1));
  EXPECT_EQ(a.Size(), 100) << "locks never grow the file";
  ASSERT_TRUE(a.Close());
  // Only a held bytes inside this range, so it is free once a is closed.
  EXPECT_TRUE(b.LockRange(4294901759, 65536)) << "closing released every lock of the handle";
}

TEST_F(FileTest, LocksExcludeAnotherProcess) {
  TFile a;
  ASSERT_TRUE(a.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  ASSERT_TRUE(a.LockRange(4294967293, 1));
  // The child's exit code: 0 locked, 1 refused, 2 could not open.
  auto tryLock = [&](int64_t offset, int64_t length) {
    return RunInChild([&] {
      TFile c;
      if (!c.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared)) return 2;
      return c.LockRange(offset, length) ? 0 : 1;
    });
  };
  EXPECT_EQ(tryLock(4294967293, 1), 1);
  // 4294967200..4294967399 contains the held byte.
  EXPECT_EQ(tryLock(4294967200, 200), 1);
  // The neighbouring byte is free; locks are exact to the byte across processes too.
  EXPECT_EQ(tryLock(4294967294, 1), 0);
  ASSERT_TRUE(a.UnlockRange(4294967293, 1));
  EXPECT_EQ(tryLock(4294967293, 1), 0);
  ASSERT_TRUE(a.LockRange(4294967293, 1));
  // Closing the handle must also release its locks in the kernel, not only in this process's
  // table.
  a.Close();
  EXPECT_EQ(tryLock(4294967293, 1), 0);
}

// Many ranges of two handles locked and unlocked in random order, against a
// byte map of who holds what: the ordered lock table must refuse exactly the
// overlaps a walk over every range would, and what another process sees
// afterwards must be exactly the bytes the model says are held.
TEST_F(FileTest, ManyRangesAgreeWithAByteModelInAndAcrossProcesses) {
  TFile handles[2];
  for (TFile& h : handles) ASSERT_TRUE(h.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  // The 600 modelled bytes end just below 4294967294.
  constexpr int64_t kBase = 4294967294 - 600;
  constexpr int kBytes = 600;
  // holder[i] is the index of the handle holding byte kBase + i, or -1 when the byte is free.
  int holder[kBytes];
  std::fill(std::begin(holder), std::end(holder), -1);
  struct TRange {
    int owner;
    int64_t start, length;
  };
  std::vector<TRange> held;
  // A fixed seed makes any failing sequence repeat on each run.
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    const int owner = static_cast<int>(rng() % 2);
    // A third of the steps, once something is held, release a random held range.
    if (!held.empty() && rng() % 3 == 0) {
      // An exact unlock by its owner succeeds; the other handle or a shorter
      // length never do.
      const size_t pick = rng() % held.size();
      const TRange r = held[pick];
      EXPECT_FALSE(handles[1 - r.owner].UnlockRange(r.start, r.length));
      if (r.length > 1) {
        EXPECT_FALSE(handles[r.owner].UnlockRange(r.start, r.length - 1));
      }
      ASSERT_TRUE(handles[r.owner].UnlockRange(r.start, r.length));
      // The model frees the bytes before the range leaves the list, so both stay in step.
      for (int64_t b = r.start; b < r.start + r.length; ++b) holder[b - kBase] = -1;
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
      continue;
    }
    // One step in four takes 1 to 12 bytes; the rest lock a single byte.
    const int64_t length = rng() % 4 == 0 ? 1 + rng() % 12 : 1;
    // kBytes - length + 1 starts keep the whole range inside the modelled bytes.
    const int64_t start = kBase + static_cast<int64_t>(rng() % (kBytes - length + 1));
    bool free = true;
    // Any held byte counts, whichever handle holds it, since a handle may not overlap its own
    // ranges either.
    for (int64_t b = start; b < start + length; ++b) free = free && holder[b - kBase] < 0;
    ASSERT_EQ(handles[owner].LockRange(start, length), free) << start << "/" << length;
    if (!free) continue;
    for (int64_t b = start; b < start + length; ++b) holder[b - kBase] = owner;
    held.push_back({owner, start, length});
  }
  // The child asks the kernel itself (its copy of the process's lock table
  // would answer for the parent otherwise).
  const auto kernelSees = [&](const std::function<bool(int)>& heldAt) {
    return RunInChild([&] {
      const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return 2;
      for (int i = 0; i < kBytes; ++i) {
        // The child's fresh open is a separate open file description, so F_OFD_GETLK reports the
        // parent's locks as conflicts; l_type stays F_UNLCK only when the byte is free.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kBase + i;
        fl.l_len = 1;
        if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return 3;
        // Exit 1 means the kernel and the model disagree on byte i; 3 means the query itself
        // failed.
        if ((fl.l_type != F_UNLCK) != heldAt(i)) return 1;
      }
      return 0;
    });
  };
  EXPECT_EQ(kernelSees([&](int i) { return holder[i] >= 0; }), 0);
  handles[0].Close();
  // After the close, only bytes held by handle 1 may still be locked.
  EXPECT_EQ(kernelSees([&](int i) { return holder[i] == 1; }), 0)
      << "closing one handle released its ranges and only those";
}

// Many one-byte locks widened into one range and given back but for a few:
// every refusal leaves the handle's locks as they were, and what another
// process sees is exactly the bytes still held.
TEST_F(FileTest, AbsorbedRangeTakesThePlaceOfItsLocksUntilReleasedKeepingSome) {
  TFile a, b;
  ASSERT_TRUE(a.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  ASSERT_TRUE(b.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  // a holds three single bytes inside 1000..1009 and the range 990..994 just before it; b holds
  // 1030.
  for (const int64_t byte : {1000, 1005, 1009}) ASSERT_TRUE(a.LockRange(byte, 1));
  ASSERT_TRUE(a.LockRange(990, 5));
  ASSERT_TRUE(b.LockRange(1030, 1));
  struct Refused {
    int64_t offset, length;
    size_t heldInside;
    const char* why;
  } refused[] = {
      {1000, 10, 2, "fewer ranges named than lie inside"},
      {1000, 10, 4, "more ranges named than lie inside"},
      {992, 18, 3, "a range of the handle crosses the start"},
      {1000, 40, 3, "another handle's range inside"},
  };
  // Each refusal is checked before any success, so all of them start from the same set of small
  // locks.
  for (const Refused& r : refused) EXPECT_FALSE(a.AbsorbRange(r.offset, r.length, r.heldInside)) << r.why;
  // A lock of another process inside refuses it too, in the kernel.
  mavrel::test::TChildProcess holder([&](mavrel::test::TChildProcess& ch) {
    TFile c;
    if (!c.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared) || !c.LockRange(1020, 1)) return 1;
    ch.Send('h');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'h');
  // 1000..1024 is free in this process's table; only the kernel sees the child's lock on 1020.
  EXPECT_FALSE(a.AbsorbRange(1000, 25, 3)) << "another process holds 1020";
  holder.Send('g');
  // The child's exit releases its lock before the successful widening below.
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(a.UnlockRange(1005, 1)) << "a refusal kept the small locks";
  // The unlock above freed 1005, so it is relocked to get back to three ranges inside.
  ASSERT_TRUE(a.LockRange(1005, 1));

  ASSERT_TRUE(a.AbsorbRange(1000, 25, 3));
  // After widening, the small locks no longer exist as ranges of their own.
  EXPECT_FALSE(a.UnlockRange(1005, 1)) << "absorbed into the range";
  // Another handle of this process is refused inside the widened range.
  EXPECT_FALSE(b.LockRange(1003, 1));
  auto otherProcessLocks = [&](int64_t byte) {
    return RunInChild([&] {
      TFile c;
      if (!c.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared)) return 2;
      return c.LockRange(byte, 1) ? 0 : 1;
    });
  };
  // The kernel holds the whole widened range, so another process cannot lock 1020.
  EXPECT_EQ(otherProcessLocks(1020), 1);
  EXPECT_FALSE(a.ReleaseRangeKeeping(1000, 25, {1009, 1002})) << "kept bytes must ascend";
  EXPECT_FALSE(a.ReleaseRangeKeeping(1000, 25, {1030})) << "kept bytes lie inside";
  EXPECT_FALSE(a.ReleaseRangeKeeping(1000, 24, {})) << "only the exact range";
  // The kept bytes stay locked as one-byte ranges, and every other byte of 1000..1024 is released.
  ASSERT_TRUE(a.ReleaseRangeKeeping(1000, 25, {1000, 1009, 1024}));
  for (const int64_t byte : {1000, 1009, 1024}) EXPECT_EQ(otherProcessLocks(byte), 1) << byte;
  for (const int64_t byte : {1001, 1005, 1008, 1010, 1023}) EXPECT_EQ(otherProcessLocks(byte), 0) << byte;
  // 1001..1008 lies wholly between the kept bytes 1000 and 1009.
  EXPECT_TRUE(b.LockRange(1001, 8));
  // Each kept byte unlocks as its own range, and the 990..994 range outside was never touched.
  for (const int64_t byte : {1000, 1009, 1024}) EXPECT_TRUE(a.UnlockRange(byte, 1)) << byte;
  EXPECT_TRUE(a.UnlockRange(990, 5));
}

// A handle keeps its file's list of ranges between locks. Each case makes
// another handle's call take the (empty) list out of the table while the
// first handle keeps it: the first handle's next locks must go to the
// table's list again, so the overlap rules and exact unlocks still hold.
TEST_F(FileTest, LocksAfterAnotherHandleTookTheFilesListOutOfTheTable) {
  struct TCase {
    const char* what;
    // Each call runs on a second handle after a has locked and unlocked, so both handles have used
    // the file's list.
    std::function<void(TFile& other)> empty;  // leaves the list empty, taken out
  };
  const TCase cases[] = {
      {"the other handle closed", [](TFile& other) { EXPECT_TRUE(other.Close()); }},
      {"the other handle's widening refused",
       [](TFile& other) { EXPECT_FALSE(other.AbsorbRange(200, 10, 1)); }},
      {"the other handle released its range keeping nothing",
       [](TFile& other) {
         ASSERT_TRUE(other.LockRange(300, 5));
         EXPECT_TRUE(other.ReleaseRangeKeeping(300, 5, {}));
       }},
      {"the other handle's lock refused by another process",
       [&](TFile& other) {
         mavrel::test::TChildProcess holder([&](mavrel::test::TChildProcess& ch) {
           TFile c;
           if (!c.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared) || !c.LockRange(500, 1)) return 1;
           ch.Send('h');
           ch.Receive();
           return 0;
         });
         ASSERT_EQ(holder.Receive(), 'h');
         EXPECT_FALSE(other.LockRange(500, 1));
         holder.Send('g');
         EXPECT_EQ(holder.Wait(), 0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh handles for each case; third is opened lazily inside the first round.
    TFile a, other, third;
    ASSERT_TRUE(a.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
    ASSERT_TRUE(other.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
    ASSERT_TRUE(a.LockRange(100, 10));
    // After this, a still holds the file's list, now empty.
    ASSERT_TRUE(a.UnlockRange(100, 10));
    c.empty(other);
    // A second round checks that the list taken back in the first round keeps working.
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(a.LockRange(100, 10));
      EXPECT_FALSE(a.LockRange(105, 10)) << "the same handle may not lock an overlapping range";
      ASSERT_TRUE(third.IsOpen() || third.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
      // third's one byte at 109 is the last byte of a's range, so it is refused until a unlocks.
      EXPECT_FALSE(third.LockRange(109, 1));
      EXPECT_FALSE(a.UnlockRange(100, 5)) << "part of a range";
      EXPECT_TRUE(a.UnlockRange(100, 10));
      EXPECT_FALSE(a.UnlockRange(100, 10)) << "already unlocked";
      EXPECT_TRUE(third.LockRange(109, 1));
      EXPECT_TRUE(third.UnlockRange(109, 1));
    }
  }
}

TEST_F(FileTest, ReadOnlyHandleLocksStillExcludeWriters) {
  TFile reader, writer;
  ASSERT_TRUE(reader.Open(path_, TFileAccess::Read, TFileShare::Shared));
  ASSERT_TRUE(writer.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared));
  // A lock taken on a read-only handle still blocks a write lock.
  EXPECT_TRUE(reader.LockRange(4294967295, 1));
  EXPECT_FALSE(writer.LockRange(4294967295, 1));
  // The child returns its bool result, so 0 here means the open or the lock failed, the reverse of
  // the other children's codes.
  EXPECT_EQ(RunInChild([&] {
              TFile c;
              return c.Open(path_, TFileAccess::ReadWrite, TFileShare::Shared) && c.LockRange(4294967295, 1);
            }),
            0);
}

TEST_F(FileTest, ShareModesInOneProcessAndAcrossProcesses) {
  struct Case {
    TFileAccess firstAccess;
    TFileShare first;
    TFileAccess secondAccess;
    TFileShare second;
    bool allowed;
  } cases[] = {
      {TFileAccess::ReadWrite, TFileShare::Shared, TFileAccess::ReadWrite, TFileShare::Shared, true},
      {TFileAccess::Read, TFileShare::Shared, TFileAccess::ReadWrite, TFileShare::Shared, true},
      {TFileAccess::ReadWrite, TFileShare::Shared, TFileAccess::ReadWrite, TFileShare::Exclusive, false},
      {TFileAccess::ReadWrite, TFileShare::Exclusive, TFileAccess::Read, TFileShare::Shared, false},
      {TFileAccess::Read, TFileShare::Exclusive, TFileAccess::Read, TFileShare::Shared, false},
      {TFileAccess::Read, TFileShare::Shared, TFileAccess::Read, TFileShare::Exclusive, false},
      {TFileAccess::Read, TFileShare::Exclusive, TFileAccess::Read, TFileShare::Exclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.firstAccess) << int(c.first) << int(c.secondAccess) << int(c.second));
    TFile first;
    ASSERT_TRUE(first.Open(path_, c.firstAccess, c.first));
    TFile second;
    EXPECT_EQ(second.Open(path_, c.secondAccess, c.second), c.allowed);
    if (!c.allowed) {
      // A refused open leaves kSharingViolation, which maps to the engine's access code.
      EXPECT_EQ(GetLastOsError(), kSharingViolation);
      EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorAccess);
    }
    // Closing a handle that never opened is harmless, so every row can call it.
    second.Close();
    // The child asks while first is still open, so the same rule must hold across processes.
    EXPECT_EQ(RunInChild([&] {
                TFile other;
                return other.Open(path_, c.secondAccess, c.second) ? 0 : 1;
              }),
              c.allowed ? 0 : 1);
  }
  TFile again;
  // Each first handle closed at the end of its iteration, so nothing blocks an exclusive open now.
  EXPECT_TRUE(again.Open(path_, TFileAccess::ReadWrite, TFileShare::Exclusive)) << "all closed";
}

TEST_F(FileTest, CreateRefusesAFileInUseAndKeepsItsContents) {
  TFile holder;
  ASSERT_TRUE(holder.Open(path_, TFileAccess::Read, TFileShare::Shared));
  TFile creator;
  // Create would empty the file, so it is refused while any handle has it open, and the 100 bytes
  // stay.
  EXPECT_FALSE(creator.Create(path_));
  EXPECT_EQ(GetLastOsError(), kSharingViolation);
  EXPECT_EQ(holder.Size(), 100);
  holder.Close();
  ASSERT_TRUE(creator.Create(path_));
  // With no holder left, Create truncates the existing file to zero.
  EXPECT_EQ(creator.Size(), 0);
  TFile other;
  EXPECT_FALSE(other.Open(path_, TFileAccess::Read, TFileShare::Shared)) << "a created file is exclusive";
}

// Confined to a folder, a file that has another name (a hard link, whose
// other name here lies outside) is neither opened nor emptied by a create,
// while a file of one name is, and a new file is made.
TEST_F(FileTest, ConfinedOpensRefuseAFileWithAnotherName) {
  TTestDir served;
  const std::string outside = dir_.Write("Victim.DAT", "outside bytes");
  // The hard link gives the outside file a second name inside the served folder.
  ASSERT_EQ(::link(outside.c_str(), (served / "Linked.DAT").c_str()), 0);
  served.Write("Own.DAT", "own bytes");
  // Canonical path so the confinement compares real paths.
  const std::vector<std::string> folders{std::filesystem::canonical(served.Path()).string()};
  {
    // Confinement lasts only for this block; the open at the end runs without it.
    TConfinedOpens confined(&folders);
    const struct {
      const char* name;
      bool create;
      bool allowed;
    } cases[] = {{"Linked.DAT", false, false}, {"Linked.DAT", true, false}, {"Own.DAT", false, true},
                 {"Own.DAT", true, true},      {"New.DAT", true, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (c.create ? " created" : " opened"));
      TFile f;
      // Open here is exclusive, so the rows also check that no handle is left open from the
      // previous row.
      const bool done = c.create ? f.Create(served / c.name) : f.Open(served / c.name, TFileAccess::ReadWrite,
                                                                         TFileShare::Exclusive);
      EXPECT_EQ(done, c.allowed);
      if (!c.allowed) {
        // Confinement refusals report EACCES.
        EXPECT_EQ(GetLastOsError(), EACCES);
      }
    }
  }
  // Neither the refused open nor the refused create changed the outside file.
  EXPECT_EQ(dir_.ReadAll("Victim.DAT"), "outside bytes");
  EXPECT_EQ(served.ReadAll("Own.DAT"), "") << "a file of one name is made anew";
  EXPECT_TRUE(std::filesystem::exists(served / "New.DAT"));
  // Unconfined, the program's own folders are its own business.
  TFile f;
  EXPECT_TRUE(f.Open(served / "Linked.DAT", TFileAccess::Read, TFileShare::Shared));
}

TEST_F(FileTest, TransfersTruncateAndSize) {
  TFile f;
  ASSERT_TRUE(f.Open(path_, TFileAccess::ReadWrite, TFileShare::Exclusive));
  char buffer[64] = {};
  // 90 + 64 runs past the 100-byte end, so only 10 bytes come back.
  EXPECT_EQ(f.ReadAt(90, buffer, sizeof buffer), 10) << "short only at the end";
  EXPECT_EQ(f.ReadAt(500, buffer, sizeof buffer), 0);
  // A negative offset gives -1 instead of a count.
  EXPECT_EQ(f.ReadAt(-1, buffer, 1), -1);
  EXPECT_EQ(f.WriteAt(200, "abc", 3), 3);
  // Writing at 200 grows the file to 203 bytes.
  EXPECT_EQ(f.Size(), 203);
  EXPECT_EQ(f.ReadAt(150, buffer, 1), 1);
  // Bytes 100..199 were never written.
  EXPECT_EQ(buffer[0], '\0') << "the gap reads as zeros";
  EXPECT_TRUE(f.Truncate(10));
  EXPECT_EQ(f.Size(), 10);
  EXPECT_TRUE(f.Flush());
  TFile readOnly;
  f.Close();
  ASSERT_TRUE(readOnly.Open(path_, TFileAccess::Read, TFileShare::Shared));
  // A write on a read-only handle fails with -1 and maps to the bad handle code.
  EXPECT_EQ(readOnly.WriteAt(0, "x", 1), -1);
  EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorBadHandle);
}

TEST_F(FileTest, OpenFailuresMapToEngineCodes) {
  TFile f;
  EXPECT_FALSE(f.Open(dir_ / "missing.DAT", TFileAccess::Read, TFileShare::Shared));
  EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorNotFound);
  // A missing folder in the path counts as not found too.
  EXPECT_FALSE(f.Open(dir_ / "missing/x.DAT", TFileAccess::Read, TFileShare::Shared));
  EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorNotFound);
  // Opening a folder as a file maps to the access code.
  EXPECT_FALSE(f.Open(dir_.Path(), TFileAccess::Read, TFileShare::Shared)) << "a folder";
  EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorAccess);
}

TEST_F(FileTest, DescriptorsAreClosedOnExec) {
  TFile f;
  ASSERT_TRUE(f.Open(path_, TFileAccess::Read, TFileShare::Shared));
  // Both plain opens and temporary files must set FD_CLOEXEC, so programs started later do not
  // inherit the descriptors.
  EXPECT_NE(::fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  TFile t;
  std::string tempPath;
  ASSERT_TRUE(CreateTempFile(dir_.Path(), "srt", ".tmp", t, tempPath));
  EXPECT_NE(::fcntl(t.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileTest, DeleteAndRenameRefuseFilesInUse) {
  const std::string other = dir_.Write("Other.DAT", "o");
  {
    TFile holder;
    ASSERT_TRUE(holder.Open(path_, TFileAccess::Read, TFileShare::Shared));
    // Even one read-only shared handle blocks deletion and renaming.
    EXPECT_FALSE(DeleteFile(path_));
    EXPECT_EQ(GetLastOsError(), kSharingViolation);
    EXPECT_FALSE(RenameFile(path_, dir_ / "Moved.DAT"));
    EXPECT_EQ(GetLastOsError(), kSharingViolation);
    EXPECT_EQ(RunInChild([&] { return DeleteFile(path_) ? 0 : 1; }), 1) << "another process";
  }
  // The holder is closed here, so only the existing target stops this rename.
  EXPECT_FALSE(RenameFile(path_, other)) << "never replaces an existing target";
  EXPECT_EQ(GetLastOsError(), EEXIST);
  EXPECT_TRUE(FileExists(other));
  EXPECT_TRUE(RenameFile(path_, dir_ / "Moved.DAT"));
  EXPECT_FALSE(FileExists(path_));
  EXPECT_TRUE(FileExists(dir_ / "Moved.DAT"));
  EXPECT_TRUE(DeleteFile(dir_ / "Moved.DAT"));
  // A second delete finds nothing and maps to not found.
  EXPECT_FALSE(DeleteFile(dir_ / "Moved.DAT"));
  EXPECT_EQ(LastOSErrorToEngineError(), kOsErrorNotFound);
  EXPECT_FALSE(DeleteFile(dir_.Path()));
  // FileExists is false for a folder.
  EXPECT_FALSE(FileExists(dir_.Path())) << "a folder is no file";
}

TEST_F(FileTest, AttributesTellReadOnlyFiles) {
  // A plain writable file has no attribute bits.
  EXPECT_EQ(GetFileAttributes(path_), 0);
  ::chmod(path_.c_str(), 0444);
  EXPECT_EQ(GetFileAttributes(path_), kAttributeReadOnly);
  // Only the directory bit is checked, since a folder may carry other bits as well.
  EXPECT_EQ(GetFileAttributes(dir_.Path()) & kAttributeDirectory, kAttributeDirectory);
  // -1 marks a missing path.
  EXPECT_EQ(GetFileAttributes(dir_ / "none"), -1);
}

TEST_F(FileTest, TemporaryFilesAreCreatedExclusively) {
  const std::string& priv = PrivateTempDirectory();
  ASSERT_FALSE(priv.empty());
  // Each call returns the same string object, so the folder is made only once.
  EXPECT_EQ(&priv, &PrivateTempDirectory());
  struct stat st {};
  ASSERT_EQ(::stat(priv.c_str(), &st), 0);
  // Only the owner may enter the private folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TFile a, b;
  std::string pathA, pathB;
  ASSERT_TRUE(CreateTempFile(priv, "srt", ".tmp", a, pathA));
  ASSERT_TRUE(CreateTempFile(priv, "srt", ".tmp", b, pathB));
  EXPECT_NE(pathA, pathB);
  // Each temporary path starts with the private folder.
  EXPECT_EQ(pathA.rfind(priv, 0), 0u);
  ASSERT_EQ(::stat(pathA.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TFile c;
  // An exclusive create fails on an existing path with EEXIST.
  EXPECT_FALSE(c.Create(pathA, /*exclusiveCreate=*/true));
  EXPECT_EQ(GetLastOsError(), EEXIST);
  {
    TFile dropped;
    EXPECT_FALSE(dropped.Create(pathA, /*exclusiveCreate=*/true));
  }
  EXPECT_EQ(GetLastOsError(), EEXIST) << "dropping a handle that never opened keeps the reason";
  // A symlink planted at the name must not be followed by an exclusive create.
  ASSERT_EQ(::symlink(path_.c_str(), (dir_ / "planted").c_str()), 0);
  EXPECT_FALSE(c.Create(dir_ / "planted", /*exclusiveCreate=*/true));
  EXPECT_EQ(std::filesystem::file_size(path_), 100u) << "the link's target is untouched";
}

// A process that ends without its exit handlers (killed, or a forked child
// leaving with _exit) leaves its private folder behind. The next sweep
// removes it, going by the owner's lock, never by a guess: a live process's
// folder (another's or this one's) and folders that only look alike stay.
TEST_F(FileTest, FoldersOfEndedProcessesAreSweptAndLiveOnesKept) {
  using mavrel::test::TChildProcess;
  const std::string parent = dir_.Path();
  // Paths travel one char at a time, ending with '\0'.
  const auto receivePath = [](TChildProcess& child) {
    std::string path;
    for (char c = child.Receive(); c != '\0'; c = child.Receive()) path += c;
    return path;
  };
  const auto makeAndSend = [&](TChildProcess& other) {
    // The child exits with 1 if it could not make its folder.
    const TOwnedTempDirectory made = MakeOwnedTempDirectory(parent);
    for (char c : made.Path) other.Send(c);
    other.Send('\0');
    return made.Path.empty() ? 1 : 0;
  };
  // This child ends at once, while its folder is still there.
  TChildProcess ended([&](TChildProcess& other) { return makeAndSend(other); });  // leaves with _exit
  const std::string endedPath = receivePath(ended);
  ASSERT_EQ(ended.Wait(), 0);
  // This child stays alive, and so keeps its folder's lock, until the parent sends a char.
  TChildProcess live([&](TChildProcess& other) {
    const int made = makeAndSend(other);
    other.Receive();  // lives until told
    return made;
  });
  const std::string livePath = receivePath(live);
  const TOwnedTempDirectory own = MakeOwnedTempDirectory(parent);
  ASSERT_FALSE(endedPath.empty());
  ASSERT_FALSE(livePath.empty());
  ASSERT_FALSE(own.Path.empty());
  struct stat st {};
  ASSERT_EQ(::stat(own.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(std::filesystem::is_directory(endedPath)) << "no exit handler ran in the child";
  // Look-alikes: no owner file (being made, or an older build's), another
  // name, a link to an ended one's folder.
  std::filesystem::create_directory(parent + "mavrel-noLock");
  std::filesystem::create_directory(parent + "mavrel-test-abcdef");
  std::filesystem::copy_file(livePath + ".owner", parent + "mavrel-test-abcdef/.owner");
  std::filesystem::create_directory_symlink(endedPath, parent + "mavrel-linked");

  // Only the ended child's folder is removed; the count is of folders removed.
  EXPECT_EQ(RemoveAbandonedTempDirectories(parent), 1);
  EXPECT_FALSE(std::filesystem::exists(endedPath));
  EXPECT_TRUE(std::filesystem::is_directory(livePath));
  EXPECT_TRUE(std::filesystem::is_directory(own.Path));
  for (const char* kept : {"mavrel-noLock", "mavrel-test-abcdef", "mavrel-linked"})
    EXPECT_TRUE(std::filesystem::is_symlink(parent + kept) || std::filesystem::is_directory(parent + kept))
        << kept;

  live.Send('x');
  ASSERT_EQ(live.Wait(), 0);
  // The live child's exit dropped its lock, so the same sweep now removes its folder.
  EXPECT_EQ(RemoveAbandonedTempDirectories(parent), 1);
  EXPECT_FALSE(std::filesystem::exists(livePath)) << "swept once its owner ended";
  EXPECT_TRUE(std::filesystem::is_directory(own.Path));
  ::close(own.LockFd);
  EXPECT_EQ(RemoveAbandonedTempDirectories(parent), 1);
  EXPECT_FALSE(std::filesystem::exists(own.Path));
}

// Two children forked from one parent draw names of their own, so that the
// second does not run into the files the first left behind.
TEST_F(FileTest, ForkedChildrenDrawDifferentTemporaryNames) {
  (void)RandomFileName("", ".SPL");  // the parent's generator is in use before the forks
  std::string names[2];
  for (std::string& name : names) {
    // A fresh child for each name, each forked from the same parent state.
    mavrel::test::TChildProcess child([](mavrel::test::TChildProcess& parent) {
      for (char c : RandomFileName("", ".SPL")) parent.Send(c);
      return 0;
    });
    for (char c = child.Receive(); c != '\0'; c = child.Receive()) name += c;
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_NE(names[0], names[1]);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFile) {
  TFile f;
  // The file stays until Close removes it.
  ASSERT_TRUE(f.Open(path_, TFileAccess::ReadWrite, TFileShare::Exclusive, /*deleteOnClose=*/true));
  EXPECT_TRUE(FileExists(path_));
  f.Close();
  EXPECT_FALSE(FileExists(path_));
}

}  // namespace
}  // namespace platform::os
