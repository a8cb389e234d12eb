#include "db/sql/JoinRun.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/FilterOptimizer.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpOptimize.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValues.h"
#include "db/sql/JoinBatch.h"
#include "db/sql/JoinPlan.h"
#include "db/sql/QueryRun.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

namespace {

TExpEvalContext RowContext(TDataQuery& q) {
  TExpEvalContext ctx;
  ctx.Owner = &q;
  ctx.LanguageId = q.LanguageId;
  ctx.SortId = q.SortId;
  ctx.GetColumnValue = &ReadQueryRowColumn;
  return ctx;
}

struct TReleaseToken {
  void operator()(TExpToken* node) const { ReleaseExpToken(node); }
};
using TValue = std::unique_ptr<TExpToken, TReleaseToken>;

// A condition holds for the current rows; NULL counts as false.
bool IsTrue(TDataQuery& q, const TExpToken* tree) {
  TValue v(EvaluateExpTree(tree, RowContext(q)));
  return !v->IsNull && LoadValue<uint16_t>(v->Value()) != 0;
}

bool IsComparison(const TExpToken* node) {
  return node != nullptr && (node->Kind == etkBinary || node->Kind == etkPartial) && node->Operator >= eopEqual &&
         node->Operator <= eopLessOrEqual;
}

bool Reads(const std::vector<TSourceTable*>& tables, const TSourceTable& t) {
  return std::find(tables.begin(), tables.end(), &t) != tables.end();
}

// A copy of the join condition for the current outer rows: what reads only
// outer tables is evaluated now, a comparison of a target column with an
// outer column becomes "target column op constant".
// `values` gets the constants made from outer values, in the copy.
TExpToken* Instantiate(TDataQuery& q, const TExpToken* node, const TSourceTable& target, int depth,
                       std::vector<TJoin::TBoundValue>& values) {
  if (depth > kMaxExpTreeDepth) RaiseQueryError(q, "WHERE or JOIN clause is nested too deeply");
  const std::vector<TSourceTable*> tables = ConditionTables(q, node);
  if (!tables.empty() && !Reads(tables, target)) {
    TExpToken* value = EvaluateExpTree(node, RowContext(q));
    value->Kind = etkConstant;
    values.push_back({value, nullptr, node, nullptr});
    return value;
  }
  if (tables.size() <= 1) return CopyExpTree(node);
  if (IsComparison(node)) {
    const std::vector<TSourceTable*> left = ConditionTables(q, node->Left);
    const bool targetLeft = left.size() == 1 && left.front() == &target;
    const TExpToken* column = targetLeft ? node->Left : node->Right;
    const TExpToken* outer = targetLeft ? node->Right : node->Left;
    TExpToken* c = NewExpToken();
    c->Assign(*node);
    c->Args.clear();
    c->Parent = nullptr;
    c->Left = c->Right = nullptr;
    if (!targetLeft) MirrorCompareOp(c);
    c->Left = CopyExpTree(column);
    c->Left->Parent = c;
    c->Right = EvaluateConstantAs(column, outer, RowContext(q));
    c->Right->Parent = c;
    values.push_back({c->Right, column, outer, nullptr});
    if (IsCaseFunctionOfColumn(column) && IsCaseFunctionOfColumn(outer) && column->Operator == outer->Operator)
      c->CaseInsensitive = true;
    return c;
  }
  if ((node->Kind == etkBinary && (node->Operator == eopAnd || node->Operator == eopOr)) ||
      (node->Kind == etkUnary && node->Operator == eopNot)) {
    TExpToken* c = NewExpToken();
    c->Assign(*node);
    c->Args.clear();
    c->Parent = nullptr;
    c->Left = c->Right = nullptr;
    TExpTreePtr held(c);
    c->Left = Instantiate(q, node->Left, target, depth + 1, values);
    c->Left->Parent = c;
    if (node->Right != nullptr) {
      c->Right = Instantiate(q, node->Right, target, depth + 1, values);
      c->Right->Parent = c;
    }
    return held.release();
  }
  // The split leaves nothing else that reads the target and an outer table.
  RaiseQueryError(q, "Internal join optimization error");
}

// Pairs the nodes of two trees of one shape (node for node the same, see
// TExpToken::SameNode); false when the shapes differ.
bool PairNodes(const TExpToken* a, const TExpToken* b, std::vector<std::pair<const TExpToken*, TExpToken*>>& pairs) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!a->SameNode(*b) || a->Args.size() != b->Args.size()) return false;
  pairs.emplace_back(a, const_cast<TExpToken*>(b));
  if (!PairNodes(a->Left, b->Left, pairs) || !PairNodes(a->Right, b->Right, pairs)) return false;
  for (size_t i = 0; i < a->Args.size(); ++i)
    if (!PairNodes(a->Args[i], b->Args[i], pairs)) return false;
  return true;
}

// The condition reads something whose copy in a kept tree would keep one
// run's value: a parameter (set in place for each run), a sub-select, a
// function (its value may differ from run to run).
bool HoldsRunValues(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->IsParameter || node->Kind == etkSubSelect || node->Kind == etkFunction) return true;
  if (HoldsRunValues(node->Left) || HoldsRunValues(node->Right)) return true;
  return std::any_of(node->Args.begin(), node->Args.end(), [](const TExpToken* a) { return HoldsRunValues(a); });
}

// The index of the cursor whose leading key field is the column (the
// primary index first), or -1.
int IndexLedBy(TDataCursor& cursor, uint16_t fieldNumber) {
  const int first = cursor.NoPrimaryIndex() ? 1 : 0;
  const int last = cursor.GetSecondaryIndexCount();
  for (int n = first; n <= last; ++n) {
    const TIndexDesc desc = cursor.GetIndexDesc(static_cast<uint8_t>(n));
    if (desc.Defined() && desc.FieldCount() > 0 && desc.FieldNumber(0) == fieldNumber) return n;
  }
  return -1;
}

// The filter optimiser finds nothing to serve in the tree whatever its
// constants hold: it holds comparisons, AND, OR and NOT over constants and
// the cursor's columns that lead no index (the optimiser serves a
// condition on an index's leading field alone; no LIKE, IN or text search,
// which a value may turn into an index range or a search, no function).
// Its level is then 0 for every outer row, and the key plan and range
// checks the optimiser keeps for a served filter stay empty.
bool LevelHoldsForAnyValues(TDataCursor& cursor, const TExpToken* node, int depth) {
  if (node == nullptr) return true;
  if (depth > kMaxExpTreeDepth || !node->Args.empty()) return false;
  switch (node->Kind) {
    case etkConstant:
      return true;
    case etkColumn:
      return node->SourceTable == &cursor && node->FieldNumber != 0 && IndexLedBy(cursor, node->FieldNumber) < 0;
    case etkUnary:
    case etkBinary:
    case etkPartial:
      return LevelHoldsForAnyValues(cursor, node->Left, depth + 1) &&
             LevelHoldsForAnyValues(cursor, node->Right, depth + 1);
    default:
      return false;
  }
}

