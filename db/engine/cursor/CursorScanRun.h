// TCursorScanRun: the run of records a natural-order scan reads in one go.
//
// Reading record by record through the data file's cache costs a slot and
// a pin per record; a scan instead reads about 32 KiB of consecutive record
// images at once (TDataFile::ReadRecordImages) and takes its next records
// from there. A run holds while the data file's image generation and change
// counter are those of its fill: any record this process hands out or
// drops, and any change another process's change detection takes over, ends
// it. The cursor owns one; its natural-order reads fill and read it, and no
// other collaborator reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/engine/sets/CursorFlags.h"
#include "db/storage/DataFile.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class IStorageCursor;

class TCursorScanRun {
 public:
  // Copies record `n` (`recordSize` bytes, the cursor's record size) into
  // `out`, filling the run first when it does not hold the record and the
  // read is a scan's step (in the direction of `hint`: a step from the
  // record read last to another at most 64 records away; None never fills,
  // nor does reading the record read last again). Always
  // remembers `n` as the record read last. False when it did not copy: the
  // caller reads through the cache, or starts over when `restart` is set
  // (the fill's change check resynchronised `reader`). A record size other
  // than the data file's never uses the run. A file no larger than a first
  // run is read whole.
  bool Read(TDataFile& data, IStorageCursor& reader, uint32_t n, TReadHint hint, size_t recordSize,
            uint8_t* out, bool& restart);
  // Read with TReadHint::None, which never fills (and never restarts): the
  // record copied when a valid run holds it, and remembered as read last
  // either way. Inline: a filtered walk through sparse records asks it at
  // every record the cache serves.
  bool ReadHeld(const TDataFile& data, uint32_t n, size_t recordSize, uint8_t* out) {
    last_ = n;
    const size_t size = data.GetRecordSize();
    if (size != recordSize || size == 0 || n < first_ || n - first_ >= count_ || !ValidFor(data)) return false;
    std::memcpy(out, images_.data() + size_t{n - first_} * size, size);
    return true;
  }
  // How many records of `recordSize` bytes a first fill reads (about 32 KiB).
  static uint32_t RunRecords(size_t recordSize);
  // Read's fill for record `n` alone, for a jump in index order to a record
  // the cursor has not read before (FirstSight): the record is read past
  // the record cache, so reads that name each record once take no cache
  // slot each (a file no larger than a first run is read whole, as a Read
  // fill does). Results as Read's.
  bool ReadSingle(TDataFile& data, IStorageCursor& reader, uint32_t n, size_t recordSize, uint8_t* out,
                  bool& restart);
  // Whether record `n` was never asked of FirstSight since the run was
  // cleared; marks it asked. Numbers past kMaxSightings count as seen.
  bool FirstSight(uint32_t n);
  static constexpr uint32_t kMaxSightings = uint32_t{1} << 24;
  // How many the next fill reads: a run that carries on from the one before
  // (the scan read it and goes on in the same direction) doubles, up to
  // about 256 KiB, so that a long scan pays its read lock, change check and
  // file read a few times rather than once per 32 KiB, while a scan that
  // stops after a screenful reads no more than before.
  uint32_t NextRunRecords(size_t recordSize) const;

  // Whether Read would fill a run for record `n` read with `hint`: no run
  // holds it (nor held it before a change ended the run) and the read is a
  // scan's step from the record read last. What a filtered walk weighs
  // against the density of its visible records before it lets a fill
  // happen; a read the run serves, or a jump, needs no weighing.
  bool WouldFill(const TDataFile& data, uint32_t n, TReadHint hint) const;
  // The window of records a filtered walk last found too sparse for a run:
  // reads inside it go through the cache without counting the window's
  // visible records again at every step. A heuristic only: a window judged
  // with an older filter costs a few reads through the cache, never a
  // wrong record.
  bool InSparseWindow(uint32_t n) const { return n >= sparseFirst_ && n <= sparseLast_; }
  void NoteSparseWindow(uint32_t first, uint32_t last) {
    sparseFirst_ = first;
    sparseLast_ = last;
  }

  // Whether the run (valid or ended by a change) spans record `n` of
  // `data`: Read of any direction is then ReadHeld, it never fills there.
  bool Spans(const TDataFile& data, uint32_t n) const {
    return n >= first_ && n - first_ < count_ && file_ == &data;
  }
  // Whether a run is held and still valid for the data file.
  bool ValidFor(const TDataFile& data) const {
    return count_ != 0 && file_ == &data && generation_ == data.ImageGeneration() &&
           changeCount_ == data.GetChangeCount();
  }
  // The image of record `n` in the run; null when the run does not hold it.
  // REQUIRES: ValidFor(the data file), and `recordSize` is the run's.
  const uint8_t* Image(uint32_t n, size_t recordSize) const {
    if (n < first_ || n - first_ >= count_) return nullptr;
    return images_.data() + size_t{n - first_} * recordSize;
  }
  // A step inside the run read record `n` (what the next fill measures from).
  void NoteRead(uint32_t n) { last_ = n; }
  // The record read last (0 before the first read).
  uint32_t LastRead() const { return last_; }
  // Takes `count` images of records first .. first + count - 1 that the
  // cursor itself just wrote to `data` (of its record size) as the run, so
  // that the read which follows finds them without reading them back. The
  // scan starts afresh, as after Forget.
  void Adopt(const TDataFile& data, uint32_t first, uint32_t count, TPooledBuffer images);
  // Forgets the run and frees its images (the cursor closed).
  void Clear();
  // Forgets the run and where the scan stood, keeping the images' buffer:
  // the cursor itself rewrote the file (emptied or sorted it), so a run over
  // the old records is no sign of a scan that changes what it reads, and
  // the next scan of the new records fills a run as a first one would.
  void Forget();

 private:
  const void* file_ = nullptr;
  uint64_t generation_ = 0;
  int32_t changeCount_ = 0;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  TPooledBuffer images_;
  // The record the cursor read last in natural order: a run is filled only
  // for a step from there, not for a jump.
  uint32_t last_ = 0;
  // The next fill reads RunRecords times this (1, 2, 4 ... kMaxGrowth).
  uint32_t growth_ = 1;
  static constexpr uint32_t kMaxGrowth = 8;
  // NoteSparseWindow's window (none while first > last).
  uint32_t sparseFirst_ = 1;
  uint32_t sparseLast_ = 0;
  // Records that FirstSight was asked about, a bit each.
  std::vector<uint64_t> seen_;
  // Whether reading `n` after `last` is a scan's step (what may fill a run).
  static bool IsScanStep(uint32_t last, uint32_t n);
  // Reads records first .. first + count - 1 into the run and copies `n`.
  bool Fill(TDataFile& data, IStorageCursor& reader, uint32_t first, uint32_t count, uint32_t n, uint8_t* out,
            bool& restart);
};

}  // namespace ostrel
