/*
 * Keeps a process-wide, mutex-guarded set of live query addresses, so the expression hook turns an
 * owner into a TDataQuery only when it is registered. AddFunctionTable makes or finds the query's
 * source table for a name while trees are bound. OpenAutoIncTables gives each table a read-only
 * cursor at preparation, RefreshAutoIncTables refreshes them at each run, and
 * FunctionTableLastAutoInc reads the value. A table added after the open step has no cursor, and
 * using it raises.
 */
#include "db/sql/QueryAutoInc.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {

namespace {

std::mutex registryLock;
std::unordered_set<const void*>& Registry() {
  // The set is allocated once and never freed.
  static auto* queries = new std::unordered_set<const void*>();
  return *queries;
}

bool IsRegisteredQuery(const void* owner) {
  std::lock_guard<std::mutex> guard(registryLock);
  return Registry().count(owner) != 0;
}

[[noreturn]] void RaiseIllegalUse(const TDataQuery& q) {
  RaiseQueryError(q, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
}

}  // namespace

void RegisterQuery(TDataQuery* query) {
  std::lock_guard<std::mutex> guard(registryLock);
  Registry().insert(query);
}

void UnregisterQuery(TDataQuery* query) {
  std::lock_guard<std::mutex> guard(registryLock);
  Registry().erase(query);
}

void* AddFunctionTable(void* owner, std::string_view tableName) {
  // An unregistered owner, such as a cursor checking a filter, gets no function table.
  if (owner == nullptr || !IsRegisteredQuery(owner)) return nullptr;
  auto& q = *static_cast<TDataQuery*>(owner);
  const TDataDirectory& directory = q.Statement.Directory();
  const std::string name = TrimText(tableName);
  // An empty name is not checked against the directory.
  if (!name.empty()) directory.CheckTableName(name);
  auto table = std::make_unique<TSourceTable>(q);
  table->SetTableName(name);
  // One table per name: trees bound again at every run find the same one.
  for (auto& known : q.AutoIncTables)
    if (SameTextNoCase(known->TableName, table->TableName) &&
        SameTextNoCase(NormalizeFolder(known->DatabaseName), NormalizeFolder(table->DatabaseName)))
      return known.get();
  q.AutoIncTables.push_back(std::move(table));
  return q.AutoIncTables.back().get();
}

int32_t FunctionTableLastAutoInc(void* source) {
  auto& t = *static_cast<TSourceTable*>(source);
  // A table without cursor was named after the open step.
  if (!t.Cursor) RaiseIllegalUse(t.Query);
  return t.Cursor->GetLastAutoIncValue();
}

void OpenAutoIncTables(TDataQuery& q) {
  TDataDirectory& own = q.Statement.Directory();
  for (auto& t : q.AutoIncTables) {
    // Tables that already have a cursor are skipped, so calling again opens only the ones added
    // since.
    if (t->Cursor) continue;
    // A table of another database gets its own directory from the session and owns it; otherwise
    // the query's own directory is used.
    if (!SameTextNoCase(NormalizeFolder(t->DatabaseName), NormalizeFolder(own.Path()))) {
      t->Directory = q.Statement.Session().OpenDataDir(t->DatabaseName, t->DatabaseName);
      t->OwnsDirectory = true;
    } else {
      t->Directory = &own;
    }
    auto cursor = std::make_unique<TDataCursor>(*t->Directory);
    cursor->SetTableName(t->TableName);
    cursor->SetReadOnly(true);
    cursor->SetExclusive(false);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    t->Cursor = std::move(cursor);
  }
}

void RefreshAutoIncTables(TDataQuery& q) {
  for (auto& t : q.AutoIncTables) {
    if (!t->Cursor) RaiseIllegalUse(q);
    t->Cursor->RefreshCursor();
  }
}

}  // namespace ostrel
