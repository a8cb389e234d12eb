// TDataCursor: the moves over the current order, the record reads, and the
// table read lock that brackets every local read with its resynchronisation
// after another user's change. Header watches (mapped change counters) let
// a read under strict change detection go without the lock while nothing
// moved, and let the lock taken at a cache miss skip the header reads.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "db/engine/cursor/CrashRecovery.h"
#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/CursorPosition.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/IndexPage.h"
#include "db/storage/TableLocks.h"

namespace ostrel {

// ---- moves ----------------------------------------------------------------------

namespace {

// A record number or ordinal computed wide, brought into 0 to INT32_MAX.
int32_t ClampRecordNumber(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}

// Whether the four bytes `tail` hold `number` as an integer key holds it
// (IntegerToKey's bytes: big-endian, the sign bit flipped), compared as one
// word.
bool KeyTailIsNumber(const uint8_t* tail, int32_t number) {
  uint32_t stored;
  std::memcpy(&stored, tail, sizeof stored);
  if constexpr (std::endian::native == std::endian::little) stored = __builtin_bswap32(stored);
  return stored == (static_cast<uint32_t>(number) ^ 0x80000000u);
}

}  // namespace

void TDataCursor::ResetPosition() {
  gapSide_ = 0;
  ordinal_ = 0;
  currentRecord_ = 0;
  bof_ = true;
  eof_ = true;
  path_.Clear();
}

void TDataCursor::MoveToFirst() {
  const TPrimitiveReadGuard readGuard(*this);
  gapSide_ = 0;
  if (GetRecordCount() <= 0) {
    ResetPosition();
    return;
  }
  if (IsNaturalOrder()) {
    bof_ = eof_ = false;
    ordinal_ = 0;
    int32_t r = 0;
    currentRecord_ = 0;
    if (sets_.Visible().FindNext(r, 1, ordinal_)) {
      currentRecord_ = RecordFromBitmap(r);
    } else {
      ResetPosition();
    }
    return;
  }
  for (;;) {
    TIndexSpot spot;
    TSeek s = rangeActive_ ? SeekKey(lowerKey_.data(), false, spot) : SeekEdge(false, spot);
    if (s == TSeek::Found) s = SettleSpot(spot, true);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None) {
      ResetPosition();
    } else {
      StandOn(spot);
      bof_ = eof_ = false;
    }
    return;
  }
}

void TDataCursor::MoveToLast() {
  const TPrimitiveReadGuard readGuard(*this);
  gapSide_ = 0;
  if (GetRecordCount() <= 0) {
    ResetPosition();
    return;
  }
  if (IsNaturalOrder()) {
    bof_ = eof_ = false;
    // Computed wide: a damaged header may claim up to 2^32 - 1 records or
    // slots; the walk below starts from the set's end whatever lies above.
    ordinal_ = ClampRecordNumber(int64_t{GetRecordCount()} + 1);
    int32_t r =
        ClampRecordNumber(std::max<int64_t>(sets_.Visible().Size(), int64_t{GetRecordSlotCount()}) + 1);
    if (sets_.Visible().FindPrior(r, 1, ordinal_)) {
      currentRecord_ = RecordFromBitmap(r);
    } else {
      ResetPosition();
    }
    return;
  }
  for (;;) {
    TIndexSpot spot;
    TSeek s = rangeActive_ ? SeekKey(upperKey_.data(), true, spot) : SeekEdge(true, spot);
    if (s == TSeek::Found) s = SettleSpot(spot, false);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None) {
      ResetPosition();
    } else {
      StandOn(spot);
      bof_ = eof_ = false;
    }
    return;
  }
}

void TDataCursor::MoveBy(int32_t n) {
  // A remote cursor moves by its reads, which the server answers in blocks.
  RequireLocalCursor("MoveBy");
  const TPrimitiveReadGuard readGuard(*this);
  if (n == 0) return;
  gapSide_ = 0;
  if (GetRecordCount() <= 0) {
    ResetPosition();
    return;
  }
  const bool forward = n > 0;
  if (IsNaturalOrder()) {
    int32_t r = BitmapPosition();
    // A settle on a record number left the ordinal to be counted when asked:
    // the move counts from it.
    if (ordinal_ == kUnknownOrdinal) KnownOrdinal();
    const bool complete =
        forward ? sets_.Visible().FindNext(r, n, ordinal_) : sets_.Visible().FindPrior(r, -n, ordinal_);
    currentRecord_ = RecordFromBitmap(r);
    bof_ = !complete && !forward;
    eof_ = !complete && forward;
    return;
  }
  for (;;) {
    TIndexSpot spot;
    TSeek s = CurrentSpot(spot);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None) {
      // No key to start from (the cursor was empty): enter from the end the
      // move comes from.
      if (forward) {
        MoveToFirst();
        if (!(bof_ && eof_) && n > 1) MoveBy(n - 1);
      } else {
        MoveToLast();
        if (!(bof_ && eof_) && n < -1) MoveBy(n + 1);
      }
      return;
    }
    uint32_t remaining = forward ? static_cast<uint32_t>(n) : static_cast<uint32_t>(-(int64_t{n}));
    bool ranOff = false;
    while (remaining > 0) {
      s = StepSpot(spot, forward);
      if (s == TSeek::Found) s = SettleSpot(spot, forward);
      if (s != TSeek::Found) {
        ranOff = s == TSeek::None;
        break;
      }
      --remaining;
    }
    if (s == TSeek::Restart) continue;
    if (!ranOff) {
      StandOn(spot);
      bof_ = eof_ = false;
      return;
    }
    // The end was reached first: stay on the last visited key passed.
    if (RangeSide(spot.Key.data()) != 0 || !SpotVisited(spot)) {
      s = SettleSpot(spot, !forward);
      if (s == TSeek::Restart) continue;
      if (s == TSeek::None) {
        ResetPosition();
        return;
      }
    }
    StandOn(spot);
    bof_ = !forward;
    eof_ = forward;
    return;
  }
}

