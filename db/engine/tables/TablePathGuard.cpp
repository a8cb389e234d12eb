/*
 * Holds the current table path guard per thread: a TTablePathGuardScope installs one for its
 * lifetime and restores the previous one, and GuardTablePath passes local on-disk table names to
 * whichever guard is current.
 */
#include "db/engine/tables/TablePathGuard.h"

#include "db/engine/tables/DataDirectory.h"

namespace ostrel {
namespace {

thread_local const TTablePathGuard* currentGuard = nullptr;

}  // namespace

TTablePathGuardScope::TTablePathGuardScope(const TTablePathGuard* guard) : previous_(currentGuard) {
  currentGuard = guard;
}

TTablePathGuardScope::~TTablePathGuardScope() { currentGuard = previous_; }

void GuardTablePath(const TDataDirectory& directory, std::string_view tableName, bool inMemory) {
  // An installed but empty std::function counts as no guard, so calling it cannot throw
  // std::bad_function_call.
  if (inMemory || currentGuard == nullptr || !*currentGuard || directory.IsRemote()) return;
  (*currentGuard)(directory, tableName);
}

}  // namespace ostrel
