// Small stand-ins of the engine's session, table and cursor for the blob
// file's tests and fuzz target: the cursor forwards its blob services to one
// TBlobFile, records request items and serves reply items.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db/storage/BlobFile.h"
#include "tests/db/storage/support/StorageFakes.h"

namespace ostrel::testing {

class TFakeTable : public TFakeTableBase {
 public:
  TFakeTable() { Name = "Blobs"; }

  std::deque<std::string> Replies;

  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    return PopReplyItem(Replies, buffer, capacity);
  }
};

class TFakeCursor : public TFakeCursorBase {
 public:
  TFakeCursor(TFakeTable& table, TBlobFile* blobs) : TFakeCursorBase(table), blobs_(blobs) {}

  // What LockTableForRead answers (true: "the table changed").
  std::function<bool()> OnLockTableForRead = [] { return false; };
  int64_t ServerVersion = 30300;
  std::vector<std::string> Requests;

  bool LockTableForRead() override { return OnLockTableForRead(); }
  bool IsRemote() const override { return table_.Remote; }
  int64_t GetServerVersion() const override { return ServerVersion; }
  void AddRequestItem(const void* bytes, uint32_t length) override {
    Requests.emplace_back(static_cast<const char*>(bytes), length);
  }
  bool GetBlobBlock(uint32_t blockNumber, bool readAhead, TBlobBlock*& block, uint32_t wanted) override {
    return blobs_->GetBlock(this, blockNumber, block, wanted, readAhead);
  }
  TBlobBlock* NewBlobBlock() override { return blobs_->AllocateBlock(this); }
  // False: every block goes through GetBlobBlock, as for a host without it.
  bool DirectBlocks = true;
  TBlobFile* LocalBlobFile() override { return DirectBlocks ? blobs_ : nullptr; }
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
  bool FreeBlobChainTail(uint32_t block, uint32_t blocks, uint32_t stamp, bool fixOwners) override {
    return blobs_->FreeBlockChain(this, block, fixOwners, stamp, blocks);
  }

 private:
  TBlobFile* blobs_;
};

}  // namespace ostrel::testing
