/*
 * Keeps a table's blob file: a header holding the version, change counter, free-chain head and
 * next block number, plus numbered blocks held in a cache whose block objects come from a pool.
 * GetBlock pins a block in one of three ways: it appends one at the next number, returns a cache
 * hit, or lets the cursor look for other processes' changes and then reads a group of blocks into
 * the cache. Allocation and freeing go through the header's free chain. Where freed blocks wait
 * for records, FreeBlock only notes the numbers, LinkFreedBlocks links them later, and
 * UnlinkTakenBlocks stores the moved chain head before any block is written. Write-back goes
 * through FlushBlocks, or SpillBlocks inside a transaction, in runs written in pieces of at most
 * kMaxBlobWriteBytes. Each step that may alter cached blocks calls BeforeCacheChange first.
 */
#include "db/storage/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/storage/BlobBuffer.h"
#include "db/storage/TableLocks.h"

namespace ostrel {
namespace {

// How often an operation starts again after the cursor found another
// process's change before it gives up with OSTREL_LOCKTIMEOUT.
constexpr int kMaxChangeRestarts = 64;
// Blocks of the MRU list looked at before the binary search.
constexpr size_t kMruProbe = 4;
// The largest single write of the block write-back.
constexpr size_t kMaxBlobWriteBytes = 1u << 20;
// The largest read of blocks a chain walk asks for: a 64 KB memo came in
// one block and then five reads of 16 KB.
constexpr uint32_t kMaxChainReadBytes = 256u << 10;

}  // namespace

// Without a pool the block methods either return early (false, null, 0) or raise
// OSTREL_MEMOCORRUPT, as NewBlockObject and GetBlock do.
TBlobFile::TBlobFile(IStorageTable& table) : table_(table) {
  if (!table_.IsRemote()) pool_ = std::make_unique<TBlockStack>(this);
}

// Shared values copy their bytes out before Close drops the cache; blocks still detached (pinned
// when the cache was cleared and never released) are deleted here directly.
TBlobFile::~TBlobFile() {
  BeforeCacheChange();
  Close();
  for (TBlobBlock* block : detached_) delete block;
  detached_.clear();
}

void TBlobFile::ReportError(TEngineErrorCode code) const {
  ReportTableError(code, GetTableName(), GetDatabaseName());
}

const TSeedPair* TBlobFile::Seeds() const {
  // Null means no scrambling: every caller skips EncryptBuffer and DecryptBuffer then.
  return table_.IsEncrypted() ? &table_.Session().StorageSettings().ScramblerSeeds.File : nullptr;
}

void TBlobFile::CheckBlockSize() const {
  if (BlockSize < kMinBlobBlockSize) ReportError(OSTREL_HEADERCORRUPT);
}

uint32_t TBlobFile::TargetCacheSize() const {
  const TStorageSessionSettings& s = table_.Session().StorageSettings();
  // A zero block size falls back to the count setting, avoiding a division by zero.
  const uint32_t byBytes = BlockSize ? s.BlobBufferBytes / BlockSize : s.BlobBlockCount;
  // The smaller of the byte budget in blocks and the count setting, at least 1; e.g. a 1 MB budget
  // with 512-byte blocks gives 2048, and a count setting of 1000 then wins.
  return std::max<uint32_t>(1, std::min(byBytes, s.BlobBlockCount));
}

void TBlobFile::PrepareCache() {
  cache_.SetCapacity(TargetCacheSize());
  cacheHits_ = groupReads_ = completedGroupReads_ = 0;
  // 16 KB in blocks, at least one: 512-byte blocks give 32, while any block size above 16384 gives
  // 1. CheckBlockSize has already made BlockSize nonzero.
  readAhead_ = std::max<uint32_t>(1, 16384u / BlockSize);
}

void TBlobFile::ResetHeader() {
  header_.SetVersion(kBlobFileVersion);
  header_.SetFreeHead(0);
  // Numbering starts at 1 because block 0 marks the end of a chain and GetBlock refuses it.
  header_.SetNextBlock(1);
  header_.SetDirty(true);
}

void TBlobFile::Open() {
  if (Opened()) return;
  // Stays 0 when Open fails; PrepareCache sets it only after the checks pass.
  readAhead_ = 0;
  CheckBlockSize();
  TFileHandler::Open();
  // ReportError never returns, so any failed check throws into this handler, which closes the
  // handle again before rethrowing.
  try {
    ReadHeader();
    if (header_.Version() != kBlobFileVersion) ReportError(OSTREL_OLDVERSION);
    CheckHeaderAgainstFile();
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
  PrepareCache();
}

void TBlobFile::CheckHeaderAgainstFile() {
  // A damaged next block number would let the next allocation write far past
  // the end (a sparse file of gigabytes), and a free head beyond it would hand
  // out a block that does not exist.
  const uint32_t next = header_.NextBlock();
  // The offset of the next block number is where the counted blocks end (TrimToHeader cuts there),
  // so the file may be longer than that but never shorter.
  if (next == 0 || BlobBlockOffset(next, BlockSize) > static_cast<uint64_t>(GetSize()) ||
      !IsValidBlockNumber(header_.FreeHead()))
    ReportError(OSTREL_HEADERCORRUPT);
}

void TBlobFile::Close() {
  if (!Opened()) return;
  // Close writes nothing back: the cache's dirty blocks are dropped unwritten.
  if (pool_) ClearBlockCache();
  spill_.Close();
  cacheHits_ = groupReads_ = completedGroupReads_ = 0;
  TFileHandler::Close();
}

void TBlobFile::CreateFile() {
  // The old file's blocks must not stay visible through shared values or the walked chain.
  BeforeCacheChange();
  CheckBlockSize();
  TFileHandler::CreateFile();
  header_.Clear();
  ResetHeader();
  PrepareCache();
}

bool TBlobFile::TrimToHeader() {
  const uint64_t end = BlobBlockOffset(header_.NextBlock(), BlockSize);
  // A file no longer than the counted blocks is left as it is.
  if (static_cast<uint64_t>(GetSize()) <= end) return false;
  if (pool_) ClearBlockCache();
  Truncate(static_cast<int64_t>(end));
  return true;
}

void TBlobFile::EmptyFile() {
  if (pool_) ClearBlockCache();
  // No blocks remain; ResetHeader then makes the header dirty with next block 1, and the next
  // WriteHeader stores it.
  Truncate(kBlobHeaderSize);
  if (table_.Session().StorageSettings().ForceBufferFlush && !Temporary) Flush();
  ResetHeader();
}

void TBlobFile::ReadHeaderImage(TBlobHeader& image) {
  // The guard keeps this seek and its read together against other users of the file object.
  TFileSectionGuard section(*this);
  Seek(0, 0);
  Read(image.Bytes, kBlobHeaderSize);
  if (const TSeedPair* seeds = Seeds()) DecryptBuffer(image.Bytes, kBlobHeaderSize, *seeds);
}

void TBlobFile::ReadHeader() {
  ReadHeaderImage(header_);
  header_.SetDirty(false);
}

bool TBlobFile::HeaderChanged() {
  TBlobHeader stored;
  ReadHeaderImage(stored);
  // Only the counters are compared; when they differ, the whole stored header replaces the one in
  // memory.
  if (stored.ChangeCount() == header_.ChangeCount()) return false;
  header_ = stored;
  // What the file holds is written by definition, whatever byte it carries.
  header_.SetDirty(false);
  return true;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !header_.Dirty()) return false;
  // Raised through uint32_t, so the counter wraps instead of overflowing a signed int.
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  StoreHeaderImage(header_);
  header_.SetDirty(false);
  return true;
}

void TBlobFile::StoreHeaderImage(const TBlobHeader& header) {
  // A local copy is scrambled, so header_ in memory stays readable.
  uint8_t image[kBlobHeaderSize];
  std::memcpy(image, header.Bytes, kBlobHeaderSize);
  if (const TSeedPair* seeds = Seeds()) EncryptBuffer(image, kBlobHeaderSize, *seeds);
  {
    TFileSectionGuard section(*this);
    Seek(0, 0);
    Write(image, kBlobHeaderSize);
  }
  table_.SetTableChanged();
}

bool TBlobFile::UnlinkTakenBlocks() {
  // Most flushes took nothing off the chain: they read no header for it.
  if (!takenFromChain_) return false;
  // Cleared before the early returns, so the next flush reads no header for the same change.
  takenFromChain_ = false;
  if (!pool_ || !table_.FreedBlocksWaitForRecords()) return false;
  TBlobHeader stored;
  ReadHeaderImage(stored);
  const uint32_t head = header_.FreeHead();
  // Only blocks taken off the chain as stored (the rest of the chain lies
  // among the stored blocks: no block freed by this change is in it yet).
  if (stored.FreeHead() == head || (head != 0 && head >= stored.NextBlock())) return false;
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  stored.SetFreeHead(head);
  // The stored copy carries the raised counter, so this process's next HeaderChanged compares
  // equal and re-reads nothing.
  stored.SetChangeCount(header_.ChangeCount());
  StoreHeaderImage(stored);
  if (table_.WritesAreDurable()) Flush();
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  header_.SetDirty(true);
  table_.SetTableChanged();
}

uint32_t TBlobFile::GetFreeBlockNumber() const {
  // E.g. free head 5 gives 5; an empty chain (head 0) with next block 12 gives 12, the block
  // GetBlock then appends.
  return header_.FreeHead() != 0 ? header_.FreeHead() : header_.NextBlock();
}

void TBlobFile::SetFreeBlockHead(uint32_t block) {
  // An unchanged head leaves the dirty flag as it is.
  if (header_.FreeHead() == block) return;
  header_.SetFreeHead(block);
  header_.SetDirty(true);
}

bool TBlobFile::IsValidBlockNumber(uint32_t block) const {
  // 0 is valid because it ends a chain or marks an empty free chain.
  return block == 0 || block < header_.NextBlock();
}

void TBlobFile::VerifyHeader() {
  if (header_.Version() != kBlobFileVersion) ReportError(OSTREL_OLDVERSION);
  if (header_.NextBlock() == 0 || !IsValidBlockNumber(header_.FreeHead())) ReportError(OSTREL_HEADERCORRUPT);
}

void TBlobFile::ReadRemoteChangeCount() {
  int32_t count = 0;
  table_.ReadReplyItem(&count, sizeof count);
  header_.SetChangeCount(count);
}

TBlobBlock* TBlobFile::NewBlockObject() {
  if (!pool_) ReportError(OSTREL_MEMOCORRUPT);
  // Reached only with a pool: ReportError does not return.
  return pool_->Pop(GetBlockDataSize());
}

void TBlobFile::FreeBlockObject(TBlobBlock*& block) {
  if (pool_) {
    pool_->Push(block);
  } else {
    // Without a pool the object is deleted and the caller's pointer is set to null.
    delete block;
    block = nullptr;
  }
}

TBlobBlock* TBlobFile::TakeCacheSlot() {
  // While the cache is below capacity a fresh object is taken instead of evicting.
  if (cache_.Count() < cache_.Capacity()) return NewBlockObject();
  TBlobBlock* victim = cache_.FindVictim();
  // Inside a transaction dirty blocks go to the spill file rather than the table file; either way
  // they turn clean, so a second search can find a victim.
  if (!victim && (table_.InTransaction() ? SpillBlocks() : FlushBlocks())) victim = cache_.FindVictim();
  if (!victim) {
    // Grow in proportion, so the failed search over every cached block is
    // not repeated every few blocks of a long transaction.
    cache_.SetCapacity(cache_.Capacity() + std::max<size_t>(32, cache_.Capacity() / 8));
    return NewBlockObject();
  }
  if (!cache_.Remove(victim)) ReportError(OSTREL_MEMOCORRUPT);
  // The reused object loses its data and references before it gets a new number.
  victim->Clear();
  victim->ClearRefs();
  return victim;
}

bool TBlobFile::GetBlock(IStorageCursor* cursor, uint32_t blockNumber, TBlobBlock*& block, uint32_t wanted,
                         bool readAhead) {
  block = nullptr;
  // First, because the caller may write the block it gets.
  BeforeCacheChange();
  if (!pool_ || blockNumber == 0) ReportError(OSTREL_MEMOCORRUPT);
  const uint32_t next = header_.NextBlock();
  // Appending reads nothing: the slot is a cleared or fresh object, and the header counts it at
  // once.
  if (blockNumber == next) {
    if (blockNumber > kMaxBlobBlocks ||
        kBlobHeaderSize + static_cast<uint64_t>(blockNumber) * BlockSize > kMaxBlobFileSize)
      ReportError(OSTREL_TABLEFULL);
    TBlobBlock* fresh = TakeCacheSlot();
    fresh->Number = blockNumber;
    // Insert fails only when the number is already cached, which points to a broken cache.
    if (!cache_.Insert(fresh)) {
      FreeBlockObject(fresh);
      ReportError(OSTREL_MEMOCORRUPT);
    }
    fresh->AddRef();
    header_.SetNextBlock(next + 1);
    header_.SetDirty(true);
    block = fresh;
    return true;
  }
  if (blockNumber > next) ReportError(OSTREL_MEMOCORRUPT);
  if (TBlobBlock* hit = cache_.Find(blockNumber, kMruProbe)) {
    ++cacheHits_;
    hit->AddRef();
    block = hit;
    return true;
  }
  // Only on a miss. A true result means another process's change was found and the caches were
  // dropped, so the caller must start again. A null cursor (a holder of the write lock) skips this
  // check.
  if (cursor && !table_.Session().StorageSettings().StrictChangeDetection && cursor->LockTableForRead())
    return false;
  // The change check may have re-read the header.
  if (blockNumber >= header_.NextBlock()) ReportError(OSTREL_MEMOCORRUPT);
  uint32_t group = 1;
  if (readAhead) {
    // Never more than half the cache: the group's blocks go into it, and a
    // group larger than the cache would evict its own first blocks.
    group = std::max<uint32_t>(1, std::min({ChainReadLimit(), wanted, header_.NextBlock() - blockNumber}));
  }
  ReadBlockGroup(blockNumber, group);
  TBlobBlock* loaded = cache_.Find(blockNumber, kMruProbe);
  // ReadBlockGroup must have inserted or kept the requested block; its absence means it was not
  // read.
  if (!loaded) ReportError(OSTREL_MEMOCORRUPT);
  loaded->AddRef();
  block = loaded;
  return true;
}

uint32_t TBlobFile::ChainReadLimit() const {
  // Capped so that a large size_t capacity fits in 32 bits.
  const uint32_t half = static_cast<uint32_t>(std::min<size_t>(cache_.Capacity() / 2, UINT32_MAX));
  // E.g. a capacity of 1000 with 512-byte blocks: half is 500 and 256 KB is 512 blocks, giving
  // 500. A capacity of 10 gives half 5, so the read-ahead of 32 wins.
  return std::max(readAhead_, std::min(half, kMaxChainReadBytes / BlockSize));
}

const uint8_t* TBlobFile::ReadBlockImages(IStorageCursor* cursor, uint32_t first, uint32_t& count, bool& changed) {
  changed = false;
  // Spilled blocks would be missing from the file's images, so the walk must take GetBlock
  // instead; `changed` stays false for every early null.
  if (!pool_ || !spill_.Empty() || first == 0 || first >= header_.NextBlock() || count == 0) return nullptr;
  if (cursor && !table_.Session().StorageSettings().StrictChangeDetection && cursor->LockTableForRead()) {
    changed = true;
    return nullptr;
  }
  // The change check may have re-read the header.
  if (first >= header_.NextBlock()) return nullptr;
  // E.g. 512-byte blocks cap a read at 512 blocks; the cap is at least one block, whatever the
  // size.
  count = std::min({count, header_.NextBlock() - first, std::max<uint32_t>(1, kMaxChainReadBytes / BlockSize)});
  const uint64_t bytes = static_cast<uint64_t>(count) * BlockSize;
  // The buffer only grows and is reused, which is why the images last only until the next call.
  if (imageBuffer_.size() < bytes) imageBuffer_.resize(bytes);
  int32_t got;
  {
    TFileSectionGuard section(*this);
    Seek(0, static_cast<int64_t>(BlobBlockOffset(first, BlockSize)));
    // A short read is allowed: the file may end before the counted blocks.
    got = TFileHandler::Read(imageBuffer_.data(), static_cast<uint32_t>(bytes), /*allowShort=*/true);
  }
  if (got < 0) ReportError(OSTREL_READERR);
  // A partial trailing block is dropped by the integer division.
  count = static_cast<uint32_t>(got) / BlockSize;
  if (count == 0) return nullptr;
  if (const TSeedPair* seeds = Seeds()) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* image = imageBuffer_.data() + static_cast<size_t>(i) * BlockSize;
      // Each block's header and data are unscrambled as two separate buffers.
      DecryptBuffer(image, kBlockHeaderSize, *seeds);
      DecryptBuffer(image + kBlockHeaderSize, GetBlockDataSize(), *seeds);
    }
  }
  ++groupReads_;
  return imageBuffer_.data();
}

