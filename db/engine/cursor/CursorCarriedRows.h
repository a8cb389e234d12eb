// TCursorCarriedRows: the records of a temporary index, laid out in the
// index's order beside it while the index is built.
//
// A walk along an index whose records lie all over a table far larger than
// the record cache reads them in windows (TCursorSearchAhead); each window's
// records are scattered over the whole file, so each window reads nearly all
// of it again. A temporary index is this cursor's own, and its build reads
// every record anyway: the build writes each record's image once more, into
// a private temporary file, grouped by the window of the index's order it
// falls in. A walk along the index then reads each window with one read of
// its own part of that file and finds the records in the walk's order.
//
// The copies are a picture of the data file at the build: they serve only
// while the data file's image generation and change counter are those of the
// build (any record handed out, any change of this process or of another one
// seen, any cache drop ends them for good) and only the record each entry
// names (its number is stored beside its image). Each window is read after
// the same look for other processes' changes a read of the data file makes.
// Anything else reads the records as before. The file is deleted when the
// cursor closes, the index goes or a walk finds the copies out of date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/DataFile.h"
#include "db/storage/FileHandler.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class IStorageCursor;

class TCursorCarriedRows {
 public:
  TCursorCarriedRows() = default;
  ~TCursorCarriedRows() { Clear(); }
  TCursorCarriedRows(const TCursorCarriedRows&) = delete;
  TCursorCarriedRows& operator=(const TCursorCarriedRows&) = delete;

  // Copies the records `records` names (the index's entries in its order,
  // each record once) from `data` into a new file in `directory`, in
  // windows of `windowRecords` entries. Reads the slots in file order with
  // `reader`'s look for changes; false (nothing kept) when a read
  // resynchronised `reader` or a change came while it read.
  bool Build(TDataFile& data, IStorageCursor& reader, uint8_t slot, const std::vector<uint32_t>& records,
             size_t windowRecords, const std::string& directory);
  // Whether copies of index `slot`'s records are held (they may be out of
  // date: Image says).
  bool Holds(uint8_t slot) const { return file_ != nullptr && slot == slot_; }
  // Whether any are held (a look that costs nothing where none are).
  bool Held() const { return file_ != nullptr; }
  // Whether a window of them is at hand.
  bool Loaded() const { return loaded_ != UINT32_MAX; }
  // The image of record `n`, the entry at `ordinal` (1-based, or unknown)
  // of the index, when the copies are still the data file's and hold it;
  // null otherwise. Reading another window first makes `reader`'s look for
  // changes when `look` is set: `restart` is set when that resynchronised
  // it (the copies are dropped then).
  const uint8_t* Image(const TDataFile& data, IStorageCursor& reader, bool look, uint32_t n, int32_t ordinal,
                       bool& restart);
  // Whether they are still the data file's.
  bool Current(const TDataFile& data) const { return file_ != nullptr && Valid(data); }
  // After a read of one record that changes nothing (a record handed out
  // and given back, copied and not written), begun while they were current:
  // they still are, unless the read found a change of the file.
  void KeepAcrossRead(const TDataFile& data) {
    if (file_ != nullptr && changeCount_ == data.GetChangeCount()) generation_ = data.ImageGeneration();
  }
  // Drops the copies and deletes the file. Raises nothing.
  void Clear() noexcept;
  // The file's name while one is held (empty otherwise).
  std::string FileName() const { return file_ != nullptr ? file_->FileName : std::string(); }

  // Most bytes of images a window holds (the walk's memory for them).
  static constexpr size_t kWindowBytes = size_t{1} << 20;
  // Bytes of the build's buffers of windows waiting for their write.
  static constexpr size_t kBuildBufferBytes = size_t{4} << 20;
  static constexpr size_t kReadBytes = size_t{256} << 10;

 private:
  bool Valid(const TDataFile& data) const {
    return generation_ == data.ImageGeneration() && changeCount_ == data.GetChangeCount();
  }
  // Reads window `w` into images_ and entries_, in the index's order;
  // false (copies dropped) when the file does not hold what the build wrote.
  bool Load(uint32_t w);
  // Stored per entry before the image: the record's number and its place
  // inside its window.
  static constexpr size_t kEntryHead = 8;

  std::unique_ptr<TFileHandler> file_;
  uint8_t slot_ = 0;
  uint64_t generation_ = 0;
  int32_t changeCount_ = 0;
  size_t recordSize_ = 0;
  uint32_t count_ = 0;   // entries copied
  uint32_t window_ = 0;  // entries a window
  // The window read last (loaded_ < windows) and its entries' records and
  // images in the index's order; where the walk stands in it.
  uint32_t loaded_ = UINT32_MAX;
  TPooledVector<uint32_t> entries_;
  TPooledBuffer images_;
  TPooledBuffer read_;
  uint32_t next_ = 0;
};

}  // namespace ostrel
