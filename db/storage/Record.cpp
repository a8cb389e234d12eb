#include "db/storage/Record.h"

#include <algorithm>
#include <cstring>

#include "db/storage/DataFile.h"
#include "db/storage/Scrambler.h"

namespace ostrel {
namespace {

// Image capacity for a record size: 64-byte steps, never below one step so
// the 9-byte record header is always addressable.
size_t ImageCapacity(uint16_t size) {
  const size_t rounded = (size_t{size} + 63) / 64 * 64;
  return std::max<size_t>(rounded, 64);
}

}  // namespace

TRecord::TRecord(TDataFile* file) : file_(file) {
  recordSize_ = file != nullptr ? file->GetRecordSize() : 0;
  image_.assign(ImageCapacity(recordSize_), 0);
}

void TRecord::Reset() {
  SetRecordSize(file_ != nullptr ? file_->GetRecordSize() : recordSize_);
  std::fill(image_.begin(), image_.end(), uint8_t{0});
  Number = 0;
  Dirty = false;
  UseCount = 0;
  MruOlder = MruNewer = nullptr;
  SortKey.clear();
  RunNumber = 0;
}

void TRecord::InitImage(bool takeAutoInc) {
  std::fill(image_.begin(), image_.end(), uint8_t{0});
  if (takeAutoInc && file_ != nullptr) {
    StoreValue<int32_t>(&image_[TRecordImage::kAutoInc], file_->NextAutoInc());
  }
  StoreValue<uint32_t>(&image_[TRecordImage::kLink], Number);
  Dirty = false;
}

void TRecord::LoadImage(uint8_t* source) {
  if (file_ != nullptr && file_->IsEncrypted()) DecryptBuffer(source, recordSize_, file_->FileSeeds());
  std::memcpy(image_.data(), source, recordSize_);
  if (!IsDeleted()) StoreValue<uint32_t>(&image_[TRecordImage::kLink], Number);
  Dirty = false;
}

void TRecord::StoreImage(uint8_t* dest) const {
  std::memcpy(dest, image_.data(), recordSize_);
  if (file_ != nullptr && file_->IsEncrypted()) EncryptBuffer(dest, recordSize_, file_->FileSeeds());
}

void TRecord::SetDeleted(bool deleted) {
  image_[TRecordImage::kDeletedFlag] = deleted ? 1 : 0;
  Dirty = true;
}

uint32_t TRecord::GetNextDeleted() const {
  return IsDeleted() ? LoadValue<uint32_t>(&image_[TRecordImage::kLink]) : 0;
}

void TRecord::SetNextDeleted(uint32_t slot) {
  StoreValue<uint32_t>(&image_[TRecordImage::kLink], slot);
  Dirty = true;
}

int32_t TRecord::GetAutoIncNumber() const {
  return LoadValue<int32_t>(&image_[TRecordImage::kAutoInc]);
}

void TRecord::SetAutoIncNumber(int32_t value) {
  StoreValue<int32_t>(&image_[TRecordImage::kAutoInc], value);
  Dirty = true;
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
  Dirty = true;
}

bool TRecord::SameImage(const uint8_t* buffer) const {
  return std::memcmp(buffer, image_.data(), recordSize_) == 0;
}

void TRecord::Assign(const TRecord& other) {
  if (&other == this) return;
  file_ = other.file_;
  Dirty = other.Dirty;
  Number = other.Number;
  std::memcpy(image_.data(), other.image_.data(), std::min(recordSize_, other.recordSize_));
}

void TRecord::SetRecordSize(uint16_t size) {
  if (size == recordSize_) return;
  recordSize_ = size;
  const size_t capacity = ImageCapacity(size);
  if (capacity > image_.size()) image_.resize(capacity, 0);
  // Bytes beyond the new size must read as zero when the record grows again.
  std::fill(image_.begin() + size, image_.end(), uint8_t{0});
}

}  // namespace ostrel
