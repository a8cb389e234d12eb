/*
 * Keeps idle record bitmaps in a mutex-guarded vector used as a stack, with a running total of
 * their held bytes, and keeps the process-wide pool in an atomic pointer. Pop and Push move
 * bitmaps in and out under the lock, while clearing, allocating and freeing happen outside it. The
 * free functions fall back to plain allocation while the pointer is null.
 */
#include "db/engine/sets/RecordsBitmapStack.h"

#include <atomic>
#include <utility>

namespace ostrel {

namespace {

// Set and cleared only by the library's start-up and shutdown, read by every
// thread in between.
std::atomic<TRecordsBitmapStack*> processPool{nullptr};

}  // namespace

TRecordsBitmapStack::TRecordsBitmapStack() {
  idle_.reserve(kCapacity);
}

TRecordsBitmapStack::~TRecordsBitmapStack() {
  Clear();
}

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Pop() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      bitmap = std::move(idle_.back());
      idle_.pop_back();
      // An idle bitmap is nobody's: its storage is what it was pushed with.
      idleBytes_ -= bitmap->HeldBytes();
    }
  }
  if (!bitmap) return std::make_unique<TRecordsBitmap>();
  // Cleared after the lock is released, so one caller's clearing does not hold up the others.
  bitmap->ClearAll();
  return bitmap;
}

void TRecordsBitmapStack::Push(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (!bitmap) return;
  std::unique_ptr<TRecordsBitmap> surplus = std::move(bitmap);
  const size_t bytes = surplus->HeldBytes();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Written as a subtraction because idleBytes_ never passes the cap, so it cannot overflow.
    // With 4,100,000 bytes idle, a 125,000-byte bitmap exceeds the 94,304 bytes left and is freed.
    if (idle_.size() < kCapacity && bytes <= kIdleBytesCap - idleBytes_) {
      idle_.push_back(std::move(surplus));
      idleBytes_ += bytes;
    }
  }
  // A bitmap the pool had no room for is freed here, outside the lock.
}

void TRecordsBitmapStack::Clear() {
  std::vector<std::unique_ptr<TRecordsBitmap>> freed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapped out so that the bitmaps are destroyed when freed leaves scope, after the lock is
    // released.
    freed.swap(idle_);
    idle_.reserve(kCapacity);
    idleBytes_ = 0;
  }
}

size_t TRecordsBitmapStack::IdleCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_.size();
}

size_t TRecordsBitmapStack::IdleBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return idleBytes_;
}

void CreateRecordsBitmapPool() {
  if (processPool.load() != nullptr) return;
  auto pool = std::make_unique<TRecordsBitmapStack>();
  TRecordsBitmapStack* expected = nullptr;
  // Of two racing creators only one store succeeds, and the loser's unique_ptr frees its pool.
  if (processPool.compare_exchange_strong(expected, pool.get())) pool.release();
}

void FreeRecordsBitmapPool() {
  delete processPool.exchange(nullptr);
}

TRecordsBitmapStack* RecordsBitmapPool() {
  return processPool.load();
}

std::unique_ptr<TRecordsBitmap> PopRecordsBitmap() {
  if (TRecordsBitmapStack* pool = processPool.load()) return pool->Pop();
  return std::make_unique<TRecordsBitmap>();
}

void PushRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (TRecordsBitmapStack* pool = processPool.load()) {
    pool->Push(bitmap);
  } else {
    bitmap.reset();
  }
}

}  // namespace ostrel