void TBlobFile::ReadBlockGroup(uint32_t first, uint32_t count) {
  const uint64_t bytes = static_cast<uint64_t>(count) * BlockSize;
  // Rounded up to 4096 bytes: e.g. 9 blocks of 512 bytes (4608) get 8192.
  if (readBuffer_.size() < bytes) readBuffer_.resize((bytes + 4095) / 4096 * 4096);
  // While the group is filled, TakeCacheSlot may flush or spill; both skip blocks whose offsets
  // lie in this window.
  windowStart_ = BlobBlockOffset(first, BlockSize);
  windowSize_ = bytes;
  // The guard clears the window on every exit, including a throw from ReportError.
  struct TWindowReset {
    TBlobFile& file;
    ~TWindowReset() { file.windowStart_ = file.windowSize_ = 0; }
  } reset{*this};
  ++groupReads_;
  int32_t got;
  {
    TFileSectionGuard section(*this);
    Seek(0, static_cast<int64_t>(windowStart_));
    got = TFileHandler::Read(readBuffer_.data(), static_cast<uint32_t>(bytes), /*allowShort=*/true);
  }
  if (got < 0) ReportError(OSTREL_READERR);
  // Only whole blocks count.
  uint32_t blocksRead = static_cast<uint32_t>(got) / BlockSize;
  if (!spill_.Empty()) {
    // This transaction's spilled blocks are newer than the file's, and the
    // only images of blocks past its end.
    spill_.Overlay(first, count, readBuffer_.data());
    while (blocksRead < count && spill_.Contains(first + blocksRead)) ++blocksRead;
  }
  if (blocksRead < count) {
    // Blocks this holder counted may not be written yet, so a short read is accepted only from an
    // exclusive or transaction holder that changed the table; otherwise OSTREL_READERR.
    const bool acceptable = (Exclusive || table_.InTransaction()) && table_.TableChanged();
    if (!acceptable) ReportError(OSTREL_READERR);
  } else {
    ++completedGroupReads_;
  }
  const TSeedPair* seeds = Seeds();
  // Backwards, so the requested first block is inserted last.
  for (uint32_t i = blocksRead; i-- > 0;) {
    const uint32_t number = first + i;
    const uint8_t* stored = readBuffer_.data() + static_cast<size_t>(i) * BlockSize;
    if (TBlobBlock* cached = cache_.Find(number, kMruProbe)) {
      // A dirty block holds newer bytes and a pinned one is in use; either keeps its cached image.
      if (!cached->Dirty && cached->UseCount == 0) cached->LoadFromBuffer(stored, seeds);
      continue;
    }
    TBlobBlock* slot = TakeCacheSlot();
    slot->Number = number;
    slot->LoadFromBuffer(stored, seeds);
    cache_.Insert(slot);
  }
}

