// What the engine tests stand on: a fresh folder per test with quick lock
// retries, the default session, table definitions built from short field and
// index lists, and cursors on the tables of a directory. The fixture of each
// test folder extends these with the tables and helpers of its own subject.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/DataFile.h"
#include "db/storage/Record.h"
#include "platform/os/RetryPolicy.h"
#include "tests/db/engine/support/TwoWay.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::test {

// The code of the engine error `f` raised; OSTREL_NONE when it raised none.
inline TEngineErrorCode CodeOf(const std::function<void()>& f) {
  return mavrel::test::EngineErrorCodeOf(f);
}

// The error a call raised; OSTREL_NONE when it raised none.
struct TRaised {
  TEngineErrorCode code = OSTREL_NONE;
  std::string text;
  std::string field;
  std::string index;
};

inline TRaised Raised(const std::function<void()>& f) {
  const auto e = mavrel::test::CatchEngineError(f);
  if (!e) return {};
  return {e->ErrorCode, e->ErrorText, e->ErrorField, e->ErrorIndex};
}

inline TFieldDesc Field(const std::string& name, TFieldTypeCode type, uint8_t size = 0, uint8_t subType = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  d.SetSubType(subType);
  return d;
}

// Numbers the fields in order and lays them out.
inline void NumberFields(std::vector<TFieldDesc>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<uint16_t>(i + 1));
  LayoutFieldDescs(fields.data(), fields.size());
}

// Fields numbered and laid out in order; no primary index until one is set.
inline TTableDefinition Definition(std::vector<TFieldDesc> fields, uint16_t languageId = 0) {
  TTableDefinition definition;
  NumberFields(fields);
  definition.Fields = std::move(fields);
  definition.Indexes.emplace_back();
  definition.LanguageId = languageId;
  return definition;
}

// An index over field numbers (its key size left to the caller).
inline TIndexDesc IndexOn(const std::string& name, const std::vector<uint16_t>& fields, bool unique) {
  TIndexDesc index;
  index.SetName(name);
  for (size_t i = 0; i < fields.size(); ++i) index.SetFieldNumber(static_cast<int>(i), fields[i]);
  index.SetFieldCount(static_cast<uint8_t>(fields.size()));
  index.SetUnique(unique);
  return index;
}

inline TIndexDesc IndexOn(const std::string& name, const std::vector<uint16_t>& fields, bool unique,
                          uint16_t keySize) {
  TIndexDesc index = IndexOn(name, fields, unique);
  index.SetKeySize(keySize);
  return index;
}

// Lets the session's tables use the real storage files.
inline void UseStorageFiles(TDataSession& session) {
  session.SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
}

inline std::unique_ptr<TDataSession> NewStorageSession() {
  auto session = std::make_unique<TDataSession>();
  UseStorageFiles(*session);
  return session;
}

// Creates the table's files, flushes them and lets the table go.
inline void CreateFlushedTable(TDataDirectory& dir, const std::string& name,
                               const TTableDefinition& definition) {
  TDataTable* table = nullptr;
  ASSERT_EQ(dir.CreateTableObject(name, definition, {}, table), 0);
  table->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  ASSERT_EQ(dir.ReleaseTableObject(table, {}), 0);
}

// A closed cursor on the table.
inline std::unique_ptr<TDataCursor> NewCursor(TDataDirectory& dir, const std::string& table, bool exclusive) {
  auto cursor = std::make_unique<TDataCursor>(dir);
  cursor->SetTableName(table);
  cursor->SetExclusive(exclusive);
  return cursor;
}

inline std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory& dir, const std::string& table,
                                               bool exclusive) {
  auto cursor = NewCursor(dir, table, exclusive);
  cursor->OpenCursor();
  return cursor;
}

// Calls `visit` with the number and stored image of every live record, read
// from the data file's slots in order (the read lock a cache miss takes is
// given back at the end).
inline void ForEachLiveRecord(TDataCursor& c, const std::function<void(uint32_t, const TRecord&)>& visit) {
  const TReadLockRelease release(c);
  TDataFile& data = c.DataFileObject();
  for (uint32_t n = 1; n <= data.GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    while (!data.GetRecord(&c, n, false, false, true, record)) {
    }
    if (!record->IsDeleted()) visit(n, *record);
    data.ReleaseRecord(record);
  }
}