// Keeps the filter's tree for the next outer rows when the optimiser left
// the instantiated condition as it was: the tree with the next row's values
// in its constants is then exactly the condition instantiated for that row.
// (Where the optimiser changed it, it may have used the values: a fold or a
// merge made for one row's values need not hold for the next.)
void KeepFilterTree(TJoin& join, const TExpToken* raw, const TExpToken* tree, std::vector<TJoin::TBoundValue> values) {
  join.BoundValues.clear();
  join.FilterTree = nullptr;
  join.FilterOutlivesRun = false;
  join.FilterLevelFixed = false;
  std::vector<std::pair<const TExpToken*, TExpToken*>> pairs;
  if (!PairNodes(raw, tree, pairs)) return;
  for (TJoin::TBoundValue& v : values) {
    const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == v.Node; });
    if (it == pairs.end()) return;
    v.Node = it->second;
  }
  for (TJoin::TBoundValue& v : values)
    if (v.Column != nullptr && v.Outer->Kind == etkColumn && v.Outer->DataType == v.Column->DataType &&
        v.Outer->DataType != fldBlob)
      v.Read.reset(CopyExpTree(v.Outer));
  join.BoundValues = std::move(values);
  join.FilterTree = tree;
  join.FilterOutlivesRun = !HoldsRunValues(join.Condition.get());
  join.FilterLevelFixed = LevelHoldsForAnyValues(*join.Target.Cursor, tree, 1);
}

// Gives the kept tree's constants the current outer rows' values; false
// when a value does not fit the tree as it stands (another type, NULL where
// there was a value or the other way round, an outer part that turned out
// differently), which then is made anew.
bool BindFilterValues(TDataQuery& q, TJoin& join) {
  for (const TJoin::TBoundValue& b : join.BoundValues) {
    TExpToken& node = *b.Node;
    if (b.Column == nullptr) {
      TValue value(EvaluateExpTree(b.Outer, RowContext(q)));
      value->Kind = etkConstant;
      if (!value->SameNode(node)) return false;
      continue;
    }
    TValue evaluated;
    const TExpToken* value = nullptr;
    if (b.Read) {
      // As evaluating the column reads it (a value of the column's type
      // needs no conversion), into the same token each row.
      TExpToken& read = *b.Read;
      read.Kind = etkColumn;
      read.IsNull = false;
      std::memset(read.Value(), 0, static_cast<size_t>(read.ValueCapacity()));
      ReadQueryRowColumn(&q, nullptr, &read);
      read.Kind = etkConstant;
      if (read.IsNull) SetExpNull(read);
      value = &read;
    } else {
      evaluated = TValue(EvaluateConstantAs(b.Column, b.Outer, RowContext(q)));
      value = evaluated.get();
    }
    if (value->IsNull != node.IsNull || value->DataType != node.DataType || value->SubType != node.SubType ||
        value->Scale != node.Scale || value->FromString != node.FromString ||
        (value->DataType != fldString && value->Size != node.Size))
      return false;
    if (value->IsNull) continue;
    const int32_t former = node.Size;
    node.SetDataSize(value->Size);
    const auto used = static_cast<size_t>(std::max<int32_t>(value->Size, 1));
    // An empty text may have no room on either side: copy what both hold.
    const size_t copied = std::min({used, static_cast<size_t>(value->ValueCapacity()),
                                    static_cast<size_t>(node.ValueCapacity())});
    if (copied > 0) std::memcpy(node.Value(), value->Value(), copied);
    // A shorter text leaves no bytes of the longer one behind.
    if (former > value->Size)
      std::fill(node.Value() + used, node.Value() + std::max<size_t>(used, static_cast<size_t>(former)), 0);
  }
  return true;
}

// The active filter's records built again for its tree's new values. The
// cursor is not put back where it stood, as ReplaceFilterExpression would
// (a record read): the walk sets it to its beginning next (FirstMatching).
// A level that holds for any values (TJoin::FilterLevelFixed) and is 0 is
// not worked out again.
void RebuildJoinFilter(TDataCursor& cursor, TFilter& filter, bool levelFixed) {
  TLockedReadScope scope(cursor);
  if (!levelFixed || filter.OptimizationLevel() != 0) filter.ReplaceTree(filter.Tree());
  cursor.BuildFilterBitmap(&filter);
  cursor.CombineFilters();
}

void ApplyFilter(TDataQuery& q, TJoin& join) {
  if (!join.Condition) return;
  TDataCursor& cursor = *join.Target.Cursor;
  const auto& held = cursor.Filters();
  if (join.Filter != nullptr && std::find(held.begin(), held.end(), join.Filter) == held.end()) join.Filter = nullptr;
  if (join.Filter != nullptr && join.FilterTree != nullptr && join.Filter->Tree() == join.FilterTree &&
      !cursor.IsRemote() && BindFilterValues(q, join)) {
    // The same tree with new values: the filter works out its level and
    // builds its records again from them.
    if (join.Filter->Active()) {
      RebuildJoinFilter(cursor, *join.Filter, join.FilterLevelFixed);
    } else {
      // Kept from the last run, inactive since.
      join.Filter->ReplaceTree(join.Filter->Tree());
      cursor.ActivateFilter(join.Filter);
    }
    return;
  }
  std::vector<TJoin::TBoundValue> values;
  TExpTreePtr raw(Instantiate(q, join.Condition.get(), join.Target, 1, values));
  TExpToken* tree = OptimizeExpTree(raw.get(), RowContext(q), true, false);
  KeepFilterTree(join, raw.get(), tree, std::move(values));
  if (join.Filter == nullptr) {
    TFilterOptions options;
    options.OwnsTree = true;
    join.Filter = cursor.AddFilter({}, options, nullptr, nullptr, tree);
    cursor.ActivateFilter(join.Filter);
  } else if (!join.Filter->Active()) {
    join.Filter->ReplaceTree(tree);
    cursor.ActivateFilter(join.Filter);
  } else {
    cursor.ReplaceFilterExpression(tree, join.Filter);
  }
}

void SetNullRow(TSourceTable& t) {
  t.NullRow = true;
  std::fill(t.RecordBuffer.begin(), t.RecordBuffer.end(), 0);
}

// A key search for a non-NULL value over comparable bytes found exactly the
// value: for exact integers equal key bytes are equal values. NULL is the
// equality's own to judge.
bool KeyMatchIsEquality(const TJoin::TKeySeek& seek) { return seek.Size > 0 && !seek.SearchedNull; }