void TBlobFile::ForgetSharedValue(const TBlobBuffer* value) noexcept {
  // Removes the first match only; an unknown value changes nothing.
  const auto it = std::find(sharedValues_.begin(), sharedValues_.end(), value);
  if (it != sharedValues_.end()) sharedValues_.erase(it);
}

void TBlobFile::KeepWalkedChain(uint32_t first, uint32_t stamp, uint32_t size,
                                const std::vector<TBlobBlock*>& blocks) {
  // First is 0 while the other fields change and is set last: 0 means no chain is kept.
  walked_.First = 0;
  walked_.Blocks.assign(blocks.begin(), blocks.end());
  walked_.Stamp = stamp;
  walked_.Size = size;
  walked_.First = first;
}

const std::vector<TBlobBlock*>* TBlobFile::FindWalkedChain(uint32_t first, uint32_t stamp, uint32_t& size) {
  // A first block of 0 never matches, so a value without blocks is never found here.
  if (first == 0 || walked_.First != first || walked_.Stamp != stamp || walked_.Blocks.empty()) return nullptr;
  size = walked_.Size;
  // Skipped when the chain's last block is already the most recent.
  if (cache_.MruHead() != walked_.Blocks.back()) TouchBlocks(walked_.Blocks);
  // Each kept block counts as a hit, as a fresh walk would.
  cacheHits_ += static_cast<uint32_t>(walked_.Blocks.size());
  return &walked_.Blocks;
}