void TDataCursor::SettleOnRecordNumber() {
  const TPrimitiveReadGuard readGuard(*this);
  gapSide_ = 0;
  if (GetRecordCount() <= 0) {
    ResetPosition();
    return;
  }
  int32_t counter = 0;
  // The number may come from a damaged index (any 32-bit value): step from
  // it computed wide, a non-positive one from the start.
  int32_t p = ClampRecordNumber(int64_t{currentRecord_} - 1);
  if (!sets_.Visible().FindNext(p, 1, counter)) {
    p = ClampRecordNumber(int64_t{currentRecord_} + 1);
    if (!sets_.Visible().FindPrior(p, 1, counter)) {
      ResetPosition();
      return;
    }
  }
  currentRecord_ = RecordFromBitmap(p);
  // The count of the visible records before it is left to the first ask
  // (KnownOrdinal): a change statement settles on every row it changes and
  // never asks, and a count costs a pass over the set's words up to p.
  ordinal_ = kUnknownOrdinal;
}

uint32_t TDataCursor::CountConsecutiveRecords(uint32_t maximum, bool forward) {
  if (maximum == 0 || (bof_ && eof_) || currentRecord_ == 0) return 0;
  // In natural order the run is the slots that follow, as far as visible
  // records are dense enough in them to be worth reading together.
  if (IsNaturalOrder()) return TrimRunToVisible(maximum, forward);
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || !IndexFileObject().IsValidPageNumber(pageNumber)) return 1;
  TPage* page = nullptr;
  if (!GetPage(pageNumber, page) || page == nullptr) return 1;
  uint32_t n = 1;
  if (page->IsLeaf() && slot >= 1 && slot <= page->KeyCount() && page->GetEntryRef(slot) == currentRecord_) {
    try {
      n = page->CountConsecutiveRecords(maximum, forward, slot);
    } catch (...) {
      ReleasePage(page);
      throw;
    }
  }
  ReleasePage(page);
  return TrimRunToVisible(std::max<uint32_t>(n, 1), forward);
}

uint32_t TDataCursor::TrimRunToVisible(uint32_t n, bool forward) {
  // A group read loads and caches every record of the run; under a filter
  // the walk wants only the visible ones. The run ends at its last visible
  // record, and a run where they are too sparse is not worth its loading
  // (a sparse range would fill the cache with neighbours nobody reads).
  constexpr uint32_t kRecordsPerWanted = 16;
  if (!navigateByBitmap_ || n <= 1) return n;
  const TRecordsBitmap& visible = sets_.Visible();
  uint32_t wanted = 1;
  uint32_t end = 1;
  for (uint32_t i = 1; i < n; ++i) {
    const int64_t r = forward ? int64_t{currentRecord_} + i : int64_t{currentRecord_} - i;
    if (r < 1 || r > visible.Size()) break;
    if (visible.GetBit(static_cast<int32_t>(r))) {
      ++wanted;
      end = i + 1;
    }
  }
  return wanted * kRecordsPerWanted < end ? 1 : end;
}

// ---- read locks ---------------------------------------------------------------

bool TDataCursor::LockTableForRead() {
  // The server takes its own locks around the requests of a remote cursor.
  if (remote_) return false;
  if (!open_ || table_ == nullptr) return false;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_) return false;
  // A repair of a dead writer's change runs under this process's write
  // lock, and its own reads ask for the read lock at every cache miss under
  // lazy change detection. Nobody else can have moved the files, and until
  // the rebuild ends the cursor's index is the dead writer's half-written
  // one: going back to the cursor's bookmark there would read it as sound.
  // Whoever started the repair puts the cursor back once every index is
  // whole.
  if (table_->RecoveryPending()) return false;
  const bool heldBefore = table_->ReadLockHeld();
  bool changed = false;
  bool repaired = false;
  std::vector<uint8_t> bookmark;
  {
    const TStoredHeadersCheck check(
        table_, [](void* cursor) { return static_cast<TDataCursor*>(cursor)->StoredHeadersUnchanged(); }, this,
        [](void* cursor) { return static_cast<TDataCursor*>(cursor)->StoredWriteByteClear(); });
    changed = LockRepairingDeadWrite(&TDataTable::LockForRead, bookmark, repaired, locks_.AtOperationStart());
  }
  if (!heldBefore && table_->ReadLockHeld()) {
    locks_.NoteReadLockTaken();
    CheckReadLockBracketed();
    // The lock was just taken and the headers looked at: stored and held
    // counters agree now, and no writer can move them while it is held.
    changes_.Stamp(*table_);
  }
  if (!changed && !TableChanged()) return false;
  // Change detection drops caches and takes headers over but leaves the
  // cursor's own position, so the bookmark taken now is where it stood.
  if (!repaired) GetBookmark(bookmark);
  SaveChangeCounters();
  RecomputeRangeAndFilters();
  SetToBookmark(bookmark, true, true);
  return true;
}