// The target's row (in key order after the searched one) still holds the
// searched value.
bool StillOnKey(TDataQuery& q, TSourceTable& t) {
  const TJoin::TKeySeek& seek = *t.SeekJoin->Seek;
  if (!KeyMatchIsEquality(seek)) return IsTrue(q, seek.Equality);
  const uint8_t* row = t.RecordBuffer.data() + seek.Offset;
  const uint8_t* probe = seek.Probe.data() + seek.Offset;
  return (row[0] & 1) != 0 && std::memcmp(row + 1, probe + 1, seek.Size) == 0;
}

// The row in the target's record buffer passes what the walk asks of it: a
// key-searched target its join's whole condition (the search served only
// the equality; nothing is left to check when the condition is that
// equality), every target its residual condition.
bool RowAccepted(TDataQuery& q, TSourceTable& t) {
  if (t.SeekJoin != nullptr) {
    const TJoin::TKeySeek& seek = *t.SeekJoin->Seek;
    if (!(seek.EqualityOnly && KeyMatchIsEquality(seek)) && !IsTrue(q, t.SeekJoin->Condition.get())) return false;
  }
  return (!t.ResidualCondition || IsTrue(q, t.ResidualCondition.get())) &&
         (!t.StepCondition || IsTrue(q, t.StepCondition.get()));
}

// The target's next record; a key-searched target's search for a value
// (not NULL) stops in the index at the first other key, without reading
// that key's record.
uint16_t NextTargetRecord(TSourceTable& t) {
  if (t.SeekJoin == nullptr || !KeyMatchIsEquality(*t.SeekJoin->Seek))
    return t.Cursor->GetNextRecord(t.RecordBuffer.data());
  // Most keys end inside the leaf the search found: the next entry there
  // shows it without a step (the next outer row searches afresh).
  if (t.Cursor->KeyEndsAtCurrent(1)) {
    std::fill(t.RecordBuffer.begin(), t.RecordBuffer.end(), 0);
    return OSTREL_EOF;
  }
  return t.Cursor->GetNextRecordOfKey(t.RecordBuffer.data(), 1);
}

bool NextMatching(TDataQuery& q, TSourceTable& t) {
  t.AtEnd = false;
  t.NullRow = false;
  if (t.SeekJoin != nullptr && t.SeekJoin->Seek->UniqueKey && KeyMatchIsEquality(*t.SeekJoin->Seek)) {
    // A unique key holds one row: the search found it, nothing follows.
    t.AtEnd = true;
    return false;
  }
  for (;;) {
    // The index keeps equal keys together: the first row past them ends
    // a key-searched target's rows.
    if (NextTargetRecord(t) != 0 || (t.SeekJoin != nullptr && !StillOnKey(q, t))) {
      t.AtEnd = true;
      return false;
    }
    if (RowAccepted(q, t)) return true;
  }
}

// A target of at most this many rows, and of this many bytes of records,
// may hold its rows for a run's searches (TJoin::TKeySeek::HeldRows).
constexpr int32_t kHeldRowsMost = 64;
constexpr size_t kHeldBytesMost = size_t{64} << 10;
// Searches a row a run must have made before it reads a table whole that
// the run before did not.
constexpr uint32_t kHeldSearchesFirstRun = 4;

bool HasActiveFilter(const TDataCursor& cursor) {
  const auto& filters = cursor.Filters();
  return std::any_of(filters.begin(), filters.end(), [](const TFilter* f) { return f->Active(); });
}

// Whether the target's searches go to its held rows (TJoin::TKeySeek::
// HeldRows): those that stand for this batch of the walk's locks, or the
// rows read now when the target is worth it. A target searched by a unique
// index for an outer value's bytes qualifies when it is small, searched at
// least once for each of its rows in the run before (or several times in
// this one), and its rows are its record images alone (no computed field,
// no blob read through the cursor). Nothing changes the rows under the walk's locks (other
// users' writers wait, and this query changes nothing), nor where no lock
// is taken (the table is this process's alone); this process's own changes
// between batches move the change counters (outside a transaction, for
// good).
bool RowsHeld(TDataQuery& q, TSourceTable& t) {
  TJoin::TKeySeek& seek = *t.SeekJoin->Seek;
  if (!q.JoinReadsHeld) return false;
  TDataCursor& cursor = *t.Cursor;
  if (seek.HeldEpoch == q.JoinReadEpoch) return cursor.DataFileObject().GetChangeCount() == seek.HeldDataChanges;
  // Inside a transaction the counters move with changes that a rollback
  // takes back, counters and all: the next change there would bring them
  // to the same values on other rows.
  if (seek.HeldRefused == q.JoinReadEpoch || !seek.UniqueKey || seek.OuterTable == nullptr || seek.Size == 0 ||
      cursor.IsRemote() || cursor.HasComputedFields() || cursor.InTransaction())
    return false;
  TDataFile& data = cursor.DataFileObject();
  const int32_t dataChanges = data.GetChangeCount();
  const int32_t indexChanges = cursor.IndexFileObject().GetChangeCount();
  const bool unfiltered = !HasActiveFilter(cursor);
  if (seek.Held && seek.HeldUnfiltered && unfiltered && seek.HeldFile == &data &&
      seek.HeldDataChanges == dataChanges && seek.HeldIndexChanges == indexChanges) {
    seek.HeldEpoch = q.JoinReadEpoch;
    return true;
  }
  seek.Held = false;
  const int32_t count = cursor.GetRecordCount();
  const size_t size = cursor.GetRecordSize();
  // Refused for this batch unless the read below completes.
  seek.HeldRefused = q.JoinReadEpoch;
  if (count < 0 || count > kHeldRowsMost || size == 0 || t.RecordBuffer.size() < size ||
      size * static_cast<size_t>(count + 1) > kHeldBytesMost || cursor.GetBlobFieldCount() != 0)
    return false;
  // The run before searched it at least once a row, or this one several
  // times a row already (a first run reads a table whole only where that
  // pays within the run).
  const auto rows = static_cast<uint32_t>(count);
  if (seek.SearchesBefore < rows && seek.Searches < kHeldSearchesFirstRun * rows) {
    // Asked again at the next search.
    seek.HeldRefused = 0;
    return false;
  }
  // Along the searched index, entries and records a leaf at a time (the
  // entries its searches would find). Room for one row more than counted:
  // a table that has it holds nothing.
  const auto room = static_cast<uint32_t>(count + 1);
  const size_t keySize = cursor.IndexKeySize();
  seek.HeldRows.resize(size * room);
  seek.HeldKeys.resize(keySize * room);
  cursor.SetToBegin();
  uint32_t read = 0;
  for (;;) {
    uint32_t n = room - read;
    if (n == 0) return false;
    const uint16_t status =
        cursor.GetNextIndexRecords(n, seek.HeldKeys.data() + keySize * read, seek.HeldRows.data() + size * read);
    if (status == OSTREL_EOF) break;
    if (status != OSTREL_NONE || n == 0) return false;
    read += n;
  }
  if (data.GetChangeCount() != dataChanges || cursor.IndexFileObject().GetChangeCount() != indexChanges ||
      !q.JoinReadsHeld)
    return false;
  seek.HeldCount = read;
  ++q.JoinRowsHeldReads;
  seek.Held = true;
  seek.HeldUnfiltered = unfiltered;
  seek.HeldFile = &data;
  seek.HeldDataChanges = dataChanges;
  seek.HeldIndexChanges = indexChanges;
  seek.HeldEpoch = q.JoinReadEpoch;
  seek.HeldRefused = 0;
  return true;
}

