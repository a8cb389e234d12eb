#include "db/storage/Record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/storage/DataFile.h"
#include "db/storage/PoisonMemory.h"
#include "db/storage/PooledMemory.h"
#include "db/storage/Scrambler.h"

namespace ostrel {
namespace {

// The heap's blocks: a header of 8 bytes before the bytes handed out, sizes
// in 16-byte steps, 32 bytes at least (the C library's allocator on 64-bit
// Linux). The image takes every byte of the block after the object.
constexpr size_t kHeapHeader = 8;
constexpr size_t kHeapStep = 16;
constexpr size_t kMinImage = 16;
// The smallest block the memory pool lists (less is left unused when it
// cuts a block).
constexpr size_t kPoolSmallest = 1024;

size_t HeapBlockBytes(size_t request) {
  return std::max<size_t>(32, (request + kHeapHeader + kHeapStep - 1) / kHeapStep * kHeapStep);
}

// The bytes to ask for: the object and an image of at least the record size
// (and kMinImage), filling the heap block.
size_t RequestBytes(uint16_t recordSize) {
  return HeapBlockBytes(sizeof(TRecord) + std::max<size_t>(recordSize, kMinImage)) - kHeapHeader;
}

// A slab's bytes at most: within a page, and within the heap's block a data
// file's stored block of records takes (TDataBlock: the most whole records
// 4 KiB holds). Those blocks are given up as the record cache grows, and
// the slabs of its records then take their memory.
size_t SlabBytesFor(uint16_t recordSize) {
  constexpr size_t kPage = 4096;
  return recordSize == 0 ? kPage - kHeapHeader
                         : std::min<size_t>(kPage - kHeapHeader, kPage / recordSize * recordSize);
}

}  // namespace

struct TRecordSlabs::TSlab {
  TRecordSlabs* Owner;  // null once the owner is gone or uses another size
  TSlab* OpenNext;      // in the owner's list of slabs with a free block
  TSlab* OpenPrev;
  TSlab* AllNext;  // in the owner's list of its slabs
  TSlab* AllPrev;
  void* Free;           // blocks given back, each naming the next
  uint32_t BlockBytes;  // with the 8 bytes naming the slab
  uint32_t Bytes;       // the slab's whole allocation, header included
  uint16_t Blocks;      // blocks the slab holds (a page's at most)
  uint16_t Carved;      // blocks handed out at least once, from the first on
  uint16_t Used;
  bool Open;
  bool Pooled;  // a block of the memory pool, else the heap's

