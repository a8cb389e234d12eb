/*
 * Holds each thread's namespace in a thread-local that scopes save and restore, and hands out new
 * namespaces from a process-wide atomic counter.
 */
#include "db/storage/MemoryNamespace.h"

#include <atomic>

namespace ostrel {
namespace {

thread_local TMemoryNamespace current = 0;

}  // namespace

TMemoryNamespace CurrentMemoryNamespace() {
  return current;
}

TMemoryNamespace NewMemoryNamespace() {
  static std::atomic<TMemoryNamespace> next{1};
  // The first call returns 1, so 0 stays the process's own.
  return next.fetch_add(1);
}

TMemoryNamespaceScope::TMemoryNamespaceScope(TMemoryNamespace space) : previous_(current) {
  current = space;
}

TMemoryNamespaceScope::~TMemoryNamespaceScope() {
  current = previous_;
}

}  // namespace ostrel