// The held row whose column holds the probe's value (not NULL), into the
// target's record buffer; false when none does. Equal bytes of an exact
// integer are equal values, as for the index's keys.
bool FindHeldRow(TSourceTable& t) {
  const TJoin::TKeySeek& seek = *t.SeekJoin->Seek;
  const size_t size = t.Cursor->GetRecordSize();
  const uint8_t* probe = seek.Probe.data() + seek.Offset;
  const uint8_t* row = seek.HeldRows.data() + seek.Offset;
  for (uint32_t i = 0; i < seek.HeldCount; ++i, row += size) {
    if ((row[0] & 1) == 0 || std::memcmp(row + 1, probe + 1, seek.Size) != 0) continue;
    std::memcpy(t.RecordBuffer.data(), row - seek.Offset, size);
    return true;
  }
  return false;
}

// Stands the target on the first row of its index whose key holds the outer
// rows' value; false when none does. A NULL value searches the NULL keys:
// whether NULL equals NULL is the equality's to say, row by row.
bool SeekFirstKey(TDataQuery& q, TSourceTable& t) {
  TJoin::TKeySeek& seek = *t.SeekJoin->Seek;
  ++seek.Searches;
  std::fill(seek.Probe.begin(), seek.Probe.end(), 0);
  if (seek.OuterTable != nullptr) {
    // The outer row holds the value as the target stores it: its bytes
    // are the probe's, without a value built and converted per row.
    const uint8_t* from = seek.OuterTable->RecordBuffer.data() + seek.OuterOffset;
    seek.SearchedNull = (from[0] & 1) == 0;
    if (!seek.SearchedNull) {
      seek.Probe[seek.Offset] = 1;
      std::memcpy(seek.Probe.data() + seek.Offset + 1, from + 1, seek.Size);
      if (RowsHeld(q, t)) return FindHeldRow(t);
    }
  } else {
    TValue value(EvaluateConstantAs(seek.Column, seek.Outer, RowContext(q)));
    seek.SearchedNull = value->IsNull;
    if (!value->IsNull)
      t.Cursor->SetTableFieldValue(seek.Column->FieldNumber, seek.Probe.data(), false, value->Value());
  }
  return t.Cursor->FindKey(false, seek.Probe.data(), t.RecordBuffer.data(), 1, true, 0);
}

bool FirstMatching(TDataQuery& q, TSourceTable& t) {
  if (t.SeekJoin == nullptr) {
    t.Cursor->SetToBegin();
    return NextMatching(q, t);
  }
  t.AtEnd = false;
  t.NullRow = false;
  if (!SeekFirstKey(q, t)) {
    t.AtEnd = true;
    return false;
  }
  return RowAccepted(q, t) || NextMatching(q, t);
}

bool FirstRow(TDataQuery& q, TSourceTable& t, TJoinType type);

bool Position(TDataQuery& q, TJoin& join) {
  if (join.Type != jtLinkOnly && !join.Seek) ApplyFilter(q, join);
  return FirstRow(q, join.Target, join.Type);
}

bool AdvanceJoins(TDataQuery& q, TSourceTable& t, std::ptrdiff_t i);

// Positions every join of the table; a join that finds nothing for the
// rows its earlier siblings hold makes them move on when it reads them.
bool PositionJoins(TDataQuery& q, TSourceTable& t) {
  size_t i = 0;
  while (i < t.Joins.size()) {
    TJoin& join = *t.Joins[i];
    if (Position(q, join)) {
      ++i;
      continue;
    }
    if (!join.NeedsSiblings || !AdvanceJoins(q, t, static_cast<std::ptrdiff_t>(i) - 1)) return false;
  }
  return true;
}

// The table's rows from the current one on, until its joins all find rows.
bool RowWithJoins(TDataQuery& q, TSourceTable& t) {
  for (;;) {
    if (PositionJoins(q, t)) return true;
    if (!NextMatching(q, t)) return false;
  }
}

bool FirstRow(TDataQuery& q, TSourceTable& t, TJoinType type) {
  if (FirstMatching(q, t)) return RowWithJoins(q, t);
  if (type != jtLeftOuter) return false;
  // No row matches: the outer row goes on with this table's NULL row, and
  // the tables below are searched for it.
  SetNullRow(t);
  return PositionJoins(q, t);
}

bool NextCombination(TDataQuery& q, TSourceTable& t);

// Moves join i's target on, or, when it has no further combination, the
// joins before it, restarting join i for each.
bool AdvanceJoins(TDataQuery& q, TSourceTable& t, std::ptrdiff_t i) {
  if (i < 0) return false;
  TJoin& join = *t.Joins[static_cast<size_t>(i)];
  if (NextCombination(q, join.Target)) return true;
  while (AdvanceJoins(q, t, i - 1))
    if (Position(q, join)) return true;
  return false;
}

bool NextCombination(TDataQuery& q, TSourceTable& t) {
  const auto last = static_cast<std::ptrdiff_t>(t.Joins.size()) - 1;
  if (t.NullRow) return AdvanceJoins(q, t, last);
  if (t.Joins.empty()) return NextMatching(q, t);
  if (AdvanceJoins(q, t, last)) return true;
  if (!NextMatching(q, t)) return false;
  return RowWithJoins(q, t);
}

bool RowPasses(TDataQuery& q) {
  if (q.HasJoinConditions && q.JoinConditions && !IsTrue(q, q.JoinConditions.get())) return false;
  if (q.HasRowConditions && q.RowConditions && !IsTrue(q, q.RowConditions.get())) return false;
  return true;
}

void AddRowCondition(TDataQuery& q, TExpToken* condition) {
  AndCondition(q, q.RowConditions, condition);
  q.HasRowConditions = true;
}

void AddTableFilter(TDataQuery& q, TSourceTable& t, TExpToken* condition) {
  TFilterOptions options;
  options.WeighRanges = true;
  options.EstimateCounts = true;
  options.OwnsTree = true;
  TFilter* filter = t.Cursor->AddFilter({}, options, nullptr, nullptr, condition);
  t.Cursor->ActivateFilter(filter);
  ++q.SourceFilter;
}

