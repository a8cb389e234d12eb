// The read brackets of the cursor's reads.
#pragma once

#include "db/engine/DataCursor.h"

namespace ostrel {

// Ends a read bracket that this scope began; a bracket already open around
// it (the caller's) is left to its owner. A bracket that `mayDefer` puts the
// strict read lock off when the header watches show no change
// (DeferStrictRead); pass it only for reads that touch nothing but records
// and index pages.
class TReadScope {
 public:
  explicit TReadScope(TDataCursor& cursor, bool mayDefer = false)
      : cursor_(cursor), outer_(cursor.HoldsReadLock() || cursor.ReadDeferred()) {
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
  TDataCursor& cursor_;
  bool outer_;
  bool deferred_ = false;
};

// A read bracket that always takes the read lock when none is held, also
// inside a deferred read: for reads that may reach more than records and
// index pages (blobs, field lists, filter evaluation).
class TLockedReadScope {
 public:
  explicit TLockedReadScope(TDataCursor& cursor) : cursor_(cursor), outer_(cursor.HoldsReadLock()) {
    cursor_.BeginRead();
  }
  ~TLockedReadScope() {
    if (!outer_) cursor_.UnlockTableForRead();
  }
  TLockedReadScope(const TLockedReadScope&) = delete;
  TLockedReadScope& operator=(const TLockedReadScope&) = delete;

 private:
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
  explicit TReadLockRelease(TDataCursor& cursor) : cursor_(cursor), outer_(cursor.HoldsReadLock()) {}
  ~TReadLockRelease() {
    if (!outer_ && cursor_.HoldsReadLock()) cursor_.UnlockTableForRead();
  }
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TDataCursor& cursor_;
  bool outer_;
};

}  // namespace ostrel
