// Function tables: the tables LASTAUTOINC('t') and IDENT_CURRENT('t') name.
//
// The expression check meets these calls while it binds a query's trees and
// asks the SQL engine (through its hook) for a source table of that name;
// the query keeps one per name in AutoIncTables. Preparation opens them
// read-only, every execution refreshes them so the value is the table's
// current last auto-increment number, and a call whose table has no cursor
// (named first in a tree bound after preparation, such as WHERE) raises
// "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions".
//
// The hook must tell a query from the other owners a check may have (a
// cursor checking a filter): every live TDataQuery is registered, and only
// those get function tables.
#pragma once

#include <string_view>

namespace ostrel {

class TDataQuery;

// Called by TDataQuery's constructor and destructor.
void RegisterQuery(TDataQuery* query);
void UnregisterQuery(TDataQuery* query);

// The expression hooks (installed by StartSqlEngine): the function table of
// that name for a registered query owner (made on first use), else nullptr;
// and the last auto-increment value of a function table.
void* AddFunctionTable(void* owner, std::string_view tableName);
int32_t FunctionTableLastAutoInc(void* source);

// Opens every function table of the query that has no cursor yet, read-only.
void OpenAutoIncTables(TDataQuery& query);
// Refreshes every function table's cursor; raises the illegal-use message
// for one that has none.
void RefreshAutoIncTables(TDataQuery& query);

}  // namespace ostrel