void ApplyTableCondition(TDataQuery& q, int pass, const TExpToken* condition, TSourceTable& t) {
  TExpTreePtr copy(OptimizeExpTree(condition, RowContext(q), true, false));
  const bool served = TFilterOptimizer(*t.Cursor).OptimizeFilter(copy.get(), false, false) > 0;
  const bool leftTarget = IsJoinTarget(q, jtLeftOuter, t);
  if (pass == 1) {
    if (!served) return;
  } else if (served) {
    return;
  }
  if (leftTarget || q.SourceTables.size() == 1) AddRowCondition(q, copy.release());
  else AddTableFilter(q, t, copy.release());
}

void CollectConjuncts(TDataQuery& q, const TExpToken* node, std::vector<const TExpToken*>& out, int depth) {
  if (node == nullptr) return;
  if (depth > kMaxExpTreeDepth) RaiseQueryError(q, "WHERE or JOIN clause is nested too deeply");
  if (node->Kind == etkBinary && node->Operator == eopAnd) {
    CollectConjuncts(q, node->Left, out, depth + 1);
    CollectConjuncts(q, node->Right, out, depth + 1);
  } else {
    out.push_back(node);
  }
}

void AddSubtree(TSourceTable& t, std::vector<TSourceTable*>& out, size_t guard) {
  if (guard > t.Query.SourceTables.size()) return;
  out.push_back(&t);
  for (auto& join : t.Joins) AddSubtree(join->Target, out, guard + 1);
}

// Which joins read what an earlier join of the same source positions.
void MarkSiblingNeeds(TDataQuery& q) {
  for (auto& t : q.SourceTables) {
    // A lone join has no sibling, and the tables below it need not be
    // gathered (on a long chain each table's would be all the rest).
    if (t->Joins.size() == 1) {
      t->Joins.front()->NeedsSiblings = false;
      continue;
    }
    std::vector<TSourceTable*> earlier;
    for (auto& join : t->Joins) {
      std::vector<TSourceTable*> below;
      AddSubtree(join->Target, below, 0);
      // The first join has no earlier sibling: what its subtree reads (the
      // tables below it, each searched) needs no gathering.
      if (earlier.empty()) {
        join->NeedsSiblings = false;
        earlier.insert(earlier.end(), below.begin(), below.end());
        continue;
      }
      std::vector<TSourceTable*> reads = ConditionTables(q, join->Condition.get());
      for (TSourceTable* u : below) {
        for (TSourceTable* r : ConditionTables(q, u->ResidualCondition.get())) reads.push_back(r);
        for (TSourceTable* r : ConditionTables(q, u->StepCondition.get())) reads.push_back(r);
        for (auto& inner : u->Joins)
          for (TSourceTable* r : ConditionTables(q, inner->Condition.get())) reads.push_back(r);
      }
      join->NeedsSiblings = std::any_of(reads.begin(), reads.end(), [&](TSourceTable* r) { return Reads(earlier, *r); });
      earlier.insert(earlier.end(), below.begin(), below.end());
    }
  }
}

bool IsExactIntegerType(uint8_t type) {
  switch (type) {
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt:
    case fldDate:
    case fldTime:
      return true;
    default:
      return false;
  }
}

// Lets the key search take the outer value's bytes straight from the outer
// row when the outer side is a stored column of the target column's type
// and size (not computed, not auto-increment, whose value lives elsewhere).
void PlanOuterBytes(TDataQuery& q, TJoin::TKeySeek& seek, const TFieldDesc& target) {
  const TExpToken* outer = seek.Outer;
  if (outer->Kind != etkColumn) return;
  for (auto& t : q.SourceTables) {
    if (t->Cursor.get() != outer->SourceTable) continue;
    TFieldDesc field;
    if (!t->Cursor->GetTableFieldDescByNumber(outer->FieldNumber, field) || field.Computed() ||
        field.IsAutoInc() || field.Type() != target.Type() || field.DataSize() != target.DataSize() ||
        field.Offset() + 1u + field.DataSize() > t->RecordBuffer.size())
      return;
    seek.OuterTable = t.get();
    seek.OuterOffset = field.Offset();
    return;
  }
}

// Gives the join a key search when one of its condition's conjuncts is
// "target column = outer value" that an index of the target leads with.
// Only for reading queries: a statement that changes rows keeps walking its
// tables in their own order. Equality of exact integers is equality of
// their keys, so the rows the search reads are exactly those the filter
// would have found.
void PlanKeySeek(TDataQuery& q, TJoin& join) {
  if (q.Kind != skSelect || join.Type == jtLinkOnly || !join.Condition) return;
  TSourceTable& target = join.Target;
  if (target.SeekJoin != nullptr) return;
  TKeySearchPart found;
  if (!FindKeySearchPart(q, join.Condition.get(), target, found)) return;
  TFieldDesc field;
  target.Cursor->GetTableFieldDescByNumber(found.Column->FieldNumber, field);
  auto seek = std::make_unique<TJoin::TKeySeek>();
  seek->Equality = found.Equality;
  seek->Column = found.Column;
  seek->Outer = found.Outer;
  seek->FormerIndexNo = target.Cursor->CurrentIndexNo();
  seek->Probe.assign(target.RecordBuffer.size(), 0);
  seek->EqualityOnly = found.Parts == 1;
  // An auto-increment value lives outside its field's bytes.
  if (!field.IsAutoInc() && field.Offset() + 1u + field.DataSize() <= seek->Probe.size()) {
    seek->Offset = field.Offset();
    seek->Size = field.DataSize();
    PlanOuterBytes(q, *seek, field);
  }
  const TIndexDesc desc = target.Cursor->GetIndexDesc(static_cast<uint8_t>(found.Index));
  seek->UniqueKey = desc.Unique() && desc.FieldCount() == 1;
  target.Cursor->SetIndexNo(static_cast<uint8_t>(found.Index));
  // Outer rows often name inner rows in record order (a table filled
  // from the other, keys given in order): those come from runs of
  // records read at once, not from a file read and a cache slot each.
  target.Cursor->SetSearchReadsInRuns(true);
  join.Seek = std::move(seek);
  target.SeekJoin = &join;
}

// ---- batched searches --------------------------------------------------------

// The join can be walked a batch of outer rows at a time (JoinBatch.h): one
// table joined to one other by an inner join whose key search takes the
// outer value's bytes, an inner cursor that reads its records itself (local,
// no computed fields), and no blob column in the result (its value is read
// through the cursor).
void PlanBatch(TDataQuery& q) {
  q.JoinBatch.reset();
  if (q.SourceTables.size() != 2 || q.HasBlobColumns) return;
  TSourceTable* lead = q.FirstSourceTable();
  if (lead == nullptr || lead->Joins.size() != 1) return;
  TJoin& join = *lead->Joins.front();
  if (join.Type != jtInner || !join.Seek || !join.Target.Joins.empty()) return;
  const TJoin::TKeySeek& seek = *join.Seek;
  TDataCursor& inner = *join.Target.Cursor;
  if (seek.OuterTable != lead || seek.Size == 0 || inner.IsRemote() || inner.HasComputedFields() ||
      lead->Cursor->GetRecordSize() == 0 || lead->RecordBuffer.size() < lead->Cursor->GetRecordSize() ||
      seek.OuterOffset + 1u + seek.Size > lead->Cursor->GetRecordSize() ||
      join.Target.RecordBuffer.size() < inner.GetRecordSize())
    return;
  auto batch = std::make_unique<TJoinBatch>();
  batch->Outer = lead;
  batch->Join = &join;
  q.JoinBatch = std::move(batch);
}

