#include <algorithm>
#include <string>
#include <vector>

#include "tests/db/engine/tables/TableFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// A forked process that runs `body` on its own session of the folder and
// exits with its result. Fork before the parent opens the table, so the
// child opens its own files.
class TChild : public mavrel::test::TChildProcess {
 public:
  TChild(const std::string& folder, const std::function<int(TChild&, TTestSession&)>& body)
      : TChildProcess([&folder, &body, this](mavrel::test::TChildProcess&) {
          TTestSession session(folder);
          return body(*this, session);
        }) {}
};

using TableLocksTest = TableTest;

TEST_F(TableLocksTest, RecordLockRefusedAcrossProcessesUntilTheTransactionEnds) {
  CreateTable("Names");
  TChild child(folder_, [](TChild& ch, TTestSession& s) {
    s.session.SetLockRetryCount(2);
    TDataTable* t = s.Open("Names");
    ch.Receive();  // parent holds 5 and 7
    if (CodeOf([&] { t->LockRecord(5); }) != OSTREL_RECLOCKFAILED) return 1;
    if (s.sleeps != 2 || t->IsRecordLocked(5) || t->ReadLockHeld()) return 2;
    ch.Send('r');
    ch.Receive();  // parent unlocked 7 inside its transaction
    if (CodeOf([&] { t->LockRecord(7); }) != OSTREL_RECLOCKFAILED) return 3;
    ch.Send('r');
    ch.Receive();  // parent committed
    t->LockRecord(7);
    t->UnlockForRead();
    if (!t->IsRecordLocked(7)) return 4;
    t->UnlockRecord(7);
    return 0;
  });
  TDataTable* t = main_->Open("Names");
  main_->dir->StartTransaction();
  t->LockRecord(5);
  t->LockRecord(7);
  t->UnlockForRead();
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'r');
  t->UnlockRecord(7);
  EXPECT_TRUE(t->IsRecordLocked(7));  // held until the transaction ends
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'r');
  main_->dir->CommitTransaction();
  EXPECT_FALSE(t->IsRecordLocked(7));
  EXPECT_TRUE(t->IsRecordLocked(5));
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction that locks many records widens its locks into one range
// only while no other station holds a record lock; under the range every
// record is refused to other stations, and an intermediate commit gives the
// range back but for the records still locked.
TEST_F(TableLocksTest, ManyRecordLocksOfATransactionBecomeOneRangeWhenNobodyElseHoldsOne) {
  CreateTable("Names");
  constexpr uint32_t kFirstTry = kRecordLocksBeforeRange;
  TChild child(folder_, [](TChild& ch, TTestSession& s) {
    s.session.SetLockRetryCount(0);
    TDataTable* t = s.Open("Names");
    auto refused = [&](uint32_t n) { return CodeOf([&] { t->LockRecord(n); }) == OSTREL_RECLOCKFAILED; };
    t->LockRecord(3 * kFirstTry);
    t->UnlockForRead();
    ch.Send('h');
    ch.Receive();  // the parent could not widen its locks past ours
    t->UnlockRecord(3 * kFirstTry);
    ch.Send('u');
    ch.Receive();  // the parent holds the range
    if (!refused(100000) || !refused(3 * kFirstTry)) return 1;
    ch.Send('r');
    ch.Receive();  // intermediate commit: only record 2 stays locked
    if (!refused(2)) return 2;
    for (const uint32_t n : {1u, 3u, 100000u}) {
      t->LockRecord(n);
      t->UnlockForRead();
      t->UnlockRecord(n);
    }
    return 0;
  });
  TDataTable* t = main_->Open("Names");
  ASSERT_EQ(child.Receive(), 'h');
  main_->dir->StartTransaction();
  uint32_t locked = 0;
  auto lockUpTo = [&](uint32_t last) {
    for (; locked < last; t->UnlockForRead()) t->LockRecord(++locked);
  };
  lockUpTo(kFirstTry);
  EXPECT_FALSE(t->RecordRangeHeld()) << "the other station holds a record";
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'u');
  lockUpTo(2 * kFirstTry - 1);
  EXPECT_FALSE(t->RecordRangeHeld()) << "tried again only when the number doubled";
  lockUpTo(2 * kFirstTry);
  EXPECT_TRUE(t->RecordRangeHeld());
  lockUpTo(4 * kFirstTry);  // under the range: no byte taken
  EXPECT_TRUE(t->IsRecordLocked(4 * kFirstTry));
  for (uint32_t n = 1; n <= locked; ++n) {
    if (n != 2) t->UnlockRecord(n);
  }
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'r');
  main_->dir->CommitTransaction({.End = false});
  EXPECT_FALSE(t->RecordRangeHeld());
  EXPECT_TRUE(t->IsRecordLocked(2));
  EXPECT_FALSE(t->IsRecordLocked(1));
  EXPECT_FALSE(t->IsRecordLocked(4 * kFirstTry));
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
  main_->dir->CommitTransaction();
  t->UnlockRecord(2);  // a lock of its own again
  EXPECT_FALSE(t->IsRecordLocked(2));
}

