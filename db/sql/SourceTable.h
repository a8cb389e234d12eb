// TSourceTable and TJoin: the tables a statement reads or changes, and the
// joins the planner derives between them.
//
// A source table is one table of FROM (or JOIN), the target of INSERT,
// UPDATE or DELETE, or a table named by LASTAUTOINC or IDENT_CURRENT. The
// parser names it; preparation opens it and plans its joins. A source table
// owns the joins that start from it; a join owns its condition.
//
// Objects of one query are used by the thread running that query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/expr/ExpTree.h"

namespace ostrel {

class TDataQuery;
class TDataDirectory;
class TDataCursor;
class TSourceTable;
class TFilter;

// Join types of a derived join.
using TJoinType = uint8_t;
inline constexpr TJoinType jtLinkOnly = 0;
inline constexpr TJoinType jtInner = 1;
inline constexpr TJoinType jtLeftOuter = 2;  // an outer row survives without a match

// One join from a source table (the outer one) to another (the inner one).
class TJoin {
 public:
  TJoin(TSourceTable& source, TJoinType type, TSourceTable& target, TExpToken* condition)
      : Source(source), Type(type), Target(target), Condition(condition) {}

  TSourceTable& Source;
  TJoinType Type;
  TSourceTable& Target;
  TExpTreePtr Condition;  // nil when none
  // The filter the condition placed on the target's cursor for the current
  // outer row; owned by that cursor (gone when its filters are dropped).
  TFilter* Filter = nullptr;
  // The filter's tree kept from one outer row to the next: its constants
  // that came from outer values (Node, in FilterTree) are given the next
  // row's values in place, where building the tree anew would copy, fold
  // and free it for every outer row. FilterTree is null when the tree is
  // not kept: it is then made afresh for each row.
  struct TBoundValue {
    TExpToken* Node = nullptr;
    // A comparison's outer side, evaluated in the type of the target's
    // Column; or, with no Column, a part over outer tables alone (its value
    // must stay what it was, else the tree is made anew).
    const TExpToken* Column = nullptr;
    const TExpToken* Outer = nullptr;
    // An outer column of the target column's type is read into this copy
    // of it, where evaluating it would make and free a token each row.
    TExpTreePtr Read;
  };
  std::vector<TBoundValue> BoundValues;
  const TExpToken* FilterTree = nullptr;
  // The kept tree serves the next runs of the statement too (the filter is
  // made inactive between runs and given the first outer row's values): its
  // condition holds no parameter, sub-select or function, whose copies in
  // the tree would keep the value of the run that made it.
  bool FilterOutlivesRun = false;
  // The filter's level (which indexes serve it) cannot change with the
  // values: it is not worked out again for each outer row (see
  // LevelHoldsForAnyValues in JoinRun.cpp).
  bool FilterLevelFixed = false;
  // What the target (or a table below it) must satisfy reads a table that an
  // earlier join of the same source positions: when this join finds nothing,
  // the earlier joins' other rows may still give it one.
  bool NeedsSiblings = false;