void TBlobFile::CopySharedValuesOut() noexcept {
  std::vector<TBlobBuffer*> values;
  // The list is taken out first, so sharedValues_ is empty while the copies are made.
  values.swap(sharedValues_);
  for (const TBlobBuffer* value : values) value->TakeOwnCopy();
}

void TBlobFile::ReleaseBlock(TBlobBlock* block) {
  if (!block) return;
  block->Release();
  // A detached block reaches the pool only with its last release.
  if (block->Detached && block->UseCount == 0) {
    auto it = std::find(detached_.begin(), detached_.end(), block);
    if (it != detached_.end()) detached_.erase(it);
    block->Detached = false;
    FreeBlockObject(block);
  }
}

TBlobBlock* TBlobFile::AllocateBlock(IStorageCursor* cursor) {
  for (int attempt = 0; attempt < kMaxChangeRestarts; ++attempt) {
    // Read anew on each attempt: a change found may have re-read the header.
    const uint32_t number = GetFreeBlockNumber();
    // Taken before GetBlock, which moves the next block number when it appends.
    const bool fromChain = header_.FreeHead() != 0;
    TBlobBlock* block = nullptr;
    if (!GetBlock(cursor, number, block, 1, false)) continue;
    if (fromChain) {
      const uint32_t next = block->NextBlock();
      // A free block pinned by anyone else, a link to itself, or a link past the file means the
      // chain is broken.
      if (block->UseCount > 1 || next == number || !IsValidBlockNumber(next)) {
        ReleaseBlock(block);
        ReportError(OSTREL_MEMOCORRUPT);
      }
      SetFreeBlockHead(next);
      takenFromChain_ = true;
    }
    // Cleared only after its next link was read.
    block->Clear();
    // The block now counts in the file whether or not the caller fills it.
    block->Dirty = true;
    return block;
  }
  ReportError(OSTREL_LOCKTIMEOUT);
}

