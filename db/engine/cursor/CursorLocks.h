// TCursorLocks: what a cursor holds of its table's locks: whether an open
// read bracket holds the table read lock, whether a bracket put the strict
// read lock off, the record it locked for an edit, and the conflict an
// optimistic edit met.
//
// It only remembers: the locks themselves are the shared table's
// (TDataTable), which takes and releases them when the cursor's read and
// change operations ask. The cursor owns one and keeps it in step with the
// table; no other collaborator reaches it.
#pragma once

#include <cstdint>

namespace ostrel {

class TCursorLocks {
 public:
  // ---- the read lock of a read bracket
  // Whether this cursor holds the table read lock (nested brackets leave its
  // release to the outermost).
  bool ReadLockHeld() const { return readLockHeld_; }
  // The table read lock was taken for this cursor.
  void NoteReadLockTaken() { readLockHeld_ = true; }
  // Forgets the read lock; returns whether it was held, i.e. whether the
  // caller must release it at the table.
  bool TakeReadLockForRelease() {
    const bool held = readLockHeld_;
    readLockHeld_ = false;
    return held;
  }

  // ---- open read brackets
  // Scopes that give back any read lock taken inside them count themselves
  // here, so a lock taken outside every bracket can be caught where it is
  // taken.
  void EnterReadBracket() { ++readBrackets_; }
  void LeaveReadBracket() { --readBrackets_; }
  bool InReadBracket() const { return readBrackets_ > 0; }

  // ---- a read bracket without the strict read lock (DeferStrictRead)
  bool ReadDeferred() const { return readDeferred_; }
  void SetReadDeferred(bool value) { readDeferred_ = value; }

  // ---- where a dead writer's repair may run
  // Set while the cursor takes the read lock at the start of an operation
  // (a read, a refresh, a change of index), where nothing is pinned or half
  // walked: a repair there leaves the cursor to go on from its key. A lock
  // taken in the middle (a cache miss) refuses instead.
  bool AtOperationStart() const { return atOperationStart_; }
  void SetAtOperationStart(bool value) { atOperationStart_ = value; }

  // ---- the record lock of an edit
  // The record this cursor locked (0: none).
  uint32_t LockedRecord() const { return lockedRecord_; }
  void SetLockedRecord(uint32_t n) { lockedRecord_ = n; }
  // An optimistic edit found its record changed by another user: every
  // later modify fails until the edit is cancelled.
  bool OptimisticConflict() const { return optimisticConflict_; }
  void SetOptimisticConflict(bool value) { optimisticConflict_ = value; }

 private:
  bool readLockHeld_ = false;
  bool readDeferred_ = false;
  bool atOperationStart_ = false;
  uint32_t readBrackets_ = 0;
  uint32_t lockedRecord_ = 0;
  bool optimisticConflict_ = false;
};

}  // namespace ostrel