bool TDataCursor::LockTableForReadAtStart() {
  const bool outer = locks_.AtOperationStart();
  locks_.SetAtOperationStart(true);
  try {
    const bool changed = LockTableForRead();
    locks_.SetAtOperationStart(outer);
    return changed;
  } catch (...) {
    locks_.SetAtOperationStart(outer);
    throw;
  }
}

bool TDataCursor::LockRepairingDeadWrite(bool (TDataTable::*lock)(), std::vector<uint8_t>& bookmark,
                                         bool& repaired, bool atStart) {
  repaired = false;
  try {
    return (table_->*lock)();
  } catch (const EOstrelEngineError& e) {
    // In the middle of an operation (a cache miss half-way through a walk)
    // the cursor's pages and path are the old files': a repair there would
    // rebuild the trees under them. The operation ends with the refusal;
    // the table remembers the dead writer, and the next operation's start
    // repairs and goes on from the cursor's key.
    if (e.ErrorCode != OSTREL_FILECORRUPT || !table_->DeadWriteFound() || restructuring_) throw;
    // Where the start of the next operation can repair (this cursor alone
    // on a table whose files it can write, outside a transaction), asking
    // again is all it takes; elsewhere the refusal's own advice stands.
    if (!atStart) {
      if (table_->ReadOnly() || table_->OpenCount() != 1 || table_->InTransaction()) throw;
      ReportEngineError(OSTREL_FILECORRUPT,
                        {.Database = GetDatabaseName(),
                         .Table = tableName_,
                         .Text = "another program stopped in the middle of a change to this table; run the "
                                 "operation again, and its start repairs the table"});
    }
  }
  GetBookmark(bookmark);
  // Alone on the table this cursor repairs it as an open would; otherwise
  // (or when another process repaired it meanwhile) the lock is simply
  // tried again, and refused again while the byte stands.
  // The rebuild moves the cursor through every index; where it stood (on
  // a record, or in the crack before the first or after the last) is put
  // back by the caller from the bookmark.
  const bool bof = bof_;
  const bool eof = eof_;
  const int8_t gapSide = gapSide_;
  RepairDeadWrite();
  bof_ = bof;
  eof_ = eof;
  gapSide_ = gapSide;
  (table_->*lock)();
  repaired = true;
  return true;
}

bool TDataCursor::RepairDeadWrite() {
  if (table_ == nullptr || remote_ || restructuring_ || !table_->TakeOverDeadWrite()) return false;
  RebuildIndexesAfterCrash(*this);
  return true;
}

// ---- change detection through header watches --------------------------------------

bool TDataCursor::StoredHeadersUnchanged() const {
  if (table_ == nullptr) return false;
  // A cursor that has not stamped yet (just opened) may go by the watches
  // its table kept: they vouch for the table's counters, and the cursor's
  // own are compared after the lock as always.
  return changes_.HasWatch() ? changes_.StoredHeadersUnchanged(*table_)
                             : TCursorChangeWatch::KeptHeadersUnchanged(*table_);
}

bool TDataCursor::StoredWriteByteClear() const {
  return table_ != nullptr && changes_.UnfinishedWriteClear(*table_);
}

bool TDataCursor::DeferStrictReadWhenCurrent() {
  if (!changes_.CursorUpToDate(*table_)) return false;
  // A byte a dead writer left is repaired at the start, under the lock.
  if (!changes_.UnfinishedWriteClear(*table_)) return false;
  locks_.SetReadDeferred(true);
  return true;
}

bool TDataCursor::UnmovedSinceLastLook() const {
  if (!open_ || remote_ || table_ == nullptr) return false;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_ || table_->ReadLockHeld()) return false;
  if (!changes_.HasWatch()) {
    // Just opened, not stamped yet: the watches the table kept from its last
    // cursor were stamped under that cursor's lock. When the stored counters
    // are still those, the held ones too, and this cursor saw the held ones,
    // no writer moved anything since that locked look (as the lock's own
    // header check trusts them, see StoredHeadersUnchanged).
    return !changes_.CountersDiffer(*table_) && TCursorChangeWatch::KeptHeadersUntouched(*table_);
  }
  return changes_.CursorUpToDate(*table_) && changes_.UnfinishedWriteClear(*table_);
}

void TDataCursor::CheckReadLockBracketed() const {
#ifndef NDEBUG
  if (locks_.InReadBracket()) return;
  // A lock nobody gives back: every later read of this cursor nests inside
  // it, and other processes' writers wait until the cursor closes.
  std::fprintf(stderr, "ostrel: table %s: the read lock was taken outside a read bracket\n", tableName_.c_str());
  std::abort();
#endif
}

void TDataCursor::UnlockTableForRead() {
  if (!locks_.TakeReadLockForRelease()) return;
  if (table_ != nullptr) table_->UnlockForRead();
}