void TBlobFile::FreeBlock(TBlobBlock* block) {
  if (table_.FreedBlocksWaitForRecords()) {
    freed_.push_back(block->Number);
    return;
  }
  // Linked at once: the block's link takes the old head and the block becomes the head.
  block->SetNextBlock(header_.FreeHead());
  SetFreeBlockHead(block->Number);
}

bool TBlobFile::LinkFreedBlocks() {
  if (freed_.empty()) return false;
  std::vector<uint32_t> freed;
  // Swapped out, so freed_ is empty while the blocks are linked.
  freed.swap(freed_);
  for (const uint32_t number : freed) {
    TBlobBlock* block = nullptr;
    // No cursor: the caller holds the write lock, nobody else changes the file.
    GetBlock(nullptr, number, block, 1, false);
    // No value's stamp: a copy of a record read before the change finds its
    // value gone rather than reading the free chain as its bytes.
    block->SetOwner(0);
    block->SetNextBlock(header_.FreeHead());
    // Each noted block becomes the head, so the last one noted ends first in the chain.
    SetFreeBlockHead(number);
    ReleaseBlock(block);
  }
  // The blocks are written before the header that names them.
  const bool written = FlushBlocks();
  // WriteHeader is called first, so it runs whatever FlushBlocks returned.
  return WriteHeader(false) || written;
}

