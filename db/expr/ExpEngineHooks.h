// Services that the checker and the evaluator need from the layers above
// (the SQL engine's sub-selects and function tables, the cursor's full-text
// search and auto-increment counter). The expression library sits below those
// layers, so they register themselves here once at engine start-up, before
// any expression is checked or evaluated; the registration is not locked.
//
// Until a service is registered, an expression that needs it raises an
// engine error that names the missing service (OSTREL_SQLPARSE), rather than
// giving a made-up answer. Expressions that do not need one work without.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "db/expr/ExpToken.h"

namespace ostrel {

struct TExpEngineHooks {
  // Number of result columns of a sub-select's query.
  std::function<int(TDataQuery* query)> SubSelectColumnCount;
  // Binds a kind-6 node to the one result column of its query (sets its
  // type, subtype, size and scale); false when it cannot.
  std::function<bool(TDataQuery* query, TExpToken* node)> BindSubSelectColumn;
  // Applies the comparison (an evaluated "=" node whose left is the tested
  // value and whose right the sub-select's column) as a filter to the
  // sub-query's result and returns whether any record is left.
  std::function<bool(TDataQuery* query, TExpToken* comparison)> SubSelectHasMatch;
  // For LASTAUTOINC and IDENT_CURRENT while checking: when the checker's owner
  // is a query, adds a function table of that name to it and returns it (the
  // node's source table); nullptr when the owner is no query.
  std::function<void*(void* owner, std::string_view tableName)> AddFunctionTable;
  // Full-text search of a column's text through the cursor or source table
  // that holds the column (the column node's source table).
  std::function<bool(void* source, uint16_t fieldNumber, std::string_view search, std::string_view text)>
      TextSearch;
  std::function<int32_t(void* source, uint16_t fieldNumber, std::string_view search, std::string_view text)>
      TextOccurs;
  // The last auto-increment value of a function table's cursor.
  std::function<int32_t(void* source)> LastAutoIncValue;
};

// Replaces the registered services (engine start-up; tests).
void SetExpEngineHooks(TExpEngineHooks hooks);
// The registered services; members are empty until registered.
const TExpEngineHooks& GetExpEngineHooks();

// Raises OSTREL_SQLPARSE saying that `what` is not available in this build
// of the engine.
[[noreturn]] void RaiseMissingExpService(std::string_view what);

}  // namespace ostrel
