// One cached block of a blob file (a TCacheEntry of the shared cache scheme) (TBlobBlock, also known as
// TBlock) and the file's pool of spare blocks (TBlockStack).
//
// A block carries its header fields and its data area (block size - 18
// bytes). It is pinned (UseCount > 0) while a caller holds it and dirty from
// its first change until the file writes it back. Blocks belong to one
// TBlobFile; errors are reported with that file's table and database names.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/storage/BlobHeader.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/Scrambler.h"

namespace ostrel {

class TBlobFile;

class TBlobBlock : public TCacheEntry {
 public:
  explicit TBlobBlock(TBlobFile* owner, uint32_t dataSize);
  TBlobBlock(const TBlobBlock&) = delete;
  TBlobBlock& operator=(const TBlobBlock&) = delete;

  TBlobFile* Owner;
  // Dropped from the cache while still pinned: returned to the pool by the
  // last release instead.
  bool Detached = false;

  uint32_t DataSize() const { return static_cast<uint32_t>(data_.size()); }
  const uint8_t* Data() const { return data_.data(); }
  uint16_t BytesUsed() const { return bytesUsed_; }
  uint32_t GetOwner() const { return owner_; }
  uint32_t TotalLength() const { return totalLength_; }
  uint32_t PrevBlock() const { return prevBlock_; }
  uint32_t NextBlock() const { return nextBlock_; }

  // Each setter marks the block dirty only when the value changes.
  void SetOwner(uint32_t owner);
  void SetTotalLength(uint32_t length);
  void SetPrevBlock(uint32_t block);
  void SetNextBlock(uint32_t block);

  // Copies up to `count` bytes of the data area from `offset` and returns the
  // bytes copied (never beyond the bytes in use). OSTREL_INVALIDBLOBLEN when
  // the range passes the data area.
  // Inline: a chain walk copies a value block by block through it.
  uint32_t ReadData(uint32_t offset, uint32_t count, void* dest) const {
    if (count > DataSize() || offset > DataSize() - count) FailRange();
    const uint32_t available = bytesUsed_ > offset ? bytesUsed_ - offset : 0;
    const uint32_t n = count < available ? count : available;
    if (n > 0) std::memcpy(dest, data_.data() + offset, n);
    return n;
  }
  // Writes `count` bytes at `offset`; bytes in use := offset + count; dirty.
  // OSTREL_INVALIDBLOBLEN when the range passes the data area. Returns count.
  uint32_t WriteData(uint32_t offset, uint32_t count, const void* source);

  // Takes the stored block (header then data area), unscrambling the two
  // parts separately when `seeds` is given. The block stays clean. A stored
  // bytes-used beyond the data area is taken as the whole data area.
  void LoadFromBuffer(const uint8_t* stored, const TSeedPair* seeds);
  // Stores the block into `stored` (block size bytes), scrambling header and
  // data area separately when `seeds` is given, and marks it clean.
  void StoreToBuffer(uint8_t* stored, const TSeedPair* seeds);
  // Every header field and data byte 0, clean.
  void Clear();
  // Resizes the data area (a pooled block reused after the block size changed).
  void Resize(uint32_t dataSize);

 private:
  void Touch() { Dirty = true; }
  // OSTREL_INVALIDBLOBLEN with the owner's table and database names.
  [[noreturn]] void FailRange() const;

  std::vector<uint8_t> data_;
  uint16_t bytesUsed_ = 0;
  uint32_t owner_ = 0;
  uint32_t totalLength_ = 0;
  uint32_t prevBlock_ = 0;
  uint32_t nextBlock_ = 0;
};

// The name the file format's documentation uses.
using TBlock = TBlobBlock;

// Spare blocks of one blob file, at most 32 kept.
class TBlockStack {
 public:
  static constexpr size_t kCapacity = 32;
  explicit TBlockStack(TBlobFile* owner) : owner_(owner) {}
  ~TBlockStack() { Clear(); }
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;

  // A cleared, unpinned block with a data area of `dataSize` bytes.
  TBlobBlock* Pop(uint32_t dataSize);
  // Keeps the block while fewer than 32 are pooled, else frees it; the
  // reference becomes null. Null is allowed.
  void Push(TBlobBlock*& block);
  void Clear();
  size_t Count() const { return spare_.size(); }

 private:
  TBlobFile* owner_;
  std::vector<TBlobBlock*> spare_;
};

}  // namespace ostrel
