#include "db/expr/ExpTokenPool.h"

#include "db/storage/LibraryGlobals.h"

namespace ostrel {
namespace {

// Guards creation and destruction of the pool object itself; the pool's own
// lock guards its list.
std::mutex& PoolLifeLock() {
  static std::mutex lock;
  return lock;
}

TExpTokenStack* gPool = nullptr;

}  // namespace

TExpTokenStack::TExpTokenStack() {
  free_.reserve(kExpTokenPoolCapacity);
}

TExpTokenStack::~TExpTokenStack() {
  for (TExpToken* node : free_) delete node;
}

TExpToken* TExpTokenStack::Take() {
  TExpToken* node = nullptr;
  {
    std::lock_guard guard(lock_);
    if (!free_.empty()) {
      node = free_.back();
      free_.pop_back();
    }
  }
  if (node == nullptr) return new TExpToken();
  node->Reset();
  return node;
}

void TExpTokenStack::Give(TExpToken* node) {
  {
    std::lock_guard guard(lock_);
    if (free_.size() < kExpTokenPoolCapacity) {
      free_.push_back(node);
      return;
    }
  }
  delete node;
}

size_t TExpTokenStack::Count() {
  std::lock_guard guard(lock_);
  return free_.size();
}

void RegisterExpTokenPool() {
  RegisterLibraryGlobal(TLibraryGlobal::ExpressionNodePool, &CreateExpTokenPool, &FreeExpTokenPool);
}

void CreateExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  if (gPool == nullptr) gPool = new TExpTokenStack();
}

void FreeExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  delete gPool;
  gPool = nullptr;
}

TExpTokenStack* GetExpTokenPool() {
  std::lock_guard guard(PoolLifeLock());
  return gPool;
}

TExpToken* NewExpToken() {
  std::lock_guard guard(PoolLifeLock());
  if (gPool == nullptr) return new TExpToken();
  return gPool->Take();
}

void ReleaseExpToken(TExpToken*& node) {
  if (node == nullptr) return;
  {
    std::lock_guard guard(PoolLifeLock());
    if (gPool != nullptr) {
      gPool->Give(node);
      node = nullptr;
      return;
    }
  }
  delete node;
  node = nullptr;
}

}  // namespace ostrel