// Takes an outer row into the batch (its number b.Rows): the inner key of
// its value, or a row-by-row search for NULL, whose matches are the
// equality's to judge.
void AddOuterRow(TJoinBatch& b, TJoin::TKeySeek& seek, TDataCursor& inner, const uint8_t* row, uint8_t* keys,
                 size_t keySize) {
  const uint8_t* from = row + seek.OuterOffset;
  if ((from[0] & 1) == 0) return;
  // The probe record holds the value as SeekFirstKey builds it (its other
  // bytes stay zero: only the field's are written).
  seek.Probe[seek.Offset] = 1;
  std::memcpy(seek.Probe.data() + seek.Offset + 1, from + 1, seek.Size);
  inner.BuildKey(seek.Probe.data(), keys + b.KeyRows.size() * keySize);
  b.KeyRows.push_back(b.Rows);
  b.ByRow[b.Rows] = 0;
}

// Reads the next batch of outer rows and finds their inner rows; false when
// no outer row is left.
bool FillBatch(TDataQuery& q, TJoinBatch& b) {
  TSourceTable& outer = *b.Outer;
  TSourceTable& inner = b.Join->Target;
  TJoin::TKeySeek& seek = *b.Join->Seek;
  TDataCursor& cursor = *inner.Cursor;
  b.Rows = 0;
  b.Row = 0;
  b.InRow = false;
  if (b.OuterDone) return false;
  const size_t rowSize = outer.Cursor->GetRecordSize();
  const size_t keySize = cursor.IndexKeySize();
  const size_t recordSize = cursor.GetRecordSize();
  // No more rows than the outer table holds (a batch of a small table
  // takes no fresh memory for rows it will never read; a table that grew
  // meanwhile is read in more batches).
  if (b.OuterCount < 0) b.OuterCount = std::max(outer.Cursor->GetRecordCount(), 0);
  const auto most = static_cast<uint32_t>(std::clamp<size_t>(
      std::min<size_t>(TJoinBatch::kRowBytes / std::max<size_t>(rowSize, 1), static_cast<size_t>(b.OuterCount) + 1),
      TJoinBatch::kMinRows, TJoinBatch::kRows));
  uint8_t* rows = b.OuterRows.Reserve(size_t{most} * rowSize);
  uint8_t* keys = b.Keys.Reserve(size_t{most} * keySize);
  // Room for the whole batch at once: grown by doubling, the vectors would
  // copy what they hold again and again at each run's first batch (the
  // buffers go back to the pool after every run).
  b.KeyRows.clear();
  b.KeyRows.reserve(most);
  b.ByRow.assign(most, 1);
  std::fill(seek.Probe.begin(), seek.Probe.end(), 0);
  if (!b.Started) outer.Cursor->SetToBegin();
  b.Started = true;
  while (b.Rows < most && !b.OuterDone) {
    // The outer rows a block at a time, as NextMatching would read them one
    // by one; those its residual condition refuses are written over.
    auto count = static_cast<int32_t>(most - b.Rows);
    if (outer.Cursor->ReadRecordBlock(count, rows + size_t{b.Rows} * rowSize) != 0) b.OuterDone = true;
    const uint32_t end = b.Rows + static_cast<uint32_t>(std::max(count, 0));
    for (uint32_t r = b.Rows; r < end; ++r) {
      uint8_t* row = rows + size_t{r} * rowSize;
      if (outer.ResidualCondition) {
        std::memcpy(outer.RecordBuffer.data(), row, rowSize);
        if (!RowAccepted(q, outer)) continue;
      }
      if (b.Rows != r) std::memcpy(rows + size_t{b.Rows} * rowSize, row, rowSize);
      AddOuterRow(b, seek, cursor, rows + size_t{b.Rows} * rowSize, keys, keySize);
      ++b.Rows;
    }
  }
  if (b.Rows == 0) return false;
  // Inner rows past what the batch holds in memory (a few outer values with
  // many rows each) are found row by row as they are handed out.
  const size_t limit =
      TJoinBatch::MatchLimit != 0
          ? TJoinBatch::MatchLimit
          : std::max<size_t>(TJoinBatch::kRows, TJoinBatch::kImageBytes / std::max<size_t>(recordSize, 1));
  b.Matches.reserve(b.KeyRows.size());
  bool batched =
      cursor.FindKeysInBatch(keys, keySize, static_cast<uint32_t>(b.KeyRows.size()), 1, limit, b.Matches);
  if (batched) {
    b.Records.resize(b.Matches.size());
    for (size_t i = 0; i < b.Matches.size(); ++i) b.Records[i] = b.Matches[i].Record;
    batched = cursor.ReadRecordImages(b.Records.data(), b.Records.size(),
                                      b.Images.Reserve(b.Records.size() * recordSize)) &&
              cursor.ImagesFitSearches(keys, keySize, 1, b.Matches, b.Images.data());
  }
  if (!batched) {
    // Another user's change came during the walk, or too many rows: this
    // batch searches row by row.
    for (const uint32_t row : b.KeyRows) b.ByRow[row] = 1;
    b.Matches.clear();
  }
  // Each outer row's inner rows, in index order (the order the row-by-row
  // walk gives them).
  b.Start.assign(size_t{b.Rows} + 1, 0);
  for (const auto& m : b.Matches) ++b.Start[b.KeyRows[m.Search] + 1];
  for (size_t r = 1; r <= b.Rows; ++r) b.Start[r] += b.Start[r - 1];
  b.Candidates.resize(b.Matches.size());
  TPooledVector<uint32_t>& place = b.Records;  // its numbers are read: the room is reused
  place.assign(b.Start.begin(), b.Start.end() - 1);
  for (size_t i = 0; i < b.Matches.size(); ++i)
    b.Candidates[place[b.KeyRows[b.Matches[i].Search]]++] = static_cast<uint32_t>(i);
  return true;
}

