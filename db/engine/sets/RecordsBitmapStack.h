// TRecordsBitmapStack: the pool of idle record bitmaps.
//
// Cursors and filters take their bitmaps from the pool and give them back, so
// that opening cursors and building filters does not allocate a bitmap each
// time. The pool keeps at most 64 idle bitmaps holding at most 4 MiB in all,
// and frees any further one: a burst of cursors over a large table (three sets
// each, 125 KiB a set at a million records) would otherwise leave 8 MiB idle
// for the life of the process. 4 MiB still keeps one cursor's three sets over
// ten million records, so opening cursors one after another reuses them. A
// bitmap taken from the pool has no members but keeps the size (and storage)
// of its previous user; the new user sets the size it needs.
//
// One process-wide pool exists from the start of the storage layer's library
// globals to their end (CreateRecordsBitmapPool / FreeRecordsBitmapPool).
// PopRecordsBitmap and PushRecordsBitmap use it; while no pool exists they
// simply allocate and free, so code that runs outside the library's lifetime
// (tools, tests of single layers) still works.
//
// Thread safety: Pop, Push, Clear and IdleCount lock the pool's own mutex; any
// thread may call them. A bitmap itself is not locked.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "db/engine/sets/RecordsBitmap.h"

namespace ostrel {

class TRecordsBitmapStack {
 public:
  // The most idle bitmaps the pool keeps.
  static constexpr size_t kCapacity = 64;
  // The most bytes the idle bitmaps may hold in all (TRecordsBitmap::HeldBytes).
  static constexpr size_t kIdleBytesCap = size_t{4} << 20;

  TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;
  // Frees every idle bitmap.
  ~TRecordsBitmapStack();

  // The most recently pushed idle bitmap, every member cleared and its size
  // kept; a new empty bitmap when the pool is empty. Never returns null
  // (allocation failure throws std::bad_alloc with the pool unlocked).
  std::unique_ptr<TRecordsBitmap> Pop();

  // Gives a bitmap back: kept when fewer than 64 are idle and its bytes fit
  // under kIdleBytesCap beside theirs, else freed. Nothing for an empty
  // reference. The caller's reference is empty afterwards.
  void Push(std::unique_ptr<TRecordsBitmap>& bitmap);

  // Frees every idle bitmap.
  void Clear();

  // Number of idle bitmaps held, and the bytes they hold.
  size_t IdleCount() const;
  size_t IdleBytes() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TRecordsBitmap>> idle_;
  size_t idleBytes_ = 0;  // HeldBytes of the idle bitmaps, counted as each came in
};

// Creates the process-wide pool; nothing when it exists already.
void CreateRecordsBitmapPool();
// Frees the process-wide pool with every idle bitmap. Bitmaps still in use stay
// valid; pushing them afterwards frees them.
void FreeRecordsBitmapPool();
// The process-wide pool, or null outside CreateRecordsBitmapPool / FreeRecordsBitmapPool.
TRecordsBitmapStack* RecordsBitmapPool();

// Pop and Push on the process-wide pool (plain allocation and freeing while
// there is none).
std::unique_ptr<TRecordsBitmap> PopRecordsBitmap();
void PushRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);

// A work bitmap taken from the process-wide pool for one scope and given back
// on every path out of it, failures included.
class TPooledRecordsBitmap {
 public:
  TPooledRecordsBitmap() : bitmap_(PopRecordsBitmap()) {}
  TPooledRecordsBitmap(const TPooledRecordsBitmap&) = delete;
  TPooledRecordsBitmap& operator=(const TPooledRecordsBitmap&) = delete;
  ~TPooledRecordsBitmap() { PushRecordsBitmap(bitmap_); }

  TRecordsBitmap& operator*() const { return *bitmap_; }
  TRecordsBitmap* operator->() const { return bitmap_.get(); }
  TRecordsBitmap* get() const { return bitmap_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace ostrel
