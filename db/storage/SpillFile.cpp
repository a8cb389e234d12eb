/*
 * Keeps spilled images in a temporary file, image n at (n − 1) × image size, and records which
 * numbers are held in a bitmap of 64-bit words with a running count. Write fixes the image size
 * and marks numbers only after the file write returns. Read, Overlay and ForEachRun read back only
 * marked numbers, while ReadSpan reads a whole span and zero-fills what the file lacks. WriteSpan
 * writes a span back without letting numbers nobody wrote count as held. Clear truncates the file
 * and Close deletes it.
 */
#include "db/storage/SpillFile.h"

#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"

namespace ostrel {

TSpillFile::~TSpillFile() {
  Close();
}

void TSpillFile::EnsureFile(const std::string& directory) {
  if (file_ != nullptr) return;
  auto file = std::make_unique<TFileHandler>();
  file->InMemory = false;
  file->Exclusive = true;
  file->CreateTemporaryFile(directory, "", ".SPL");
  file_ = std::move(file);
}

void TSpillFile::Mark(uint32_t number) {
  const size_t word = number / 64;
  // At least doubles the word count, so ascending marks reallocate rarely; marking 130 (word 2)
  // with one word grows the vector to three.
  if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
  const uint64_t bit = uint64_t{1} << (number % 64);
  if ((bits_[word] & bit) == 0) {
    bits_[word] |= bit;
    ++count_;
  }
}

void TSpillFile::Forget(uint32_t number) {
  if (!Contains(number)) return;
  bits_[number / 64] &= ~(uint64_t{1} << (number % 64));
  --count_;
}

void TSpillFile::Write(const std::string& directory, uint32_t first, const uint8_t* images, uint32_t count,
                       uint32_t imageSize) {
  if (count == 0) return;
  // Number 0 has no place in the file. The size check applies only while images are held, so once
  // every number is forgotten a new size is accepted.
  if (first == 0 || imageSize == 0 || (count_ > 0 && imageSize != imageSize_)) {
    ReportEngineError(OSTREL_WRITEERR, {.Table = file_ ? file_->FileName : std::string()});
  }
  EnsureFile(directory);
  imageSize_ = imageSize;
  {
    TFileSectionGuard guard(*file_);
    // Computed in 64 bits: image 70000 of 65536 bytes lies past 4 GiB.
    file_->Seek(0, int64_t{first - 1} * imageSize);
    file_->Write(images, count * imageSize);
  }
  // Marked only after the write returns, so a write that raises leaves no new number held.
  for (uint32_t k = 0; k < count; ++k) Mark(first + k);
}

bool TSpillFile::Read(uint32_t number, uint8_t* image) {
  if (!Contains(number)) return false;
  TFileSectionGuard guard(*file_);
  file_->Seek(0, int64_t{number - 1} * imageSize_);
  file_->Read(image, imageSize_, false);
  return true;
}

void TSpillFile::ReadSpan(uint32_t first, uint32_t count, uint32_t imageSize, uint8_t* buffer) {
  const size_t bytes = size_t{count} * imageSize;
  int32_t got = 0;
  // Without a file, held images or a matching size, the whole buffer ends up zeros; a negative
  // read result counts as nothing read.
  if (file_ != nullptr && count_ > 0 && imageSize == imageSize_) {
    TFileSectionGuard guard(*file_);
    file_->Seek(0, int64_t{first - 1} * imageSize);
    got = std::max(0, file_->Read(buffer, static_cast<uint32_t>(bytes), true));
  }
  std::fill(buffer + got, buffer + bytes, uint8_t{0});
}

void TSpillFile::WriteSpan(const std::string& directory, uint32_t first, const uint8_t* images, uint32_t count,
                           uint32_t imageSize, const std::vector<uint32_t>& written) {
  std::vector<uint32_t> unheld;
  size_t next = 0;
  for (uint32_t n = first; n < first + count; ++n) {
    while (next < written.size() && written[next] < n) ++next;
    // `written` is ascending, so `next` only moves forward. For span 5..7 with 6 held and 5
    // written, 7 is collected and forgotten after Write marks the whole span.
    if ((next == written.size() || written[next] != n) && !Contains(n)) unheld.push_back(n);
  }
  Write(directory, first, images, count, imageSize);
  for (uint32_t n : unheld) Forget(n);
}

uint32_t TSpillFile::Overlay(uint32_t first, uint32_t count, uint8_t* buffer) {
  if (count_ == 0) return 0;
  uint32_t copied = 0;
  uint32_t k = 0;
  while (k < count) {
    if (!Contains(first + k)) {
      ++k;
      continue;
    }
    uint32_t end = k + 1;
    while (end < count && Contains(first + end)) ++end;
    TFileSectionGuard guard(*file_);
    file_->Seek(0, int64_t{first + k - 1} * imageSize_);
    file_->Read(buffer + size_t{k} * imageSize_, (end - k) * imageSize_, false);
    copied += end - k;
    k = end;
  }
  return copied;
}

void TSpillFile::ForEachRun(
    size_t maxRunBytes, const std::function<void(uint32_t first, const uint8_t* images, uint32_t count)>& write) {
  if (count_ == 0) return;
  const uint32_t maxImages = static_cast<uint32_t>(std::max<size_t>(1, maxRunBytes / imageSize_));
  // Numbers beyond the bitmap's words are never held, so the scan stops there.
  const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(bits_.size() * 64, UINT32_MAX));
  uint32_t n = 1;
  while (n < limit) {
    const uint64_t word = bits_[n / 64] >> (n % 64);
    if (word == 0) {
      // The rest of this word holds nothing.
      n = (n / 64 + 1) * 64;
      continue;
    }
    if ((word & 1) == 0) {
      ++n;
      continue;
    }
    uint32_t run = 1;
    while (run < maxImages && n + run < limit && Contains(n + run)) ++run;
    uint8_t* images = buffer_.Reserve(size_t{run} * imageSize_);
    {
      TFileSectionGuard guard(*file_);
      file_->Seek(0, int64_t{n - 1} * imageSize_);
      file_->Read(images, run * imageSize_, false);
    }
    write(n, images, run);
    n += run;
  }
}

void TSpillFile::Clear() {
  // Taken before count_ is reset, so a file holding nothing is not truncated.
  const bool held = count_ > 0;
  bits_.clear();
  bits_.shrink_to_fit();
  count_ = 0;
  imageSize_ = 0;
  buffer_ = TPooledBuffer();
  // Give the disk space back; a file that cannot be cut is dropped instead.
  if (held && file_ != nullptr) {
    try {
      file_->Truncate(0);
    } catch (...) {
      Close();
    }
  }
}

void TSpillFile::Close() noexcept {
  bits_.clear();
  count_ = 0;
  imageSize_ = 0;
  if (file_ == nullptr) return;
  file_->Close();
  try {
    if (file_->FileExists()) file_->DeleteFile();
  } catch (...) {
    // A temporary file that cannot be deleted is left for the folder's clean-up.
  }
  // The next Write creates a fresh file through EnsureFile.
  file_.reset();
}

}  // namespace ostrel