bool TDataCursor::LockTableForQuery() {
  if (!open_ || table_ == nullptr) return false;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_) return false;
  const bool heldBefore = table_->QueryLockHeld();
  bool changed = false;
  bool repaired = false;
  std::vector<uint8_t> bookmark;
  {
    // As a read lock: header watches that show the stored counters unmoved
    // save the header reads (a prepared join takes this lock on each of its
    // tables at every run).
    const TStoredHeadersCheck check(
        table_, [](void* cursor) { return static_cast<TDataCursor*>(cursor)->StoredHeadersUnchanged(); }, this,
        [](void* cursor) { return static_cast<TDataCursor*>(cursor)->StoredWriteByteClear(); });
    changed = LockRepairingDeadWrite(&TDataTable::LockForQuery, bookmark, repaired, true);
  }
  // The lock was just taken and the headers looked at (or vouched for by
  // the watches): stored and held counters agree while it is held.
  if (!heldBefore && table_->QueryLockHeld()) changes_.Stamp(*table_);
  if (!changed && !TableChanged()) return false;
  // Change detection leaves the cursor's own position: the bookmark taken
  // now is where it stood (a repair took its own).
  if (!repaired) GetBookmark(bookmark);
  SaveChangeCounters();
  RecomputeRangeAndFilters();
  SetToBookmark(bookmark, true, true);
  return true;
}

void TDataCursor::UnlockTableForQuery() {
  if (table_ == nullptr) return;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_) return;
  table_->UnlockForQuery();
}

// ---- reads ------------------------------------------------------------------------

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
}

uint16_t TDataCursor::GetCurRecord(uint8_t* buffer, bool lock) {
  if (remote_) return remote_->GetCurRecord(buffer, lock);
  TReadScope scope(*this);
  const uint32_t current = CurrentRecordNumber();
  if (lock && current != 0 && !bof_ && !eof_) {
    const bool pessimistic = DataSession().LockProtocol() == lpPessimistic;
    const bool exclusive = exclusive_ && !cloneOfExclusive_;
    bool locked = false;
    if (pessimistic && !exclusive) {
      LockRecord(current);
      locked = true;
    } else if (!exclusive) {
      // The comparison must see the stored record, not a cached copy that
      // another user's change has made stale: the read lock looks for it.
      LockTableForRead();
    }
    if (!exclusive && buffer != nullptr) {
      // The caller's copy must still be the stored record (a lock that
      // resynchronised has re-read it).
      FetchCurrentRecord(TReadHint::None);
      if (CurrentRecordNumber() != current ||
          std::memcmp(recordBuffer_.data(), buffer, recordSize_) != 0) {
        if (locked) UnlockRecord(current);
        ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
      }
    }
  }
  if (bof_ || eof_) {
    ClearRecordBuffer(buffer);
    if (bof_ && eof_) return OSTREL_NOCURRREC;
    return bof_ ? OSTREL_BOF : OSTREL_EOF;
  }
  FetchCurrentRecord(TReadHint::None);
  // Read as the current record, the one after a gap is where the cursor
  // stands from now on.
  gapSide_ = 0;
  if (buffer != nullptr) std::memcpy(buffer, recordBuffer_.data(), recordSize_);
  return OSTREL_NONE;
}

// Defined here, beside its only callers (StepAndRead and GetNextRecord's
// ways), so that a result's row by row reading has it inline. Each caller
// has made sure first that the run is valid for this process's own data
// file, so that the shared way, which looks at that before its change look,
// does not look twice.
inline bool TDataCursor::StepInScanRun(uint8_t* buffer, bool forward) {
  if (eof_ || hasComputed_) return false;
  // A forward read from the beginning starts where MoveToFirst would: before
  // record 1, at ordinal 0 (a result is read so right after its run).
  const bool fromBegin = bof_;
  if (fromBegin) [[unlikely]] {
    if (!forward) return false;
  } else if (currentRecord_ == 0) {
    return false;
  }
  if (recordBuffer_.size() < recordSize_) return false;
  // A valid run is of this process's own data file: the natural order is
  // asked of the index file's header directly (IsNaturalOrder's way through
  // the table's file set costs more than the step itself).
  auto& files = static_cast<TStorageTableFiles&>(table_->Files());
  if (index_.Number != kNaturalOrder && (index_.Number != 0 || !files.IndexFile().GetNoPrimaryIndex())) return false;
  if (fromBegin && GetRecordCount() <= 0) return false;
  int32_t r = fromBegin ? 0 : BitmapPosition();
  int32_t ordinal = fromBegin ? 0 : ordinal_;
  // A settle on a record number left the ordinal to be counted when asked;
  // a walk from there counts it once, at its first step.
  if (ordinal == kUnknownOrdinal) ordinal = KnownOrdinal();
  const bool found =
      forward ? sets_.Visible().FindNext(r, 1, ordinal) : sets_.Visible().FindPrior(r, 1, ordinal);
  const uint8_t* image = found ? scanRun_.Image(static_cast<uint32_t>(r), recordSize_) : nullptr;
  if (image == nullptr) return false;
  // Both rare, so one look for either: a record that does not fit a
  // filter's index range is judged by the step's own fetch, and a deleted
  // image is refused. (The record's number is read from `r` again after
  // the range check's call rather than kept in a register across it.)
  if ((image[TRecordImage::kDeletedFlag] | static_cast<uint8_t>(sets_.RangeChecked())) != 0) [[unlikely]] {
    if (FilterRangeMisfit(static_cast<uint32_t>(r), image, true) != nullptr) return false;
    if (image[TRecordImage::kDeletedFlag] != 0) RefuseDeletedImage();
  }
  const auto n = static_cast<uint32_t>(r);
  currentRecord_ = n;
  ordinal_ = ordinal;
  bof_ = false;
  // Noting the record read last forgets a fetch's kept buffer state: it is
  // held only for the record read last (FetchedImageHolds).
  scanRun_.NoteRead(n);
  std::memcpy(recordBuffer_.data(), image, recordSize_);
  if (buffer != nullptr) std::memcpy(buffer, image, recordSize_);
  return true;
}

