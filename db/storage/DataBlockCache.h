// Stored bytes of a data file's record slots in blocks of whole slots, kept
// under the record cache the way a page cache keeps a file's pages.
//
// Why: the record cache holds single records, so a point look-up of a record
// not read before misses it and costs a read lock, a read and an unlock, even
// when a neighbour in the same few kilobytes of the file was read a moment
// ago. A single record's miss reads its whole block instead; a later miss on a
// neighbour takes the neighbour's stored image from the block, with no lock
// and no read.
//
// Validity is the record cache's: a block holds what the file held when it
// was read under the read lock and change check of that miss, as a group
// read's neighbours would be held as clean records. The data file drops every
// block wherever it drops its clean records (the resync after another
// process's change, close, open, emptying) and drops the blocks a write or
// truncation of its own file object overlaps. Changed records and a
// transaction's spilled ones stay in front of the blocks (the record cache,
// then the spill file over the block's image).
//
// A block knows how many of its slots were read: a block at the file's end is
// short, and a slot past it is never answered from a block.
//
// Memory: the blocks are a member of the table's cache budget, stamped by
// the same use clock, so blocks nobody comes back to leave first when another
// cache needs the bytes. They take their share from the bytes the record
// cache does not use, never from its records (a block holds one record a
// look-up wants among many it may not) nor from the index pages (a run of
// point look-ups would otherwise push out the index pages that joins and
// index walks come back to). Without a budget (a table on its own record
// buffer bytes) there are no blocks.
//
// Not thread-safe: used by its data file's owner only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/CacheBudget.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

struct TDataBlock : TCacheEntry {
  // Pooled memory (PooledMemory.h): a fresh 4 KiB from the heap costs a page
  // fault at its first touch, more than the read it saves.
  explicit TDataBlock(size_t bytes) : Bytes(static_cast<uint8_t*>(AllocatePooled(bytes))), Size(bytes) {}
  ~TDataBlock() { FreePooled(Bytes, Size); }
  TDataBlock(const TDataBlock&) = delete;
  TDataBlock& operator=(const TDataBlock&) = delete;

  uint8_t* const Bytes;
  const size_t Size;
  // Slots of the block read from the file (from its first slot on).
  uint32_t Slots = 0;
};

class TDataBlockCache : public ICacheBudgetMember {
 public:
  // Bytes of slots per block (at least one slot): one page of the system's
  // file cache, as read by one read.
  static constexpr uint32_t kBlockBytes = 4096;

  TDataBlockCache() = default;
  ~TDataBlockCache();
  TDataBlockCache(const TDataBlockCache&) = delete;
  TDataBlockCache& operator=(const TDataBlockCache&) = delete;

  // From now on the blocks draw on `budget` (null: no blocks are kept),
  // taking share from `lender` (the record cache, a member of the same
  // budget). Both outlive the cache or are set to null first.
  void SetBudget(TCacheBudget* budget, ICacheBudgetMember* lender);
  // The file's record size and the offset of its first slot; drops every
  // block. A record size of 0 keeps no blocks.
  void SetLayout(uint16_t recordSize, int64_t dataOffset);
  // Whether blocks are kept at all.
  bool Enabled() const { return budget_ != nullptr && recordSize_ != 0; }
  bool Empty() const { return cache_.Empty(); }
  size_t BlockCount() const { return cache_.Count(); }
  // The bytes the blocks take now (cached and spare), charged against the
  // share.
  size_t UsedBytes() const { return (cache_.Count() + spares_.size()) * BlockCost(); }
  size_t ShareBytes() const { return shareBytes_; }
  uint32_t SlotsPerBlock() const { return slotsPerBlock_; }

  // The stored image of slot `record` (1-based), or null when no block holds
  // it or the layout differs from `recordSize`. A hit makes the block recent.
  const uint8_t* Find(uint32_t record, uint16_t recordSize);
  // A block for the slots around `record` (up to `lastSlot`, the last slot
  // the file counts), to be read into Bytes: `first` and `count` say which
  // slots. Null when no room can be had (the caller reads as without
  // blocks). The caller hands it back through Keep in any case.
  TDataBlock* Prepare(uint32_t record, uint32_t lastSlot, uint32_t& first, uint32_t& count);
  // Caches a prepared block with the `slots` read from its first one; a
  // block with none is kept spare.
  void Keep(TDataBlock* block, uint32_t slots);
  // Drops every block.
  void Drop();
  // Drops the blocks that bytes offset .. offset + length - 1 of the file
  // overlap.
  void DropBytes(int64_t offset, int64_t length);

  size_t SpareShareBytes() const override;
  bool OldestUse(uint32_t& stamp) const override;
  size_t GiveShare(size_t bytes, size_t floor) override;

 private:
  size_t BlockCost() const;
  void Evict(TDataBlock* block);
  void Recycle(TDataBlock* block);
  // Frees spare blocks down to `keep`.
  void FreeSpares(size_t keep);
  // Share taken from the lender for `bytes` more (0: none).
  size_t Borrow(size_t bytes);

  TCacheBudget* budget_ = nullptr;
  ICacheBudgetMember* lender_ = nullptr;
  size_t shareBytes_ = 0;
  uint16_t recordSize_ = 0;
  int64_t dataOffset_ = 0;
  uint32_t slotsPerBlock_ = 1;
  TNumberedCache<TDataBlock> cache_;
  // Blocks dropped and not yet reused: their memory stays charged.
  std::vector<TDataBlock*> spares_;
};

}  // namespace ostrel
