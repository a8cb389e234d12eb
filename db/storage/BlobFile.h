// The blob file of a table (".BLB"): the values of its BLOB fields, each a
// chain of fixed-size blocks, behind a cache of blocks with read-ahead and
// write-back.
//
// A value's blocks carry its blob stamp as owner; the record's blob slot holds
// the first block number and the stamp. Freed blocks form one chain through
// their next links (most recently freed first) and are reused before the file
// grows. See BlobHeader.h for the stored layouts.
//
// Chain walks are bounded: a walk never visits more blocks than the file has
// (nor than the value needs), a block met twice is a cycle, and either gives
// OSTREL_MEMOCORRUPT before anything is freed. A free never rewrites owners:
// a block owned by another value stops it (OSTREL_MEMOCORRUPT) unless the
// caller is a repair that asks to fix owners.
//
// Inside a transaction no block may reach the file before the commit (other
// processes read it; a crash must find the last commit). A cache full of
// changed blocks moves them to a private spill file (SpillFile.h) instead of
// growing; a miss reads them back from it, the commit's write-back copies
// them into the file first, and a rollback (which drops the cache) forgets
// them.
//
// Every failure raises through ReportEngineError with the table and database
// names of the owning table. The file object's section serialises a seek with
// its transfer; the block cache itself belongs to the one table and is used
// by one thread at a time (the table engine's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/BlobBlock.h"
#include "db/storage/BlobHeader.h"
#include "db/storage/FileHandler.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/SpillFile.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TBlobBuffer;

class TBlobFile : public TFileHandler {
 public:
  // A local table gets the pool and the cache; a remote table's blob file has
  // neither and serves only the remote change counter.
  explicit TBlobFile(IStorageTable& table);
  ~TBlobFile() override;

  // The table's blob block size (512 when the data header stores 0), set
  // before Open or CreateFile; Open and CreateFile refuse sizes below 64 with
  // OSTREL_HEADERCORRUPT.
  uint16_t BlockSize = kDefaultBlobBlockSize;

  // Opens the file (nothing when open), reads the header and checks the
  // version (OSTREL_OLDVERSION unless 5) and that the blocks it counts lie
  // inside the file and the free head among them (else OSTREL_HEADERCORRUPT;
  // the file is closed again on either failure); sizes the block cache from the
  // session's blob buffer settings and the read-ahead from the block size.
  void Open() override;
  // Drops the block cache (dirty blocks included) and closes the file.
  void Close() override;
  // Creates the file; the header (version 5, no free blocks, next block 1) is
  // dirty and written by the next WriteHeader.
  void CreateFile() override;
  // Cuts the file after the last block the header counts (a crash may have
  // left blocks past it); the block cache is dropped. True when it was longer.
  bool TrimToHeader();
  // Cuts the file after the header (flushed to disk with ForceBufferFlush)
  // and resets the header as CreateFile does. The block cache is dropped.
  void EmptyFile();

  // Header.
  // Reads the header (unscrambled when encrypted) and takes it; dirty 0.
  void ReadHeader();
  // Reads the stored header and takes it when its change counter differs from
  // the one in memory; true then.
  bool HeaderChanged();
  // Writes the header when `force` or dirty, raising the change counter
  // first; sets the table-changed flag; true when written.
  bool WriteHeader(bool force);
  // Raises the change counter, marks the header dirty and the table changed.
  void MarkHeaderChanged();
  int32_t GetChangeCount() const { return header_.ChangeCount(); }
  // Blocks in the file, free ones included.
  uint32_t GetBlockCount() const { return header_.NextBlock() - 1; }
  // The block the next allocation takes: the free head, else the next number.
  uint32_t GetFreeBlockNumber() const;
  void SetFreeBlockHead(uint32_t block);
  uint32_t GetBlockDataSize() const { return BlockSize - kBlockHeaderSize; }
  // 0, or 1 .. next block - 1.
  bool IsValidBlockNumber(uint32_t block) const;
  // The repair check: OSTREL_OLDVERSION unless version 5; OSTREL_HEADERCORRUPT
  // when the free head is not a valid block number.
  void VerifyHeader();
  // A remote table: the change counter from the next item of the reply.
  void ReadRemoteChangeCount();
  const TBlobHeader& Header() const { return header_; }