uint16_t TDataCursor::StepAndRead(uint8_t* buffer, bool forward) {
  for (;;) {
    bool step = true;
    if (gapSide_ != 0) {
      // In the gap of a vanished record the record on the side of the move
      // is the one the cursor names: it is read without a step.
      const bool named = (gapSide_ > 0) == forward;
      gapSide_ = 0;
      step = !named || bof_ || eof_;
    }
    if (step) {
      if (table_ != nullptr && scanRun_.ValidFor(static_cast<TStorageTableFiles&>(table_->Files()).DataFile()) &&
          StepInScanRun(buffer, forward))
        return OSTREL_NONE;
      if (forward) {
        if (bof_) {
          MoveToFirst();
        } else {
          MoveBy(1);
        }
        if (eof_) {
          // A walk's window of records read ahead goes back to the pool
          // at its end rather than staying with the cursor.
          if (!searchRuns_) searchAhead_.Clear();
          ClearRecordBuffer(buffer);
          return OSTREL_EOF;
        }
      } else {
        if (eof_) {
          MoveToLast();
        } else {
          MoveBy(-1);
        }
        if (bof_) {
          ClearRecordBuffer(buffer);
          return OSTREL_BOF;
        }
      }
    }
    try {
      FetchCurrentRecord(forward ? TReadHint::Forward : TReadHint::Backward);
    } catch (const EOstrelEngineError& e) {
      // The step stands on a record it could not read: a dead writer's
      // mark met in the middle ends the read before the repair. The record
      // is the one the cursor names, so the next read hands it out instead
      // of stepping past it.
      if (step && e.ErrorCode == OSTREL_FILECORRUPT && table_ != nullptr && table_->DeadWriteFound())
        gapSide_ = forward ? 1 : -1;
      throw;
    }
    if (SteppedPastResyncGap(forward)) continue;
    if (buffer != nullptr) std::memcpy(buffer, recordBuffer_.data(), recordSize_);
    return OSTREL_NONE;
  }
}

bool TDataCursor::SteppedPastResyncGap(bool forward) {
  if (gapSide_ == 0) return false;
  // The fetch's read lock found another user's change and put the cursor
  // back on the entry it had stepped onto; that entry had gone, so the
  // cursor sits in its gap and the record read is the neighbour found
  // there. One on the side of the move is handed out now: the cursor
  // stands on it, and the next step must not read it again. One behind
  // the move was handed out already: the step is made again.
  const bool behind = (gapSide_ > 0) != forward;
  if (!behind) gapSide_ = 0;
  return behind;
}

// Beside its one caller, inline there.
inline bool TDataCursor::ReadFindsNoChange() const {
  // BeginRead's looks for a local cursor of a shared table, in its order.
  return !sessionSettings_.StrictChangeDetection && table_ != nullptr && !table_->DeadWriteFound() &&
         !changes_.CountersDiffer(*table_);
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (remote_) return remote_->ReadNext(buffer, true);
  // A step inside the kept run reads no file; for a cursor that has its
  // table alone the read bracket would take no lock and find no change, so
  // the step is made without it (a result's rows are read so one by one).
  // Each way is a function of its own, reached by a jump, so that neither
  // keeps registers for the other.
  if (open_ && gapSide_ == 0) return ChangesOnlyHere() ? GetNextOwnRecord(buffer) : GetNextSharedRecord(buffer);
  return StepAndReadInScope(buffer, true);
}

// Flattened: the visible set's single step goes inline here too.
[[gnu::noinline, gnu::flatten]] uint16_t TDataCursor::GetNextOwnRecord(uint8_t* buffer) {
  if (scanRun_.ValidFor(static_cast<TStorageTableFiles&>(table_->Files()).DataFile()) && StepInScanRun(buffer, true))
    return OSTREL_NONE;
  return StepAndReadInScope(buffer, true);
}

// Flattened as GetNextRecord is.
[[gnu::noinline, gnu::flatten]] uint16_t TDataCursor::GetNextSharedRecord(uint8_t* buffer) {
  if (scanRun_.ValidFor(static_cast<TStorageTableFiles&>(table_->Files()).DataFile()) && ReadFindsNoChange()) {
    // A shared table read without strict detection: the bracket's change
    // look compares this process's change counters with the cursor's, and
    // finding them equal it does nothing. Asked here, the step in the run
    // is made without the rest of the bracket, any lock taken inside it
    // still given back. A change another process made is seen where it
    // was before: at the next lock's look at the headers (the run's end).
    const TReadLockRelease release(*this);
    if (StepInScanRun(buffer, true)) return OSTREL_NONE;
  }
  return StepAndReadInScope(buffer, true);
}

// Apart from the short ways above, so that the bracket's setup is not paid
// on them.
[[gnu::noinline]] uint16_t TDataCursor::StepAndReadInScope(uint8_t* buffer, bool forward) {
  TReadScope scope(*this, true);
  return StepAndRead(buffer, forward);
}