  // A join whose condition holds "target column = outer value" on the
  // leading field of one of the target's indexes, over exact integer types:
  // the target's rows for an outer row are found by one key search and read
  // while the equality holds, instead of a filter rebuilt for every outer
  // row. Decided afresh for every run; the target's former index comes back
  // when the run is reset.
  struct TKeySeek {
    const TExpToken* Equality = nullptr;  // in Condition
    const TExpToken* Column = nullptr;    // the target's side of it
    const TExpToken* Outer = nullptr;     // the side read from outer rows
    uint8_t FormerIndexNo = 0;
    std::vector<uint8_t> Probe;  // a record image holding the searched value
    // The condition is the equality alone.
    bool EqualityOnly = false;
    // Where the column's NULL flag and value lie in a record image, when its
    // bytes can be compared (0 size: evaluate the equality instead).
    uint16_t Offset = 0, Size = 0;
    bool SearchedNull = false;  // the current search is for NULL
    // When the outer side is a stored column of the same type and size: its
    // table, whose record buffer holds the value's bytes at OuterOffset in
    // the target's form (null: OuterTable stays null, the value evaluated).
    const TSourceTable* OuterTable = nullptr;
    uint16_t OuterOffset = 0;
    // The index is unique on the column alone: a value has one row at most.
    bool UniqueKey = false;
    // Searches of the target in this run and the one before. A small target
    // searched at least once for each of its rows in the run before holds
    // its rows (HeldRows), read at once along the searched index.
    uint32_t Searches = 0, SearchesBefore = 0;
    // The target's rows, record images one after the other, while they stand
    // for what its searches would find. They were read under the tables'
    // read locks of one of the walk's batches (TDataQuery::JoinReadsHeld),
    // and serve that batch (HeldEpoch) while the data file's change counter
    // stays. A later batch, of this run or the next, takes them when the
    // table's data and index change counters are still those of the read
    // (the locks' change detection has taken other users' changes into
    // them) and no filter chose the rows, then or now. A search for a value
    // then compares the column's bytes with each row's instead of walking
    // the index and reading the record.
    std::vector<uint8_t> HeldRows;
    std::vector<uint8_t> HeldKeys;  // their index keys, as the read gave them
    uint32_t HeldCount = 0;
    bool Held = false;            // the rows were read whole
    bool HeldUnfiltered = false;  // no filter of the cursor was active then
    const void* HeldFile = nullptr;
    int32_t HeldDataChanges = 0, HeldIndexChanges = 0;
    uint64_t HeldEpoch = 0;
    // The batch in which the table was found not to qualify.
    uint64_t HeldRefused = 0;
  };
  std::unique_ptr<TKeySeek> Seek;
};

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery& query);
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Names the table from its written reference: "/" becomes "\", the table
  // name is the file-name part without its extension, the database name is
  // "Memory" for an in-memory table, the written folder resolved against the
  // statement's folder for a reference with a folder part (the folder itself
  // for an absolute one, which only callers allowed outside paths reach),
  // else the statement's folder. An empty correlation name becomes the
  // table name. Nothing changes when the reference equals the current name.
  void SetTableName(std::string_view name);
  void SetCorrelationName(std::string_view name);

  // A join to the target whose type equals the new type or is 0 takes the new
  // type and combines its condition with the new one (a nil condition leaves
  // it as it is); otherwise a new join is appended. Takes the condition.
  void AddJoin(TJoinType type, TExpToken* condition, TSourceTable& target);
  bool HasJoin(TJoinType type, const TSourceTable& target) const;
  TJoin* FindJoin(TJoinType type, const TSourceTable& target) const;
  // Each target of a join of a type other than 0 gets this level plus 1, down
  // the join tree.
  void SetJoinLevels();

  TDataQuery& Query;
  TDataDirectory* Directory = nullptr;  // while open
  // Set when opening the cursor opened Directory (closed with the table).
  bool OwnsDirectory = false;
  // The table's cursor from preparation on; closed and freed with the table.
  std::unique_ptr<TDataCursor> Cursor;
  bool InMemory = false;
  uint16_t JoinLevel = 0;
  uint16_t Position = 0;  // in the FROM clause, from 1
  std::string DatabaseName;
  std::string TableName;
  std::string CorrelationName;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;
  bool AtEnd = false;
  TExpTreePtr ResidualCondition;
  // For one run: the parts of the query's JoinConditions whose last table in
  // the walk is this one, tested on each of its rows as soon as it is
  // positioned (a row they refuse refuses every joined row it would start).
  // They go back to JoinConditions when the run is reset.
  TExpTreePtr StepCondition;
  // Set while an outer join found no row here: the record buffer is then all
  // NULL, so every column of the table reads NULL.
  bool NullRow = false;
  // The join into this table that finds its rows by key search, if any.
  TJoin* SeekJoin = nullptr;

 private:
  std::string writtenName_;
};

}  // namespace ostrel
