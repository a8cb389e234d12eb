/*
 * Implements the recycling stack of expression nodes and the process-wide instance used by
 * NewExpToken and ReleaseExpTokens. The free list is a vector used as a stack. A node is popped
 * from its back under the lock and reset after the lock is let go, and surplus nodes are deleted
 * outside the lock as well. The global pointer and the global pool's list share one mutex, so the
 * free functions reach the list's private locked operations through TExpTokenPoolAccess while
 * holding it.
 */
#include "db/expr/ExpTokenPool.h"

#include <algorithm>

#include "db/storage/LibraryGlobals.h"

namespace ostrel {
namespace {

// Guards creation and destruction of the process-wide pool and, being that
// pool's lock as well, its list: taking or giving back a node is one lock.
std::mutex& PoolLifeLock() {
  static std::mutex lock;
  return lock;
}

TExpTokenStack* gPool = nullptr;

}  // namespace

// Lets the free functions use the locked operations while they already hold the mutex; calling
// Take or Give there would lock the same std::mutex a second time.
struct TExpTokenPoolAccess {
  static TExpToken* Pop(TExpTokenStack& pool) { return pool.PopLocked(); }
  static size_t Keep(TExpTokenStack& pool, TExpToken* const* nodes, size_t count) {
    return pool.KeepLocked(nodes, count);
  }
};

TExpTokenStack::TExpTokenStack() : lock_(&ownLock_) {
  free_.reserve(kExpTokenPoolCapacity);
}

TExpTokenStack::TExpTokenStack(std::mutex& lock) : lock_(&lock) {
  free_.reserve(kExpTokenPoolCapacity);
}

TExpTokenStack::~TExpTokenStack() {
  for (TExpToken* node : free_) delete node;
}

TExpToken* TExpTokenStack::PopLocked() {
  if (free_.empty()) return nullptr;
  TExpToken* node = free_.back();
  free_.pop_back();
  return node;
}

size_t TExpTokenStack::KeepLocked(TExpToken* const* nodes, size_t count) {
  // The room left bounds the count: with 250 held and 10 given, the first 6 are kept and the
  // caller deletes the other 4.
  const size_t kept = std::min(count, kExpTokenPoolCapacity - free_.size());
  free_.insert(free_.end(), nodes, nodes + kept);
  return kept;
}

TExpToken* TExpTokenStack::Take() {
  TExpToken* node = nullptr;
  {
    std::lock_guard guard(*lock_);
    node = PopLocked();
  }
  // An empty pool falls back to the heap; only a recycled node needs Reset.
  if (node == nullptr) return new TExpToken();
  node->Reset();
  return node;
}

void TExpTokenStack::Give(TExpToken* node) {
  {
    std::lock_guard guard(*lock_);
    if (KeepLocked(&node, 1) == 1) return;
  }
  delete node;
}

size_t TExpTokenStack::Count() {
  std::lock_guard guard(*lock_);
  return free_.size();
}

void RegisterExpTokenPool() {
  RegisterLibraryGlobal(TLibraryGlobal::ExpressionNodePool, &CreateExpTokenPool, &FreeExpTokenPool);
}

void CreateExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  if (gPool == nullptr) gPool = new TExpTokenStack(PoolLifeLock());
}

void FreeExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  // Only pooled nodes are deleted here. Once gPool is nullptr, nodes given back later are deleted
  // by ReleaseExpTokens.
  delete gPool;
  gPool = nullptr;
}

TExpTokenStack* GetExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  return gPool;
}

TExpToken* NewExpToken() {
  TExpToken* node = nullptr;
  {
    std::lock_guard guard(PoolLifeLock());
    if (gPool != nullptr) node = TExpTokenPoolAccess::Pop(*gPool);
  }
  // Reset (or the new node's allocation) outside the lock: only the list is shared.
  if (node == nullptr) return new TExpToken();
  node->Reset();
  return node;
}

void ReleaseExpTokens(TExpToken* const* nodes, size_t count) {
  size_t kept = 0;
  {
    std::lock_guard guard(PoolLifeLock());
    if (gPool != nullptr) kept = TExpTokenPoolAccess::Keep(*gPool, nodes, count);
  }
  // Nodes past the kept prefix are deleted after the lock is released, and without a pool that
  // means all of them.
  for (size_t i = kept; i < count; ++i) delete nodes[i];
}

void ReleaseExpToken(TExpToken*& node) {
  if (node == nullptr) return;
  ReleaseExpTokens(&node, 1);
  node = nullptr;
}

}  // namespace ostrel
