// The process-wide pool of expression nodes.
//
// The evaluator makes a result node for every node it visits, once per record,
// so nodes are recycled instead of being created each time. One pool exists
// for the life of the engine library: the library start-up creates it and the
// shutdown frees it with every pooled node (see CreateExpTokenPool). The pool
// is shared by all sessions and threads; taking and giving back are serialised
// by its lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "db/expr/ExpToken.h"

namespace ostrel {

// Most free nodes the pool keeps; nodes given back beyond this are freed.
inline constexpr size_t kExpTokenPoolCapacity = 256;

class TExpTokenStack {
 public:
  // An empty pool with room for kExpTokenPoolCapacity nodes, guarded by a lock
  // of its own.
  TExpTokenStack();
  // The same, guarded by the given lock instead, which must outlive the pool
  // (the process-wide pool uses the lock that guards its creation and freeing,
  // so a node is taken or given back under one lock, not two).
  explicit TExpTokenStack(std::mutex& lock);
  // Frees every pooled node.
  ~TExpTokenStack();

  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // The last pooled node, reset; a new node when the pool is empty.
  TExpToken* Take();
  // Keeps the node, or frees it when the pool is full. The node is reset only
  // when it is taken again.
  void Give(TExpToken* node);
  // Number of free nodes held.
  size_t Count();

 private:
  friend struct TExpTokenPoolAccess;

  // With the pool's lock held: the last pooled node, not reset, or nullptr.
  TExpToken* PopLocked();
  // With the pool's lock held: keeps as many of the nodes as there is room
  // for and returns how many, from the first on; the rest are the caller's to
  // free (after letting go of the lock).
  size_t KeepLocked(TExpToken* const* nodes, size_t count);


  std::mutex ownLock_;
  std::mutex* lock_;
  std::vector<TExpToken*> free_;
};

// Registers CreateExpTokenPool and FreeExpTokenPool as the expression-node
// pool slot of the storage layer's library globals (LibraryGlobals.h), so that
// CreateLibraryGlobals and FreeLibraryGlobals create and free the pool in
// their order. The engine's start-up calls it before CreateLibraryGlobals.
void RegisterExpTokenPool();
// Creates the process-wide pool (nothing when it exists). Tests may call it
// directly.
void CreateExpTokenPool();
// Frees the process-wide pool and its nodes. Nodes still in use stay valid and
// are freed directly when given back.
void FreeExpTokenPool();
// The process-wide pool; nullptr before CreateExpTokenPool or after FreeExpTokenPool.
TExpTokenStack* GetExpTokenPool();

// A fresh node from the pool (or from the heap when no pool exists).
TExpToken* NewExpToken();
// Gives the node back and sets the reference to nullptr; nullptr does nothing.
// Only the node goes back, not its children (see FreeExpTree).
void ReleaseExpToken(TExpToken*& node);
// Gives back count nodes (none nullptr, each once) at one go; their links are
// not followed. A whole tree's free takes the pool's lock once this way.
void ReleaseExpTokens(TExpToken* const* nodes, size_t count);

}  // namespace ostrel
