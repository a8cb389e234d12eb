// TCursorSearchAhead: the records a run of key searches along an index is
// about to read, read before it asks for them.
//
// A join searches its inner table once per outer row. When the outer rows
// come in the order of the inner index, the searches find one index entry
// after the other while the records those entries name lie all over the
// data file: read one by one they cost a file read each (10,000 reads for
// 10,000 rows). Once the searches have been seen to walk the index entry by
// entry, the records the next entries name are read together, in file
// order, nearby slots in one read, and the searches take theirs from the
// window. The window grows while the searches use most of it and is dropped
// when they leave it unused. It holds while the data file's image
// generation and change counter are those of its fill, as a scan run does:
// any change ends it. The cursor owns one; only its key searches use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/DataFile.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class IStorageCursor;

class TCursorSearchAhead {
 public:
  // A search is about to read record `n` of entry `slot` of leaf `page`
  // past the window. Returns how many index entries, from that one on, the
  // next window should hold (0: read the record alone): a window once the
  // searches have stepped along the index for a while, a larger one while
  // they use most of the window before, none when they stopped doing so.
  // `most` bounds the window (MostForSearches, MostForWalk).
  uint32_t WindowWanted(uint32_t page, uint32_t slot, size_t most);
  // The bound of a join's window: kMaxWindowBytes, and half the table's
  // record cache, whose other records the join may still read.
  static size_t MostForSearches(size_t recordSize, size_t cacheRecords) {
    return std::min(kMaxWindowBytes / std::max<size_t>(recordSize, 1), cacheRecords / 2);
  }
  // The bound of a walk's window: half the table's record cache, as a
  // join's, without the fixed bytes (a walk's window lives only as long as
  // the walk). Each window reads the stretch of the file its records lie in
  // once, so a walk over a table many times the cache's size reads the file
  // over about once a window: the larger the window, the fewer times (a
  // window of the whole cache's count took 0.75-0.9 of the time of a 1 M-row
  // walk, at twice the memory).
  static size_t MostForWalk(size_t cacheRecords) { return cacheRecords / 2; }
  // Reads the records `entries` names (index entries in the order the
  // searches will meet them, the first the record wanted now) into the
  // window: in file order, slots close together in one read, no read
  // longer than kSpanBytes. Numbers 0 and past the stored slots are left
  // out. False when a read's change check resynchronised `reader`
  // (`restart` set) or a change came between the reads or the record size
  // is not the file's; the window is empty then.
  bool Fill(TDataFile& data, IStorageCursor& reader, const std::vector<uint32_t>& entries, size_t recordSize,
            bool& restart);
  // The image of record `n` when it is the window's next entry (or one of
  // the few after it, or the one taken last) and the window is valid for
  // `data`; null otherwise.
  const uint8_t* Image(const TDataFile& data, uint32_t n);
  // Forgets the window and frees its memory (the join ended, the cursor
  // closed).
  void Clear();

  // Most bytes of records a window holds, and the longest single read. A
  // window reads most of a large table's file once for the records it
  // names, so the larger it is, the fewer times a join reads the file over;
  // its memory comes from the pooled regions (PooledMemory.h), where fresh
  // pages cost one fault a region rather than one every 4 KiB.
  static constexpr size_t kMaxWindowBytes = size_t{1024} << 10;
  static constexpr size_t kSpanBytes = size_t{256} << 10;
  // Slots between two wanted ones are read with them while the gap is at
  // most this many bytes: a read of its own costs about what copying some
  // 16 KiB more does.
  static constexpr size_t kGapBytes = size_t{16} << 10;
  // Searches in a row that each moved a few entries forward before a first
  // window, and the size of that window.
  static constexpr uint32_t kStepsBeforeWindow = 16;
  static constexpr uint32_t kFirstWindow = 256;

 private:
  const void* file_ = nullptr;
  uint64_t generation_ = 0;
  int32_t changeCount_ = 0;
  size_t recordSize_ = 0;
  // The window's records in the searches' order, their images in the same
  // order (read in file order through `order_`), and where the searches
  // stand in it: they take it front to back, so the next one is at hand.
  std::vector<uint32_t> entries_;
  TPooledBuffer images_;
  using TOrder = TPooledVector<uint64_t>;
  TOrder order_;   // record number << 32 | entry, ascending
  TOrder sorted_;  // the radix sort's other half
  // Puts order_ in ascending order (numbers at most `slots`).
  void SortByRecord(uint32_t slots);
  TPooledBuffer span_;  // one read's slots (kSpanBytes)
  uint32_t next_ = 0;
  uint32_t used_ = 0;    // entries the searches took
  uint32_t window_ = 0;  // entries the last window was asked for
  // The last search past the window: its leaf, entry, and how many
  // searches in a row stepped a few entries forward from the one before.
  uint32_t lastPage_ = 0;
  uint32_t lastSlot_ = 0;
  uint32_t steps_ = 0;
};

}  // namespace ostrel