// The next joined row of a batched join that passes every check.
bool NextBatchRow(TDataQuery& q, TJoinBatch& b) {
  TSourceTable& outer = *b.Outer;
  TSourceTable& inner = b.Join->Target;
  TJoin::TKeySeek& seek = *b.Join->Seek;
  const size_t rowSize = outer.Cursor->GetRecordSize();
  const size_t recordSize = inner.Cursor->GetRecordSize();
  for (;;) {
    if (b.Row >= b.Rows) {
      if (!FillBatch(q, b)) return false;
      continue;
    }
    const uint32_t row = b.Row;
    if (!b.InRow) {
      std::memcpy(outer.RecordBuffer.data(), b.OuterRows.data() + size_t{row} * rowSize, rowSize);
      b.InRow = true;
      b.Next = b.Start[row];
      b.Searched = false;
    }
    if (b.ByRow[row] != 0) {
      const bool found = b.Searched ? NextMatching(q, inner) : FirstMatching(q, inner);
      b.Searched = true;
      if (found) {
        if (RowPasses(q)) return true;
        continue;
      }
    } else if (b.Next < b.Start[size_t{row} + 1]) {
      const uint32_t image = b.Candidates[b.Next++];
      std::memcpy(inner.RecordBuffer.data(), b.Images.data() + size_t{image} * recordSize, recordSize);
      inner.AtEnd = false;
      inner.NullRow = false;
      seek.SearchedNull = false;
      if (RowAccepted(q, inner) && RowPasses(q)) return true;
      continue;
    }
    ++b.Row;
    b.InRow = false;
  }
}

// What a join's run plan reads of a table's make-up: its fields' types,
// sizes and places, and its indexes' key fields. A restructure, an index
// added or dropped changes it.
uint64_t StructureStamp(TDataCursor& cursor) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(cursor.GetRecordSize());
  for (const TFieldDesc& f : cursor.FieldDescs()) {
    mix(f.FieldNumber());
    mix((uint64_t{f.Type()} << 40) | (uint64_t{f.SubType()} << 32) | (uint64_t{f.DataSize()} << 16) | f.Offset());
    mix(f.Computed() ? 1 : 0);
  }
  if (!cursor.HasTable()) return h;
  mix(cursor.NoPrimaryIndex() ? 1 : 0);
  const int last = cursor.GetSecondaryIndexCount();
  mix(static_cast<uint64_t>(last));
  // The descriptors' bytes in place, eight at a time (a run takes each
  // table's stamp).
  for (int n = 0; n <= last; ++n) {
    const uint8_t* desc = cursor.IndexDescBytes(static_cast<uint8_t>(n));
    if (desc == nullptr) {
      mix(0);
      continue;
    }
    size_t b = TIndexDesc::kKeySize;
    for (; b + 8 <= TIndexDesc::kRootPage; b += 8) {
      uint64_t word = 0;
      std::memcpy(&word, desc + b, 8);
      mix(word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, desc + b, TIndexDesc::kRootPage - b);
    mix(tail);
  }
  return h;
}

bool KeptPlanHolds(const TDataQuery& q) {
  if (q.JoinPlanStamps.size() != q.SourceTables.size() || !q.MarkerTypesAre(q.JoinPlanMarkerTypes)) return false;
  for (size_t i = 0; i < q.SourceTables.size(); ++i)
    if (StructureStamp(*q.SourceTables[i]->Cursor) != q.JoinPlanStamps[i]) return false;
  return true;
}

bool Holds(const TDataCursor& cursor, const TFilter* filter) {
  const auto& held = cursor.Filters();
  return filter != nullptr && std::find(held.begin(), held.end(), filter) != held.end();
}

void ForgetFilter(TJoin& join) {
  join.Filter = nullptr;
  join.FilterTree = nullptr;
  join.FilterOutlivesRun = false;
  join.FilterLevelFixed = false;
  join.BoundValues.clear();
}

}  // namespace

bool FindKeySearchPart(TDataQuery& query, const TExpToken* condition, TSourceTable& target, TKeySearchPart& found) {
  if (condition == nullptr) return false;
  std::vector<const TExpToken*> parts;
  CollectConjuncts(query, condition, parts, 1);
  for (const TExpToken* part : parts) {
    if (part->Kind != etkBinary || part->Operator != eopEqual || part->Left == nullptr || part->Right == nullptr)
      continue;
    for (int side = 0; side < 2; ++side) {
      const TExpToken* column = side == 0 ? part->Left : part->Right;
      const TExpToken* outer = side == 0 ? part->Right : part->Left;
      if (column->Kind != etkColumn || column->SourceTable != target.Cursor.get()) continue;
      if (!IsExactIntegerType(column->DataType) || outer->DataType != column->DataType) continue;
      const std::vector<TSourceTable*> reads = ConditionTables(query, outer);
      if (reads.empty() || Reads(reads, target)) continue;
      // A computed field takes no value into the probe record.
      TFieldDesc field;
      if (!target.Cursor->GetTableFieldDescByNumber(column->FieldNumber, field) || field.Computed()) continue;
      const int index = IndexLedBy(*target.Cursor, column->FieldNumber);
      if (index < 0) continue;
      found = {part, column, outer, index, parts.size()};
      return true;
    }
  }
  return false;
}

bool HasJoinPlan(const TDataQuery& query) {
  return query.SourceTables.size() > 1;
}

bool DropSourceFilters(TDataQuery& query) {
  std::vector<const TFilter*> kept;
  const bool planHolds = HasJoinPlan(query) && query.Kind == skSelect && query.JoinPlanKept && KeptPlanHolds(query);
  if (planHolds)
    for (auto& t : query.SourceTables)
      for (auto& join : t->Joins)
        if (join->FilterOutlivesRun && join->FilterTree != nullptr) kept.push_back(join->Filter);
  for (auto& t : query.SourceTables) {
    TDataCursor& cursor = *t->Cursor;
    const auto& held = cursor.Filters();
    const bool keep = !held.empty() && !cursor.IsRemote() && std::all_of(held.begin(), held.end(), [&](const TFilter* f) {
      return std::find(kept.begin(), kept.end(), f) != kept.end();
    });
    if (!keep) {
      cursor.DropFilter(nullptr);
      continue;
    }
    for (TFilter* f : held)
      if (f->Active()) cursor.DeactivateFilter(f);
  }
  return planHolds;
}

void ResetJoinRun(TDataQuery& query, bool keptPlanHolds) {
  // A statement that changes rows resets between its walk and its changes,
  // which read the tables in their own order: it keeps nothing. A kept
  // plan is judged before the cursors refresh: a key search's index may be
  // gone.
  if (query.Kind != skSelect || !query.JoinPlanKept || (!keptPlanHolds && !KeptPlanHolds(query))) DropJoinPlan(query);
  for (auto& t : query.SourceTables) {
    t->NullRow = false;
    t->AtEnd = false;
    for (auto& join : t->Joins) {
      if (!Holds(*join->Target.Cursor, join->Filter)) ForgetFilter(*join);
      if (join->Seek) {
        TJoin::TKeySeek& seek = *join->Seek;
        seek.SearchesBefore = seek.Searches;
        seek.Searches = 0;
      }
    }
  }
  query.RowConditions.reset();
  query.HasRowConditions = false;
  query.SourceFilter = 0;
}

