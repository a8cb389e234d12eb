// The read brackets of the cursor's reads.
#pragma once

#include <optional>

#include "db/engine/cursor/DataCursor.h"

namespace ostrel {

// Counts a scope as a read bracket of the cursor for as long as it lives
// (TDataCursor::EnterReadBracket): the scope gives back the read lock that
// is taken inside it. Declare it before the work that may take the lock.
class TReadBracketMark {
 public:
  explicit TReadBracketMark(TDataCursor& cursor) : cursor_(cursor) { cursor_.EnterReadBracket(); }
  ~TReadBracketMark() { cursor_.LeaveReadBracket(); }
  TReadBracketMark(const TReadBracketMark&) = delete;
  TReadBracketMark& operator=(const TReadBracketMark&) = delete;

 private:
  TDataCursor& cursor_;
};

// Ends a read bracket that this scope began; a bracket already open around
// it (the caller's) is left to its owner. A bracket that `mayDefer` puts the
// strict read lock off when the header watches show no change
// (DeferStrictRead); pass it only for reads that touch nothing but records
// and index pages.
class TReadScope {
 public:
  explicit TReadScope(TDataCursor& cursor, bool mayDefer = false)
      : mark_(cursor), cursor_(cursor), outer_(cursor.HoldsReadLock() || cursor.ReadDeferred()) {
    if (cursor.ReadDeferred()) return;
    if (!outer_ && mayDefer && cursor_.DeferStrictRead()) {
      deferred_ = true;
      return;
    }
    cursor_.BeginRead();
  }
  ~TReadScope() {
    if (deferred_) cursor_.EndDeferredRead();
    if (!outer_) cursor_.UnlockTableForRead();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TReadBracketMark mark_;
  TDataCursor& cursor_;
  bool outer_;
  bool deferred_ = false;
};

// A read bracket that always takes the read lock when none is held, also
// inside a deferred read: for reads that may reach more than records and
// index pages (blobs, field lists, filter evaluation).
class TLockedReadScope {
 public:
  explicit TLockedReadScope(TDataCursor& cursor)
      : mark_(cursor), cursor_(cursor), outer_(cursor.HoldsReadLock()) {
    cursor_.BeginRead();
  }
  ~TLockedReadScope() {
    if (!outer_) cursor_.UnlockTableForRead();
  }
  TLockedReadScope(const TLockedReadScope&) = delete;
  TLockedReadScope& operator=(const TLockedReadScope&) = delete;

 private:
  TReadBracketMark mark_;
  TDataCursor& cursor_;
  bool outer_;
};

// For work that reads table pages from inside other operations (filter
// scoring, set rebuilding), where a fresh bracket's resynchronisation
// would move the cursor mid-operation: it begins nothing, but the read lock
// a cache miss takes inside it is given back when it ends, unless a bracket
// around it already held one.
class TReadLockRelease {
 public:
  explicit TReadLockRelease(TDataCursor& cursor)
      : mark_(cursor), cursor_(cursor), outer_(cursor.HoldsReadLock()) {}
  ~TReadLockRelease() {
    if (!outer_ && cursor_.HoldsReadLock()) cursor_.UnlockTableForRead();
  }
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TReadBracketMark mark_;
  TDataCursor& cursor_;
  bool outer_;
};

// For the move and search primitives, which the cursor's operations call
// inside their read brackets but which are public as well: called from
// outside every bracket, the read lock a cache miss takes inside is given
// back when the primitive returns; inside a bracket it does nothing, so an
// operation's own bracket keeps what it took.
class TPrimitiveReadGuard {
 public:
  explicit TPrimitiveReadGuard(TDataCursor& cursor) {
    if (!cursor.InReadBracket()) release_.emplace(cursor);
  }
  TPrimitiveReadGuard(const TPrimitiveReadGuard&) = delete;
  TPrimitiveReadGuard& operator=(const TPrimitiveReadGuard&) = delete;

 private:
  std::optional<TReadLockRelease> release_;
};

}  // namespace ostrel