uint16_t TDataCursor::GetNextRecordOfKey(uint8_t* buffer, uint16_t fieldCount) {
  if (remote_ || IsNaturalOrder() || bof_ || eof_ || gapSide_ != 0 || currentKey_.size() < index_.KeySize)
    return GetNextRecord(buffer);
  TReadScope scope(*this, true);
  const uint32_t length = KeyFieldsLength(fieldCount);
  std::array<uint8_t, kMaxKeySize> searched;
  std::memcpy(searched.data(), currentKey_.data(), length);
  do {
    gapSide_ = 0;
    MoveBy(1);
    if (eof_ || CompareKeys(currentKey_.data(), searched.data(), length) != 0) {
      ClearRecordBuffer(buffer);
      return OSTREL_EOF;
    }
    FetchCurrentRecord(TReadHint::Forward);
  } while (SteppedPastResyncGap(true));
  // A resynchronisation may have put the cursor on another key.
  if (eof_ || bof_ || CompareKeys(currentKey_.data(), searched.data(), length) != 0) {
    ClearRecordBuffer(buffer);
    return OSTREL_EOF;
  }
  if (buffer != nullptr) std::memcpy(buffer, recordBuffer_.data(), recordSize_);
  return OSTREL_NONE;
}

bool TDataCursor::KeyEndsAtCurrent(uint16_t fieldCount) {
  if (remote_ || IsNaturalOrder() || bof_ || eof_ || gapSide_ != 0 || currentKey_.size() < index_.KeySize)
    return false;
  TReadScope scope(*this, true);
  // The bracket may have resynchronised the cursor with another user's change.
  if (bof_ || eof_ || gapSide_ != 0) return false;
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || !IndexFileObject().IsValidPageNumber(pageNumber)) return false;
  TPagePin pin(*this);
  if (!GetPage(pageNumber, pin.page) || pin.page == nullptr) {
    pin.page = nullptr;
    return false;
  }
  const TPage& page = *pin.page;
  // The path must still lead to the cursor's own entry: the page as it
  // stands holds the cursor's record and key at that slot.
  if (!page.IsLeaf() || page.IsCompressedLeaf() || slot < 1 || slot >= page.KeyCount() ||
      page.GetEntryRef(slot) != currentRecord_ ||
      std::memcmp(page.GetKey(slot), currentKey_.data(), index_.KeySize) != 0)
    return false;
  return CompareKeys(page.GetKey(slot + 1), currentKey_.data(), KeyFieldsLength(fieldCount)) != 0;
}

uint16_t TDataCursor::GetNextKey(uint8_t* key) {
  RequireLocalCursor("GetNextKey");
  if (IsNaturalOrder())
    ReportEngineError(OSTREL_INVALIDKEY, {.Database = GetDatabaseName(), .Table = tableName_});
  TReadScope scope(*this, true);
  if (gapSide_ > 0 && !bof_ && !eof_) {
    // In the gap of a vanished record the key after it is the one the
    // cursor names: it is the next without a step.
    gapSide_ = 0;
  } else {
    gapSide_ = 0;
    if (bof_) {
      MoveToFirst();
    } else {
      MoveBy(1);
    }
  }
  if (eof_ || bof_) return OSTREL_EOF;
  std::memcpy(key, currentKey_.data(), index_.KeySize);
  return OSTREL_NONE;
}

uint16_t TDataCursor::GetNextKeys(uint32_t& count, uint8_t* keys) {
  if (count == 0) return OSTREL_NONE;
  TReadScope scope(*this, true);
  return NextIndexEntries(count, keys, nullptr);
}

