// A guard on the table names that reach the disk.
//
// The names a caller gives (a cursor's table, the tables, INTO targets and
// folders of SQL) are checked where they enter the engine for "..", drives
// and absolute forms. A server confines its clients further (a symbolic
// link inside a served folder must not lead out of it); it puts its guard
// in scope on the thread that runs a client's request, and the engine puts
// every table name it is about to open, create, rename, delete or read the
// header of to that guard, whichever route the name came by.
#pragma once

#include <functional>
#include <string_view>

namespace ostrel {

class TDataDirectory;

// Raises to refuse the table `tableName` of `directory`.
using TTablePathGuard = std::function<void(const TDataDirectory& directory, std::string_view tableName)>;

// Makes `guard` the current thread's guard until the scope ends (scopes
// nest; the guard must outlive the scope).
class TTablePathGuardScope {
 public:
  explicit TTablePathGuardScope(const TTablePathGuard* guard);
  ~TTablePathGuardScope();
  TTablePathGuardScope(const TTablePathGuardScope&) = delete;
  TTablePathGuardScope& operator=(const TTablePathGuardScope&) = delete;

 private:
  const TTablePathGuard* previous_;
};

// Puts a table on disk of a local directory to the current thread's guard;
// nothing for an in-memory table, a remote directory or without a guard.
void GuardTablePath(const TDataDirectory& directory, std::string_view tableName, bool inMemory);

}  // namespace ostrel
