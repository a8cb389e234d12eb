#include "db/storage/Record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/storage/DataFile.h"
#include "db/storage/Scrambler.h"

namespace ostrel {
namespace {

// The heap's blocks: a header of 8 bytes before the bytes handed out, sizes
// in 16-byte steps, 32 bytes at least (the C library's allocator on 64-bit
// Linux). The image takes every byte of the block after the object.
constexpr size_t kHeapHeader = 8;
constexpr size_t kHeapStep = 16;
constexpr size_t kMinImage = 16;

size_t HeapBlockBytes(size_t request) {
  return std::max<size_t>(32, (request + kHeapHeader + kHeapStep - 1) / kHeapStep * kHeapStep);
}

// The bytes to ask for: the object and an image of at least the record size
// (and kMinImage), filling the heap block.
size_t RequestBytes(uint16_t recordSize) {
  return HeapBlockBytes(sizeof(TRecord) + std::max<size_t>(recordSize, kMinImage)) - kHeapHeader;
}

}  // namespace

TRecord* TRecord::Create(TDataFile* file) {
  const uint16_t size = file != nullptr ? file->GetRecordSize() : 0;
  const size_t request = RequestBytes(size);
  void* block = ::operator new(request);
  return new (block) TRecord(file, size, static_cast<uint32_t>(request - sizeof(TRecord)));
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