  // Blocks. A block obtained is pinned until ReleaseBlock.
  // Block n pinned in `block`. n equal to the next block number appends a new
  // block (nothing read). On a cache miss, unless strict change detection is
  // set, the cursor (when given) first looks for other processes' changes; a
  // change found returns false with null (caches were dropped: start again).
  // Reads up to `wanted` blocks ahead in one read when `readAhead`: a chain
  // walk that knows its length reads up to half the cache (at most 256 KB)
  // at once, at least the read-ahead of 16 KB.
  // OSTREL_MEMOCORRUPT for block 0 or a block beyond the file; OSTREL_TABLEFULL
  // when a new block would pass the file limits.
  bool GetBlock(IStorageCursor* cursor, uint32_t blockNumber, TBlobBlock*& block, uint32_t wanted,
                bool readAhead);
  // Block n when the cache holds it, unpinned (counted as a cache hit and
  // made the most recent); null otherwise or for a number GetBlock refuses.
  // For a walk that is done with the block before it asks the file for
  // anything else: a later GetBlock may evict it.
  TBlobBlock* CachedBlock(uint32_t blockNumber) {
    if (!pool_ || blockNumber == 0 || blockNumber >= header_.NextBlock()) return nullptr;
    TBlobBlock* hit = cache_.Find(blockNumber, 0);
    if (hit) ++cacheHits_;
    return hit;
  }
  // CachedBlock for a walk along a chain that leaves the recency order as
  // it is (the walk makes its blocks recent with TouchBlocks when it is done
  // with them or before it asks the file for anything else). `previous`, the
  // block the walk read before (or null), is looked at first: a chain read
  // before lies in the recency order as it was walked, so its next block is
  // the next newer of the one before and needs no search.
  TBlobBlock* PeekCachedBlock(uint32_t blockNumber, const TBlobBlock* previous) {
    if (previous != nullptr && previous->MruNewer != nullptr && previous->MruNewer->Number == blockNumber) {
      ++cacheHits_;
      return static_cast<TBlobBlock*>(previous->MruNewer);
    }
    if (!pool_ || blockNumber == 0 || blockNumber >= header_.NextBlock()) return nullptr;
    TBlobBlock* hit = cache_.Lookup(blockNumber);
    if (hit) ++cacheHits_;
    return hit;
  }
  // The most blocks a chain walk takes through the cache at once (what
  // GetBlock reads ahead for it at most). A walk with more blocks still to go
  // reads them past the cache (ReadBlockImages): a value larger than the
  // cache would only evict its own blocks and everything else.
  uint32_t ChainReadLimit() const;
  // Blocks [first, first + count) as the file holds them, past the cache,
  // with one read of at most 256 KB; the images (BlockSize bytes each,
  // unscrambled) are valid until the next call. Null when the walk must go
  // through GetBlock instead: a transaction's spilled blocks exist, or the
  // cursor (when given) found another process's change, as GetBlock looks
  // for one on a miss (`changed` true then: caches were dropped, start
  // again). `count` becomes the blocks read (fewer at the file's end).
  // Blocks the cache holds may be newer than their images here: a caller
  // takes those from the cache.
  const uint8_t* ReadBlockImages(IStorageCursor* cursor, uint32_t first, uint32_t& count, bool& changed);
  // Makes cached blocks the most recent in the order given (the last the
  // most recent), as CachedBlock for each in turn would.
  // `linked`: each block was found as the next newer of the one before.
  void TouchBlocks(std::span<TBlobBlock* const> blocks, bool linked = false) {
    cache_.TouchInOrder(blocks, linked);
  }
  // Unpins; null allowed.
  void ReleaseBlock(TBlobBlock* block);
  // A pinned, cleared block: the free head (the free head moves on) or a new
  // block. OSTREL_MEMOCORRUPT when the free chain is broken (a bad link, or a
  // free block that is in use). Retries a bounded number of times when the
  // cursor keeps finding changes, then OSTREL_LOCKTIMEOUT.
  TBlobBlock* AllocateBlock(IStorageCursor* cursor);
  // Puts the block at the head of the free chain; its other header fields stay.
  // Where the table's freed blocks wait for its records
  // (IStorageTable::FreedBlocksWaitForRecords) the block is only noted, and
  // neither written nor reused until LinkFreedBlocks.
  void FreeBlock(TBlobBlock* block);
  // After the records of the change that freed them are written: the blocks
  // noted by FreeBlock put at the head of the free chain (the last noted
  // first, as FreeBlock links them, owned by no value), written, and the
  // header after them;
  // true when anything was written. A writer that dies before this only
  // leaves the blocks out of the chain, never a record naming free blocks.
  bool LinkFreedBlocks();
  // The repair after a writer died in the middle of a change: blocks that
  // no value reaches (from the first blocks given, those of every live
  // record) and the free chain does not hold, lost by the dead change, are
  // linked into the free chain (owned by no value) and reused as freed ones.
  // A free chain that runs through a value's block, past the file or round
  // in a loop is made anew of every block no value reaches. The links are
  // read from the file in runs past the cache (the cache's newer blocks win);
  // the blocks and the header are written by the next flush. The number of
  // blocks that joined the chain.
  uint32_t GatherUnreachedBlocks(std::span<const uint32_t> valueFirstBlocks);
  // Frees the chain of a value from `firstBlock` (nothing when 0) and sets it
  // to 0. Every block must be owned by `stamp` (or `fixOwners` rewrites the
  // owners: repairs only); a bad link, a cycle or a foreign owner raises
  // OSTREL_MEMOCORRUPT and frees nothing.
  bool FreeBlob(IStorageCursor* cursor, uint32_t& firstBlock, bool fixOwners, uint32_t stamp);
  // Frees the chain from block number `first` on, as FreeBlob checks it;
  // `blocks` is the read-ahead hint (the blocks the chain is expected to have).
  bool FreeBlockChain(IStorageCursor* cursor, uint32_t first, bool fixOwners, uint32_t stamp,
                      uint32_t blocks);

