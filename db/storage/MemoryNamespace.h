// Namespaces of in-memory files. The file registry is one per process, so
// in-memory tables are process-wide by name; a database server, which runs
// the work of many clients in one process, gives each client session its own
// namespace so that one client can neither read nor replace another's
// in-memory tables, and two clients may both use the name "T".
//
// The namespace is the calling thread's: work runs inside a
// TMemoryNamespaceScope, and every in-memory file the registry creates,
// finds, renames or deletes meanwhile belongs to that namespace. Namespace 0,
// the one of every thread outside a scope, is the process's own (a desktop
// program never leaves it). Disk files are not namespaced.
#pragma once

#include <cstdint>

namespace ostrel {

using TMemoryNamespace = uint64_t;

// The calling thread's namespace (0 outside any scope).
TMemoryNamespace CurrentMemoryNamespace();

// A namespace no other caller of the process was given (never 0, never
// handed out twice).
TMemoryNamespace NewMemoryNamespace();

// Puts the calling thread into `space` until the scope ends, then back into
// the namespace it was in. Scopes nest.
class TMemoryNamespaceScope {
 public:
  explicit TMemoryNamespaceScope(TMemoryNamespace space);
  ~TMemoryNamespaceScope();
  TMemoryNamespaceScope(const TMemoryNamespaceScope&) = delete;
  TMemoryNamespaceScope& operator=(const TMemoryNamespaceScope&) = delete;

 private:
  TMemoryNamespace previous_;
};

}  // namespace ostrel
