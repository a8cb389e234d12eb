// Small stand-ins of the engine's session, table and cursor for the blob
// file's tests and fuzz target: the cursor forwards its blob services to one
// TBlobFile, records request items and serves reply items.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/BlobFile.h"
#include "db/storage/StorageHost.h"

namespace ostrel::testing {

class TFakeSession : public IStorageSession {
 public:
  TStorageSessionSettings Settings;
  std::string TempDir = "/tmp/";
  const TStorageSessionSettings& StorageSettings() const override { return Settings; }
  std::string GetTempDirectory() const override { return TempDir; }
};

class TFakeTable : public IStorageTable {
 public:
  TFakeSession FakeSession;
  bool Transaction = false;
  bool Changed = false;
  bool Remote = false;
  bool Encrypted = false;
  std::deque<std::string> Replies;

  IStorageSession& Session() override { return FakeSession; }
  std::string TableName() const override { return "Blobs"; }
  std::string GetDatabaseName() const override { return "TestDb"; }
  bool InTransaction() const override { return Transaction; }
  bool TableChanged() const override { return Changed; }
  void SetTableChanged() override { Changed = true; }
  bool IsRemote() const override { return Remote; }
  bool IsEncrypted() const override { return Encrypted; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    if (Replies.empty() || Replies.front().size() > capacity) ReportEngineError(OSTREL_UNCOMPRESS);
    const std::string item = Replies.front();
    Replies.pop_front();
    std::memcpy(buffer, item.data(), item.size());
    return static_cast<uint32_t>(item.size());
  }
  bool GetFieldDesc(uint16_t, void*) override { return false; }
  uint16_t GetFieldCount() const override { return 0; }
  bool NoPrimaryIndex() const override { return false; }
  void SetRecordCount(uint32_t) override {}
};

class TFakeCursor : public IStorageCursor {
 public:
  TFakeCursor(TFakeTable& table, TBlobFile* blobs) : table_(table), blobs_(blobs) {}

  // What LockTableForRead answers (true: "the table changed").
  std::function<bool()> OnLockTableForRead = [] { return false; };
  int64_t ServerVersion = 30300;
  std::vector<std::string> Requests;

  IStorageSession& Session() override { return table_.Session(); }
  IStorageTable& Table() override { return table_; }
  uint8_t CurrentIndexSlot() const override { return 0; }
  uint32_t GetPathKeyNo() const override { return 0; }
  void SetPathKeyNo(uint32_t) override {}
  uint32_t GetPathPageNo() const override { return 0; }
  void PopPathLevel() override {}
  uint32_t GetPathDepth() const override { return 1; }
  void SetPathDepth(uint32_t) override {}
  int CompareKeys(const void*, const void*, uint32_t) override { return 0; }
  bool LockTableForRead() override { return OnLockTableForRead(); }
  uint32_t CountConsecutiveRecords(uint32_t, bool) override { return 0; }
  bool IsRemote() const override { return table_.Remote; }
  int64_t GetServerVersion() const override { return ServerVersion; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  void AddRequestItem(const void* bytes, uint32_t length) override {
    Requests.emplace_back(static_cast<const char*>(bytes), length);
  }
  bool GetBlobBlock(uint32_t blockNumber, bool readAhead, TBlobBlock*& block, uint32_t wanted) override {
    return blobs_->GetBlock(this, blockNumber, block, wanted, readAhead);
  }
  TBlobBlock* NewBlobBlock() override { return blobs_->AllocateBlock(this); }
  void ReleaseBlobBlock(TBlobBlock* block) override { blobs_->ReleaseBlock(block); }
  uint32_t GetBlobBlockSize() const override { return blobs_->BlockSize; }
  uint32_t GetBlobBlockDataSize() const override { return blobs_->GetBlockDataSize(); }
  uint32_t GetBlobBlockCount() const override { return blobs_->GetBlockCount(); }
  uint32_t BlobBlocksNeeded(uint32_t bytes) const override {
    const uint32_t d = blobs_->GetBlockDataSize();
    return bytes / d + (bytes % d ? 1 : 0);
  }
  bool FreeBlobBlocks(uint32_t& firstBlock, uint32_t stamp, bool fixOwners) override {
    return blobs_->FreeBlob(this, firstBlock, fixOwners, stamp);
  }
  bool FreeBlobChainTail(uint32_t block, uint32_t blocks, bool fixOwners, uint32_t stamp) override {
    return blobs_->FreeBlockChain(this, block, fixOwners, stamp, blocks);
  }

 private:
  TFakeTable& table_;
  TBlobFile* blobs_;
};

}  // namespace ostrel::testing