  // Pool access.
  TBlobBlock* NewBlockObject();
  void FreeBlockObject(TBlobBlock*& block);

  // Writes back every dirty, unpinned block outside a group read in progress,
  // in runs of consecutive numbers with one write per run; true when anything
  // was written (the table is then marked changed). Outside a transaction
  // the blocks a transaction spilled go first (cached ones may be newer).
  // Every write-back (a flush, or a full cache making room in the middle of
  // a change) first takes the blocks the change took off the free chain out
  // of the stored chain (UnlinkTakenBlocks), synced apart when the writes
  // are durable.
  bool FlushBlocks();
  // Every cached block back to the pool; dirty blocks are dropped, spilled
  // ones forgotten. A block a caller still holds leaves the cache at once and
  // reaches the pool with its last ReleaseBlock, so pointers held across a
  // change stay valid.
  void ClearBlockCache();
  // Drops least recently used clean blocks down to the session's blob buffer
  // settings (flushing once when none is clean).
  void TrimBlockCache();
  size_t CachedBlockCount() const { return cache_.Count(); }

  // Values open for reading whose bytes lie in this file's cached blocks
  // (TBlobBuffer::ReadBlobShared). Every step that may change a cached
  // block, drop it or take it out of the cache (GetBlock, whose caller may
  // write the block; trimming, clearing, closing) first has each of them
  // copy its bytes in, so an open value stays the one it loaded.
  void AddSharedValue(TBlobBuffer* value) { sharedValues_.push_back(value); }
  void ForgetSharedValue(const TBlobBuffer* value) noexcept;
  size_t SharedValueCount() const { return sharedValues_.size(); }
  // The chain a shared read walked last (its first block, owner stamp, size
  // and cached blocks in order). It is forgotten by the same steps, so while
  // it is kept a walk of that value would find just these blocks again: a
  // value opened again and again (a memo shown anew) is walked once.
  void KeepWalkedChain(uint32_t first, uint32_t stamp, uint32_t size, const std::vector<TBlobBlock*>& blocks);
  // The kept chain of the value at `first` owned by `stamp` (null when none
  // is kept), made the most recent in the cache as a walk would; valid until
  // the next step that may change the cache.
  const std::vector<TBlobBlock*>* FindWalkedChain(uint32_t first, uint32_t stamp, uint32_t& size);
  size_t CacheCapacity() const { return cache_.Capacity(); }
  // Blocks of this transaction held in the spill file.
  uint32_t SpilledBlockCount() const { return spill_.Count(); }