// When the transaction's range goes (an intermediate commit), exactly the
// records it locked and did not let go stay locked, for this station and
// every other, with the record the table held before the transaction began;
// the rest are free. The kept records sit at the ends of the bitmaps' words,
// at the first and the last record locked, or are all but one.
TEST_F(TableLocksTest, TheRangeGivesBackExactlyTheRecordsNotLetGo) {
  constexpr uint32_t kLocked = 2 * kRecordLocksBeforeRange + 40;
  constexpr uint32_t kHeldBefore = kLocked + 300;
  std::vector<uint32_t> allButOne;
  for (uint32_t n = 1; n <= kLocked; ++n) {
    if (n != 5000) allButOne.push_back(n);
  }
  std::vector<uint32_t> probes = {1, 2, 31, 32, 33, 63, 64, 65, 96, 97, 4095, 4096, 4097, 5000};
  for (const uint32_t n : {kLocked - 1, kLocked, kLocked + 1, kHeldBefore, kHeldBefore + 1, 100000u}) {
    probes.push_back(n);
  }
  struct TCase {
    const char* name;
    std::vector<uint32_t> kept;
  };
  const TCase cases[] = {
      {"none kept", {}},
      {"the first and the last", {1, kLocked}},
      {"around word ends", {31, 32, 33, 64, 65, 96, 97, 4096, 4097}},
      {"all but one", allButOne},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Names" + std::to_string(++number);
    CreateTable(name);
    const auto stays = [&](uint32_t n) {
      return n == kHeldBefore || std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
    };
    TChild child(folder_, [&](TChild& ch, TTestSession& s) {
      s.session.SetLockRetryCount(0);
      TDataTable* t = s.Open(name);
      ch.Receive();  // the parent's range is gone
      for (size_t i = 0; i < probes.size(); ++i) {
        const uint32_t n = probes[i];
        const bool refused = CodeOf([&] { t->LockRecord(n); }) == OSTREL_RECLOCKFAILED;
        if (refused != stays(n)) return static_cast<int>(i) + 1;
        if (!refused) {
          t->UnlockForRead();
          t->UnlockRecord(n);
        }
      }
      return 0;
    });
    TDataTable* t = main_->Open(name);
    t->LockRecord(kHeldBefore);
    t->UnlockForRead();
    main_->dir->StartTransaction();
    for (uint32_t n = 1; n <= kLocked; ++n) {
      t->LockRecord(n);
      t->UnlockForRead();
    }
    ASSERT_TRUE(t->RecordRangeHeld());
    for (uint32_t n = 1; n <= kLocked; ++n) {
      if (!stays(n)) t->UnlockRecord(n);
    }
    main_->dir->CommitTransaction({.End = false});
    EXPECT_FALSE(t->RecordRangeHeld());
    for (const uint32_t n : probes) EXPECT_EQ(t->IsRecordLocked(n), stays(n)) << "record " << n;
    child.Send('g');
    const int mismatch = child.Wait();
    EXPECT_EQ(mismatch, 0) << "the other station found record "
                           << (mismatch > 0 && mismatch <= static_cast<int>(probes.size())
                                   ? probes[mismatch - 1]
                                   : 0)
                           << " otherwise";
    main_->dir->CommitTransaction();
    for (uint32_t n = 1; n <= kHeldBefore; ++n) {
      if (stays(n)) t->UnlockRecord(n);
    }
    for (const uint32_t n : probes) EXPECT_FALSE(t->IsRecordLocked(n)) << "record " << n;
  }
}

