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

// Bytes [offset, offset + count) of a value whose blocks' bytes lie at
// `blocks`, `blockBytes` in each (the last may hold fewer).
void CopyOutOf(const std::vector<TBlobBlock*>& blocks, uint32_t blockBytes, uint32_t offset, uint32_t count,
               uint8_t* dest) {
  size_t block = offset / blockBytes;
  uint32_t at = offset % blockBytes;
  while (count > 0) {
    const uint32_t n = std::min(count, blockBytes - at);
    std::memcpy(dest, blocks[block]->Data() + at, n);
    dest += n;
    count -= n;
    at = 0;
    ++block;
  }
}

}  // namespace

TBlobBuffer::~TBlobBuffer() {
  if (shared_ != nullptr) shared_->ForgetSharedValue(this);
}

void TBlobBuffer::Fail(uint16_t code) const {
  IStorageTable& table = cursor_->Table();
  ReportTableError(code, table.TableName(), table.GetDatabaseName());
}

void TBlobBuffer::TakeOwnCopy() const noexcept {
  TBlobFile* file = shared_;
  if (file == nullptr) return;
  shared_ = nullptr;
  try {
    data_.resize(sharedSize_);
    CopyOutOf(blocks_, placeBytes_, 0, sharedSize_, data_.data());
  } catch (const std::bad_alloc&) {
    data_ = TBytes{};
    lost_ = true;
  }
  blocks_ = {};
}

void TBlobBuffer::ForgetShared() {
  if (shared_ != nullptr) shared_->ForgetSharedValue(this);
  shared_ = nullptr;
  blocks_ = {};
  lost_ = false;
}

void TBlobBuffer::OwnBytesSlow() const {
  if (shared_ != nullptr) {
    shared_->ForgetSharedValue(this);
    TakeOwnCopy();
  }
  if (lost_) Fail(OSTREL_OSENOMEM);
}

void TBlobBuffer::CopyOut(uint32_t offset, uint32_t count, uint8_t* dest) const {
  if (count == 0) return;
  if (shared_ != nullptr) {
    CopyOutOf(blocks_, placeBytes_, offset, count, dest);
    return;
  }
  if (lost_) Fail(OSTREL_OSENOMEM);
  std::memcpy(dest, data_.data() + offset, count);
}

