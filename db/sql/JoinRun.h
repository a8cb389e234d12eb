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
// the combination. One table joined to another by a key search walks a
// batch of outer rows at a time instead (JoinBatch.h): the same rows in the
// same order.
//
// The functions serve one-table queries too (a walk over one cursor).
// Engine errors pass through. The query's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryProgress.h"

namespace ostrel {

// The query was planned as a join (several source tables).
bool HasJoinPlan(const TDataQuery& query);
// A conjunct of a join condition that a key search of `target` serves:
// "target column = value read from other tables" over an exact integer
// column (stored, not computed) that one of the target's indexes leads with.
struct TKeySearchPart {
  const TExpToken* Equality = nullptr;
  const TExpToken* Column = nullptr;  // the target's side
  const TExpToken* Outer = nullptr;   // the side read from the other tables
  int Index = -1;                     // the index it leads
  size_t Parts = 0;                   // the condition's conjuncts
};
// False when no conjunct of the condition is one.
bool FindKeySearchPart(TDataQuery& query, const TExpToken* condition, TSourceTable& target, TKeySearchPart& found);
// Drops the source cursors' filters before a run, but for a kept plan's join
// filters that outlive runs (TJoin::FilterOutlivesRun), which are made
// inactive: the run's first outer row gives them its values. A cursor that
// holds any other filter has all of them dropped. Returns whether the
// SELECT's kept plan still holds (judged here, for ResetJoinRun too).
bool DropSourceFilters(TDataQuery& query);
// Forgets the previous run's join filters (but those DropSourceFilters
// kept), NULL rows and RowConditions; the caller has dropped the source
// cursors' filters. A statement that changes rows also drops the run plan
// (DropJoinPlan); a SELECT keeps it for PlaceJoinWhere to judge.
// `keptPlanHolds`: the caller has just judged that the kept plan holds
// (DropSourceFilters), so it is not judged again.
void ResetJoinRun(TDataQuery& query, bool keptPlanHolds = false);
// Gives back what a run plan set up: the step conditions to JoinConditions,
// each key-searched table's former index, the batch, the join filters kept
// for the next runs.
void DropJoinPlan(TDataQuery& query);
// Places the single-table parts of WHERE (pass 1: what an index serves),
// lets a smaller table lead when allowed, then places the rest (pass 2).
// Then the run plan: the last run's when it still holds (the same leading
// table, the tables' fields and indexes and the markers' types as when it
// was made), else a new one.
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

// Holds the read lock of every source table of a join across a batch of
// joined rows, as a statement's reads do. Without it each probe of a target
// whose record or index page is not cached takes the table's read lock and
// gives it back (two lock calls per outer row). After a batch the locks stay
// free for a pause longer than a lock wait's retry step (the walk's reads
// lock per cache miss meanwhile), so another process's writer gets in
// during a long walk instead of waiting for its end; its change is seen
// when the next batch locks (a cursor that finds the table changed
// resynchronises then, between two rows). Tables whose lock is already held
// (WITH LOCKS, a transaction, a write) and tables that take no locks
// (exclusive, read-only files, remote) are left alone. The locks are also
// given back while the statement's progress callback runs. A one-table
// query holds nothing: its reads already load records in groups. While
// the locks are held, the query says so (TDataQuery::JoinReadsHeld).
class TJoinReadBatch {
 public:
  // Takes the locks when the query has a join plan; the walk's progress
  // lends them out around its reports.
  TJoinReadBatch(TDataQuery& query, TQueryProgress& progress);
  ~TJoinReadBatch();
  TJoinReadBatch(const TJoinReadBatch&) = delete;
  TJoinReadBatch& operator=(const TJoinReadBatch&) = delete;

  // After each joined row: gives the locks back when the batch has lasted
  // long enough, and takes them again after the pause.
  void Step();
  // Gives the locks back; raises when one cannot be released.
  void End();
  // A batch lasts this long at most, and the pause after it this long at
  // least (the default lock retry waits 3 ms), checked every kRowsPerCheck
  // rows.
  static constexpr std::chrono::milliseconds kBatchTime{20};
  static constexpr std::chrono::milliseconds kPauseTime{4};
  static constexpr uint32_t kRowsPerCheck = 16;

 private:
  void Take();
  void Release();

  TDataQuery& query_;
  std::vector<TDataCursor*> sources_;  // one cursor per distinct table
  std::vector<TDataCursor*> held_;
  std::chrono::steady_clock::time_point since_;  // of the batch or the pause
  bool paused_ = false;
  TQueryProgress& progress_;
  uint32_t rows_ = 0;
};

}  // namespace ostrel