uint16_t TDataCursor::GetNextIndexRecords(uint32_t& count, uint8_t* keys, uint8_t* buffers) {
  RequireLocalCursor("GetNextIndexRecords");
  const uint32_t wanted = count;
  count = 0;
  if (wanted == 0) return OSTREL_NONE;
  std::vector<uint32_t> records(wanted);
  recordBuffer_.resize(recordSize_);
  // Read with the strict read lock put off, as a row-by-row read is: the
  // records a repeated walk meets are cached, and no lock or header read is
  // needed. A cache miss inside takes the lock, and when that finds another
  // user's change the cursor is resynchronised: the entries read before it
  // stand (a row-by-row reader had read them too), the cursor goes back to
  // the last of them, and the rest is read afresh by the next call. A batch
  // that loses its first entry so is tried again from where it began; in
  // the end under the read lock held throughout, where nothing can move.
  for (int attempt = 0;; ++attempt) {
    // A cursor in the gap of a vanished record could not be put back there
    // after a change: it reads under the lock.
    const bool locked = attempt >= 3 || gapSide_ != 0;
    TReadScope scope(*this, !locked);
    if (locked) LockTableForRead();
    const bool startBof = bof_;
    std::vector<uint8_t> start;
    GetBookmark(start);
    count = wanted;
    const uint16_t status = NextIndexEntries(count, keys, records.data());
    if (status != OSTREL_NONE) return status;
    uint32_t read = 0;
    // The slot count is asked again only for a number past the one known.
    uint32_t slots = GetRecordSlotCount();
    // GetRecord's reads along the index, with the file and the group-read
    // hint taken once for the batch.
    TDataFile& data = DataFileObject();
    const bool alongIndex = !IsNaturalOrder() || navigateByBitmap_;
    for (; read < count; ++read) {
      // The cached records of the batch in one go, without a pin each;
      // the first that is not (or must be computed) goes the long way.
      if (!hasComputed_) {
        read += data.CopyCachedRecords(records.data() + read, count - read, slots, recordSize_,
                                       buffers + size_t{read} * recordSize_);
        if (read == count) break;
      }
      const uint32_t n = records[read];
      if (n == 0 || (n > slots && n > (slots = GetRecordSlotCount()))) RaiseIfError(OSTREL_READERR);
      TRecord* record = nullptr;
      // A miss reads the rest of the batch with it (CollectWantedRecords):
      // the cursor stands past the batch, where the read ahead would guess.
      struct TWantedScope {
        std::span<const uint32_t>& wanted;
        ~TWantedScope() { wanted = {}; }
      };
      wantedAfterMiss_ = {records.data() + read + 1, count - read - 1};
      const TWantedScope wanted{wantedAfterMiss_};
      if (!data.GetRecord(this, n, true, alongIndex, true, record)) break;
      uint8_t* to = buffers + size_t{read} * recordSize_;
      if (record != nullptr && !hasComputed_ && record->RecordSize() >= recordSize_) {
        // Straight to the caller's buffer; the cursor's own buffer takes
        // the last record below.
        std::memcpy(to, record->GetImage(), recordSize_);
        data.ReleaseRecord(record);
        continue;
      }
      // The buffer written without a fetch.
      ForgetFetchedImage();
      if (record != nullptr) {
        std::memcpy(recordBuffer_.data(), record->GetImage(), std::min<size_t>(recordSize_, record->RecordSize()));
        data.ReleaseRecord(record);
      } else {
        // As a fetch that fails: a blank record.
        std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
      }
      if (hasComputed_) EvaluateComputedFields(recordBuffer_.data());
      std::memcpy(to, recordBuffer_.data(), recordSize_);
    }
    // Each record must be the one its entry's key was made from, as a
    // row-by-row read checks. The batch ends before the first that is not;
    // when that is its first, the cursor stands on it and the row-by-row
    // fetch judges it, under the read lock: another user's change that came
    // between the entry and the record is no damage, and a damaged entry is
    // a corrupt index, never another row.
    // The usual entry, a non-unique key closed by its record's number, is
    // settled by that number in place; any other goes the whole way. The
    // range check is looked for once: nothing in the loop sets it.
    uint32_t named = 0;
    const size_t keySize = index_.KeySize;
    const size_t imageSize = recordSize_;
    const bool ownNumberCloses = index_.Number < kSysDeletedSlot && !index_.Unique && keySize >= 4;
    const bool rangeChecked = sets_.RangeChecked() && navigateByBitmap_;
    const uint8_t* key = keys;
    const uint8_t* image = buffers;
    for (; named < read; ++named, key += keySize, image += imageSize) {
      if (!(ownNumberCloses &&
            KeyTailIsNumber(key + keySize - 4, LoadValue<int32_t>(image + TRecordImage::kAutoInc))) &&
          !EntryNamesRecord(key, image))
        break;
      if (rangeChecked && FilterRangeMisfit(records[named], image) != nullptr) break;
    }
    if (named == 0 && read > 0) {
      const std::vector<uint8_t> first(keys, keys + index_.KeySize);
      SetToBookmark(first, true, true);
      // The entry is gone meanwhile: the cursor stands in its gap, and the
      // batch is read again from there. Under the read lock held since the
      // entry was read nothing moves: an entry read there and not found
      // again is damage.
      if (CurrentRecordNumber() == 0) {
        if (locked) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
        continue;
      }
      FetchCurrentRecord(TReadHint::Forward);
      if (currentKey_.size() >= index_.KeySize) std::memcpy(keys, currentKey_.data(), index_.KeySize);
      std::memcpy(buffers, recordBuffer_.data(), recordSize_);
      count = 1;
      return OSTREL_NONE;
    }
    read = named;
    if (read > 0) {
      ForgetFetchedImage();
      std::memcpy(recordBuffer_.data(), buffers + size_t{read - 1} * recordSize_, recordSize_);
    }
    if (read == count) return OSTREL_NONE;
    // Resynchronised at entry `read`: back to the last entry handed out,
    // or to where the batch began.
    if (read > 0) {
      const std::vector<uint8_t> last(keys + size_t{read - 1} * index_.KeySize,
                                      keys + size_t{read} * index_.KeySize);
      SetToBookmark(last, true, true);
      count = read;
      return OSTREL_NONE;
    }
    if (startBof) {
      SetToBegin();
    } else {
      SetToBookmark(start, true, true);
    }
    count = 0;
  }
}

