// Join planning: which source tables are linked by which joins, which table
// leads the nested-loop walk, and where each part of WHERE and of every ON
// condition goes.
//
// Preparation (PlanJoins) binds WHERE and the ON conditions, links the FROM
// tables in written order, turns every JOIN ... ON clause into a join, runs
// right outer joins as left outer joins from the other side, moves WHERE's
// comparisons between two tables into joins and its other multi-table parts
// into JoinConditions, orders the tables by join level, drops redundant
// links and splits every join condition into what the join filter serves,
// what each target row must satisfy (its residual) and what belongs after
// the join (WHERE). Execution may then let a smaller inner-joined table lead
// (ImproveJoinOrder).
//
// Conditions are split only at AND: every conjunct moves whole and is ANDed
// to its destination, so OR and NOT keep their meaning wherever they land.
//
// Every failure is OSTREL_SQLPARSE with its message; conditions nested
// deeper than kMaxExpTreeDepth are refused the same way instead of being
// walked. Objects belong to the thread running the query.
#pragma once

#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/SourceTable.h"

namespace ostrel {

// A right outer join exists only while planning; it is turned into a left
// outer join from its target.
inline constexpr TJoinType jtRightOuter = 3;

// The whole preparation of a query over several tables (source cursors
// open, result columns bound).
void PlanJoins(TDataQuery& query);

// ---- the steps, in the order PlanJoins runs them ----
// Every source table but the last gets a link (type 0) to the next one; the
// join levels become the FROM positions.
void LinkNeighbours(TDataQuery& query);
// Each JOIN ... ON becomes a join from the table its condition compares the
// joined table with (that table must be written earlier).
void AddJoinClauses(TDataQuery& query);
// Every right outer join is turned around into a left outer join; for UPDATE
// and DELETE the statement's target may not be its target.
void TurnRightJoins(TDataQuery& query);
// WHERE's comparisons between columns of two tables become inner joins (or
// JoinConditions next to an outer join); every other conjunct spanning
// tables goes whole to JoinConditions.
void ExtractJoins(TDataQuery& query);
// A stable sort of SourceTables by join level, then levels 1, 2, 3, ...
void SortSourceTables(TDataQuery& query);
// Drops links to tables that a conditioned join reaches, and links to the
// first table; two conditioned joins to one table fail.
void PruneJoins(TDataQuery& query);
// Splits every join condition (see the file comment); terms that belong
// after an inner join go to WHERE.
void SplitJoinConditions(TDataQuery& query);

// ---- turning and lookups ----
// Turns the joins that lead to `table` around so that it leads them (type 1
// also turns links). Type 3 becomes 2 on the way.
void TurnJoinChain(TDataQuery& query, TJoinType type, TSourceTable& table);
// The join of `type` (or, with linksToo, a link) that points to the table.
TJoin* JoinTo(const TDataQuery& query, TJoinType type, const TSourceTable& table, bool linksToo = false);
bool IsJoinTarget(const TDataQuery& query, TJoinType type, const TSourceTable& table);
TSourceTable* JoinSource(const TDataQuery& query, TJoinType type, const TSourceTable& table);
// The table heading the chain of inner joins above the table (itself when
// no inner join leads to it).
TSourceTable* JoinRoot(const TDataQuery& query, const TSourceTable& table);
// Levels 1, 2, 3, ... in list order.
void RenumberJoinLevels(TDataQuery& query);

// ---- execution ----
// False with NOJOINOPTIMIZE or when a table has a residual condition.
bool CanImproveJoinOrder(const TDataQuery& query);
// The inner-joined table with the fewest records under the filters placed so
// far leads when it has fewer than the leading table; true when it changed.
bool ImproveJoinOrder(TDataQuery& query);
// The two halves of it: the table that should lead (nil: the order stays),
// and turning the joins so that it does.
TSourceTable* ChooseLeadingTable(TDataQuery& query);
void LetTableLead(TDataQuery& query, TSourceTable& table);
// Of the tables with as many records as the leading one (the count left
// the choice open), the one that key searches find more joins' rows from
// when it leads; nil when none does better than the leading table. Asked
// when a SELECT's plan is made, once every table hangs on a join: only the
// inner joins on the way to it turn round, so the joins weighed are those
// the plan then searches.
TSourceTable* ChooseSearchedLead(TDataQuery& query);

// A SELECT's comparisons in JoinConditions between a table and tables that a
// link brings in after it become the inner join that brings them in, headed
// by the table compared (see JoinPlan.cpp); the walk then finds their rows
// through the join instead of taking every row and refusing most.
void AttachLinkedTables(TDataQuery& query);

// Puts each table's joins in an order in which every condition reads only
// tables the walk has positioned before; what still reads later tables
// leaves its inner join for JoinConditions (an outer join's is refused).
void OrderJoinReads(TDataQuery& query);

// Each part of JoinConditions over tables the walk holds before its last
// table is tested as that table's step condition for the run, unless an
// outer join decides that table's rows. UnstepJoinConditions gives them
// back (the run's reset).
void StepJoinConditions(TDataQuery& query);
void UnstepJoinConditions(TDataQuery& query);

// ---- conditions ----
// The source tables whose columns the tree reads, in list order; a tree
// deeper than kMaxExpTreeDepth raises.
std::vector<TSourceTable*> ConditionTables(const TDataQuery& query, const TExpToken* node);
// ANDs `condition` (whatever its parent was) to `target`.
void AndCondition(const TDataQuery& query, TExpTreePtr& target, TExpToken* condition);
// Binds the tree's columns to the source tables and checks it is boolean.
void BindJoinTree(TDataQuery& query, TExpToken* tree);

}  // namespace ostrel
