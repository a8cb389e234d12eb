// A session on a fresh folder whose tables use TFakeTableFiles.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/DataTable.h"
#include "platform/os/RetryPolicy.h"
#include "tests/db/engine/tables/FakeTableFiles.h"

namespace ostrel::test {

inline TEngineErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOstrelEngineError& e) {
    return e.ErrorCode;
  }
  return OSTREL_NONE;
}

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
    EXPECT_EQ(dir->OpenTableObject(name, false, false, false, inMemory, false, exclusive, table), 0);
    return table;
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
  int sleeps = 0;
};

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-tables-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Table-level waits end after two quick attempts.
    retry_ = std::make_unique<platform::os::TScopedLockRetryPolicy>(
        platform::os::TRetryPolicy{2, 0, [](uint32_t) {}});
    main_ = std::make_unique<TTestSession>(folder_);
  }
  void TearDown() override {
    main_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Creates a table's files (with a blob file when asked) and closes it.
  void CreateTable(const std::string& name, bool withBlob = false, bool inMemory = false) {
    TTableDefinition definition;
    definition.BlobBlockSize = withBlob ? 512 : 0;
    TDataTable* table = nullptr;
    ASSERT_EQ(main_->dir->CreateTableObject(name, definition, false, inMemory, table), 0);
    ASSERT_EQ(main_->dir->ReleaseTableObject(table, false, false, false), 0);
  }
  std::string Path(const std::string& file) const { return folder_ + "/" + file; }

  std::string folder_;
  std::unique_ptr<platform::os::TScopedLockRetryPolicy> retry_;
  std::unique_ptr<TTestSession> main_;
};

}  // namespace ostrel::test
