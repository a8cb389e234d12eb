// Table-level locks, record locks and the table's steps of a transaction.
// How the locks map onto the OS layer is described in DataTable.h.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/storage/TableLocks.h"

namespace ostrel {

// --- Changes cut short by a writer that died ------------------------------------

bool TDataTable::DeadWriteOnFiles() {
  deadWriteFound_ = false;
  // This object's own byte (its change in progress, or the repair it runs)
  // is no other writer's.
  if (IsRemote() || TakesNoLocks() || unfinishedWrite_ || recoveryPending_ || takingOverDeadWrite_) return false;
  // A reader's header watch shows the byte as stored without a read.
  if (TStoredHeadersCheck::UnfinishedWriteClear(this)) return false;
  deadWriteFound_ = files_->UnfinishedWriteOnDisk();
  return deadWriteFound_;
}

void TDataTable::RefuseDeadWrite() {
  deadWriteFound_ = true;
  ReportEngineError(
      OSTREL_FILECORRUPT,
      {.Database = GetDatabaseName(),
       .Table = name_,
       .Text = readOnly_ ? "another program stopped in the middle of a change to this table, and its files "
                           "cannot be written here to repair it; open the table where its files can be "
                           "written, and that open repairs it"
                         : "another program stopped in the middle of a change to this table; close the table "
                           "everywhere it is open and open it again to repair it"});
}

// --- Shared locks ------------------------------------------------------------

bool TDataTable::LockShared(TReadLockState& state) {
  if (query_.held || read_.held || writeLockHeld_ || transactionLockHeld_ || TakesNoLocks()) return false;
  if (!IsRemote()) {
    uint16_t indexByte = 0;
    if (!TTableLocks::ReadLock(files_->Index(), indexByte)) Fail(OSTREL_LOCKTIMEOUT);
    uint16_t blobByte = 0;
    if (HasBlobFile() && !TTableLocks::ReadLock(files_->Blob(), blobByte)) {
      TTableLocks::ReadUnlock(files_->Index(), indexByte);
      Fail(OSTREL_LOCKTIMEOUT);
    }
    bool dead = false;
    try {
      dead = DeadWriteOnFiles();
    } catch (...) {
      if (HasBlobFile()) TTableLocks::ReadUnlock(files_->Blob(), blobByte);
      TTableLocks::ReadUnlock(files_->Index(), indexByte);
      throw;
    }
    if (dead) {
      if (HasBlobFile()) TTableLocks::ReadUnlock(files_->Blob(), blobByte);
      TTableLocks::ReadUnlock(files_->Index(), indexByte);
      RefuseDeadWrite();
    }
    state.indexByte = indexByte;
    state.blobByte = blobByte;
  }
  state.held = true;
  // A reader whose header watches show the stored counters unmoved saves
  // the header reads: detection would find nothing.
  if (!IsRemote() && TStoredHeadersCheck::Unchanged(this)) return false;
  return DetectChanges();
}

void TDataTable::UnlockShared(TReadLockState& state) {
  if (!state.held) return;
  if (!IsRemote()) {
    bool released = true;
    if (HasBlobFile()) released = TTableLocks::ReadUnlock(files_->Blob(), state.blobByte);
    released = TTableLocks::ReadUnlock(files_->Index(), state.indexByte) && released;
    state = {};
    if (!released) Fail(OSTREL_UNLOCKFAILED);
    return;
  }
  state = {};
}

bool TDataTable::LockForQuery() {
  return LockShared(query_);
}

void TDataTable::UnlockForQuery() {
  UnlockShared(query_);
}

bool TDataTable::LockForRead() {
  return LockShared(read_);
}

void TDataTable::UnlockForRead() {
  UnlockShared(read_);
}

// --- Write lock ----------------------------------------------------------------

bool TDataTable::LockForWrite() {
  if (writeLockHeld_ || TakesNoLocks()) return false;
  if (!IsRemote()) {
    const bool takeTableByte = !transactionLockHeld_;
    if (takeTableByte && !TTableLocks::LockTable(files_->Data())) Fail(OSTREL_LOCKTIMEOUT);
    if (!TTableLocks::WriteLock(files_->Index())) {
      if (takeTableByte) TTableLocks::UnlockTable(files_->Data());
      Fail(OSTREL_LOCKTIMEOUT);
    }
    if (HasBlobFile() && !TTableLocks::WriteLock(files_->Blob())) {
      TTableLocks::WriteUnlock(files_->Index());
      if (takeTableByte) TTableLocks::UnlockTable(files_->Data());
      Fail(OSTREL_LOCKTIMEOUT);
    }
    const auto release = [&] {
      if (HasBlobFile()) TTableLocks::WriteUnlock(files_->Blob());
      TTableLocks::WriteUnlock(files_->Index());
      if (takeTableByte) TTableLocks::UnlockTable(files_->Data());
    };
    bool dead = false;
    try {
      dead = DeadWriteOnFiles();
    } catch (...) {
      release();
      throw;
    }
    if (dead) {
      release();
      RefuseDeadWrite();
    }
  }
  writeLockHeld_ = true;
  return transactionLockHeld_ ? false : DetectChanges();
}

void TDataTable::UnlockForWrite() {
  // A repair holds the lock from the moment it cuts the files back until it
  // has written everything (FinishRecovery, AbandonRecovery): the steps of
  // the rebuild that take and give back the lock as any change does (the
  // full-text parameters' write) must not let another process in between,
  // which would find the mark still set and repair the same files at once.
  // An index file made anew at open is held the same way until it is built.
  if (!writeLockHeld_ || recoveryPending_ || newIndexPending_) return;
  writeLockHeld_ = false;
  if (IsRemote()) return;
  bool released = true;
  if (HasBlobFile()) released = TTableLocks::WriteUnlock(files_->Blob());
  released = TTableLocks::WriteUnlock(files_->Index()) && released;
  if (!transactionLockHeld_) released = TTableLocks::UnlockTable(files_->Data()) && released;
  if (!released) Fail(OSTREL_LOCKTIMEOUT);
}

// --- Transaction lock ------------------------------------------------------------

bool TDataTable::LockForTransaction() {
  if (transactionLockHeld_ || readOnlyAttribute_) return false;
  const bool local = !IsRemote() && !exclusive_;
  if (local && !TTableLocks::LockTable(files_->Data())) Fail(OSTREL_LOCKTIMEOUT);
  if (local) {
    // Every writer holds the table byte through its writes, as this lock
    // does: a byte set now was left by a writer that died.
    bool dead = false;
    try {
      dead = DeadWriteOnFiles();
    } catch (...) {
      TTableLocks::UnlockTable(files_->Data());
      throw;
    }
    if (dead) {
      TTableLocks::UnlockTable(files_->Data());
      RefuseDeadWrite();
    }
  }
  transactionLockHeld_ = true;
  return local ? DetectChanges() : false;
}

void TDataTable::UnlockForTransaction() {
  if (!transactionLockHeld_) return;
  transactionLockHeld_ = false;
  if (!IsRemote() && !exclusive_) {
    if (!TTableLocks::UnlockTable(files_->Data())) {
      // Give the deferred record locks back even so; the table byte is
      // reported below.
      try {
        UnlockAllRecords(true);
      } catch (const std::exception&) {
      }
      Fail(OSTREL_LOCKTIMEOUT);
    }
  }
  if (!exclusive_) UnlockAllRecords(true);
}

// --- Record locks --------------------------------------------------------------------

void TDataTable::SizeBitmaps(uint32_t n) {
  // Every record lock, unlock and in-use mark sizes the bitmaps: once all
  // three cover n (they never shrink) there is nothing to grow, and the
  // file's record count is asked only when one of them must.
  const int32_t covered = std::min({lockedRecords_.Size(), recordsInUse_.Size(), deferredUnlocks_.Size()});
  if (n <= static_cast<uint32_t>(covered)) return;
  uint32_t wanted = filesOpen_ && !IsRemote() ? files_->PhysicalRecordCount() + 1 : 0;
  wanted = std::max(wanted, n);
  const int32_t size = static_cast<int32_t>(std::min<uint32_t>(wanted, INT32_MAX));
  if (size > lockedRecords_.Size()) lockedRecords_.SetSize(size);
  if (size > recordsInUse_.Size()) recordsInUse_.SetSize(size);
  if (size > deferredUnlocks_.Size()) deferredUnlocks_.SetSize(size);
}

bool TDataTable::LockRecord(uint32_t n) {
  bool result = false;
  if (TakesNoLocks()) return false;
  if (n == 0 || n > kMaxLockedRecord) Fail(OSTREL_RECLOCKFAILED);
  SizeBitmaps(n);
  if (transactionLockHeld_ && lockedRecords_.GetBit(static_cast<int32_t>(n))) return false;
  if (!IsRemote()) {
    TDataSession& session = DataSession();
    const bool readHeldBefore = read_.held;
    // The read lock is part of the wait unless strict change detection
    // leaves it to the cursor's reads; then it is given back only when the
    // caller held it.
    const bool useReadLock = !session.StrictChangeDetection() || readHeldBefore;
    if (!session.StrictChangeDetection()) result = LockForRead();
    uint32_t tries = 0;
    // Under the record range every record byte is already this table's.
    while (!recordRangeHeld_ && !TTableLocks::LockRecord(files_->Data(), n)) {
      // Let the holder write while we wait: it needs our read byte free.
      UnlockForRead();
      ++tries;
      if (tries > session.LockRetryCount()) {
        if (readHeldBefore) {
          try {
            LockForRead();
          } catch (const std::exception&) {
          }
        }
        Fail(OSTREL_RECLOCKFAILED);
      }
      session.LockSleep(session.LockWaitTime());
      const bool changed = useReadLock ? LockForRead() : false;
      if (!result) result = changed;
    }
    if (!recordRangeHeld_) NoteRecordLockTaken();
  }
  lockedRecords_.SetBit(static_cast<int32_t>(n));
  deferredUnlocks_.ClearBit(static_cast<int32_t>(n));
  return result;
}

void TDataTable::UnlockRecord(uint32_t n) {
  if (TakesNoLocks()) return;
  if (n == 0 || n > kMaxLockedRecord) Fail(OSTREL_UNLOCKFAILED);
  SizeBitmaps(n);
  const auto bit = static_cast<int32_t>(n);
  if (transactionLockHeld_) {
    // Only a lock this object holds can wait for the end of the transaction.
    if (!lockedRecords_.GetBit(bit)) Fail(OSTREL_UNLOCKFAILED);
    deferredUnlocks_.SetBit(bit);
    return;
  }
  if (!lockedRecords_.GetBit(bit)) Fail(OSTREL_UNLOCKFAILED);
  if (!IsRemote()) {
    if (!TTableLocks::UnlockRecord(files_->Data(), n)) Fail(OSTREL_UNLOCKFAILED);
    if (recordLocksHeld_ > 0) --recordLocksHeld_;
  }
  lockedRecords_.ClearBit(bit);
  deferredUnlocks_.ClearBit(bit);
}

namespace {

// Where a walk down over every record of `bitmap` starts.
int32_t AboveLastRecord(const TRecordsBitmap& bitmap) {
  return std::min<int32_t>(bitmap.Size(), static_cast<int32_t>(kMaxLockedRecord)) + 1;
}

}  // namespace

void TDataTable::NoteRecordLockTaken() {
  ++recordLocksHeld_;
  if (!transactionLockHeld_ || recordLocksHeld_ < nextRecordRangeAttempt_) return;
  if (TTableLocks::LockRecordRange(files_->Data(), recordLocksHeld_)) {
    recordRangeHeld_ = true;
    recordLocksHeld_ = 0;
    return;
  }
  nextRecordRangeAttempt_ = recordLocksHeld_ > UINT32_MAX / 2 ? UINT32_MAX : recordLocksHeld_ * 2;
}

void TDataTable::ReleaseRecordRange(bool deferredOnly) {
  // A word of records at a time: a transaction holds the range only once it
  // has locked thousands of records, and the kept ones (locked, their unlock
  // not deferred) are the words' difference, not a walk over every member.
  std::vector<uint32_t> kept;
  if (deferredOnly) {
    const int32_t words = lockedRecords_.WordCount();
    const int32_t deferredWords = deferredUnlocks_.WordCount();
    // Descending record numbers: ascending bytes, as the range release wants.
    for (int32_t w = words - 1; w >= 0; --w) {
      const uint32_t locked = lockedRecords_.Word(w);
      if (locked == 0) continue;
      uint32_t stays = locked & ~(w < deferredWords ? deferredUnlocks_.Word(w) : 0u);
      while (stays != 0) {
        const int top = 31 - std::countl_zero(stays);
        kept.push_back(static_cast<uint32_t>(w) * 32 + static_cast<uint32_t>(top) + 1);
        stays &= ~(1u << top);
      }
    }
  }
  if (!TTableLocks::UnlockRecordRangeKeeping(files_->Data(), kept)) Fail(OSTREL_UNLOCKFAILED);
  recordRangeHeld_ = false;
  recordLocksHeld_ = static_cast<uint32_t>(kept.size());
  if (!deferredOnly) {
    lockedRecords_.ClearAll();
  } else {
    const int32_t words = std::min(lockedRecords_.WordCount(), deferredUnlocks_.WordCount());
    for (int32_t w = 0; w < words; ++w) {
      const uint32_t deferred = deferredUnlocks_.Word(w);
      if (deferred != 0) lockedRecords_.AndWord(w, ~deferred);
    }
  }
  deferredUnlocks_.ClearAll();
}

void TDataTable::UnlockAllRecords(bool deferredOnly) {
  nextRecordRangeAttempt_ = kRecordLocksBeforeRange;
  if (recordRangeHeld_) {
    ReleaseRecordRange(deferredOnly);
    return;
  }
  // Highest record first: record n's byte lies at base - n, so this releases
  // the bytes in ascending order. The kernel keeps a description's locks
  // sorted by offset and walks them from the lowest to find the one to
  // release, so each release finds its lock at the front instead of walking
  // past every other lock the transaction still holds.
  int32_t position = AboveLastRecord(lockedRecords_);
  int32_t counter = 0;
  // Every record is tried; the first failure is reported after the rest.
  std::exception_ptr failure;
  while (lockedRecords_.FindPrior(position, 1, counter)) {
    if (deferredOnly && !deferredUnlocks_.GetBit(position)) continue;
    try {
      UnlockRecord(static_cast<uint32_t>(position));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TDataTable::IsRecordLocked(uint32_t n) const {
  return n <= INT32_MAX && lockedRecords_.GetBit(static_cast<int32_t>(n));
}

void TDataTable::MarkRecordInUse(uint32_t n) {
  if (n == 0 || n > kMaxLockedRecord) return;
  SizeBitmaps(n);
  recordsInUse_.SetBit(static_cast<int32_t>(n));
}

void TDataTable::ClearRecordInUse(uint32_t n) {
  if (n <= INT32_MAX) recordsInUse_.ClearBit(static_cast<int32_t>(n));
}

bool TDataTable::IsRecordInUse(uint32_t n) const {
  return n <= INT32_MAX && recordsInUse_.GetBit(static_cast<int32_t>(n));
}

// --- Transaction steps ----------------------------------------------------------

void TDataTable::JoinTransaction() {
  if (inTransaction_ || readOnly_) return;
  if (!IsRemote()) {
    if (exclusive_) FlushBuffers(TFlushFlags());
    files_->FlushTemporaryPages();
  }
  inTransaction_ = true;
  try {
    LockForTransaction();
  } catch (...) {
    inTransaction_ = false;
    throw;
  }
}

void TDataTable::RollbackTableChanges() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  std::exception_ptr failure;
  if (!IsRemote()) {
    try {
      DiscardBuffers(true, true);
      files_->ClearPageCaches(true);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // A rollback after a failed commit may find write locks still held.
  try {
    UnlockForWrite();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    UnlockForTransaction();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::LockForCommit() {
  if (inTransaction_ && !IsRemote()) LockForWrite();
}

void TDataTable::WriteCommit(bool end, bool forceFlush) {
  if (!inTransaction_ || IsRemote()) return;
  inTransaction_ = false;
  try {
    FlushBuffers(TFlushFlags().With(TFlushFlag::Trim, end).With(TFlushFlag::ToDisk, forceFlush));
    files_->FlushTemporaryPages();
  } catch (...) {
    inTransaction_ = true;
    throw;
  }
  inTransaction_ = true;
}

void TDataTable::EndCommit(bool end) {
  if (!inTransaction_) return;
  if (end) {
    std::exception_ptr failure;
    try {
      if (!IsRemote()) UnlockForWrite();
    } catch (...) {
      failure = std::current_exception();
    }
    inTransaction_ = false;
    try {
      UnlockForTransaction();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  // An intermediate commit: the record unlocks that waited are done now, the
  // transaction and its lock stay.
  inTransaction_ = false;
  transactionLockHeld_ = false;
  std::exception_ptr failure;
  try {
    UnlockAllRecords(true);
  } catch (...) {
    failure = std::current_exception();
  }
  inTransaction_ = true;
  transactionLockHeld_ = true;
  try {
    if (!IsRemote()) UnlockForWrite();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrel
