// A session on a fresh folder whose tables use TFakeTableFiles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "tests/db/engine/support/EngineTestSupport.h"
#include "tests/db/engine/tables/FakeTableFiles.h"

namespace ostrel::test {

inline TFakeTableFiles& FakeFiles(TDataTable& table) {
  return static_cast<TFakeTableFiles&>(table.Files());
}

// A session with fake table files on its own folder.
struct TTestSession {
  explicit TTestSession(const std::string& folder) {
    session.SetTableFilesFactory([](TDataTable&) { return std::make_unique<TFakeTableFiles>(); });
    session.SetLockWaitTime(1);
    session.SetLockSleep([this](uint32_t) { ++sleeps; });
    dir = session.OpenDataDir("Test", folder);
  }
  // Opens (shared unless said otherwise) and returns the table object.
  TDataTable* Open(const std::string& name, bool exclusive = false, bool inMemory = false) {
    TDataTable* table = nullptr;
    EXPECT_EQ(dir->OpenTableObject(name, {.InMemory = inMemory, .Exclusive = exclusive}, table), 0);
    return table;
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
  int sleeps = 0;
};

class TableTest : public TFolderTest {
 protected:
  TableTest() : TFolderTest("ostrel-tables") {}

  void SetUp() override {
    TFolderTest::SetUp();
    if (HasFatalFailure()) return;
    main_ = std::make_unique<TTestSession>(folder_);
  }
  void TearDown() override {
    main_.reset();
    TFolderTest::TearDown();
  }

  // Creates a table's files (with a blob file when asked) and closes it.
  void CreateTable(const std::string& name, bool withBlob = false, bool inMemory = false) {
    TTableDefinition definition;
    definition.BlobBlockSize = withBlob ? 512 : 0;
    TDataTable* table = nullptr;
    ASSERT_EQ(main_->dir->CreateTableObject(name, definition, {.InMemory = inMemory}, table), 0);
    ASSERT_EQ(main_->dir->ReleaseTableObject(table, {}), 0);
  }

  std::unique_ptr<TTestSession> main_;
};

}  // namespace ostrel::test