void DropJoinPlan(TDataQuery& query) {
  UnstepJoinConditions(query);
  for (auto& t : query.SourceTables) {
    t->SeekJoin = nullptr;
    for (auto& join : t->Joins) {
      if (!join->Seek) continue;
      TDataCursor& cursor = *join->Target.Cursor;
      if (cursor.CurrentIndexNo() != join->Seek->FormerIndexNo) cursor.SetIndexNo(join->Seek->FormerIndexNo);
      cursor.SetSearchReadsInRuns(false);
      join->Seek.reset();
    }
  }
  for (auto& t : query.SourceTables)
    for (auto& join : t->Joins) {
      if (Holds(*join->Target.Cursor, join->Filter)) join->Target.Cursor->DropFilter(join->Filter);
      ForgetFilter(*join);
    }
  query.JoinBatch.reset();
  query.JoinPlanKept = false;
  query.JoinPlanStamps.clear();
  query.JoinPlanMarkerTypes.clear();
}

void DistributeWhere(TDataQuery& query, int pass) {
  if (!query.HasWhere || !query.WhereTree) return;
  std::vector<const TExpToken*> parts;
  CollectConjuncts(query, query.WhereTree.get(), parts, 1);
  std::vector<TExpTreePtr> perTable(query.SourceTables.size());
  for (const TExpToken* part : parts) {
    const std::vector<TSourceTable*> tables = ConditionTables(query, part);
    if (tables.size() > 1) RaiseQueryError(query, "Internal table filter error");
    TSourceTable* t = tables.empty() ? query.FirstSourceTable() : tables.front();
    for (size_t i = 0; i < query.SourceTables.size(); ++i)
      if (query.SourceTables[i].get() == t) AndCondition(query, perTable[i], CopyExpTree(part));
  }
  for (size_t i = 0; i < perTable.size(); ++i)
    if (perTable[i]) ApplyTableCondition(query, pass, perTable[i].get(), *query.SourceTables[i]);
}

void PlaceJoinWhere(TDataQuery& query) {
  // A run that failed while planning left part of a plan: it goes too.
  if (!query.JoinPlanKept) DropJoinPlan(query);
  DistributeWhere(query, 1);
  if (TSourceTable* lead = ChooseLeadingTable(query); lead != nullptr) {
    // The walk starts elsewhere: what the last run planned for it goes.
    DropJoinPlan(query);
    LetTableLead(query, *lead);
  }
  DistributeWhere(query, 2);
  if (query.JoinPlanKept) return;
  AttachLinkedTables(query);
  if (TSourceTable* lead = ChooseSearchedLead(query); lead != nullptr) LetTableLead(query, *lead);
  OrderJoinReads(query);
  StepJoinConditions(query);
  MarkSiblingNeeds(query);
  for (auto& t : query.SourceTables)
    for (auto& join : t->Joins) PlanKeySeek(query, *join);
  PlanBatch(query);
  ++query.JoinPlansMade;
  if (query.Kind != skSelect) return;
  query.JoinPlanKept = true;
  query.JoinPlanStamps.clear();
  for (auto& t : query.SourceTables) query.JoinPlanStamps.push_back(StructureStamp(*t->Cursor));
  query.JoinPlanMarkerTypes = query.CurrentMarkerTypes();
}

bool FirstJoinedRow(TDataQuery& query) {
  if (query.JoinBatch) {
    query.JoinBatch->Restart();
    return NextBatchRow(query, *query.JoinBatch);
  }
  TSourceTable* lead = query.FirstSourceTable();
  if (lead == nullptr || !FirstRow(query, *lead, jtLinkOnly)) return false;
  while (!RowPasses(query))
    if (!NextCombination(query, *lead)) return false;
  return true;
}

bool NextJoinedRow(TDataQuery& query) {
  if (query.JoinBatch) return NextBatchRow(query, *query.JoinBatch);
  TSourceTable& lead = *query.FirstSourceTable();
  do {
    if (!NextCombination(query, lead)) return false;
  } while (!RowPasses(query));
  return true;
}

// ---- the read locks of a join's batches of rows ----------------------------

TJoinReadBatch::TJoinReadBatch(TDataQuery& query, TQueryProgress& progress) : query_(query), progress_(progress) {
  if (!HasJoinPlan(query)) return;
  for (auto& t : query.SourceTables) {
    TDataCursor* cursor = t->Cursor.get();
    if (cursor == nullptr || !cursor->HasTable() || cursor->IsRemote()) continue;
    const bool seen = std::any_of(sources_.begin(), sources_.end(), [&](const TDataCursor* c) {
      return &c->SharedTable() == &cursor->SharedTable();
    });
    if (!seen) sources_.push_back(cursor);
  }
  if (sources_.empty()) return;
  progress_.SetAroundReport(this, [](void* data, bool before) {
    auto& batch = *static_cast<TJoinReadBatch*>(data);
    if (before) batch.Release();
    else batch.Take();
  });
  Take();
}

TJoinReadBatch::~TJoinReadBatch() {
  try {
    End();
  } catch (...) {
    // The run's own outcome is what the caller hears about.
  }
}

void TJoinReadBatch::Take() {
  try {
    for (TDataCursor* cursor : sources_) {
      TDataTable& table = cursor->SharedTable();
      if (table.QueryLockHeld()) continue;
      // The cursor resynchronises when the lock finds the table changed.
      cursor->LockTableForQuery();
      if (table.QueryLockHeld()) held_.push_back(cursor);
    }
  } catch (...) {
    try {
      Release();
    } catch (...) {
      // The failure to lock is what the caller hears about.
    }
    throw;
  }
  since_ = std::chrono::steady_clock::now();
  paused_ = false;
  query_.JoinReadsHeld = true;
  ++query_.JoinReadEpoch;
}

void TJoinReadBatch::Release() {
  // Whatever the walk read under the locks may be changed by others from now on.
  query_.JoinReadsHeld = false;
  ++query_.JoinReadEpoch;
  std::vector<TDataCursor*> held;
  held.swap(held_);
  std::exception_ptr failure;
  for (TDataCursor* cursor : held) {
    try {
      cursor->UnlockTableForQuery();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Every lock was offered back first; the first failure is reported.
  if (failure) std::rethrow_exception(failure);
}

void TJoinReadBatch::Step() {
  if (sources_.empty() || ++rows_ < kRowsPerCheck) return;
  rows_ = 0;
  const auto now = std::chrono::steady_clock::now();
  if (paused_) {
    if (now - since_ >= kPauseTime) Take();
  } else if (now - since_ >= kBatchTime) {
    Release();
    since_ = now;
    paused_ = true;
  }
}

void TJoinReadBatch::End() {
  if (sources_.empty()) return;
  sources_.clear();
  progress_.SetAroundReport(nullptr, nullptr);
  Release();
}

}  // namespace ostrel