uint16_t TDataCursor::NextIndexEntries(uint32_t& count, uint8_t* keys, uint32_t* records) {
  const uint32_t wanted = count;
  count = 0;
  const uint16_t status = GetNextKey(keys);
  if (status != OSTREL_NONE) return status;
  if (records != nullptr) records[0] = currentRecord_;
  count = 1;
  if (wanted == 1) return OSTREL_NONE;
  TIndexSpot spot;
  if (CurrentSpot(spot) != TSeek::Found) return OSTREL_NONE;
  const uint16_t keySize = index_.KeySize;
  // The keys after `spot` on its own leaf, under one pin: those inside the
  // range and visible are taken, and `spot` moves to the last one taken.
  // It stops at the leaf's end and at the first key outside the range,
  // which the step below judges as any move does.
  const auto takeFromLeaf = [&](uint32_t most, uint8_t* out) -> uint32_t {
    TPagePin pin(*this);
    if (!GetPage(spot.Page, pin.page)) {
      pin.page = nullptr;
      return 0;
    }
    const TPage& page = *pin.page;
    const uint32_t entries = page.KeyCount();
    if (!page.IsLeaf() || page.KeySize() != keySize || spot.Slot < 1 || spot.Slot > entries) return 0;
    uint32_t taken = 0;
    uint32_t slot = spot.Slot;
    uint32_t last = spot.Slot;
    // The entries lie `stride` bytes apart, each key followed by its
    // reference.
    const size_t stride = page.EntryStride();
    const uint8_t* key = page.GetKey(spot.Slot);
    while (taken < most && slot < entries) {
      ++slot;
      key += stride;
      if (rangeActive_ && RangeSide(key) != 0) break;
      const uint32_t reference = detail::LoadU32(key + keySize);
      if (navigateByBitmap_ && !sets_.Visible().GetBit(static_cast<int32_t>(reference))) continue;
      CopyShortBytes(out + size_t{taken} * keySize, key, keySize);
      if (records != nullptr) records[count + taken] = reference;
      ++taken;
      last = slot;
    }
    if (last != spot.Slot) {
      const auto moved = static_cast<int32_t>(last - spot.Slot);
      spot.Slot = last;
      spot.Record = page.GetEntryRef(last);
      std::memcpy(spot.Key.data(), page.GetKey(last), keySize);
      if (spot.Ordinal != kUnknownOrdinal) spot.Ordinal += moved;
    }
    return taken;
  };
  while (count < wanted) {
    const uint32_t taken = takeFromLeaf(wanted - count, keys + size_t{count} * keySize);
    if (taken > 0) StandOn(spot);
    count += taken;
    if (count == wanted) break;
    // The next leaf, or a key the leaf walk leaves to the step. Whatever
    // stops the walk here (the end, the range's end, a change that needs
    // the cursor found again) is met afresh by the next call, from the key
    // the cursor stands on.
    TSeek s = StepSpot(spot, true);
    if (s == TSeek::Found) s = SettleSpot(spot, true);
    if (s != TSeek::Found) break;
    StandOn(spot);
    std::memcpy(keys + size_t{count} * keySize, spot.Key.data(), keySize);
    if (records != nullptr) records[count] = spot.Record;
    ++count;
  }
  return OSTREL_NONE;
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (remote_) return remote_->ReadNext(buffer, false);
  return StepAndReadInScope(buffer, false);
}

uint16_t TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers) {
  if (remote_) return remote_->ReadRecordBlock(count, buffers);
  TReadScope scope(*this, true);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* buffer = buffers == nullptr ? nullptr : buffers + static_cast<size_t>(i) * recordSize_;
    const uint16_t status = (eof_ && !bof_) ? static_cast<uint16_t>(OSTREL_EOF) : StepAndRead(buffer, true);
    if (status != OSTREL_NONE) {
      ClearRecordBuffer(buffer);
      count = i;
      return status;
    }
  }
  return OSTREL_NONE;
}

void TDataCursor::CopyBlobValue(uint16_t field, uint8_t* buffer) {
  // A blob of its own for the copy: sharing the stored chain would let one
  // record's change or delete destroy the other's value.
  uint32_t size = 0;
  // The blob calls may write the value's reference in the buffer.
  ForgetFetchedImage();
  RaiseIfError(OpenBlob(field, recordBuffer_.data(), false, size, false, false, 0));
  try {
    uint32_t ignored = 0;
    RaiseIfError(OpenBlob(field, buffer, false, ignored, false, false, 1));
    if (size > 0) {
      std::vector<uint8_t> bytes(size);
      uint32_t count = 0;
      RaiseIfError(GetBlob(field, recordBuffer_.data(), false, count, size, bytes.data(), 0));
      RaiseIfError(PutBlob(field, buffer, false, 0, count, bytes.data()));
    }
  } catch (...) {
    FreeBlob(field, recordBuffer_.data(), false, false);
    throw;
  }
  RaiseIfError(FreeBlob(field, recordBuffer_.data(), false, false));
}

uint16_t TDataCursor::CloneCurRecord(uint8_t* buffer) {
  if (remote_) {
    // The server sends the current record; the copies of its blob values
    // are this cursor's own open blobs, as every remote cursor's are.
    const uint16_t status = remote_->FetchRecordToClone();
    if (status == OSTREL_NONE && buffer != nullptr) CopyCurrentRecordInto(buffer);
    return status;
  }
  TReadScope scope(*this);
  if (bof_ && eof_) return OSTREL_NOCURRREC;
  FetchCurrentRecord(TReadHint::None);
  if (buffer != nullptr) CopyCurrentRecordInto(buffer);
  return OSTREL_NONE;
}

void TDataCursor::CopyCurrentRecordInto(uint8_t* buffer) {
  ClearRecordBuffer(buffer);
  uint8_t value[kValueBufferSize];
  for (uint16_t i = 1; i <= CursorFieldCount(); ++i) {
    const TFieldDesc& desc = fields_[i - 1];
    bool isNull = false;
    ReadFieldValue(desc, recordBuffer_.data(), isNull, value);
    if (isNull) continue;
    if (desc.Type() == fldBlob) {
      CopyBlobValue(i, buffer);
    } else {
      WriteFieldValue(desc, buffer, false, true, value);
    }
  }
  if (suppressAutoInc_) {
    std::memcpy(buffer + TRecordImage::kAutoInc, recordBuffer_.data() + TRecordImage::kAutoInc, 4);
  }
}

}  // namespace ostrel
