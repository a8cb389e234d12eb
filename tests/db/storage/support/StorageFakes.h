// Stand-ins of the engine's session, table and cursor as the storage layer
// sees them (the host interfaces of StorageHost.h). The bases answer every
// call as a plain local table would: no fields, no transaction, one path
// level, no blob file. Each storage test area derives the few answers its
// subject needs from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/CacheBudget.h"
#include "db/storage/StorageHost.h"

namespace ostrel::testing {

class TFakeSession : public IStorageSession {
 public:
  TStorageSessionSettings Settings;
  std::string TempDir = "/tmp/";
  const TStorageSessionSettings& StorageSettings() const override { return Settings; }
  std::string GetTempDirectory() const override { return TempDir; }
};

// Takes the next queued reply item into `buffer`; a missing item or one
// larger than the buffer fails as a broken reply does.
template <class TItem>
uint32_t PopReplyItem(std::deque<TItem>& items, void* buffer, uint32_t capacity) {
  if (items.empty() || items.front().size() > capacity) ReportEngineError(OSTREL_UNCOMPRESS);
  const TItem item = std::move(items.front());
  items.pop_front();
  std::memcpy(buffer, item.data(), item.size());
  return static_cast<uint32_t>(item.size());
}

class TFakeTableBase : public IStorageTable {
 public:
  TFakeSession FakeSession;
  std::string Name = "Items";
  std::string DatabaseName = "TestDb";
  bool Transaction = false;
  bool Changed = false;
  bool Remote = false;
  bool Encrypted = false;
  bool NoPrimary = false;

  IStorageSession& Session() override { return FakeSession; }
  std::string TableName() const override { return Name; }
  std::string GetDatabaseName() const override { return DatabaseName; }
  bool InTransaction() const override { return Transaction; }
  bool TableChanged() const override { return Changed; }
  void SetTableChanged() override { Changed = true; }
  bool IsRemote() const override { return Remote; }
  bool IsEncrypted() const override { return Encrypted; }
  // No reply items unless a derived table queues some.
  uint32_t ReadReplyItem(void*, uint32_t) override { ReportEngineError(OSTREL_UNCOMPRESS); }
  bool GetFieldDesc(uint16_t, void*) override { return false; }
  uint16_t GetFieldCount() const override { return 0; }
  bool NoPrimaryIndex() const override { return NoPrimary; }
  void SetRecordCount(uint32_t) override {}
};

class TFakeCursorBase : public IStorageCursor {
 public:
  explicit TFakeCursorBase(TFakeTableBase& table) : table_(table) {}

  IStorageSession& Session() override { return table_.FakeSession; }
  IStorageTable& Table() override { return table_; }
  uint8_t CurrentIndexSlot() const override { return 0; }
  uint32_t GetPathKeyNo() const override { return 0; }
  void SetPathKeyNo(uint32_t) override {}
  uint32_t GetPathPageNo() const override { return 0; }
  void PopPathLevel() override {}
  uint32_t GetPathDepth() const override { return 1; }
  void SetPathDepth(uint32_t) override {}
  int CompareKeys(const void*, const void*, uint32_t) override { return 0; }
  bool LockTableForRead() override { return false; }
  uint32_t CountConsecutiveRecords(uint32_t, bool) override { return 0; }
  bool IsRemote() const override { return false; }
  int64_t GetServerVersion() const override { return 30300; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  void AddRequestItem(const void*, uint32_t) override {}
  bool GetBlobBlock(uint32_t, bool, TBlobBlock*&, uint32_t) override { return false; }
  TBlobBlock* NewBlobBlock() override { return nullptr; }
  void ReleaseBlobBlock(TBlobBlock*) override {}
  uint32_t GetBlobBlockSize() const override { return 512; }
  uint32_t GetBlobBlockDataSize() const override { return 494; }
  uint32_t GetBlobBlockCount() const override { return 0; }
  uint32_t BlobBlocksNeeded(uint32_t) const override { return 0; }
  bool FreeBlobBlocks(uint32_t&, uint32_t, bool) override { return true; }
  bool FreeBlobChainTail(uint32_t, uint32_t, uint32_t, bool) override { return true; }

 protected:
  TFakeTableBase& table_;
};

// Another cache of a table's budget (TCacheBudget), answering as told and
// counting how often it is looked at.
class TFakeMember : public ICacheBudgetMember {
 public:
  size_t Share = 0;
  size_t Used = 0;
  bool HasObjects = true;
  uint32_t Oldest = 0;
  std::vector<std::pair<size_t, size_t>> Asked;  // bytes, floor
  mutable int Looks = 0;  // SpareShareBytes and OldestUse asked

  size_t SpareShareBytes() const override {
    ++Looks;
    return Share > Used ? Share - Used : 0;
  }
  bool OldestUse(uint32_t& stamp) const override {
    ++Looks;
    stamp = Oldest;
    return HasObjects;
  }
  size_t GiveShare(size_t bytes, size_t floor) override {
    Asked.emplace_back(bytes, floor);
    const size_t given = std::min(bytes, Share > floor ? Share - floor : 0);
    Share -= given;
    Used = std::min(Used, Share);
    return given;
  }
};

}  // namespace ostrel::testing