TEST_F(TableLocksTest, FailedPartialWriteLockLeavesNothingAcrossProcesses) {
  CreateTable("Names");
  TChild child(folder_, [](TChild& ch, TTestSession& s) {
    TDataTable* t = s.Open("Names");
    t->LockForRead();  // the index read byte blocks the writer's range
    ch.Send('r');
    ch.Receive();
    t->UnlockForRead();
    // The table byte the parent took before failing must be free again.
    t->LockForTransaction();
    t->UnlockForTransaction();
    return 0;
  });
  TDataTable* t = main_->Open("Names");
  ASSERT_EQ(child.Receive(), 'r');
  EXPECT_EQ(CodeOf([&] { t->LockForWrite(); }), OSTREL_LOCKTIMEOUT);
  EXPECT_FALSE(t->WriteLockHeld());
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, ChangesOfAnotherProcessAreDetectedOnce) {
  CreateTable("Names", /*withBlob=*/true);
  TChild child(folder_, [](TChild& ch, TTestSession& s) {
    TDataTable* t = s.Open("Names");
    ch.Receive();
    t->LockForWrite();
    FakeFiles(*t).Touch(3);
    t->FlushBuffers(TFlushFlags());
    t->UnlockForWrite();
    ch.Send('w');
    return 0;
  });
  TDataTable* t = main_->Open("Names");
  EXPECT_TRUE(t->HasBlobFile());
  EXPECT_FALSE(t->LockForRead());
  t->UnlockForRead();
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'w');
  const int clears = FakeFiles(*t).calls.clearPages;
  EXPECT_TRUE(t->LockForRead());
  EXPECT_EQ(FakeFiles(*t).calls.clearPages, clears + 1);
  EXPECT_EQ(FakeFiles(*t).PhysicalRecordCount(), 3u);
  t->UnlockForRead();
  EXPECT_FALSE(t->LockForRead());
  t->UnlockForRead();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, TwoSessionsOfOneProcessExcludeEachOther) {
  CreateTable("Names");
  TTestSession other(folder_);
  other.session.SetLockRetryCount(3);
  TDataTable* mine = main_->Open("Names");
  TDataTable* theirs = other.Open("Names");
  ASSERT_NE(mine, theirs);
  mine->LockRecord(5);
  mine->UnlockForRead();
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(5); }), OSTREL_RECLOCKFAILED);
  EXPECT_EQ(other.sleeps, 3);
  EXPECT_FALSE(theirs->ReadLockHeld());
  // Another session cannot release a lock it does not hold.
  EXPECT_EQ(CodeOf([&] { theirs->UnlockRecord(5); }), OSTREL_UNLOCKFAILED);
  theirs->LockRecord(6);
  theirs->UnlockForRead();
  mine->UnlockRecord(5);
  theirs->LockRecord(5);
  theirs->UnlockForRead();
  EXPECT_TRUE(theirs->IsRecordLocked(5));
  // With no retries a refused lock fails after one attempt and no wait.
  main_->session.SetLockRetryCount(0);
  EXPECT_EQ(CodeOf([&] { mine->LockRecord(6); }), OSTREL_RECLOCKFAILED);
  EXPECT_EQ(main_->sleeps, 0);
}

TEST_F(TableLocksTest, RecordLockArgumentsAndState) {
  CreateTable("Names");
  TDataTable* t = main_->Open("Names");
  EXPECT_EQ(CodeOf([&] { t->LockRecord(0); }), OSTREL_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(0); }), OSTREL_UNLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(9); }), OSTREL_UNLOCKFAILED);
  // Records far beyond the bitmaps' first size grow them.
  t->LockRecord(100000);
  EXPECT_TRUE(t->IsRecordLocked(100000));
  t->MarkRecordInUse(100000);
  EXPECT_TRUE(t->IsRecordInUse(100000));
  t->UnlockRecord(100000);
  EXPECT_FALSE(t->IsRecordLocked(100000));
  t->UnlockForRead();
  // The read lock is not taken while the query read lock is held.
  EXPECT_FALSE(t->LockForQuery());
  EXPECT_FALSE(t->LockForRead());
  EXPECT_FALSE(t->ReadLockHeld());
  t->UnlockForQuery();
  EXPECT_FALSE(t->QueryLockHeld());
}

