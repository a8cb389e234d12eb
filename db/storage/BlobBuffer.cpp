#include "db/storage/BlobBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/BlobBlock.h"
#include "db/storage/BlobFile.h"

namespace ostrel {
namespace {

// Restarts after the cursor found another process's change.
constexpr int kMaxChangeRestarts = 64;
// Servers from this version on take the flag byte of blob requests.
constexpr int64_t kRemoteFlagVersion = 32700;

// Holds a pinned block and releases it when the scope ends.
class TPinnedBlock {
 public:
  explicit TPinnedBlock(IStorageCursor* cursor) : cursor_(cursor) {}
  ~TPinnedBlock() { Reset(nullptr); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;
  TBlobBlock* operator->() const { return block_; }
  TBlobBlock* Get() const { return block_; }
  void Reset(TBlobBlock* block) {
    if (block_) cursor_->ReleaseBlobBlock(block_);
    block_ = block;
  }

 private:
  IStorageCursor* cursor_;
  TBlobBlock* block_ = nullptr;
};

}  // namespace

void TBlobBuffer::Fail(uint16_t code) const {
  IStorageTable& table = cursor_->Table();
  ReportTableError(code, table.TableName(), table.GetDatabaseName());
}

void TBlobBuffer::SetSize(uint32_t n) {
  if (n == data_.size()) return;
  try {
    data_.resize(n, 0);
  } catch (const std::bad_alloc&) {
    Fail(OSTREL_OSENOMEM);
  }
  Modified = true;
}

void TBlobBuffer::ReadBlob() {
  if (cursor_->IsRemote()) {
    ReadRemote();
  } else {
    ReadLocal();
  }
}

void TBlobBuffer::ReadRemote() {
  uint32_t size = 0;
  cursor_->ReadReplyItem(&size, sizeof size);
  TBytes value;
  try {
    value.resize(size);
  } catch (const std::bad_alloc&) {
    Fail(OSTREL_OSENOMEM);
  }
  if (size != 0 && cursor_->ReadReplyItem(value.data(), size) != size) Fail(OSTREL_ENDOFBLOB);
  data_.swap(value);
  Modified = false;
}

void TBlobBuffer::ReadLocal() {
  TBytes value;
  const auto reserve = [](void* context, uint32_t size) -> uint8_t* {
    auto& bytes = *static_cast<TBytes*>(context);
    bytes.resize(size);
    return bytes.data();
  };
  ReadLocalWith(reserve, &value);
  data_.swap(value);
}

uint32_t TBlobBuffer::ReadLocalInto(std::vector<uint8_t>& dest) {
  const auto reserve = [](void* context, uint32_t size) -> uint8_t* {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    if (bytes.size() < size) bytes.resize(size_t{size} + size / 4);
    return bytes.data();
  };
  return ReadLocalWith(reserve, &dest);
}

uint32_t TBlobBuffer::ReadLocalWith(TReserve reserve, void* context) {
  uint32_t size = 0;
  for (int attempt = 0; attempt < kMaxChangeRestarts; ++attempt)
    if (TryReadLocal(reserve, context, size)) return size;
  Fail(OSTREL_LOCKTIMEOUT);
}

bool TBlobBuffer::TryReadLocal(TReserve reserve, void* context, uint32_t& size) {
  size = 0;
  if (FirstBlock == 0) {
    reserve(context, 0);
    Modified = false;
    return true;
  }
  const uint32_t dataSize = cursor_->GetBlobBlockDataSize();
  // Blocks the cache holds are copied where they lie, found in the file
  // directly: a 64 KB memo was 133 calls through the cursor to pin and 133
  // to unpin a block. The checks stay those of a pinned block (which the walk
  // itself would hold once). The blocks found so are made recent in one step
  // when the walk is done with them (see TBlobFile::PeekCachedBlock), or
  // before a miss asks the file for more (which may evict them).
  TBlobFile* file = cursor_->LocalBlobFile();
  std::vector<TBlobBlock*> found;
  const auto touchFound = [&] {
    if (file == nullptr) return;
    file->TouchBlocks(found);
    found.clear();
  };
  // The block the walk stands on: a cached block (pinned by the walk or
  // not), or the image of one read past the cache.
  struct TView {
    const TBlobBlock* Block = nullptr;
    uint32_t Owner = 0;
    uint32_t Next = 0;
    uint32_t BytesUsed = 0;
    const uint8_t* Data = nullptr;
    bool Foreign = false;  // pinned by someone else
  };
  const auto viewOf = [](const TBlobBlock* b, uint16_t ownPins) {
    return TView{b, b->GetOwner(), b->NextBlock(), b->BytesUsed(), b->Data(), b->UseCount > ownPins};
  };
  // Blocks read past the cache: numbers [runFirst, runFirst + runCount).
  const uint8_t* run = nullptr;
  uint32_t runFirst = 0;
  uint32_t runCount = 0;
  const uint32_t blockSize = dataSize + kBlockHeaderSize;
  const auto viewOfImage = [&](uint32_t number) {
    TBlockHeader header;
    const uint8_t* image = run + static_cast<size_t>(number - runFirst) * blockSize;
    std::memcpy(header.Bytes, image, kBlockHeaderSize);
    return TView{nullptr, header.Owner(), header.NextBlock(), std::min<uint32_t>(header.BytesUsed(), dataSize),
                 image + kBlockHeaderSize, false};
  };

  TPinnedBlock block(cursor_);
  TView current;
  if (const TBlobBlock* cached = file ? file->PeekCachedBlock(FirstBlock, nullptr) : nullptr) {
    found.push_back(const_cast<TBlobBlock*>(cached));
    current = viewOf(cached, 0);
  } else {
    TBlobBlock* first = nullptr;
    if (!cursor_->GetBlobBlock(FirstBlock, false, first, 1)) return false;
    block.Reset(first);
    current = viewOf(first, 1);
  }
  if (current.Owner != Stamp) Fail(OSTREL_KEYORRECDELETED);
  size = current.Block->TotalLength();
  const uint32_t needed = cursor_->BlobBlocksNeeded(size);
  const uint32_t blockCount = cursor_->GetBlobBlockCount();
  // A length the file cannot hold is a short chain; refuse it before allocating.
  if (needed > blockCount) Fail(OSTREL_ENDOFBLOB);
  uint8_t* value = nullptr;
  try {
    value = reserve(context, size);
  } catch (const std::bad_alloc&) {
    Fail(OSTREL_OSENOMEM);
  }
  found.reserve(std::min(needed, file ? file->ChainReadLimit() : 1));
  // The chain's blocks, for the loop check after the walk: the walk stops
  // after `needed` blocks in any case, and sorting a few numbers once costs
  // far less than hashing each block as it comes. A chain whose numbers
  // only rise (a value written in one go) cannot come back to a block and
  // needs no sort at all.
  std::vector<uint32_t> chain;
  chain.reserve(needed);
  chain.push_back(FirstBlock);
  bool rising = true;
  uint32_t read = 0;
  uint32_t walked = 1;
  for (;;) {
    if (current.Owner != Stamp) Fail(OSTREL_KEYORRECDELETED);
    if (current.Foreign) Fail(OSTREL_MEMOCORRUPT);
    const uint32_t want = std::min(dataSize, size - read);
    const uint32_t got = std::min(want, current.BytesUsed);
    if (got > 0) std::memcpy(value + read, current.Data, got);
    read += got;
    if (got < want || read == size || current.Next == 0) break;
    const uint32_t next = current.Next;
    if (next > blockCount || walked >= needed) Fail(OSTREL_MEMOCORRUPT);
    rising = rising && next > chain.back();
    chain.push_back(next);
    ++walked;
    if (TBlobBlock* cached = file ? file->PeekCachedBlock(next, current.Block) : nullptr) {
      block.Reset(nullptr);
      found.push_back(cached);
      current = viewOf(cached, 0);
      continue;
    }
    // Not cached: the block read past the cache with the ones before it.
    if (run != nullptr && next >= runFirst && next - runFirst < runCount) {
      block.Reset(nullptr);
      current = viewOfImage(next);
      continue;
    }
    touchFound();
    run = nullptr;
    const uint32_t remaining = needed - walked + 1;
    if (file != nullptr && remaining > file->ChainReadLimit()) {
      uint32_t count = remaining;
      bool changed = false;
      run = file->ReadBlockImages(cursor_, next, count, changed);
      if (changed) return false;
      if (run != nullptr) {
        runFirst = next;
        runCount = count;
        block.Reset(nullptr);
        current = viewOfImage(next);
        continue;
      }
    }
    TBlobBlock* following = nullptr;
    if (!cursor_->GetBlobBlock(next, true, following, remaining)) return false;
    block.Reset(following);
    current = viewOf(following, 1);
  }
  block.Reset(nullptr);
  touchFound();
  // A chain that comes back to one of its blocks read some data twice.
  if (!rising) {
    std::sort(chain.begin(), chain.end());
    if (std::adjacent_find(chain.begin(), chain.end()) != chain.end()) Fail(OSTREL_MEMOCORRUPT);
  }
  Modified = false;
  if (read != size) Fail(OSTREL_ENDOFBLOB);
  return true;
}

void TBlobBuffer::WriteBlob() {
  if (cursor_->IsRemote()) {
    WriteRemote(true);
  } else {
    WriteLocal();
  }
}

void TBlobBuffer::WriteRemote(bool withData) {
  cursor_->AddRequestItem(&RemoteHandle, sizeof RemoteHandle);
  if (cursor_->GetServerVersion() >= kRemoteFlagVersion) cursor_->AddRequestItem(&RemoteFlag, 1);
  const uint32_t size = withData ? Size() : 0;
  cursor_->AddRequestItem(&size, sizeof size);
  if (withData) cursor_->AddRequestItem(data_.data(), size);
}

void TBlobBuffer::WriteLocal() {
  if (data_.empty()) return;
  const uint32_t originalFirst = FirstBlock;
  for (int attempt = 0; attempt < kMaxChangeRestarts; ++attempt) {
    FirstBlock = originalFirst;
    if (TryWriteLocal()) {
      Modified = false;
      return;
    }
  }
  FirstBlock = originalFirst;
  Fail(OSTREL_LOCKTIMEOUT);
}

bool TBlobBuffer::CollectOldChain(std::vector<uint32_t>& chain, uint32_t& oldOwner) {
  chain.clear();
  std::unordered_set<uint32_t> visited;
  const uint32_t count = cursor_->GetBlobBlockCount();
  uint32_t hint = 1;
  for (uint32_t current = FirstBlock; current != 0;) {
    if (current > count || chain.size() >= count || !visited.insert(current).second) Fail(OSTREL_MEMOCORRUPT);
    TBlobBlock* block = nullptr;
    const uint32_t ahead = hint > chain.size() ? hint - static_cast<uint32_t>(chain.size()) : 1;
    if (!cursor_->GetBlobBlock(current, true, block, ahead)) return false;
    TPinnedBlock pin(cursor_);
    pin.Reset(block);
    if (chain.empty()) {
      oldOwner = block->GetOwner();
      hint = cursor_->BlobBlocksNeeded(block->TotalLength());
    } else if (block->GetOwner() != oldOwner) {
      Fail(OSTREL_MEMOCORRUPT);
    }
    chain.push_back(current);
    current = block->NextBlock();
  }
  return true;
}

bool TBlobBuffer::TryWriteLocal() {
  std::vector<uint32_t> chain;
  uint32_t oldOwner = 0;
  if (FirstBlock != 0 && !CollectOldChain(chain, oldOwner)) return false;
  const uint32_t dataSize = cursor_->GetBlobBlockDataSize();
  const uint32_t size = Size();
  TPinnedBlock current(cursor_);
  if (!chain.empty()) {
    TBlobBlock* first = nullptr;
    if (!cursor_->GetBlobBlock(chain[0], false, first, 1)) return false;
    current.Reset(first);
  } else {
    current.Reset(cursor_->NewBlobBlock());
    FirstBlock = current->Number;
  }
  current->SetOwner(Stamp);
  current->SetTotalLength(size);
  current->SetPrevBlock(0);
  uint32_t written = 0;
  size_t used = 1;  // blocks of the new chain so far
  for (;;) {
    const uint32_t want = std::min(dataSize, size - written);
    const uint32_t put = current->WriteData(0, want, data_.data() + written);
    if (put < want) Fail(OSTREL_ENDOFBLOB);
    written += put;
    if (written == size) break;
    TBlobBlock* next = nullptr;
    if (used < chain.size()) {
      if (!cursor_->GetBlobBlock(chain[used], true, next, static_cast<uint32_t>(chain.size() - used)))
        return false;
    } else {
      next = cursor_->NewBlobBlock();
    }
    current->SetNextBlock(next->Number);
    next->SetPrevBlock(current->Number);
    next->SetOwner(Stamp);
    next->SetTotalLength(0);
    current.Reset(next);
    ++used;
  }
  if (used < chain.size()) {
    cursor_->FreeBlobChainTail(chain[used], static_cast<uint32_t>(chain.size() - used), oldOwner, false);
  }
  current->SetNextBlock(0);
  return true;
}

void TBlobBuffer::DeleteBlob() {
  if (cursor_->IsRemote()) {
    WriteRemote(false);
  } else if (FirstBlock != 0) {
    cursor_->FreeBlobBlocks(FirstBlock, Stamp, false);
    FirstBlock = 0;
  }
  data_.clear();
  Modified = false;
}

}  // namespace ostrel
