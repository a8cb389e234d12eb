/*
 * Implements the cached blob block and its pool of spare blocks. Header fields change only through
 * setters that mark the block dirty on a real change. LoadFromBuffer and StoreToBuffer move the
 * header and data area to and from a stored image, unscrambled or scrambled when seeds are given,
 * and leave the block clean. TBlockStack hands out cleared blocks, reusing pooled ones, and keeps
 * at most kCapacity spares.
 */
#include "db/storage/BlobBlock.h"

#include <algorithm>
#include <cstring>

#include "db/storage/BlobFile.h"

namespace ostrel {

TBlobBlock::TBlobBlock(TBlobFile* owner, uint32_t dataSize) : Owner(owner), data_(dataSize, 0) {}

void TBlobBlock::SetOwner(uint32_t owner) {
  if (owner_ != owner) {
    owner_ = owner;
    Touch();
  }
}

void TBlobBlock::SetTotalLength(uint32_t length) {
  if (totalLength_ != length) {
    totalLength_ = length;
    Touch();
  }
}

void TBlobBlock::SetPrevBlock(uint32_t block) {
  if (prevBlock_ != block) {
    prevBlock_ = block;
    Touch();
  }
}

void TBlobBlock::SetNextBlock(uint32_t block) {
  if (nextBlock_ != block) {
    nextBlock_ = block;
    Touch();
  }
}

void TBlobBlock::FailRange() const { Owner->ReportError(OSTREL_INVALIDBLOBLEN); }

uint32_t TBlobBlock::WriteData(uint32_t offset, uint32_t count, const void* source) {
  // Checking count first lets offset > DataSize() - count avoid overflow: with DataSize 100 and
  // count 30, offset 70 passes and 71 fails.
  if (count > DataSize() || offset > DataSize() - count) Owner->ReportError(OSTREL_INVALIDBLOBLEN);
  // Bytes in use become offset + count even when that is less than before, so a shorter write
  // shortens the block.
  bytesUsed_ = static_cast<uint16_t>(offset + count);
  if (count > 0) std::memcpy(data_.data() + offset, source, count);
  Touch();
  return count;
}

void TBlobBlock::LoadFromBuffer(const uint8_t* stored, const TSeedPair* seeds) {
  TBlockHeader header;
  // The stored image is copied out before unscrambling, so the caller's buffer is left unchanged.
  std::memcpy(header.Bytes, stored, kBlockHeaderSize);
  std::memcpy(data_.data(), stored + kBlockHeaderSize, data_.size());
  if (seeds) {
    DecryptBuffer(header.Bytes, kBlockHeaderSize, *seeds);
    DecryptBuffer(data_.data(), DataSize(), *seeds);
  }
  prevBlock_ = header.PrevBlock();
  nextBlock_ = header.NextBlock();
  // ReadData relies on bytesUsed_ staying within the data area.
  bytesUsed_ = static_cast<uint16_t>(std::min<uint32_t>(header.BytesUsed(), DataSize()));
  owner_ = header.Owner();
  totalLength_ = header.TotalLength();
  Dirty = false;
}

void TBlobBlock::StoreToBuffer(uint8_t* stored, const TSeedPair* seeds) {
  TBlockHeader header;
  header.SetPrevBlock(prevBlock_);
  header.SetNextBlock(nextBlock_);
  header.SetBytesUsed(bytesUsed_);
  header.SetOwner(owner_);
  header.SetTotalLength(totalLength_);
  std::memcpy(stored, header.Bytes, kBlockHeaderSize);
  std::memcpy(stored + kBlockHeaderSize, data_.data(), data_.size());
  if (seeds) {
    // The header and data area are scrambled separately, matching the two separate unscrambles in
    // LoadFromBuffer.
    EncryptBuffer(stored, kBlockHeaderSize, *seeds);
    EncryptBuffer(stored + kBlockHeaderSize, DataSize(), *seeds);
  }
  Dirty = false;
}

void TBlobBlock::Clear() {
  std::fill(data_.begin(), data_.end(), 0);
  bytesUsed_ = 0;
  owner_ = totalLength_ = prevBlock_ = nextBlock_ = 0;
  Dirty = false;
}

void TBlobBlock::Resize(uint32_t dataSize) {
  data_.assign(dataSize, 0);
}

TBlobBlock* TBlockStack::Pop(uint32_t dataSize) {
  TBlobBlock* block;
  if (spare_.empty()) {
    block = new TBlobBlock(owner_, dataSize);
  } else {
    block = spare_.back();
    spare_.pop_back();
    // The block size may have changed since this block was pooled.
    if (block->DataSize() != dataSize) block->Resize(dataSize);
  }
  block->Clear();
  // Pins, number, detached flag and recency links from a previous use are reset so a recycled
  // block looks new.
  block->ClearRefs();
  block->Number = 0;
  block->Detached = false;
  block->MruOlder = block->MruNewer = nullptr;
  return block;
}

void TBlockStack::Push(TBlobBlock*& block) {
  if (!block) return;
  if (spare_.size() < kCapacity) {
    spare_.push_back(block);
  } else {
    delete block;
  }
  // The caller's pointer is nulled because the block may now be pooled or deleted.
  block = nullptr;
}

void TBlockStack::Clear() {
  for (TBlobBlock* block : spare_) delete block;
  spare_.clear();
}

}  // namespace ostrel