TEST_F(TableLocksTest, ExclusiveTableTouchesNoLockByte) {
  CreateTable("Names");
  TDataTable* t = main_->Open("Names", /*exclusive=*/true);
  EXPECT_FALSE(t->LockRecord(1));
  EXPECT_FALSE(t->LockForWrite());
  main_->dir->StartTransaction();
  EXPECT_TRUE(t->TransactionLockHeld());  // marked, no byte taken
  main_->dir->RollbackTransaction();
  EXPECT_FALSE(t->TransactionLockHeld());
}

TEST_F(TableLocksTest, FailedCommitReleasesItsWriteLocksAndRollbackTheRest) {
  CreateTable("A");
  CreateTable("B");
  TDataTable* a = main_->Open("A");
  TDataTable* b = main_->Open("B");
  main_->dir->StartTransaction();
  TTestSession other(folder_);
  TDataTable* otherA = other.Open("A");
  TDataTable* otherB = other.Open("B");
  otherA->LockForRead();  // A's commit write lock will time out; B (last) locks first
  EXPECT_EQ(CodeOf([&] { main_->dir->CommitTransaction(); }), OSTREL_LOCKTIMEOUT);
  EXPECT_FALSE(a->WriteLockHeld());
  EXPECT_FALSE(b->WriteLockHeld());
  EXPECT_TRUE(b->HeldByTransaction());
  EXPECT_FALSE(otherB->LockForRead());  // B's write range is free again
  otherB->UnlockForRead();
  otherA->UnlockForRead();
  main_->dir->RollbackTransaction();
  EXPECT_FALSE(a->TransactionLockHeld());
  // Every table byte is free: the other session can start its own transaction.
  other.dir->StartTransaction();
  EXPECT_TRUE(otherA->TransactionLockHeld());
  EXPECT_TRUE(otherB->TransactionLockHeld());
  other.dir->RollbackTransaction();
}

TEST_F(TableLocksTest, IntermediateCommitKeepsTheTransaction) {
  CreateTable("Names");
  TDataTable* t = main_->Open("Names");
  main_->dir->StartTransaction();
  t->LockRecord(3);
  t->UnlockRecord(3);
  FakeFiles(*t).Touch();
  t->FlushBuffers(TFlushFlags());  // inside the transaction nothing is written
  const int writes = FakeFiles(*t).calls.recordWrites;
  main_->dir->CommitTransaction({.End = false});
  EXPECT_EQ(FakeFiles(*t).calls.recordWrites, writes + 1);
  EXPECT_TRUE(t->HeldByTransaction());
  EXPECT_TRUE(t->TransactionLockHeld());
  EXPECT_FALSE(t->WriteLockHeld());
  EXPECT_FALSE(t->IsRecordLocked(3));
  TTestSession other(folder_);
  TDataTable* o = other.Open("Names");
  o->LockRecord(3);  // released for everyone
  o->UnlockForRead();
  main_->dir->CommitTransaction();
  EXPECT_FALSE(t->HeldByTransaction());
  EXPECT_FALSE(t->TransactionLockHeld());
}

TEST_F(TableLocksTest, RollbackDropsCachesAndRereadsHeaders) {
  CreateTable("Names");
  TDataTable* t = main_->Open("Names");
  main_->dir->StartTransaction();
  FakeFiles(*t).Touch(5);
  EXPECT_EQ(FakeFiles(*t).PhysicalRecordCount(), 5u);
  main_->dir->RollbackTransaction();
  EXPECT_EQ(FakeFiles(*t).PhysicalRecordCount(), 0u);  // header read again
  EXPECT_GE(FakeFiles(*t).calls.clearTempPages, 1);
  EXPECT_FALSE(t->HeldByTransaction());
}

}  // namespace
}  // namespace ostrel::test
