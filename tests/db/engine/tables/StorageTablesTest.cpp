// The shared table on the storage layer's real files.
#include <filesystem>

#include "db/engine/cursor/EngineStartup.h"
#include "db/storage/FieldTypes.h"
#include "tests/db/engine/tables/TableFixture.h"

namespace ostrel::test {
namespace {

// Fixture for tests on the storage layer's real files: SetUp adds a default session on top of the
// base fixture, and TearDown undoes that in reverse order, freeing the session and stopping the
// engine before the base fixture's own teardown runs.
class StorageTablesTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    CreateDefaultSession();
  }
  void TearDown() override {
    FreeDefaultSession();
    StopEngine();
    TableTest::TearDown();
  }
};

// One integer field "ID" at offset 9; the data size is computed from the type before the offset is
// set, and 9 is the same first-field offset the created tables in the create tests report.
TTableDefinition OneIntegerField() {
  TTableDefinition definition;
  TFieldDesc id;
  id.SetFieldNumber(1);
  id.SetName("ID");
  id.SetType(fldInteger);
  id.ComputeDataSize();
  id.SetOffset(9);
  definition.Fields.push_back(id);
  return definition;
}

TEST_F(StorageTablesTest, TwoSessionsShareRealFilesAndLocks) {
  TDataSession& first = GetCurrentSession();
  TDataSession* second = CreateEngineSession();
  // One retry with a sleep that returns at once, so a lock refused to the second session fails
  // quickly instead of waiting.
  second->SetLockRetryCount(1);
  second->SetLockSleep([](uint32_t) {});
  TDataDirectory* dirA = first.OpenDataDir("A", folder_);
  TDataDirectory* dirB = second->OpenDataDir("B", folder_);
  TDataTable* created = nullptr;
  ASSERT_EQ(dirA->CreateTableObject("Names", OneIntegerField(), {}, created), 0);
  ASSERT_EQ(dirA->ReleaseTableObject(created, {}), 0);
  // The definition has no blob field, so only the data and index files are made.
  EXPECT_TRUE(std::filesystem::exists(Path("Names.DAT")));
  EXPECT_TRUE(std::filesystem::exists(Path("Names.IDX")));
  EXPECT_FALSE(std::filesystem::exists(Path("Names.BLB")));

  TDataTable* a = nullptr;
  TDataTable* b = nullptr;
  // Each directory opens the table in a different letter case, and both open the files just
  // created on the shared folder.
  ASSERT_EQ(dirA->OpenTableObject("names", {}, a), 0);
  ASSERT_EQ(dirB->OpenTableObject("NAMES", {}, b), 0);
  EXPECT_EQ(a->GetFieldCount(), 1);
  a->LockRecord(1);
  // LockRecord leaves the table read lock held, as the other lock tests show; giving it back
  // leaves only the record lock, so b is refused on record 1 itself.
  a->UnlockForRead();
  EXPECT_EQ(CodeOf([&] { b->LockRecord(1); }), OSTREL_RECLOCKFAILED);

  // LockForRead reports whether another station changed the table: false before a writes, true
  // once after a's header flush under its write lock, then false again.
  EXPECT_FALSE(b->LockForRead());
  b->UnlockForRead();
  a->LockForWrite();
  a->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  a->UnlockForWrite();
  EXPECT_TRUE(b->LockForRead());
  b->UnlockForRead();
  EXPECT_FALSE(b->LockForRead());
  b->UnlockForRead();

  first.CloseDataDir(dirA);
  second->CloseDataDir(dirB);
  FreeEngineSession(second);
}

}  // namespace
}  // namespace ostrel::test