  // Locks of the blob file (see TableLocks.h); false on timeout or failure.
  bool WriteLock();
  bool WriteUnlock();
  bool ReadLock(uint16_t& r);
  bool ReadUnlock(uint16_t r);

  // Statistics since open.
  uint32_t CacheHits() const { return cacheHits_; }
  uint32_t GroupReads() const { return groupReads_; }
  uint32_t CompletedGroupReads() const { return completedGroupReads_; }
  uint32_t ReadAheadCount() const { return readAhead_; }

  IStorageTable& Table() const { return table_; }
  std::string GetTableName() const { return table_.TableName(); }
  std::string GetDatabaseName() const { return table_.GetDatabaseName(); }
  // Raises `code` with the table and database names.
  [[noreturn]] void ReportError(TEngineErrorCode code) const;

 private:
  const TSeedPair* Seeds() const;
  void ResetHeader();
  void PrepareCache();
  void CheckBlockSize() const;
  void CheckHeaderAgainstFile();
  uint32_t TargetCacheSize() const;
  // Before a step that may change a cached block, drop it or take it out of
  // the cache: shared values copy their bytes in, the walked chain goes.
  void BeforeCacheChange() noexcept {
    walked_.First = 0;
    if (!sharedValues_.empty()) CopySharedValuesOut();
  }
  void CopySharedValuesOut() noexcept;
  // A block object for a new cache entry: a new one while there is room, else
  // the LRU clean unpinned block taken out of the cache.
  TBlobBlock* TakeCacheSlot();
  void ReadBlockGroup(uint32_t first, uint32_t count);
  // Inside a transaction: moves the dirty unpinned blocks outside a group
  // read to the spill file, clean in the cache from then on; true when any
  // moved. Nothing for a memory table.
  bool SpillBlocks();
  void WriteSpilledBlocks();
  // Blocks freed since the last LinkFreedBlocks, in the order freed.
  std::vector<uint32_t> freed_;
  // A block was taken off the free chain since the last UnlinkTakenBlocks.
  bool takenFromChain_ = false;
  // Before blocks are written, where the freed blocks of a change wait for
  // its records: when the change took blocks off the free chain, the stored
  // header is written again with the chain's new head and nothing else of
  // the change (the blocks it added stay uncounted), so that a writer that
  // dies while writing the blocks leaves no chain running through blocks it
  // overwrote; true when written. When the writes are durable the header is
  // synced before any block follows: a power loss must not keep the blocks
  // and lose the header.
  bool UnlinkTakenBlocks();
  void ReadHeaderImage(TBlobHeader& image);
  // Writes the header image (encrypted when the table is), nothing else.
  void StoreHeaderImage(const TBlobHeader& header);
  bool GetBlockOnce(IStorageCursor* cursor, uint32_t blockNumber, TBlobBlock*& block, uint32_t wanted,
                    bool readAhead);
  // Walks the chain from `first`, checking links, cycles and owners; the
  // block numbers in chain order. False when the cursor found a change.
  bool CollectChain(IStorageCursor* cursor, uint32_t first, bool fixOwners, uint32_t stamp, uint32_t blocks,
                    std::vector<uint32_t>& chain);

  IStorageTable& table_;
  TBlobHeader header_;
  TNumberedCache<TBlobBlock> cache_;
  std::unique_ptr<TBlockStack> pool_;
  std::vector<TBlobBlock*> detached_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> imageBuffer_;  // ReadBlockImages
  std::vector<uint8_t> writeBuffer_;
  uint64_t windowStart_ = 0;  // group read in progress: its byte range
  uint64_t windowSize_ = 0;
  uint32_t readAhead_ = 0;
  uint32_t cacheHits_ = 0;
  uint32_t groupReads_ = 0;
  uint32_t completedGroupReads_ = 0;
  TSpillFile spill_;
  std::vector<TBlobBuffer*> sharedValues_;
  struct TWalkedChain {
    uint32_t First = 0;  // 0: none kept
    uint32_t Stamp = 0;
    uint32_t Size = 0;
    std::vector<TBlobBlock*> Blocks;
  } walked_;
};

}  // namespace ostrel
