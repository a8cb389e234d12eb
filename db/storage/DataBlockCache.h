// Stored bytes of a data file's record slots in blocks of whole slots, kept
// under the record cache the way a page cache keeps a file's pages.
//
// Why: the record cache holds single records, so a point look-up of a record
// not read before misses it and costs a read lock, a read and an unlock, even
// when a neighbour in the same few kilobytes of the file was read a moment
// ago. A miss that reads the record's whole block lets a later miss on a
// neighbour take the neighbour's stored image from the block, with no lock
// and no read.
//
// Blocks are read only where their neighbours are used: by a batch of
// records that lie in one block, by a lone miss in a block another miss
// touched lately, or by lone misses while the recent look-ups show their
// neighbours being used (WorthReadingFor); otherwise a miss reads its record
// alone. A scan in slot order reads groups of records, as before.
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
  // Pooled memory (PooledMemory.h) the pool holds already, else the heap's.
  // The blocks live on the share the records do not use yet and give it
  // back as the records grow: a fresh region taken for them stayed in the
  // pool's lists when they went, beside the records' own heap (3 MB over a
  // 100,000-row table), where the heap's blocks hold those records next.
  explicit TDataBlock(size_t bytes) : Bytes(Allocate(bytes)), Size(bytes), Pooled(Bytes != nullptr) {
    if (Bytes == nullptr) Bytes = new uint8_t[bytes];
  }
  ~TDataBlock() {
    if (Pooled) {
      FreePooled(Bytes, Size);
    } else {
      delete[] Bytes;
    }
  }
  TDataBlock(const TDataBlock&) = delete;
  TDataBlock& operator=(const TDataBlock&) = delete;

  uint8_t* Bytes;
  const size_t Size;
  const bool Pooled;
  // Slots of the block read from the file (from its first slot on).
  uint32_t Slots = 0;

 private:
  static uint8_t* Allocate(size_t bytes) { return static_cast<uint8_t*>(AllocatePooledHeld(bytes)); }
};

class TDataBlockCache : public ICacheBudgetMember {
 public:
  // Bytes of slots per block (at least one slot): one page of the system's
  // file cache, as read by one read.
  static constexpr uint32_t kBlockBytes = 4096;
  // Lone look-ups over which WorthReadingFor weighs the neighbours' use.
  static constexpr uint32_t kRoundLookups = 64;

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
  // Whether a lone record's miss (`record` in no cached block) should read
  // the record's whole block rather than the record alone. A block costs 44
  // times a 92-byte record's bytes and pays only where its neighbours are
  // looked up before it is dropped: over a file far larger than the cache
  // they almost never are. So a block is read where another record of it
  // missed lately (its number is among the recent misses' blocks), or while
  // the recent lone look-ups show that neighbours are used (at least a third
  // of them answered from a block, or missing in a block missed lately);
  // otherwise the record is read alone. Over a file whose slots (up to
  // `lastSlot`) the budget could hold whole, a block is read from the first
  // miss: its neighbours stay to be used by the look-ups to come, while the
  // recent look-ups cannot show that yet (at first almost every look-up
  // meets a block not read before) and each lone read would cost a second
  // lock and read when its block is read later. Counts the look-up.
  bool WorthReadingFor(uint32_t record, uint32_t lastSlot);
  // Counts a look-up WorthReadingFor weighs (`neighbourUsed`: answered from
  // a block); a round of kRoundLookups decides whether blocks pay.
  void CountLookup(bool neighbourUsed);
  // Whether records `a` and `b` (1-based) lie in one block.
  bool SameBlock(uint32_t a, uint32_t b) const {
    return a != 0 && b != 0 && (a - 1) / slotsPerBlock_ == (b - 1) / slotsPerBlock_;
  }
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
  // The blocks of recent lone misses (number + 1; 0 none), one place per
  // number modulo the size: about as many as the budget could hold, so a
  // number found there would likely have been a cached block's hit.
  std::vector<uint32_t> recentMisses_;
  // Lone look-ups of the current round and those of them whose neighbours
  // were used (a block hit, or a miss in a block missed lately); each round
  // of kRoundLookups decides whether a first miss reads its block.
  uint32_t lookups_ = 0;
  uint32_t neighbourUses_ = 0;
  bool blocksPay_ = false;
};

}  // namespace ostrel
