// Running a planned query over several tables: WHERE placed on the source
// cursors, and the nested-loop walk over the joined rows.
//
// The walk starts at the first source table and follows each table's joins
// in order, like an odometer whose rightmost digit is the last join. Before
// a join's target is searched, the join's condition is rebuilt for the
// current outer row: every value read from an outer table becomes a
// constant, so the target's filter optimiser can serve the condition from an
// index. A target row must also satisfy its residual condition. A left
// outer join that finds no row gives the NULL row (every column reads NULL)
// and goes on to the joins below it; an inner join that finds no row ends
// the combination.
//
// The functions serve one-table queries too (a walk over one cursor).
// Engine errors pass through. The query's thread only.
#pragma once

#include "db/sql/DataQuery.h"

namespace ostrel {

// The query was planned as a join (several source tables).
bool HasJoinPlan(const TDataQuery& query);
// Forgets the previous run's join filters, NULL rows and RowConditions; the
// caller has dropped every filter of the source cursors.
void ResetJoinRun(TDataQuery& query);
// Places the single-table parts of WHERE (pass 1: what an index serves),
// lets a smaller table lead when allowed, then places the rest (pass 2).
void PlaceJoinWhere(TDataQuery& query);
// One pass of the WHERE distribution: the AND operands of WhereTree go, per
// table, to a filter of that table's cursor or to RowConditions (always for
// the target of a left outer join). WhereTree itself stays unchanged.
void DistributeWhere(TDataQuery& query, int pass);

// The first joined row (every table's record buffer holds its row) that
// passes JoinConditions and RowConditions; false when there is none.
bool FirstJoinedRow(TDataQuery& query);
// The next such row; false at the end.
bool NextJoinedRow(TDataQuery& query);

}  // namespace ostrel