uint32_t TBlobFile::GatherUnreachedBlocks(std::span<const uint32_t> valueFirstBlocks) {
  const uint32_t count = GetBlockCount();
  if (!pool_ || count == 0) return 0;
  // Indexed by block number; entry 0 stays unused, as a chain end.
  std::vector<uint32_t> next(static_cast<size_t>(count) + 1, 0);
  for (uint32_t first = 1; first <= count;) {
    // Asks for every block left; ReadBlockImages caps each run.
    uint32_t got = count - first + 1;
    bool changed = false;
    const uint8_t* images = ReadBlockImages(nullptr, first, got, changed);
    // Any null result, spilled blocks of a transaction included, raises OSTREL_READERR.
    if (images == nullptr) ReportError(OSTREL_READERR);
    for (uint32_t i = 0; i < got; ++i) {
      TBlockHeader stored;
      std::memcpy(stored.Bytes, images + static_cast<size_t>(i) * BlockSize, kBlockHeaderSize);
      const TBlobBlock* cached = cache_.Lookup(first + i);
      // A cached link wins over the stored one.
      next[first + i] = cached != nullptr ? cached->NextBlock() : stored.NextBlock();
    }
    first += got;
  }
  enum : uint8_t { kUnreached, kOfValue, kOnChain };
  std::vector<uint8_t> mark(static_cast<size_t>(count) + 1, kUnreached);
  // A walk stops at a block already met: values never share blocks, and a
  // loop ends there.
  for (const uint32_t firstBlock : valueFirstBlocks) {
    // Each walk also stops at 0 or past the file.
    for (uint32_t n = firstBlock; n >= 1 && n <= count && mark[n] == kUnreached; n = next[n]) mark[n] = kOfValue;
  }
  bool chainSound = true;
  for (uint32_t n = header_.FreeHead(); n != 0; n = next[n]) {
    if (n > count || mark[n] != kUnreached) {
      chainSound = false;
      break;
    }
    mark[n] = kOnChain;
  }
  // With the head at 0, the loop below relinks every block no value reaches, the old chain's
  // blocks included.
  if (!chainSound) SetFreeBlockHead(0);
  uint32_t gathered = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    if (mark[n] == kOfValue || (chainSound && mark[n] == kOnChain)) continue;
    TBlobBlock* block = nullptr;
    // No cursor: the repair holds the write lock.
    GetBlock(nullptr, n, block, count - n + 1, true);
    block->SetOwner(0);
    block->SetNextBlock(header_.FreeHead());
    // Each gathered block becomes the head, so the highest number gathered ends first.
    SetFreeBlockHead(n);
    ReleaseBlock(block);
    ++gathered;
  }
  return gathered;
}

