// TCursorScanRun: filling and reading a natural-order scan's run of records.
#include "db/engine/cursor/CursorScanRun.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ostrel {

uint32_t TCursorScanRun::RunRecords(size_t recordSize) {
  constexpr size_t kRunBytes = size_t{32} << 10;
  return static_cast<uint32_t>(std::max<size_t>(1, kRunBytes / std::max<size_t>(recordSize, 1)));
}

uint32_t TCursorScanRun::NextRunRecords(size_t recordSize) const {
  return RunRecords(recordSize) * growth_;
}

bool TCursorScanRun::IsScanStep(uint32_t last, uint32_t n) {
  // Only a step fills: reading the record read last again (a lookup's
  // record fetched once more by the first step after it) is no scan, and a
  // run for it would read 32 KiB for the one record the lookup wanted.
  constexpr uint32_t kScanStep = 64;
  return last != 0 && n != last && (n > last ? n - last : last - n) <= kScanStep;
}

bool TCursorScanRun::WouldFill(const TDataFile& data, uint32_t n, TReadHint hint) const {
  if (hint == TReadHint::None || data.GetRecordSize() == 0) return false;
  // A valid run that holds it serves it; one that a change ended is not
  // filled again (Read).
  if (n >= first_ && n - first_ < count_ && file_ == &data) return false;
  return IsScanStep(last_, n);
}

bool TCursorScanRun::Read(TDataFile& data, IStorageCursor& reader, uint32_t n, TReadHint hint,
                          size_t recordSize, uint8_t* out, bool& restart) {
  restart = false;
  const uint32_t last = last_;
  if (ReadHeld(data, n, recordSize, out)) return true;  // notes n as read last either way
  if (hint == TReadHint::None) return false;
  const size_t size = data.GetRecordSize();
  if (size != recordSize || size == 0) return false;
  const bool inRun = n >= first_ && n - first_ < count_;
  // A run that a change ended while the scan was inside it is not read
  // again at once: a scan that changes records as it goes (or reads beside
  // another cursor that does) would read it again at every step. The cache
  // serves the rest of its records, as it serves jumps (a jump is no scan).
  if (inRun && file_ == &data) return false;
  if (!IsScanStep(last, n)) return false;
  // A run in the reading direction, never past the slots the header knows.
  // It grows while each fill carries on from a run the scan read through
  // (the step comes from inside the run before and leaves it on the side
  // the scan goes); any other fill starts small again.
  const uint32_t slots = data.GetPhysicalRecordCount();
  if (n > slots) return false;
  const bool carriesOn = count_ != 0 && file_ == &data && last >= first_ && last - first_ < count_ &&
                         (hint == TReadHint::Backward ? n < first_ : n >= first_ + count_);
  growth_ = carriesOn ? std::min(growth_ * 2, kMaxGrowth) : 1;
  const uint32_t records = RunRecords(size) * growth_;
  uint32_t first = n;
  uint32_t count = std::min(records, slots - n + 1);
  if (hint == TReadHint::Backward) {
    first = n > records ? n - records + 1 : 1;
    count = n - first + 1;
  }
  // A file no larger than a first run is read whole: searches in no order
  // over a small table (a join's inner steps, run again by a prepared
  // statement) then keep finding their records in the run, where a run
  // from `n` towards one end was read afresh whenever they turned back.
  if (slots <= RunRecords(size)) {
    first = 1;
    count = slots;
  }
  return Fill(data, reader, first, count, n, out, restart);
}

bool TCursorScanRun::Fill(TDataFile& data, IStorageCursor& reader, uint32_t first, uint32_t count, uint32_t n,
                          uint8_t* out, bool& restart) {
  const size_t size = data.GetRecordSize();
  file_ = nullptr;
  count_ = 0;
  if (!data.ReadRecordImages(&reader, first, count, images_.Reserve(size_t{count} * size))) {
    restart = true;
    return false;
  }
  file_ = &data;
  generation_ = data.ImageGeneration();
  changeCount_ = data.GetChangeCount();
  first_ = first;
  count_ = count;
  std::memcpy(out, images_.data() + size_t{n - first} * size, size);
  return true;
}

bool TCursorScanRun::ReadSingle(TDataFile& data, IStorageCursor& reader, uint32_t n, size_t recordSize,
                                uint8_t* out, bool& restart) {
  restart = false;
  last_ = n;
  const size_t size = data.GetRecordSize();
  const uint32_t slots = data.GetPhysicalRecordCount();
  if (size != recordSize || size == 0 || n == 0 || n > slots) return false;
  // A file no larger than a first run is read whole, as Read does.
  if (slots <= RunRecords(size)) return Fill(data, reader, 1, slots, n, out, restart);
  return Fill(data, reader, n, 1, n, out, restart);
}

bool TCursorScanRun::FirstSight(uint32_t n) {
  if (n >= kMaxSightings) return false;
  const size_t word = n / 64;
  const uint64_t bit = uint64_t{1} << (n % 64);
  if (word >= seen_.size()) seen_.resize(word + 1 + word / 4, 0);
  if ((seen_[word] & bit) != 0) return false;
  seen_[word] |= bit;
  return true;
}

void TCursorScanRun::Adopt(const TDataFile& data, uint32_t first, uint32_t count, TPooledBuffer images) {
  Forget();
  if (count == 0) return;
  images_ = std::move(images);
  file_ = &data;
  generation_ = data.ImageGeneration();
  changeCount_ = data.GetChangeCount();
  first_ = first;
  count_ = count;
}

void TCursorScanRun::Clear() {
  *this = TCursorScanRun{};
}

void TCursorScanRun::Forget() {
  file_ = nullptr;
  count_ = 0;
  first_ = 0;
  last_ = 0;
  growth_ = 1;
  sparseFirst_ = 1;
  sparseLast_ = 0;
  seen_.clear();
}

}  // namespace ostrel