// The free chain of an unencrypted blob file as its bytes hold it: the
// blocks from the header's head along the next links, in order. `sound`
// tells whether the chain ends with 0 inside the blocks the header counts,
// without meeting a block twice. `blockSize` as the table declares it.
struct TStoredFreeChain {
  std::vector<uint32_t> blocks;
  uint32_t blockCount = 0;  // the blocks the header counts
  bool sound = true;
  bool Holds(uint32_t block) const { return std::find(blocks.begin(), blocks.end(), block) != blocks.end(); }
};
inline TStoredFreeChain StoredFreeChain(const std::string& bytes, uint32_t blockSize = 512) {
  TStoredFreeChain chain;
  const auto word = [&](uint64_t at) {
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 512) return chain;
  chain.blockCount = word(13) == 0 ? 0 : word(13) - 1;
  std::vector<bool> met(static_cast<size_t>(chain.blockCount) + 1, false);
  for (uint32_t n = word(9); n != 0; n = word(512 + static_cast<uint64_t>(n - 1) * blockSize + 4)) {
    if (n > chain.blockCount || met[n] || 512 + static_cast<uint64_t>(n) * blockSize > bytes.size()) {
      chain.sound = false;
      break;
    }
    met[n] = true;
    chain.blocks.push_back(n);
  }
  return chain;
}

// The same for the blob file at `path` as it is now on the disk.
inline TStoredFreeChain StoredFreeChainOfFile(const std::string& path, uint32_t blockSize = 512) {
  std::ifstream in(path, std::ios::binary);
  return StoredFreeChain(std::string(std::istreambuf_iterator<char>(in), {}), blockSize);
}

// A fresh folder per test (named after `prefix`), removed afterwards; while
// the test runs, table-level lock waits end after a few quick attempts.
class TFolderTest : public ::testing::Test {
 protected:
  explicit TFolderTest(std::string prefix, uint32_t lockRetries = 2, uint32_t lockRetryWait = 0)
      : prefix_(std::move(prefix)), lockRetries_(lockRetries), lockRetryWait_(lockRetryWait) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    retry_ = std::make_unique<platform::os::TScopedLockRetryPolicy>(
        platform::os::TRetryPolicy{lockRetries_, lockRetryWait_, [](uint32_t) {}});
  }
  void TearDown() override {
    StopTestServer(folder_);
    std::filesystem::remove_all(folder_);
  }

  std::string Path(const std::string& file) const { return folder_ + "/" + file; }

  std::string folder_;
  std::unique_ptr<platform::os::TScopedLockRetryPolicy> retry_;

 private:
  std::string prefix_;
  uint32_t lockRetries_;
  uint32_t lockRetryWait_;
};

// The same with the engine's default session, freed and the engine stopped
// afterwards. A fixture frees its own sessions before this TearDown.
class TEngineTest : public TFolderTest {
 protected:
  using TFolderTest::TFolderTest;

  void SetUp() override {
    TFolderTest::SetUp();
    if (HasFatalFailure()) return;
    CreateDefaultSession();
  }
  void TearDown() override {
    FreeDefaultSession();
    StopEngine();
    TFolderTest::TearDown();
  }
};

// A session of its own on the fresh folder, whose tables use the real
// storage files: local, or remote in the remote runs. Tables are made, and
// data files filled directly, through SetupDir(): the test's own folder in a
// local run, a local session's beside the server in a remote one.
class TStorageSessionTest : public TEngineTest {
 protected:
  using TEngineTest::TEngineTest;

  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    session_ = MainSession();
    dir_ = OpenTestFolder(*session_, "Test", folder_);
  }
  void TearDown() override {
    session_.reset();
    setupSession_.reset();
    TEngineTest::TearDown();
  }
  virtual std::unique_ptr<TDataSession> MainSession() { return NewStorageSession(); }

  // The body of a forked child (a TChildProcess) that plays another
  // workstation: it waits for the parent's 'g', runs `work` over a session
  // of its own on the folder (0 when all went well, an exception counts 3)
  // and sends that number back as a digit.
  template <class TParent, class TWork>
  int WorkAsAnotherProcess(TParent& parent, TWork&& work) {
    if (parent.Receive() != 'g') return 1;
    int result = 0;
    try {
      auto session = MainSession();
      TDataDirectory* dir = session->OpenDataDir("Child", folder_);
      result = work(*dir);
      session->CloseDataDir(dir);
    } catch (...) {
      result = 3;
    }
    parent.Send(static_cast<char>('0' + result));
    return result;
  }

  TDataDirectory& SetupDir() {
    if (!RemoteRun()) return *dir_;
    if (!setupSession_) {
      setupSession_ = MainSession();
      setupDir_ = setupSession_->OpenDataDir("Setup", folder_);
    }
    return *setupDir_;
  }

  void CreateTable(const std::string& name, const TTableDefinition& definition) {
    CreateFlushedTable(SetupDir(), name, definition);
  }

  std::unique_ptr<TDataSession> session_;
  TDataDirectory* dir_ = nullptr;

 private:
  std::unique_ptr<TDataSession> setupSession_;
  TDataDirectory* setupDir_ = nullptr;
};

}  // namespace ostrel::test