bool TBlobFile::CollectChain(IStorageCursor* cursor, uint32_t first, bool fixOwners, uint32_t stamp,
                             uint32_t blocks, std::vector<uint32_t>& chain) {
  chain.clear();
  std::unordered_set<uint32_t> visited;
  // A hint of 0 is replaced by the count the first block's total length needs.
  uint32_t expected = blocks;
  for (uint32_t current = first; current != 0;) {
    // A block past the file, a chain longer than the file, or a repeat raises before anything is
    // freed.
    if (current > GetBlockCount() || chain.size() >= GetBlockCount() || !visited.insert(current).second)
      ReportError(OSTREL_MEMOCORRUPT);
    // E.g. 10 expected and 3 collected ask for 7 ahead; past the expected count, 1.
    const uint32_t ahead = expected > chain.size() ? expected - static_cast<uint32_t>(chain.size()) : 1;
    TBlobBlock* block = nullptr;
    if (!GetBlock(cursor, current, block, ahead, true)) return false;
    if (chain.empty() && expected == 0) expected = BlobBlocksFor(block->TotalLength(), GetBlockDataSize());
    const bool foreign = block->GetOwner() != stamp;
    const uint32_t next = block->NextBlock();
    ReleaseBlock(block);
    // Raised only after ReleaseBlock, so the foreign block is not left pinned.
    if (foreign && !fixOwners) ReportError(OSTREL_MEMOCORRUPT);
    chain.push_back(current);
    current = next;
  }
  return true;
}

bool TBlobFile::FreeBlockChain(IStorageCursor* cursor, uint32_t first, bool fixOwners, uint32_t stamp,
                               uint32_t blocks) {
  std::vector<uint32_t> chain;
  for (int attempt = 0; attempt < kMaxChangeRestarts; ++attempt) {
    // The whole chain is checked before the first block is freed; a change found restarts the
    // attempt.
    if (!CollectChain(cursor, first, fixOwners, stamp, blocks, chain)) continue;
    bool interrupted = false;
    for (size_t i = 0; i < chain.size() && !interrupted; ++i) {
      TBlobBlock* block = nullptr;
      // The read-ahead hint is the number of chain blocks still to free.
      if (!GetBlock(cursor, chain[i], block, static_cast<uint32_t>(chain.size() - i), true)) {
        interrupted = true;
        break;
      }
      if (fixOwners) block->SetOwner(stamp);
      FreeBlock(block);
      ReleaseBlock(block);
    }
    if (!interrupted) return true;
  }
  ReportError(OSTREL_LOCKTIMEOUT);
}

bool TBlobFile::FreeBlob(IStorageCursor* cursor, uint32_t& firstBlock, bool fixOwners, uint32_t stamp) {
  if (firstBlock == 0) return true;
  // A hint of 0 lets CollectChain take the count from the first block.
  FreeBlockChain(cursor, firstBlock, fixOwners, stamp, 0);
  firstBlock = 0;
  return true;
}

bool TBlobFile::SpillBlocks() {
  if (!pool_ || InMemory) return false;
  std::vector<TBlobBlock*> dirty;
  // Blocks inside a group read in progress are skipped, as FlushBlocks skips them.
  const uint64_t windowEnd = windowStart_ + windowSize_;
  cache_.CollectDirty(dirty, [&](const TBlobBlock& block) {
    const uint64_t offset = BlobBlockOffset(block.Number, BlockSize);
    return windowSize_ == 0 || offset < windowStart_ || offset >= windowEnd;
  });
  if (dirty.empty()) return false;
  const TSeedPair* seeds = Seeds();
  const std::string directory = table_.Session().GetTempDirectory();
  // E.g. 512-byte blocks give 2048 blocks per write.
  const size_t pieceBlocks = std::max<size_t>(1, kMaxBlobWriteBytes / BlockSize);
  ForEachRun(dirty, [&](size_t runStart, size_t count) {
    for (size_t start = runStart; start < runStart + count; start += pieceBlocks) {
      const size_t blocks = std::min(pieceBlocks, runStart + count - start);
      const size_t bytes = blocks * BlockSize;
      if (writeBuffer_.size() < bytes) writeBuffer_.resize((bytes + 4095) / 4096 * 4096);
      for (size_t i = 0; i < blocks; ++i)
        dirty[start + i]->StoreToBuffer(writeBuffer_.data() + i * BlockSize, seeds);
      try {
        spill_.Write(directory, dirty[start]->Number, writeBuffer_.data(), static_cast<uint32_t>(blocks),
                     BlockSize);
      } catch (...) {
        // This piece and every later one are marked dirty again, so a later write-back retries
        // them.
        for (size_t i = start; i < dirty.size(); ++i) dirty[i]->Dirty = true;
        throw;
      }
    }
  });
  return true;
}

void TBlobFile::WriteSpilledBlocks() {
  // Each run goes to the file at its own offset, in pieces of at most kMaxBlobWriteBytes.
  spill_.ForEachRun(kMaxBlobWriteBytes, [&](uint32_t first, const uint8_t* images, uint32_t count) {
    TFileSectionGuard section(*this);
    Seek(0, static_cast<int64_t>(BlobBlockOffset(first, BlockSize)));
    Write(images, count * BlockSize);
  });
  // Cleared only after every run was written.
  spill_.Clear();
  table_.SetTableChanged();
}

