// Preparing and running the queries of a statement.
//
// Both dispatch by statement kind. Twelve kinds run: SELECT, INSERT (VALUES
// or a SELECT), UPDATE, DELETE, CREATE TABLE, ALTER TABLE, DROP TABLE,
// CREATE INDEX, DROP INDEX, START TRANSACTION, ROLLBACK and COMMIT. SELECT is
// prepared and run here; the others through QueryChange.h. Any other kind is
// refused with OSTREL_SQLPARSE.
//
// PrepareQuery turns a parsed SELECT into one that ExecuteQuery can run
// without looking at names again: it opens the source tables, binds every
// column of the select list and of ORDER BY to a table field or a result
// column, types and names the result columns, and either gives the first
// source table's cursor the result's field list (a live result) or creates
// the empty result table that execution fills (a copied result, a temporary
// table of the session's private folder unless INTO names one).
//
// ExecuteQuery runs a prepared SELECT: the WHERE conditions become filters
// of the source cursors (or the join's placed conditions), and a copied
// result is emptied and filled. DISTINCT, GROUP BY and ORDER BY put its rows
// in order by a sort (no index is built), unless the rows were read along an
// index that already gives that order. It sets the query's ExecutionTime and
// RowsAffected (for a SELECT, the result's rows) and hands back the result
// cursor; the other kinds hand back none.
//
// Both raise engine errors (OSTREL_SQLPARSE with the message for what the
// text asks wrongly; the cursor layer's errors as they come). A failing
// preparation leaves what it opened with the query, which its statement
// frees.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel {

class TDataQuery;
class TDataCursor;
class TExpToken;

void PrepareQuery(TDataQuery& query);
void ExecuteQuery(TDataQuery& query, TDataCursor*& result);
// Appends the rows of the next UNION query (its own union completed first)
// to this query's result, then removes duplicates unless UNION ALL.
void CompleteUnion(TDataQuery& query);
// The ORDER BY sort of a copied result (and a union's TOP after it).
void SortResult(TDataQuery& query);

// Services of a running statement's sub-selects (the expression hooks).
int SubSelectColumnCount(TDataQuery* query);
bool BindSubSelectColumn(TDataQuery* query, TExpToken* node);
bool SubSelectHasMatch(TDataQuery* query, TExpToken* comparison);

// The column procedures over a query's source tables (expression hooks;
// `owner` is the TDataQuery). BindQueryRowColumn binds a named column to the
// first source table (by correlation name when given) that has it;
// ReadQueryRowColumn reads a bound column from its table's current row
// buffer (NULL when no source table is the node's).
bool BindQueryRowColumn(void* owner, TExpToken* node);
void ReadQueryRowColumn(void* owner, const void* record, TExpToken* node);

// Raises the SQL error `message` (OSTREL_SQLPARSE) for the query.
[[noreturn]] void RaiseQueryError(const TDataQuery& query, const std::string_view& message);

}  // namespace ostrel
