/*
 * Manages the source tables of a query. It names each table from its written reference, keeps the
 * joins derived between tables, and gives every table its level in the join tree. Destroying a
 * table closes its cursor, and also the directory when opening the cursor opened it
 * (OwnsDirectory).
 */
#include "db/sql/SourceTable.h"

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

TSourceTable::TSourceTable(TDataQuery& query) : Query(query) {}

// Errors from closing the cursor or directory are swallowed, since a destructor has no way to pass
// them on.
TSourceTable::~TSourceTable() {
  Joins.clear();
  if (Cursor) {
    try {
      Cursor->CloseCursor();
    } catch (...) {
      // A cursor that cannot close cleanly still goes; nothing can report here.
    }
    Cursor.reset();
  }
  if (OwnsDirectory && Directory != nullptr) {
    try {
      Directory->Session().CloseDataDir(Directory);
    } catch (...) {
    }
  }
  Directory = nullptr;
}

void TSourceTable::SetTableName(std::string_view name) {
  std::string written(name);
  for (char& c : written)
    if (c == '/') c = '\\';
  // A repeated call with the same reference keeps the current names, unless TableName is still
  // empty.
  if (written == writtenName_ && !TableName.empty()) return;
  writtenName_ = written;
  // Only ".DAT" is the table's own extension: "Items.IDX" names no table.
  TableName = ExtractBaseName(written, ".DAT");
  if (InMemory) {
    DatabaseName = "Memory";
  } else if (const size_t cut = written.find_last_of("\\:"); cut != std::string::npos) {
    // A drive colon stays in the folder and a backslash is dropped. For example, "C:t.dat" gives
    // "C:" and "a\b\t" gives "a\b".
    std::string folder = RemoveTrailingPathDelims(written.substr(0, cut + (written[cut] == ':' ? 1 : 0)));
    if (TableNameStaysInside(written)) {
      // A folder below the statement's own.
      DatabaseName = NormalizeFolder(Query.Statement.Directory().Path()) + NativeTableName(folder);
    } else {
      DatabaseName = NativeTableName(folder);
    }
  } else {
    DatabaseName = RemoveTrailingPathDelims(Query.Statement.Directory().Path());
  }
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (name != CorrelationName) CorrelationName.assign(name.substr(0, kExpMaxNameLength));
}

void TSourceTable::AddJoin(TJoinType type, TExpToken* condition, TSourceTable& target) {
  // Takes ownership of the condition at once, so it is freed on the path that combines nothing.
  TExpTreePtr owned(condition);
  for (const auto& join : Joins) {
    // The first join to the same target whose type matches, or is jtLinkOnly, is reused.
    if (&join->Target != &target || (join->Type != type && join->Type != jtLinkOnly)) continue;
    join->Type = type;
    if (owned) {
      TExpToken* combined = join->Condition.release();
      CombineConditions(combined, owned.release());
      join->Condition.reset(combined);
    }
    return;
  }
  Joins.push_back(std::make_unique<TJoin>(*this, type, target, owned.release()));
}

TJoin* TSourceTable::FindJoin(TJoinType type, const TSourceTable& target) const {
  for (const auto& join : Joins)
    if (join->Type == type && &join->Target == &target) return join.get();
  return nullptr;
}

bool TSourceTable::HasJoin(TJoinType type, const TSourceTable& target) const {
  return FindJoin(type, target) != nullptr;
}

void TSourceTable::SetJoinLevels() {
  for (const auto& join : Joins) {
    // Skips link-only joins and joins of a table to itself, so a self join does not recurse on the
    // same table.
    if (join->Type == jtLinkOnly || &join->Target == this) continue;
    join->Target.JoinLevel = static_cast<uint16_t>(JoinLevel + 1);
    join->Target.SetJoinLevels();
  }
}

}  // namespace ostrel