bool TBlobFile::FlushBlocks() {
  if (!pool_) return false;
  // Blocks taken off the stored free chain leave it before any block is
  // written: a full cache writes back in the middle of a change as well.
  if (takenFromChain_) UnlinkTakenBlocks();
  // A transaction's spilled blocks reach the file with its commit, before
  // the cached ones, which may be newer images of the same blocks.
  const bool spilled = !spill_.Empty() && !table_.InTransaction();
  if (spilled) WriteSpilledBlocks();
  std::vector<TBlobBlock*> dirty;
  const uint64_t windowEnd = windowStart_ + windowSize_;
  cache_.CollectDirty(dirty, [&](const TBlobBlock& block) {
    const uint64_t offset = BlobBlockOffset(block.Number, BlockSize);
    return windowSize_ == 0 || offset < windowStart_ || offset >= windowEnd;
  });
  // True when only spilled images were written.
  if (dirty.empty()) return spilled;
  const TSeedPair* seeds = Seeds();
  // A long run (a transaction's worth of new blocks) goes out in pieces of
  // bounded size: a write buffer as large as the run would double the memory
  // the cache already holds, and stay allocated after the commit.
  const size_t pieceBlocks = std::max<size_t>(1, kMaxBlobWriteBytes / BlockSize);
  ForEachRun(dirty, [&](size_t runStart, size_t count) {
    for (size_t start = runStart; start < runStart + count; start += pieceBlocks) {
      const size_t blocks = std::min(pieceBlocks, runStart + count - start);
      const size_t bytes = blocks * BlockSize;
      if (writeBuffer_.size() < bytes) writeBuffer_.resize((bytes + 4095) / 4096 * 4096);
      for (size_t i = 0; i < blocks; ++i)
        dirty[start + i]->StoreToBuffer(writeBuffer_.data() + i * BlockSize, seeds);
      try {
        TFileSectionGuard section(*this);
        Seek(0, static_cast<int64_t>(BlobBlockOffset(dirty[start]->Number, BlockSize)));
        Write(writeBuffer_.data(), static_cast<uint32_t>(bytes));
      } catch (...) {
        // Nothing of this piece or after it reached the file.
        for (size_t i = start; i < dirty.size(); ++i) dirty[i]->Dirty = true;
        throw;
      }
      // A spilled image of a block written now is older: it must not follow.
      if (!spill_.Empty()) {
        // Forgotten only after the write succeeded.
        for (size_t i = 0; i < blocks; ++i) spill_.Forget(dirty[start + i]->Number);
      }
    }
  });
  table_.SetTableChanged();
  return true;
}

void TBlobFile::ClearBlockCache() {
  if (!pool_) return;
  BeforeCacheChange();
  // A change dropped with the cache (a rollback) frees nothing and takes
  // nothing off the stored chain.
  freed_.clear();
  takenFromChain_ = false;
  // Spilled images belong to the dropped change.
  spill_.Clear();
  cache_.TakeAll([&](TBlobBlock* block) {
    // A pinned block leaves the cache without reaching the pool.
    if (block->Pinned()) {
      block->Detached = true;
      detached_.push_back(block);
    } else {
      FreeBlockObject(block);
    }
  });
}

void TBlobFile::TrimBlockCache() {
  if (!pool_) return;
  BeforeCacheChange();
  const size_t target = TargetCacheSize();
  bool flushed = false;
  while (cache_.Count() > target) {
    TBlobBlock* victim = cache_.FindVictim();
    if (!victim) {
      // At most one flush, and none inside a transaction, whose blocks may not reach the file; the
      // loop then stops above the target.
      if (flushed || table_.InTransaction()) break;
      FlushBlocks();
      flushed = true;
      continue;
    }
    cache_.Remove(victim);
    FreeBlockObject(victim);
  }
  // Never below the count: when nothing could be evicted, the capacity stays above the target.
  cache_.SetCapacity(std::max(cache_.Count(), target));
}

bool TBlobFile::WriteLock() {
  // Every lock call goes to TTableLocks with this file.
  return TTableLocks::WriteLock(*this);
}
bool TBlobFile::WriteUnlock() {
  return TTableLocks::WriteUnlock(*this);
}
bool TBlobFile::ReadLock(uint16_t& r) {
  return TTableLocks::ReadLock(*this, r);
}
bool TBlobFile::ReadUnlock(uint16_t r) {
  return TTableLocks::ReadUnlock(*this, r);
}

}  // namespace ostrel
