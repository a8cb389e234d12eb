// Preparing and running the statements that change rows (INSERT, UPDATE,
// DELETE), the table and index statements and the transaction statements.
//
// PrepareQuery and ExecuteQuery (QueryRun.h) dispatch here by statement
// kind. Every function raises engine errors: OSTREL_SQLPARSE with the
// message for what the text asks wrongly, the cursor layer's errors as they
// come (with the table's name).
//
// Changing runs (INSERT ... SELECT, UPDATE, DELETE) work in a transaction of
// their own unless the target's directory is already in one, and commit
// every CommitInterval rows (never fewer than 1); a failure rolls back only
// the rows since the last commit and passes on. UPDATE and DELETE change
// each target record once: a first walk with every condition marks the
// qualifying records, then each marked record is read with the lock flag
// and changed or deleted, so sub-selects and joins see the table as it was
// before the statement.
#pragma once

#include <cstdint>

namespace ostrel {

class TDataQuery;
class TDataCursor;
class TExpToken;

// ---- preparation (QueryChange.cpp, QueryTableRun.cpp) ----
void PrepareInsert(TDataQuery& query);
void PrepareUpdate(TDataQuery& query);
void PrepareDelete(TDataQuery& query);
// CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX: the closed target cursor on
// TableName, in its folder (or the in-memory database).
void OpenTargetCursor(TDataQuery& query);
// An INSERT ... SELECT whose source (or a sub-select of it) reads the
// target table gets a copied source, fixed before the first append: called
// for a SELECT before it is prepared.
void DecideInsertSource(TDataQuery& query);

// Binds the target columns: "*" (INSERT form only) becomes every visible
// field of the table; every column must be a field of the target table.
void BindTargetColumns(TDataQuery& query, bool insertForm);
// INSERT ... SELECT: one value per result column of the source query.
void TakeSourceColumns(TDataQuery& query);
// Checks the value trees and constants against their target columns.
void CheckValues(TDataQuery& query);

// ---- runs ----
void RunInsertValues(TDataQuery& query);
void RunInsertSelect(TDataQuery& query);
void RunUpdate(TDataQuery& query);
void RunDelete(TDataQuery& query);
void RunCreateTable(TDataQuery& query);
void RunAlterTable(TDataQuery& query);
void RunDropTable(TDataQuery& query);
void RunCreateIndex(TDataQuery& query);
void RunDropIndex(TDataQuery& query);
// START TRANSACTION, ROLLBACK, COMMIT on the statement's directory.
void RunTransactionStatement(TDataQuery& query);

// The table-password callback of the cursors a query opens (user data: the
// query): asks the statement; true when a password was supplied.
bool PasswordCallback(void* userData, TDataCursor& cursor);

// ---- shared with the SELECT machinery (QueryPrepare.cpp, QueryExecute.cpp) ----
// Opens the query's source tables as a SELECT does.
void OpenQuerySourceTables(TDataQuery& query);
// The column binder of the select list (source tables of the query).
bool BindQuerySourceColumn(void* owner, TExpToken* node);
// Drops the source cursors' filters, binds WHERE and places its conditions
// on the source cursors as a SELECT does; the cursors are refreshed.
void PlaceSourceConditions(TDataQuery& query);

}  // namespace ostrel