void TBlobBuffer::SetSize(uint32_t n) {
  if (n == Size()) return;
  OwnBytes();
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

void TBlobBuffer::ReadBlobShared() {
  TBlobFile* file = cursor_->IsRemote() ? nullptr : cursor_->LocalBlobFile();
  if (file != nullptr && FirstBlock != 0) {
    std::vector<TBlobBlock*> blocks;
    uint32_t size = 0;
    bool found = false;
    if (const std::vector<TBlobBlock*>* kept = file->FindWalkedChain(FirstBlock, Stamp, size)) {
      blocks = *kept;
      found = true;
    } else {
      found = TryReadLocal(nullptr, nullptr, size, &blocks) == TWalk::Read;
    }
    if (found) {
      ForgetShared();
      data_ = TBytes{};
      blocks_ = std::move(blocks);
      placeBytes_ = cursor_->GetBlobBlockDataSize();
      sharedSize_ = size;
      shared_ = file;
      file->AddSharedValue(this);
      return;
    }
  }
  ReadBlob();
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
  ForgetShared();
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
  ForgetShared();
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
  // A chain walked before and not changed since needs no walk.
  if (TBlobFile* file = cursor_->LocalBlobFile(); file != nullptr && FirstBlock != 0) {
    if (const std::vector<TBlobBlock*>* kept = file->FindWalkedChain(FirstBlock, Stamp, size)) {
      uint8_t* value = nullptr;
      try {
        value = reserve(context, size);
      } catch (const std::bad_alloc&) {
        Fail(OSTREL_OSENOMEM);
      }
      CopyOutOf(*kept, cursor_->GetBlobBlockDataSize(), 0, size, value);
      Modified = false;
      return size;
    }
  }
  for (int attempt = 0; attempt < kMaxChangeRestarts; ++attempt)
    if (TryReadLocal(reserve, context, size) == TWalk::Read) return size;
  Fail(OSTREL_LOCKTIMEOUT);
}

TBlobBuffer::TWalk TBlobBuffer::TryReadLocal(TReserve reserve, void* context, uint32_t& size,
                                             std::vector<TBlobBlock*>* blocks) {
  size = 0;
  if (FirstBlock == 0) {
    if (blocks != nullptr) return TWalk::NotCached;
    reserve(context, 0);
    Modified = false;
    return TWalk::Read;
  }
  const uint32_t dataSize = cursor_->GetBlobBlockDataSize();
  // Blocks the cache holds are copied where they lie, found in the file
  // directly: a 64 KB memo was 133 calls through the cursor to pin and 133
  // to unpin a block. The checks stay those of a pinned block (which the walk
  // itself would hold once). The blocks found so are made recent in one step
  // when the walk is done with them (see TBlobFile::PeekCachedBlock), or
  // before a miss asks the file for more (which may evict them).
  TBlobFile* file = cursor_->LocalBlobFile();
  // A shared read's blocks are what it keeps.
  std::vector<TBlobBlock*> ownFound;
  std::vector<TBlobBlock*>& found = blocks != nullptr ? *blocks : ownFound;
  // Whether each block found came as the next newer of the one before (a
  // chain read before lies so in the recency order): the touch then moves
  // the run without checking it again.
  bool linked = true;
  const auto touchFound = [&] {
    if (file == nullptr) return;
    file->TouchBlocks(found, linked);
    if (blocks == nullptr) found.clear();
    linked = true;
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
  // Whether every block came from the cache (the file may keep the chain).
  bool missed = false;
  if (const TBlobBlock* cached = file ? file->PeekCachedBlock(FirstBlock, nullptr) : nullptr) {
    found.push_back(const_cast<TBlobBlock*>(cached));
    current = viewOf(cached, 0);
  } else {
    if (blocks != nullptr) return TWalk::NotCached;
    missed = true;
    TBlobBlock* first = nullptr;
    if (!cursor_->GetBlobBlock(FirstBlock, false, first, 1)) return TWalk::Changed;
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
    if (blocks != nullptr) {
      blocks->reserve(needed);
    } else {
      value = reserve(context, size);
    }
  } catch (const std::bad_alloc&) {
    Fail(OSTREL_OSENOMEM);
  }
  if (blocks == nullptr) found.reserve(std::min(needed, file ? file->ChainReadLimit() : 1));
  // The chain's blocks, for the loop check after the walk: the walk stops
  // after `needed` blocks in any case, and sorting a few numbers once costs
  // far less than hashing each block as it comes. A chain whose numbers
  // only rise (a value written in one go) cannot come back to a block and
  // needs no sort at all. A shared read has the blocks themselves: a
  // number has one cached block.
  std::vector<uint32_t> chain;
  if (blocks == nullptr) {
    chain.reserve(needed);
    chain.push_back(FirstBlock);
  }
  uint32_t last = FirstBlock;
  bool rising = true;
  uint32_t read = 0;
  uint32_t walked = 1;
  for (;;) {
    if (current.Owner != Stamp) Fail(OSTREL_KEYORRECDELETED);
    if (current.Foreign) Fail(OSTREL_MEMOCORRUPT);
    const uint32_t want = std::min(dataSize, size - read);
    const uint32_t got = std::min(want, current.BytesUsed);
    if (got > 0 && blocks == nullptr) std::memcpy(value + read, current.Data, got);
    read += got;
    if (got < want || read == size || current.Next == 0) break;
    const uint32_t next = current.Next;
    if (next > blockCount || walked >= needed) Fail(OSTREL_MEMOCORRUPT);
    rising = rising && next > last;
    last = next;
    if (blocks == nullptr) chain.push_back(next);
    ++walked;
    if (TBlobBlock* cached = file ? file->PeekCachedBlock(next, current.Block) : nullptr) {
      block.Reset(nullptr);
      linked = linked && !found.empty() && found.back()->MruNewer == cached;
      found.push_back(cached);
      current = viewOf(cached, 0);
      continue;
    }
    if (blocks != nullptr) {
      // Nothing of the walk is kept: the blocks it found stay as recent
      // as they were.
      return TWalk::NotCached;
    }
    // Not cached: the block read past the cache with the ones before it.
    if (run != nullptr && next >= runFirst && next - runFirst < runCount) {
      block.Reset(nullptr);
      current = viewOfImage(next);
      continue;
    }
    missed = true;
    touchFound();
    run = nullptr;
    const uint32_t remaining = needed - walked + 1;
    if (file != nullptr && remaining > file->ChainReadLimit()) {
      uint32_t count = remaining;
      bool changed = false;
      run = file->ReadBlockImages(cursor_, next, count, changed);
      if (changed) return TWalk::Changed;
      if (run != nullptr) {
        runFirst = next;
        runCount = count;
        block.Reset(nullptr);
        current = viewOfImage(next);
        continue;
      }
    }
    TBlobBlock* following = nullptr;
    if (!cursor_->GetBlobBlock(next, true, following, remaining)) return TWalk::Changed;
    block.Reset(following);
    current = viewOf(following, 1);
  }
  block.Reset(nullptr);
  const bool allCached = !missed;
  touchFound();
  // A chain that comes back to one of its blocks read some data twice.
  if (!rising) {
    const auto twice = [](auto numbers) {
      std::sort(numbers.begin(), numbers.end());
      return std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
    };
    if (blocks != nullptr ? twice(*blocks) : twice(std::move(chain))) Fail(OSTREL_MEMOCORRUPT);
  }
  Modified = false;
  if (read != size) Fail(OSTREL_ENDOFBLOB);
  if (allCached && file != nullptr) file->KeepWalkedChain(FirstBlock, Stamp, size, found);
  return TWalk::Read;
}

void TBlobBuffer::WriteBlob() {
  OwnBytes();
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
  // Where the blocks a change frees wait for its records (a table others
  // read), the value goes into blocks of its own and the old chain is freed
  // whole: until the record's write the record on the disk names the old
  // chain, and a writer that dies before it must leave that chain as it was.
  const size_t reused = chain.empty() || cursor_->Table().FreedBlocksWaitForRecords() ? 0 : chain.size();
  TPinnedBlock current(cursor_);
  if (reused != 0) {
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
    if (used < reused) {
      if (!cursor_->GetBlobBlock(chain[used], true, next, static_cast<uint32_t>(reused - used)))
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
  if (reused == 0 && !chain.empty()) {
    cursor_->FreeBlobChainTail(chain[0], static_cast<uint32_t>(chain.size()), oldOwner, false);
  } else if (used < chain.size()) {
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
  ForgetShared();
  data_.clear();
  Modified = false;
}

}  // namespace ostrel