  static constexpr size_t kHeaderBytes = 64;
  uint8_t* Place(uint32_t i) {
    return reinterpret_cast<uint8_t*>(this) + kHeaderBytes + size_t{i} * BlockBytes;
  }
  // Back to where it came from, its bytes readable again by the heap's own
  // checks.
  void Delete() {
    OSTREL_UNPOISON(Place(0), Bytes - kHeaderBytes);
    if (Pooled) {
      FreePooled(this, Bytes);
    } else {
      ::operator delete(this);
    }
  }
};

TRecordSlabs::~TRecordSlabs() {
  Abandon();
}

void TRecordSlabs::SizeSlabs(size_t slabBytes) {
  const size_t place = blockBytes_;
  slabBytes_ = slabBytes;
  heapBlocks_ = slabBytes > TSlab::kHeaderBytes ? std::max<size_t>(1, (slabBytes - TSlab::kHeaderBytes) / place) : 1;
  heapBytes_ = TSlab::kHeaderBytes + heapBlocks_ * place;
  // The pool's class of a slab of `slabBytes` is that of the file's stored
  // blocks, so a block they gave up serves it whole, unless its slack after
  // the last whole block would be as much as the pool lists (a record of
  // half a page): then the heap slab's class, cut from such a block, the
  // rest listed. The pool's blocks lie side by side, with no guard of the
  // heap's between them: the 8 bytes after the last block stay unused, as
  // the word naming the slab does after every other, so that a record
  // written past its end is reported there too.
  const auto pooledBlocks = [&](size_t slab) {
    return slab > TSlab::kHeaderBytes + kHeapHeader ? (slab - TSlab::kHeaderBytes - kHeapHeader) / place : 0;
  };
  pooledBytes_ = PooledBlockBytes(std::max(slabBytes, heapBytes_));
  if (pooledBlocks(pooledBytes_) == 0 ||
      pooledBytes_ - TSlab::kHeaderBytes - kHeapHeader - pooledBlocks(pooledBytes_) * place >= kPoolSmallest) {
    pooledBytes_ = PooledBlockBytes(heapBytes_ + kHeapHeader);
  }
  pooledBlocks_ = pooledBlocks(pooledBytes_);
}

void* TRecordSlabs::Allocate(size_t bytes, size_t slabBytes) {
  const size_t place = bytes + kHeapHeader;
  if (place != blockBytes_) {
    Abandon();
    blockBytes_ = place;
    SizeSlabs(slabBytes);
  }
  TSlab* slab = open_;
  if (slab == nullptr) {
    if (slabBytes != slabBytes_) SizeSlabs(slabBytes);
    static_assert(sizeof(TSlab) <= TSlab::kHeaderBytes);
    size_t slabSize = pooledBytes_;
    size_t blocks = pooledBlocks_;
    void* raw = AllocatePooledListed(slabSize);
    const bool pooled = raw != nullptr;
    if (!pooled) {
      slabSize = heapBytes_;
      blocks = heapBlocks_;
      raw = ::operator new(slabSize);
    }
    slab = new (raw) TSlab{this,
                           nullptr,
                           nullptr,
                           all_,
                           nullptr,
                           nullptr,
                           static_cast<uint32_t>(place),
                           static_cast<uint32_t>(slabSize),
                           static_cast<uint16_t>(blocks),
                           0,
                           0,
                           true,
                           pooled};
    if (all_ != nullptr) all_->AllPrev = slab;
    all_ = slab;
    open_ = slab;
    ++slabs_;
    // The slack after the last block too: a record written past its end
    // is reported there as well.
    OSTREL_POISON(slab->Place(0), slabSize - TSlab::kHeaderBytes);
  }
  uint8_t* at = nullptr;
  if (slab->Free != nullptr) {
    at = static_cast<uint8_t*>(slab->Free) - kHeapHeader;
    OSTREL_UNPOISON(at, place);
    slab->Free = *reinterpret_cast<void**>(at + kHeapHeader);
  } else {
    at = slab->Place(slab->Carved++);
    OSTREL_UNPOISON(at, place);
  }
  *reinterpret_cast<TSlab**>(at) = slab;
  // The word naming the slab stays marked unusable while the block is out:
  // it lies right after the block before, so a record written past its end
  // is reported as on the heap, whose header stood there.
  OSTREL_POISON(at, kHeapHeader);
  if (++slab->Used == slab->Blocks) Unlist(slab);
  return at + kHeapHeader;
}

void TRecordSlabs::Free(void* block) noexcept {
  auto* at = static_cast<uint8_t*>(block) - kHeapHeader;
  OSTREL_UNPOISON(at, kHeapHeader);
  TSlab* slab = *reinterpret_cast<TSlab**>(at);
  *reinterpret_cast<void**>(block) = slab->Free;
  slab->Free = block;
  OSTREL_POISON(at, slab->BlockBytes);
  --slab->Used;
  TRecordSlabs* owner = slab->Owner;
  if (owner == nullptr) {
    if (slab->Used == 0) slab->Delete();
    return;
  }
  if (!slab->Open) {
    slab->Open = true;
    slab->OpenPrev = nullptr;
    slab->OpenNext = owner->open_;
    if (owner->open_ != nullptr) owner->open_->OpenPrev = slab;
    owner->open_ = slab;
  }
  // One empty slab is kept, the only one open: a cache that gives back its
  // last records of a slab and takes new ones does not go to the heap each
  // time.
  if (slab->Used == 0 && (slab->OpenNext != nullptr || slab->OpenPrev != nullptr)) owner->Release(slab);
}

size_t TRecordSlabs::PooledSlabCount() const {
  size_t pooled = 0;
  for (const TSlab* slab = all_; slab != nullptr; slab = slab->AllNext) pooled += slab->Pooled ? 1 : 0;
  return pooled;
}

size_t TRecordSlabs::BlockRoom() const {
  size_t room = 0;
  for (const TSlab* slab = all_; slab != nullptr; slab = slab->AllNext) room += slab->Blocks;
  return room;
}

void TRecordSlabs::Unlist(TSlab* slab) {
  if (!slab->Open) return;
  if (slab->OpenPrev != nullptr) slab->OpenPrev->OpenNext = slab->OpenNext;
  if (slab->OpenNext != nullptr) slab->OpenNext->OpenPrev = slab->OpenPrev;
  if (open_ == slab) open_ = slab->OpenNext;
  slab->OpenNext = slab->OpenPrev = nullptr;
  slab->Open = false;
}

void TRecordSlabs::Release(TSlab* slab) {
  Unlist(slab);
  if (slab->AllPrev != nullptr) slab->AllPrev->AllNext = slab->AllNext;
  if (slab->AllNext != nullptr) slab->AllNext->AllPrev = slab->AllPrev;
  if (all_ == slab) all_ = slab->AllNext;
  --slabs_;
  slab->Delete();
}

void TRecordSlabs::Abandon() {
  for (TSlab* slab = all_; slab != nullptr;) {
    TSlab* next = slab->AllNext;
    if (slab->Used == 0) {
      slab->Delete();
    } else {
      slab->Owner = nullptr;
    }
    slab = next;
  }
  open_ = all_ = nullptr;
  slabs_ = 0;
}

TRecord* TRecord::Create(TDataFile* file, TRecordSlabs* slabs) {
  const uint16_t size = file != nullptr ? file->GetRecordSize() : 0;
  const size_t request = RequestBytes(size);
  void* block = slabs != nullptr ? slabs->Allocate(request, SlabBytesFor(size)) : ::operator new(request);
  auto* record = new (block) TRecord(file, size, static_cast<uint32_t>(request - sizeof(TRecord)));
  record->slabbed_ = slabs != nullptr;
  return record;
}

void TRecord::operator delete(TRecord* record, std::destroying_delete_t) {
  const bool slabbed = record->slabbed_;
  record->~TRecord();
  if (slabbed) {
    TRecordSlabs::Free(record);
  } else {
    ::operator delete(record);
  }
}

size_t TRecord::HeldBytes(uint16_t recordSize) {
  return RequestBytes(recordSize) + kHeapHeader;
}

TRecord::TRecord(TDataFile* file, uint16_t recordSize, uint32_t capacity)
    : file_(file), image_(InlineImage()), capacity_(capacity), recordSize_(recordSize) {
  static_assert(sizeof(TRecord) % alignof(TRecord) == 0, "the inline image follows the object");
  std::memset(image_, 0, capacity_);
}

TRecord::~TRecord() {
  if (image_ != InlineImage()) delete[] image_;
}

void TRecord::Reset() {
  SetRecordSize(file_ != nullptr ? file_->GetRecordSize() : recordSize_);
  std::memset(image_, 0, capacity_);
  Number = 0;
  Dirty = false;
  UseCount = 0;
  MruOlder = MruNewer = nullptr;
}

void TRecord::InitImage(bool takeAutoInc) {
  std::memset(image_, 0, capacity_);
  if (takeAutoInc && file_ != nullptr) {
    StoreValue<int32_t>(&image_[TRecordImage::kAutoInc], file_->NextAutoInc());
  }
  StoreValue<uint32_t>(&image_[TRecordImage::kLink], Number);
  Dirty = false;
}

void TRecord::LoadImage(uint8_t* source) {
  if (file_ != nullptr && file_->IsEncrypted()) DecryptBuffer(source, recordSize_, file_->FileSeeds());
  std::memcpy(image_, source, recordSize_);
  if (!IsDeleted()) StoreValue<uint32_t>(&image_[TRecordImage::kLink], Number);
  Dirty = false;
}

void TRecord::StoreImage(uint8_t* dest) const {
  std::memcpy(dest, image_, recordSize_);
  if (file_ != nullptr && file_->IsEncrypted()) EncryptBuffer(dest, recordSize_, file_->FileSeeds());
}

void TRecord::MarkDirty() {
  Dirty = true;
  if (file_ != nullptr) file_->NoteRecordDirtied();
}

void TRecord::SetDeleted(bool deleted) {
  image_[TRecordImage::kDeletedFlag] = deleted ? 1 : 0;
  MarkDirty();
}

uint32_t TRecord::GetNextDeleted() const {
  return IsDeleted() ? LoadValue<uint32_t>(&image_[TRecordImage::kLink]) : 0;
}

void TRecord::SetNextDeleted(uint32_t slot) {
  StoreValue<uint32_t>(&image_[TRecordImage::kLink], slot);
  MarkDirty();
}

int32_t TRecord::GetAutoIncNumber() const {
  return LoadValue<int32_t>(&image_[TRecordImage::kAutoInc]);
}

void TRecord::SetAutoIncNumber(int32_t value) {
  StoreValue<int32_t>(&image_[TRecordImage::kAutoInc], value);
  MarkDirty();
}

void TRecord::SetRecordNumber(uint32_t number) {
  Number = number;
  if (!IsDeleted()) StoreValue<uint32_t>(&image_[TRecordImage::kLink], number);
}

void TRecord::SetFieldData(const uint8_t* image) {
  if (recordSize_ > TRecordImage::kHeaderSize) {
    std::memcpy(&image_[TRecordImage::kHeaderSize], image + TRecordImage::kHeaderSize,
                recordSize_ - TRecordImage::kHeaderSize);
  }
  MarkDirty();
}

bool TRecord::SameImage(const uint8_t* buffer) const {
  return std::memcmp(buffer, image_, recordSize_) == 0;
}

void TRecord::Assign(const TRecord& other) {
  if (&other == this) return;
  file_ = other.file_;
  Dirty = false;
  if (other.Dirty) MarkDirty();
  Number = other.Number;
  std::memcpy(image_, other.image_, std::min(recordSize_, other.recordSize_));
}

void TRecord::SetRecordSize(uint16_t size) {
  if (size == recordSize_) return;
  if (size > capacity_) {
    // Rare (the file's records grew): the image moves to a block of its own.
    const uint32_t capacity = static_cast<uint32_t>((size_t{size} + kHeapStep - 1) / kHeapStep * kHeapStep);
    auto* grown = new uint8_t[capacity];
    std::memcpy(grown, image_, recordSize_);
    if (image_ != InlineImage()) delete[] image_;
    image_ = grown;
    capacity_ = capacity;
  }
  recordSize_ = size;
  // Bytes beyond the new size must read as zero when the record grows again.
  std::memset(image_ + size, 0, capacity_ - size);
}

}  // namespace ostrel
