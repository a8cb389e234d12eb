// A remote session's table objects: the server keeps the files and takes the
// byte-range locks, so the object only counts and books. The directories
// here are made without a server (localOnly); nothing may reach a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "tests/db/engine/tables/TableFixture.h"

namespace ostrel::test {
namespace {

struct TRemoteTables {
  TRemoteTables() {
    session.SetTableFilesFactory([](TDataTable&) { return std::make_unique<TFakeTableFiles>(); });
    session.SetRemote(true);
    dir = session.OpenDataDir("Mavrel", "", true);
  }
  TDataTable* Open(const std::string& name) {
    TDataTable* table = nullptr;
    EXPECT_EQ(dir->OpenTableObject(name, {}, table), 0);
    return table;
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

bool NoHandlerOpen(TDataTable& table) {
  return !table.Files().Data().Opened() && !table.Files().Index().Opened() && !table.Files().Blob().Opened();
}

TEST(RemoteTable, OpenAndCloseOnlyCountAndNeverTouchAFile) {
  TRemoteTables remote;
  // No "Names.DAT" exists anywhere: a local open would fail with ENOENT.
  TDataTable* names = remote.Open("Names");
  ASSERT_NE(names, nullptr);
  EXPECT_TRUE(names->FilesOpen());
  EXPECT_TRUE(NoHandlerOpen(*names));
  EXPECT_EQ(remote.Open("Names"), names);
  EXPECT_EQ(names->OpenCount(), 2);
  EXPECT_FALSE(names->DetectChanges());
  names->FlushBuffers(TFlushFlag::Trim | TFlushFlag::ToDisk);  // nothing to write here
  EXPECT_EQ(FakeFiles(*names).calls.recordWrites, 0);

  EXPECT_EQ(remote.dir->ReleaseTableObject(names, {}), 0);
  EXPECT_EQ(remote.dir->TableCount(), 1u);
  EXPECT_EQ(remote.dir->ReleaseTableObject(names, {}), 0);
  EXPECT_EQ(remote.dir->TableCount(), 0u);

  // Creating counts the creator once and writes nothing either.
  TDataTable* created = nullptr;
  ASSERT_EQ(remote.dir->CreateTableObject("Fresh", TTableDefinition(), {}, created), 0);
  EXPECT_EQ(created->OpenCount(), 1);
  EXPECT_TRUE(NoHandlerOpen(*created));
  EXPECT_EQ(remote.dir->ReleaseTableObject(created, {}), 0);
}

TEST(RemoteTable, LocksAreBookedWithoutBytes) {
  TRemoteTables remote;
  TDataTable* t = remote.Open("Names");
  ASSERT_NE(t, nullptr);

  // Table-level locks: flags only, the same exclusions as locally.
  EXPECT_FALSE(t->LockForRead());
  EXPECT_TRUE(t->ReadLockHeld());
  EXPECT_FALSE(t->LockForQuery());
  EXPECT_FALSE(t->QueryLockHeld());
  t->UnlockForRead();
  EXPECT_FALSE(t->LockForWrite());
  EXPECT_TRUE(t->WriteLockHeld());
  t->UnlockForWrite();
  EXPECT_FALSE(t->WriteLockHeld());

  // Record locks: booked (well past the initial bitmap size), never waited for.
  for (uint32_t n : {1u, 7u, 20000u}) {
    EXPECT_FALSE(t->LockRecord(n));
    EXPECT_TRUE(t->IsRecordLocked(n));
  }
  t->MarkRecordInUse(7);
  EXPECT_TRUE(t->IsRecordInUse(7));
  t->UnlockRecord(1);
  EXPECT_FALSE(t->IsRecordLocked(1));

  struct TCase {
    const char* what;
    uint32_t record;
    TEngineErrorCode code;
  };
  const TCase refusals[] = {
      {"lock of record 0", 0, OSTREL_RECLOCKFAILED},
      {"unlock of record 0", 0, OSTREL_UNLOCKFAILED},
      {"unlock of a record not held", 2, OSTREL_UNLOCKFAILED},
  };
  for (const TCase& c : refusals) {
    SCOPED_TRACE(c.what);
    const bool isLock = c.code == OSTREL_RECLOCKFAILED;
    EXPECT_EQ(CodeOf([&] { isLock ? (void)t->LockRecord(c.record) : t->UnlockRecord(c.record); }), c.code);
  }

  // The last close forgets what it booked: a new object starts clean.
  EXPECT_EQ(remote.dir->ReleaseTableObject(t, {}), 0);
  TDataTable* again = remote.Open("Names");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->IsRecordLocked(7));
  EXPECT_FALSE(again->IsRecordInUse(7));
  EXPECT_EQ(remote.dir->ReleaseTableObject(again, {}), 0);
}

TEST(RemoteTable, TransactionDefersUnlocksAndHoldsTheTable) {
  TRemoteTables remote;
  TDataTable* t = remote.Open("Names");
  ASSERT_NE(t, nullptr);
  t->LockRecord(3);
  remote.dir->StartTransaction(true);
  EXPECT_TRUE(t->HeldByTransaction());
  EXPECT_TRUE(t->TransactionLockHeld());
  EXPECT_FALSE(t->LockRecord(3));  // already held by the transaction
  t->UnlockRecord(3);
  EXPECT_TRUE(t->IsRecordLocked(3));  // waits for the end

  // An intermediate commit releases the waiting unlock and keeps the table.
  remote.dir->CommitTransaction({.End = false, .LocalOnly = true});
  EXPECT_FALSE(t->IsRecordLocked(3));
  EXPECT_TRUE(t->HeldByTransaction());

  t->LockRecord(4);
  t->UnlockRecord(4);
  // Closed inside the transaction: the transaction keeps the object.
  EXPECT_EQ(remote.dir->ReleaseTableObject(t, {}), 0);
  ASSERT_EQ(remote.dir->TableCount(), 1u);
  EXPECT_TRUE(t->IsRecordLocked(4));
  remote.dir->RollbackTransaction(true);
  EXPECT_EQ(remote.dir->TableCount(), 0u);
}

}  // namespace
}  // namespace ostrel::test
