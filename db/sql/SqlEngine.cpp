/*
 * Installs the SQL layer's sub-select, function-table and LASTAUTOINC callbacks into the
 * expression engine's hook table, starting from the current hooks so that the others are kept.
 */
#include "db/sql/SqlEngine.h"

#include <utility>

#include "db/expr/ExpEngineHooks.h"
#include "db/sql/QueryAutoInc.h"
#include "db/sql/QueryRun.h"

namespace ostrel {

void StartSqlEngine() {
  TExpEngineHooks hooks = GetExpEngineHooks();
  hooks.SubSelectColumnCount = &SubSelectColumnCount;
  hooks.BindSubSelectColumn = &BindSubSelectColumn;
  hooks.SubSelectHasMatch = &SubSelectHasMatch;
  hooks.AddFunctionTable = &AddFunctionTable;
  hooks.LastAutoIncValue = &FunctionTableLastAutoInc;
  SetExpEngineHooks(std::move(hooks));
}

}  // namespace ostrel
