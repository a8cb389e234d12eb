// Changed images (records, index pages, blob blocks) that a transaction
// cannot keep in memory, held in a private temporary file until the commit
// writes them to the table's file or the rollback forgets them.
//
// Inside a transaction nothing may reach a table's own files: other
// processes read them, and a crash must find them as the last commit left
// them. A cache that is full of changed entries therefore moves them here
// instead of growing without bound. Image n lies at (n - 1) x image size, so
// the file is sparse where nothing was spilled and a spilled image is
// rewritten in place when it is spilled again; a bitmap says which numbers
// are held.
//
// The images are kept exactly as the table's file would hold them (scrambled
// when the table is encrypted): reading one back stands for reading the
// table's file, and the commit copies the bytes as they are.
//
// The file is created in the session's temporary folder on the first spill,
// emptied by Clear and deleted by Close. Every failure raises through the
// file layer (OSTREL_WRITEERR, OSTREL_READERR) with the spill file's name.
//
// Concurrency: owned by one table file and used under its owner's locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/FileHandler.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class TSpillFile {
 public:
  TSpillFile() = default;
  // Closes and deletes the file; raises nothing.
  ~TSpillFile();
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;

  // True when no image is held.
  bool Empty() const { return count_ == 0; }
  // Images held.
  uint32_t Count() const { return count_; }
  uint32_t ImageSize() const { return imageSize_; }
  bool Contains(uint32_t number) const {
    const size_t word = number / 64;
    return number != 0 && word < bits_.size() && (bits_[word] >> (number % 64) & 1) != 0;
  }

  // Writes `count` consecutive images, numbers first .. first + count - 1,
  // replacing any held under those numbers. The first write fixes the image
  // size (until Clear) and creates the file in `directory`; a write of
  // another size is refused with OSTREL_WRITEERR. On failure the numbers
  // already held keep their old images and no new number counts as held.
  void Write(const std::string& directory, uint32_t first, const uint8_t* images, uint32_t count,
             uint32_t imageSize);
  // Copies image `number` into `image` when it is held; false (untouched)
  // otherwise.
  bool Read(uint32_t number, uint8_t* image);
  // Reads the file's bytes of numbers first .. first + count - 1 with one
  // read (`imageSize` bytes each), zeros where the file has none; only the
  // held images among them are meaningful.
  void ReadSpan(uint32_t first, uint32_t count, uint32_t imageSize, uint8_t* buffer);
  // Write of the span that buffer holds (as ReadSpan left it, with new
  // images put in), after which only the numbers held before and those in
  // `written` (ascending, within the span) count as held.
  void WriteSpan(const std::string& directory, uint32_t first, const uint8_t* images, uint32_t count,
                 uint32_t imageSize, const std::vector<uint32_t>& written);
  // Puts the held images among numbers first .. first + count - 1 into their
  // places of `buffer` (count x image size bytes) and returns how many.
  uint32_t Overlay(uint32_t first, uint32_t count, uint8_t* buffer);
  // The held numbers in ascending order as runs of consecutive numbers, each
  // handed to `write(first, images, count)` in pieces of at most
  // `maxRunBytes` (at least one image).
  void ForEachRun(size_t maxRunBytes,
                  const std::function<void(uint32_t first, const uint8_t* images, uint32_t count)>& write);
  // The number no longer counts as held (its newer image went elsewhere).
  void Forget(uint32_t number);
  // Forgets every image and empties the file (kept open for the next spill).
  void Clear();
  // Forgets every image and deletes the file. Raises nothing.
  void Close() noexcept;

 private:
  void Mark(uint32_t number);
  void EnsureFile(const std::string& directory);

  std::unique_ptr<TFileHandler> file_;
  std::vector<uint64_t> bits_;
  uint32_t count_ = 0;
  uint32_t imageSize_ = 0;
  // A run read back (at most 256 KiB): pooled, so that the write-back of each
  // statement's spilled images takes blocks an earlier one touched instead
  // of fresh, zero-filled heap pages.
  TPooledBuffer buffer_;
};

}  // namespace ostrel
