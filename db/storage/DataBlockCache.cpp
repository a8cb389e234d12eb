#include "db/storage/DataBlockCache.h"

#include <algorithm>
#include <bit>

namespace ostrel {

namespace {
// What a block costs besides its bytes: the object, its place in the number
// index (kept at most half full) and in the list.
constexpr size_t kBlockOverheadBytes = sizeof(TDataBlock) + 2 * 2 * 16 + 2 * 8;
}  // namespace

TDataBlockCache::~TDataBlockCache() {
  SetBudget(nullptr, nullptr);
  FreeSpares(0);
}

void TDataBlockCache::SetBudget(TCacheBudget* budget, ICacheBudgetMember* lender) {
  Drop();
  FreeSpares(0);
  if (budget_ != nullptr) budget_->Leave(this);
  budget_ = lender != nullptr ? budget : nullptr;
  lender_ = budget_ != nullptr ? lender : nullptr;
  budget = budget_;
  shareBytes_ = 0;
  // Sized by the budget at the next lone miss.
  recentMisses_.clear();
  cache_.SetUseClock(budget != nullptr ? budget->Clock() : nullptr);
  if (budget != nullptr) budget->Join(this);
}

void TDataBlockCache::SetLayout(uint16_t recordSize, int64_t dataOffset) {
  Drop();
  // A spare's bytes are sized for the old layout.
  if (recordSize != recordSize_) FreeSpares(0);
  recordSize_ = recordSize;
  dataOffset_ = dataOffset;
  slotsPerBlock_ = recordSize == 0 ? 1 : std::max<uint32_t>(1, kBlockBytes / recordSize);
  // Block numbers of another layout name other slots.
  std::fill(recentMisses_.begin(), recentMisses_.end(), 0);
  lookups_ = neighbourUses_ = 0;
  blocksPay_ = false;
}

void TDataBlockCache::CountLookup(bool neighbourUsed) {
  ++lookups_;
  if (neighbourUsed) ++neighbourUses_;
  if (lookups_ < kRoundLookups) return;
  // A block read costs little more than the record's own read (one call
  // either way; 4 KiB copied from the system's cache): it pays where about
  // a third of the look-ups find a neighbour read before.
  blocksPay_ = 3 * neighbourUses_ >= lookups_;
  lookups_ = neighbourUses_ = 0;
}

bool TDataBlockCache::WorthReadingFor(uint32_t record, uint32_t lastSlot) {
  if (!Enabled() || record == 0) return false;
  if (recentMisses_.empty()) {
    // About the blocks the budget could hold, a power of two.
    const size_t blocks = std::clamp<size_t>(budget_->TotalBytes() / kBlockBytes, 64, 4096);
    recentMisses_.assign(std::bit_floor(blocks), 0);
  }
  const uint32_t number = (record - 1) / slotsPerBlock_;
  uint32_t& place = recentMisses_[number & (recentMisses_.size() - 1)];
  const bool missedLately = place == number + 1;
  place = number + 1;
  CountLookup(missedLately);
  return missedLately || blocksPay_ || uint64_t{lastSlot} * recordSize_ <= budget_->TotalBytes();
}

size_t TDataBlockCache::BlockCost() const {
  return PooledBlockBytes(size_t{slotsPerBlock_} * recordSize_) + kBlockOverheadBytes;
}

const uint8_t* TDataBlockCache::Find(uint32_t record, uint16_t recordSize) {
  if (cache_.Empty() || record == 0) return nullptr;
  if (recordSize != recordSize_) {
    Drop();
    return nullptr;
  }
  const uint32_t slot = record - 1;
  TDataBlock* block = cache_.Lookup(slot / slotsPerBlock_);
  if (block == nullptr) return nullptr;
  const uint32_t within = slot % slotsPerBlock_;
  if (within >= block->Slots) return nullptr;
  cache_.Touch(block);
  return block->Bytes + size_t{within} * recordSize_;
}

TDataBlock* TDataBlockCache::Prepare(uint32_t record, uint32_t lastSlot, uint32_t& first, uint32_t& count) {
  first = count = 0;
  if (!Enabled() || record == 0 || record > lastSlot) return nullptr;
  const uint32_t number = (record - 1) / slotsPerBlock_;
  // A block cached already does not hold the record (it was short): it is
  // read again in place. Else a spare (a block dropped before, still
  // charged) is reused, or a new block's bytes come from the share, or the
  // least recently used block's memory is reused: a cache that turns over
  // (blocks read, then dropped by writes) allocates nothing, which would
  // cost a page fault for each fresh block.
  TDataBlock* block = cache_.Lookup(number);
  if (block == nullptr && !spares_.empty()) {
    block = spares_.back();
    spares_.pop_back();
  } else if (block == nullptr) {
    const size_t cost = BlockCost();
    if (UsedBytes() + cost > shareBytes_) shareBytes_ += Borrow(cost);
    if (UsedBytes() + cost <= shareBytes_) {
      // Not cleared: the read fills what is used.
      block = new TDataBlock(size_t{slotsPerBlock_} * recordSize_);
    } else {
      block = cache_.MruTail();
      if (block == nullptr) return nullptr;
    }
  }
  // Out of the cache while it is read: a failed read leaves no block.
  cache_.Remove(block);
  block->Number = number;
  block->Slots = 0;
  first = number * slotsPerBlock_ + 1;
  count = std::min(slotsPerBlock_, lastSlot - first + 1);
  return block;
}

void TDataBlockCache::Keep(TDataBlock* block, uint32_t slots) {
  if (block == nullptr) return;
  block->Slots = slots;
  if (slots == 0 || !cache_.Insert(block)) Recycle(block);
}

void TDataBlockCache::Recycle(TDataBlock* block) {
  // Kept, still charged to the share, for the next block.
  block->Slots = 0;
  spares_.push_back(block);
}

void TDataBlockCache::FreeSpares(size_t keep) {
  while (spares_.size() > keep) {
    delete spares_.back();
    spares_.pop_back();
  }
}

void TDataBlockCache::Evict(TDataBlock* block) {
  cache_.Remove(block);
  Recycle(block);
}

void TDataBlockCache::Drop() {
  if (cache_.Empty()) return;
  cache_.TakeAll([this](TDataBlock* block) { Recycle(block); });
}

void TDataBlockCache::DropBytes(int64_t offset, int64_t length) {
  if (cache_.Empty() || length <= 0 || recordSize_ == 0) return;
  const int64_t end = offset + length;  // past the last byte
  if (end <= dataOffset_) return;       // the header and descriptors only
  const int64_t blockBytes = int64_t{slotsPerBlock_} * recordSize_;
  const int64_t from = std::max<int64_t>(offset - dataOffset_, 0) / blockBytes;
  const int64_t to = (end - 1 - dataOffset_) / blockBytes;
  if (static_cast<uint64_t>(to - from) >= cache_.Count()) {
    std::vector<TDataBlock*> hit;
    for (TDataBlock* block : cache_.Unordered()) {
      if (block->Number >= from && block->Number <= to) hit.push_back(block);
    }
    for (TDataBlock* block : hit) Evict(block);
    return;
  }
  for (int64_t n = from; n <= to; ++n) {
    if (TDataBlock* block = cache_.Lookup(static_cast<uint32_t>(n))) Evict(block);
  }
}

size_t TDataBlockCache::Borrow(size_t bytes) {
  // Only what the record cache does not use: a block never pushes records
  // out. A block holds one record a look-up wants among dozens it may not,
  // so records evicted for blocks come back as block reads when they are
  // looked up again.
  if (lender_ == nullptr || lender_->SpareShareBytes() < bytes) return 0;
  return lender_->GiveShare(bytes, budget_->FloorBytes());
}

size_t TDataBlockCache::SpareShareBytes() const {
  // Spare blocks are freed when the share is given.
  return Spare(shareBytes_, cache_.Count() * BlockCost());
}

bool TDataBlockCache::OldestUse(uint32_t& stamp) const {
  // Told older than anything: a cache that asks the budget for bytes gets
  // them from the blocks first. An index page or a record is worth more
  // than a block's share of it (a block is the third place a record is
  // looked for), and a run of look-ups over a file far larger than the
  // budget fills blocks that are seldom used again.
  if (cache_.Empty() || budget_ == nullptr) return false;
  stamp = *budget_->Clock() - 0x7FFFFFFFu;
  return true;
}

size_t TDataBlockCache::GiveShare(size_t bytes, size_t floor) {
  const size_t given = Shrink(shareBytes_, bytes, floor);
  // Spares go first, then the least recently used blocks.
  const size_t cost = BlockCost();
  const size_t fit = shareBytes_ / cost;
  FreeSpares(fit > cache_.Count() ? fit - cache_.Count() : 0);
  while (!cache_.Empty() && UsedBytes() > shareBytes_) {
    TDataBlock* oldest = cache_.MruTail();
    cache_.Remove(oldest);
    delete oldest;
  }
  return given;
}

}  // namespace ostrel
