// Execution of a prepared SELECT: WHERE as filters of the source cursor, the
// row walk that fills a copied result, and the sorts that order it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/FilterOptimizer.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpValidate.h"
#include "db/sql/DataQuery.h"
#include "db/sql/JoinBatch.h"
#include "db/sql/JoinRun.h"
#include "db/sql/QueryAggregates.h"
#include "db/sql/QueryOrderIndex.h"
#include "db/sql/QueryAutoInc.h"
#include "db/sql/QueryBlobs.h"
#include "db/sql/QueryChange.h"
#include "db/sql/QueryProgress.h"
#include "db/sql/QueryRowFold.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/PooledMemory.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/SortKey.h"

namespace ostrel {

bool BindQueryRowColumn(void* owner, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  for (auto& t : q.SourceTables) {
    if (!node->TableName.empty() && !SameTextNoCase(t->CorrelationName, node->TableName)) continue;
    TFieldDesc desc;
    if (!t->Cursor->GetTableFieldDescByName(node->ColumnName, desc)) continue;
    node->SourceTable = t->Cursor.get();
    node->SetTableName(t->CorrelationName);
    node->FieldNumber = desc.FieldNumber();
    node->DataType = desc.Type();
    node->SubType = desc.SubType();
    node->Size = desc.DataSize();
    node->Scale = desc.DataDecimals();
    return true;
  }
  return false;
}

void ReadQueryRowColumn(void* owner, const void*, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  for (auto& t : q.SourceTables) {
    if (t->Cursor.get() != node->SourceTable) continue;
    t->Cursor->ColumnValue(t->RecordBuffer.data(), node);
    return;
  }
  node->IsNull = true;
}

namespace {


void BindTree(TDataQuery& q, TExpToken* tree, const char* context, const char* notBoolean) {
  TExpCheckContext ctx;
  ctx.Code = OSTREL_SQLPARSE;
  ctx.DatabaseName = q.Statement.Directory().GetDatabaseName();
  ctx.NamesFromStrings = true;
  ctx.EqualsTrue = true;
  ctx.Bind = &BindQueryRowColumn;
  ctx.Owner = &q;
  ctx.Context = context;
  ValidateExpTree(ctx, nullptr, tree);
  if (tree->DataType != fldBoolean) RaiseQueryError(q, notBoolean);
}

TSourceTable* TableOfCursor(TDataQuery& q, const void* cursor) {
  for (auto& t : q.SourceTables)
    if (t->Cursor.get() == cursor) return t.get();
  return nullptr;
}

void ReadRowColumn(void* owner, const void*, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  TSourceTable* t = TableOfCursor(q, node->SourceTable);
  if (t == nullptr) {
    node->IsNull = true;
    return;
  }
  t->Cursor->ColumnValue(t->RecordBuffer.data(), node);
}

// Places the WHERE conditions of a one-table query on its cursor: with one
// table every condition is the table's own, and the cursor's filter
// optimiser serves what an index can.
void PlaceWhereFilter(TDataQuery& q) {
  TDataCursor& cursor = *q.FirstSourceTable()->Cursor;
  TFilterOptions options;
  options.WeighRanges = true;
  options.EstimateCounts = true;
  q.WhereFilter = cursor.AddFilter({}, options, nullptr, nullptr, q.WhereTree.get());
  cursor.ActivateFilter(q.WhereFilter);
}

void StoreExpressionValue(TDataQuery& q, const TResultField& f, TExpToken* value, uint8_t* record) {
  TDataCursor& result = *q.ResultCursor;
  if (value->IsNull) {
    result.SetFieldValue(f.ResultFieldNumber, record, false, false, nullptr);
    return;
  }
  if (value->DataType == f.ResultType) {
    result.SetFieldValue(f.ResultFieldNumber, record, false, false, value->Value());
    return;
  }
  TExpToken* target = NewExpToken();
  target->Kind = etkConstant;
  target->DataType = f.ResultType;
  target->SubType = f.ResultSubType;
  target->SetDataSize(f.ResultSize);
  target->Scale = f.ResultScale;
  AssignConvertedValue(target, value);
  result.SetFieldValue(f.ResultFieldNumber, record, false, false, target->IsNull ? nullptr : target->Value());
  ReleaseExpToken(target);
}

// The bytes a BLOB result takes from an expression's value: a string or a
// memo without its terminating zero.
uint32_t BlobValueSize(const TExpToken* value) {
  if (value->IsNull || value->Size <= 0) return 0;
  const auto size = static_cast<uint32_t>(value->Size);
  if (value->DataType == fldString || (value->DataType == fldBlob && value->SubType == fsubMemo))
    return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value->Value()), size));
  return size;
}

void BuildBlobColumn(TDataQuery& q, const TResultField& f, uint8_t* record) {
  TDataCursor& result = *q.ResultCursor;
  if (!f.IsExpression && f.AggregateKind == akNone) {
    TSourceTable& t = *f.SourceTable;
    if (ReadBlobValue(*t.Cursor, f.SourceFieldNumber, t.RecordBuffer.data(), t.RecordBuffer.size(), q.BlobBytes,
                      q.BlobScratch))
      WriteBlobValue(result, f.ResultFieldNumber, record, q.BlobBytes.data(),
                     static_cast<uint32_t>(q.BlobBytes.size()));
    return;
  }
  TExpEvalContext ctx;
  ctx.Owner = &q;
  ctx.LanguageId = q.LanguageId;
  ctx.SortId = q.SortId;
  ctx.GetColumnValue = &ReadRowColumn;
  TExpToken* v = EvaluateExpTree(f.Expression.get(), ctx);
  try {
    WriteBlobValue(result, f.ResultFieldNumber, record, v->Value(), BlobValueSize(v));
  } catch (...) {
    ReleaseExpToken(v);
    throw;
  }
  ReleaseExpToken(v);
}

// Whether a column read straight from its source column can be copied as
// its bytes lie: what the read and the write of its value would do for a
// fixed-size type of the same size in both tables (no text, whose write
// trims and cases it, no blob, boolean, counter or computed column).
void PrepareDirectCopy(const TDataQuery& q, TResultField& f) {
  f.DirectCopy = false;
  if (f.DirectTable == nullptr || q.ResultCursor == nullptr || q.ResultCursor->HasComputedFields()) return;
  const TFieldDesc& source = f.DirectDesc;
  const TFieldDesc& target = q.ResultCursor->FieldDescOf(f.ResultFieldNumber);
  switch (source.Type()) {
    case fldDate:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldTime:
    case fldTimeStamp:
    case fldWord:
    case fldLargeInt:
      break;
    default:
      return;
  }
  if (target.Type() != source.Type() || target.DataSize() != source.DataSize() ||
      source.DataSize() > kValueBufferSize || source.IsAutoInc() || target.IsAutoInc() || target.Computed()) {
    return;
  }
  f.DirectCopy = true;
  f.DirectFrom = static_cast<uint32_t>(source.Offset());
  f.DirectTo = static_cast<uint32_t>(target.Offset());
  f.DirectSize = source.DataSize();
}

// Finds, once per run, the result columns that read one source column (a
// plain column, or an aggregate over one) and the descriptor they read by.
void PrepareDirectReads(TDataQuery& q) {
  for (auto& field : q.ResultFields) {
    TResultField& f = *field;
    f.DirectTable = nullptr;
    f.DirectCopy = false;
    if (f.ResultType == fldBlob || f.CountAll) continue;
    if (!f.IsExpression && f.AggregateKind == akNone) {
      TSourceTable* t = f.SourceTable;
      if (t == nullptr) continue;
      TDataCursor& c = *t->Cursor;
      const bool known = c.Restructuring() ? c.GetTableFieldDescByNumber(f.SourceFieldNumber, f.DirectDesc)
                                           : c.GetTableFieldDescAt(f.SourceFieldNumber, f.DirectDesc);
      if (known) f.DirectTable = t;
      PrepareDirectCopy(q, f);
      continue;
    }
    if (f.AggregateKind == akNone || !f.Expression) continue;
    const TExpToken* argument = f.Expression->GetArg(0);
    if (argument == nullptr || argument->Kind != etkColumn) continue;
    TSourceTable* t = TableOfCursor(q, argument->SourceTable);
    if (t == nullptr || !t->Cursor->GetTableFieldDescByNumber(argument->FieldNumber, f.DirectDesc)) continue;
    // What the tree would give: the field's bytes as a value of its type.
    if (f.DirectDesc.Type() == fldBlob || f.DirectDesc.Type() != argument->DataType) continue;
    f.DirectTable = t;
  }
  // The rows that direct copies alone build.
  q.DirectRowTable = nullptr;
  q.DirectColumns.clear();
  if (q.HasBlobColumns || q.ResultFields.empty() || q.ResultCursor == nullptr || q.ResultCursor->HasDefaults()) return;
  TSourceTable* table = q.ResultFields.front()->DirectTable;
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    if (!f.DirectCopy || f.DirectTable != table) {
      q.DirectColumns.clear();
      return;
    }
    q.DirectColumns.push_back({f.DirectFrom, f.DirectTo, f.DirectSize});
  }
  q.DirectRowTable = table;
}

// A result row of direct copies alone (DirectRowTable) from `source`, an
// image of that table's record, into `record`, which is all zeros (as
// InitRecord leaves it): a null column stays zeros.
[[gnu::always_inline]] inline void BuildDirectRow(const TDataQuery& q, const uint8_t* source, uint8_t* record) {
  // The list's ends in locals: the stores below could otherwise alias them.
  const TDataQuery::TDirectColumn* end = q.DirectColumns.data() + q.DirectColumns.size();
  for (const TDataQuery::TDirectColumn* column = q.DirectColumns.data(); column != end; ++column) {
    const TDataQuery::TDirectColumn& c = *column;
    const uint8_t* from = source + c.From;
    if ((from[0] & 1) == 0) continue;
    uint8_t* to = record + c.To;
    to[0] = 1;
    CopyShortBytes(to + 1, from + 1, c.Size);
  }
}

void BuildResultRowFields(TDataQuery& q, uint8_t* record) {
  TDataCursor& result = *q.ResultCursor;
  result.InitRecord(record);
  uint8_t value[kValueBufferSize + 8];  // cleared before each use
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    if (f.DirectCopy) {
      const uint8_t* from = f.DirectTable->RecordBuffer.data() + f.DirectFrom;
      uint8_t* to = record + f.DirectTo;
      if ((from[0] & 1) == 0) {
        to[0] = 0;
        std::memset(to + 1, 0, f.DirectSize);
      } else {
        to[0] = 1;
        CopyShortBytes(to + 1, from + 1, f.DirectSize);
      }
      continue;
    }
    if (f.ResultType == fldBlob) {
      BuildBlobColumn(q, f, record);
      continue;
    }
    if (f.CountAll) {
      const int32_t one = 1;
      result.SetFieldValue(f.ResultFieldNumber, record, false, false, reinterpret_cast<const uint8_t*>(&one));
      continue;
    }
    if (f.DirectTable != nullptr) {
      bool isNull = true;
      TSourceTable& t = *f.DirectTable;
      std::memset(value, 0, sizeof value);
      t.Cursor->ReadFieldValue(f.DirectDesc, t.RecordBuffer.data(), isNull, value);
      if (f.AggregateKind != akNone) StoreAggregateBytes(q, f, isNull, f.DirectDesc.Type(), value, record);
      else result.SetFieldValue(f.ResultFieldNumber, record, false, false, isNull ? nullptr : value);
      continue;
    }
    if (!f.IsExpression && f.AggregateKind == akNone) {
      bool isNull = true;
      TSourceTable& t = *f.SourceTable;
      std::memset(value, 0, sizeof value);
      t.Cursor->GetTableFieldValue(f.SourceFieldNumber, t.RecordBuffer.data(), isNull, value);
      result.SetFieldValue(f.ResultFieldNumber, record, false, false, isNull ? nullptr : value);
      continue;
    }
    const TExpToken* tree = f.AggregateKind != akNone ? f.Expression->GetArg(0) : f.Expression.get();
    TExpEvalContext ctx;
    ctx.Owner = &q;
    ctx.LanguageId = q.LanguageId;
    ctx.SortId = q.SortId;
    ctx.GetColumnValue = &ReadRowColumn;
    TExpToken* v = EvaluateExpTree(tree, ctx);
    try {
      if (f.AggregateKind != akNone) StoreAggregateValue(q, f, v, record);
      else StoreExpressionValue(q, f, v, record);
    } catch (...) {
      ReleaseExpToken(v);
      throw;
    }
    ReleaseExpToken(v);
  }
}

// Builds one result row; blobs opened for a row that fails are freed.
void BuildResultRow(TDataQuery& q, uint8_t* record) {
  if (!q.HasBlobColumns) {
    BuildResultRowFields(q, record);
    return;
  }
  try {
    BuildResultRowFields(q, record);
  } catch (...) {
    q.ResultCursor->FreeAllBlobs(true, true);
    throw;
  }
}

// The record of a one-group result over no rows: expression columns (all
// constants) evaluated, every aggregate NULL.
void BuildConstantRow(TDataQuery& q, uint8_t* record) {
  TDataCursor& result = *q.ResultCursor;
  result.InitRecord(record);
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    if (f.AggregateKind != akNone || !f.IsExpression) {
      result.SetFieldValue(f.ResultFieldNumber, record, false, false, nullptr);
      continue;
    }
    TExpEvalContext ctx;
    ctx.Owner = &q;
    ctx.LanguageId = q.LanguageId;
    ctx.SortId = q.SortId;
    ctx.GetColumnValue = &ReadRowColumn;
    TExpToken* v = EvaluateExpTree(f.Expression.get(), ctx);
    try {
      StoreExpressionValue(q, f, v, record);
    } catch (...) {
      ReleaseExpToken(v);
      throw;
    }
    ReleaseExpToken(v);
  }
}

// The appends of one run to a result table that only this statement sees,
// made as the engine's bulk run where the table allows it: no header flush,
// cache trim or record-state key per row. End finishes the run and reports
// its failure; a run left by an exception is finished quietly, the
// exception being what the caller hears about.
class TResultAppends {
 public:
  explicit TResultAppends(TDataCursor& table) : table_(table), bulk_(table.BeginBulkAppends()) {}
  TResultAppends(const TResultAppends&) = delete;
  TResultAppends& operator=(const TResultAppends&) = delete;
  ~TResultAppends() {
    try {
      End();
    } catch (...) {
    }
  }
  void End() {
    if (!bulk_) return;
    bulk_ = false;
    table_.EndBulkAppends();
  }
  bool Bulk() const { return bulk_; }

 private:
  TDataCursor& table_;
  bool bulk_;
};

bool RowLimitReached(const TDataQuery& q, int64_t rows) {
  if (q.MaxRowCount >= 0 && rows == q.MaxRowCount) return true;
  return q.TopCount != -1 && !q.HasOrderBy && !q.HasGroupBy && !q.Distinct && rows == q.TopCount;
}

// What a copied result's rows are put in order by.
enum class TResultOrder { Grouping, Distinct, OrderBy };

// How many keys ResultKeyFields gives, without making them.
size_t ResultKeyCount(const TDataQuery& q, TResultOrder order) {
  switch (order) {
    case TResultOrder::Grouping: return q.GroupByItems.size();
    case TResultOrder::Distinct: return q.ResultFields.size();
    case TResultOrder::OrderBy: return q.OrderByItems.size();
  }
  return 0;
}

// The result columns of that order as sort fields: the grouping columns,
// every column, or the ORDER BY items with their directions.
std::vector<TFieldDesc> ResultKeyFields(TDataQuery& q, TResultOrder order) {
  std::vector<TFieldDesc> keys;
  TDataCursor& result = *q.ResultCursor;
  switch (order) {
    case TResultOrder::Grouping:
      for (auto& item : q.GroupByItems) keys.push_back(result.GetFieldDesc(item->ColumnNumber));
      break;
    case TResultOrder::Distinct:
      for (auto& f : q.ResultFields) keys.push_back(result.GetFieldDesc(f->ResultFieldNumber));
      break;
    case TResultOrder::OrderBy:
      for (auto& item : q.OrderByItems) {
        keys.push_back(result.GetFieldDesc(item->ColumnNumber));
        keys.back().Bytes[TFieldDesc::kDescending] = item->Descending ? 1 : 0;
      }
      break;
  }
  return keys;
}

// What a copied result's rows may hold in memory on their way to the
// result table; the count of the query's run starts again.
uint64_t ResultMemoryBudget(TDataQuery& q) {
  q.ResultBytesHeld = 0;
  const TDataSession& session = q.ResultCursor->DataSession();
  return uint64_t{session.DataBufferBytes()} + session.IndexBufferBytes();
}

// The rows of a copied result kept in memory instead of the result table
// while they fit the session's data and index buffers (the result table has
// no indexes, so its index buffer is idle), then written to the empty table
// in one go: sorted there in runs where they lie and merged into the table
// when an ORDER BY alone puts them in order, or as they are when they
// already come in order. Appending them one by one would pass every row
// through the table's record cache and, for a sort, write it back, read it
// again, write sorted runs to temporary files and merge them. Rows to be
// sorted that no longer fit go, a buffer at a time, to sorted runs on
// private temporary files and are merged into the table with the rest.
// Rows that come in order and no longer fit are sent to the table in their
// order of entry, and the query goes on as before.
class TPendingRows {
 public:
  // Rows in the order of `order`'s keys when `inOrder`, else to be sorted by them.
  TPendingRows(TDataQuery& q, TResultMemory& memory, bool enabled, TResultOrder order, bool inOrder)
      : q_(q), memory_(memory), inOrder_(inOrder) {
    TDataCursor& result = *q.ResultCursor;
    active_ = enabled && !q.HasBlobColumns && result.DataFileObject().GetPhysicalRecordCount() == 0;
    if (!active_) return;
    rs_ = q.ResultRecord.size();
    // The sort that takes the rows needs a table without indexes.
    sortable_ = !inOrder && result.GetSecondaryIndexCount() == 0 && result.IndexFileObject().GetNoPrimaryIndex();
    keys_ = ResultKeyFields(q, order);
    // Rows kept in their order of entry are never compared, but writing
    // them out takes a key: any column serves.
    if (keys_.empty() && inOrder && !q.ResultFields.empty())
      keys_.push_back(result.GetFieldDesc(q.ResultFields.front()->ResultFieldNumber));
    for (auto& k : keys_) fields_.push_back(k.Data());
    caseInsensitive_ = order == TResultOrder::OrderBy && q.OrderByNoCase;
    const TSortKeyBuilder builder(fields_, caseInsensitive_, q.LanguageId, q.SortId, static_cast<uint32_t>(rs_));
    // Each row also takes its sort key while it is sorted.
    keyBytes_ = builder.KeySize();
    // One allocation for the rows the source is expected to give.
    expected_ = static_cast<uint64_t>(std::max(q.FirstSourceTable()->Cursor->GetRecordCount(), 0));
  }
  TPendingRows(const TPendingRows&) = delete;
  TPendingRows& operator=(const TPendingRows&) = delete;

  // Whether the rows of a copied result are put in order by the ORDER BY's
  // sort alone (no grouping, duplicates or union).
  static bool SortedByOrderByAlone(const TDataQuery& q) {
    return q.HasOrderBy && !q.GroupOrderMatches && !q.Distinct && !q.HasGroupBy && !q.HasUnion && !q.IsUnionMember;
  }

  // At most `rows` rows will come (a TOP that ends the walk): their buffer
  // is sized for them, not for the whole source.
  void ExpectAtMost(int64_t rows) {
    if (rows >= 0) expected_ = std::min<uint64_t>(expected_, static_cast<uint64_t>(rows));
  }

  // Only the first `rows` rows of the sort's order are wanted (an ORDER BY
  // with TOP): the rows are chosen as they come, the kept ones in a heap
  // whose top is the last of them in the order, so that the memory and the
  // sort are those of `rows` rows, not of the whole source. A row that sorts
  // equal to the last kept one came later and loses, as the full sort's
  // cut would drop it. Nothing changes unless the rows are to be sorted
  // alone and `rows` of them fit the budget.
  void KeepFirstOfOrder(int64_t rows) {
    if (!active_ || !sortable_ || inOrder_ || rows < 0 || !SortedByOrderByAlone(q_)) return;
    const uint64_t each = rs_ + keyBytes_;
    if (static_cast<uint64_t>(rows) > memory_.Left() / each) return;
    top_ = static_cast<uint64_t>(rows);
    const TSortRequest request = Request();
    heapKeys_.emplace(request.Fields, request.CaseInsensitive, request.LanguageId, request.SortId,
                      static_cast<uint32_t>(rs_));
    keyBytes_ = heapKeys_->KeySize();
    heapKeyBytes_.assign(static_cast<size_t>(top_) * keyBytes_, 0);
    rowKey_.assign(keyBytes_, 0);
    heap_.clear();
    heap_.reserve(static_cast<size_t>(top_));
    expected_ = std::min<uint64_t>(expected_, top_);
  }

  // Keeps a copy of the built row; false when the row is to be appended to
  // the table as usual.
  [[gnu::always_inline]] bool Add(const uint8_t* row) {
    if (!active_) return false;
    if (heapKeys_) return Choose(row);
    if (rows_.size() + rs_ > rows_.capacity() && !Grow()) {
      if (!sortable_ || (rows_.empty() && !runs_)) {
        Spill();
        return false;
      }
      WriteRun();
    }
    const size_t count = rows_.size() / rs_;
    AppendRow(row);
    NumberKept(count);
    return true;
  }
  // Keeps the row, or appends it to the table.
  [[gnu::always_inline]] void Put(uint8_t* row) {
    if (!Add(row)) q_.ResultCursor->AppendRecord(row, false);
  }
  // Places for the next `count` rows kept as they come, all zeros, one
  // after the other, for rows built there rather than built elsewhere and
  // copied by Put; null when the rows are to go through Put (rows not kept,
  // chosen by the order, or out of room). KeepPlaced(n) keeps the first n
  // of them and gives the rest back, as DropPlace gives back all; no row
  // is put while places are out.
  uint8_t* Place(size_t count = 1) {
    DropPlace();
    if (!active_ || heapKeys_ || count == 0) return nullptr;
    while (rows_.size() + count * rs_ > rows_.capacity()) {
      // Grow stops at the budget: the capacity no longer moves there.
      const size_t capacity = rows_.capacity();
      if (!Grow() || rows_.capacity() == capacity) return nullptr;
    }
    const size_t at = rows_.size();
    // The buffer's growth leaves new bytes as they were (TNoFillAllocator):
    // a row built in place sets only its columns' bytes.
    rows_.resize(at + count * rs_);
    std::memset(rows_.data() + at, 0, count * rs_);
    placed_ = count;
    return rows_.data() + at;
  }
  void KeepPlaced(size_t kept = 1) {
    const size_t first = rows_.size() / rs_ - placed_;
    kept = std::min(kept, placed_);
    for (size_t i = 0; i < kept; ++i) NumberKept(first + i);
    placed_ -= kept;
    DropPlace();
  }
  void DropPlace() {
    if (placed_ == 0) return;
    rows_.resize(rows_.size() - placed_ * rs_);
    placed_ = 0;
  }

  // Writes the kept rows to the table (sorted unless they came in order,
  // and then cut to TOP; or by the row rules of `rules`: duplicates,
  // groups and their limit); false when the table holds the rows and, when
  // they were to be sorted, still needs its own sort.
  bool Finish(const TSortRequest* rules = nullptr) {
    if (!active_ || (rows_.empty() && !runs_)) return false;
    if (heapKeys_) NumberChosenRows();
    NoteHeld();
    TSortRequest request = Request();
    request.RowLimit = inOrder_ ? -1 : q_.TopCount;
    if (rules != nullptr) {
      request.Distinct = rules->Distinct;
      request.Query = rules->Query;
      request.Grouping = rules->Grouping;
      request.Accumulate = rules->Accumulate;
      request.FinishOn = rules->FinishOn;
      request.Finish = rules->Finish;
      request.FilterOn = rules->FilterOn;
      request.Filter = rules->Filter;
      request.RowLimit = rules->RowLimit;
    }
    request.PendingRows = &rows_;
    request.PendingInOrder = inOrder_;
    request.PendingRuns = runs_.get();
    TSortResult sorted;
    if (!q_.ResultCursor->SortRecords(std::move(request), sorted)) {
      // Rows on run files are only written where the table can be sorted.
      if (runs_) ReportEngineError(OSTREL_INTERNALLIMIT);
      Spill();
      return false;
    }
    active_ = false;
    runs_.reset();
    TPendingRowBuffer().swap(rows_);
    return true;
  }

 private:
  // KeepFirstOfOrder's choice of one row: kept (in a free place or in that
  // of the last kept row, which then leaves) or dropped; true either way.
  bool Choose(const uint8_t* row) {
    ++seen_;
    if (top_ == 0) return true;
    const size_t count = rows_.size() / rs_;
    // Numbered in order of entry like Add's rows: the number is the last
    // part of the sort key and puts equal sort values in that order.
    const auto number = [this](uint8_t* kept) {
      kept[0] = 0;
      StoreValue<uint32_t>(kept + 1, static_cast<uint32_t>(seen_));
      StoreValue<int32_t>(kept + 5, static_cast<int32_t>(seen_));
    };
    const auto before = [this](uint32_t a, uint32_t b) {
      return heapKeys_->CompareSortKeys(heapKeyBytes_.data() + size_t{a} * keyBytes_, heapKeyBytes_.data() + size_t{b} * keyBytes_,
                                        true) < 0;
    };
    if (count < top_) {
      if (rows_.capacity() < size_t{top_} * rs_) rows_.reserve(static_cast<size_t>(top_) * rs_);
      AppendRow(row);
      uint8_t* kept = rows_.data() + count * rs_;
      number(kept);
      heapKeys_->BuildSortKey(kept, heapKeyBytes_.data() + count * keyBytes_);
      heap_.push_back(static_cast<uint32_t>(count));
      std::push_heap(heap_.begin(), heap_.end(), before);
      return true;
    }
    rowImage_.assign(row, row + rs_);
    number(rowImage_.data());
    heapKeys_->BuildSortKey(rowImage_.data(), rowKey_.data());
    const uint32_t last = heap_.front();
    if (heapKeys_->CompareSortKeys(rowKey_.data(), heapKeyBytes_.data() + size_t{last} * keyBytes_, true) >= 0) return true;
    std::pop_heap(heap_.begin(), heap_.end(), before);
    std::memcpy(rows_.data() + size_t{last} * rs_, rowImage_.data(), rs_);
    std::memcpy(heapKeyBytes_.data() + size_t{last} * keyBytes_, rowKey_.data(), keyBytes_);
    std::push_heap(heap_.begin(), heap_.end(), before);
    return true;
  }

  // Kept row `count` (from 0) numbered in order of entry, as appends would
  // number it: equal sort values keep that order.
  void NumberKept(size_t count) {
    uint8_t* kept = rows_.data() + count * rs_;
    const uint64_t number = (runs_ ? runs_->Rows() : 0) + count + 1;
    kept[0] = 0;
    StoreValue<uint32_t>(kept + 1, static_cast<uint32_t>(number));
    StoreValue<int32_t>(kept + 5, static_cast<int32_t>(number));
  }

  // A copy of the row after the kept ones. The vector's own range insert
  // would copy it a byte at a time (its allocator is not the standard one);
  // its growth leaves the bytes as they are (TNoFillAllocator), and the
  // copy fills them.
  [[gnu::always_inline]] void AppendRow(const uint8_t* row) {
    const size_t at = rows_.size();
    rows_.resize(at + rs_);
    std::memcpy(rows_.data() + at, row, rs_);
  }

  // The chosen rows numbered 1, 2, 3 ... in their order of entry, as Add
  // numbers its rows: the table's next append must number a row apart
  // from them (SortRecords counts on it), and the order of equal sort
  // values stays.
  void NumberChosenRows() {
    const size_t count = rows_.size() / rs_;
    std::vector<std::pair<uint32_t, uint32_t>> entered(count);  // number, place
    for (size_t i = 0; i < count; ++i)
      entered[i] = {LoadValue<uint32_t>(rows_.data() + i * rs_ + 1), static_cast<uint32_t>(i)};
    std::sort(entered.begin(), entered.end());
    for (size_t rank = 0; rank < count; ++rank) {
      uint8_t* kept = rows_.data() + size_t{entered[rank].second} * rs_;
      StoreValue<uint32_t>(kept + 1, static_cast<uint32_t>(rank + 1));
      StoreValue<int32_t>(kept + 5, static_cast<int32_t>(rank + 1));
    }
  }

  // The sort of the kept rows, in the result table's own language (the one
  // its sort merges by).
  TSortRequest Request() const {
    const TDataFile& file = q_.ResultCursor->DataFileObject();
    TSortRequest request;
    request.Fields = fields_;
    request.CaseInsensitive = caseInsensitive_;
    request.LanguageId = file.GetLanguageId();
    request.SortId = file.GetSortId();
    return request;
  }
  // Room for more rows within what the fold leaves of the budget, the rows'
  // sort keys counted; false when there is none. The rows' first buffer is
  // what the source is expected to give (when no fold comes first).
  bool Grow() {
    const uint64_t fit = std::min<uint64_t>(memory_.Left() / (rs_ + keyBytes_), INT32_MAX);
    const uint64_t count = rows_.size() / rs_;
    if (count >= fit) return false;
    uint64_t want = std::max<uint64_t>(count * 2, 64);
    if (rows_.capacity() == 0 && memory_.FoldShare == 0) want = std::max(want, expected_);
    rows_.reserve(std::min(want, fit) * rs_);
    return true;
  }
  void NoteHeld() {
    memory_.Pending = rows_.capacity() + rows_.size() / rs_ * keyBytes_;
    memory_.Note(q_);
  }
  // The full buffer goes to a sorted run on a temporary file.
  void WriteRun() {
    NoteHeld();
    if (!runs_) {
      TDataCursor& result = *q_.ResultCursor;
      runs_ = std::make_unique<TPendingRunFiles>(result.DataSession().GetTempDirectory(),
                                                 result.DataFileObject().InMemory);
    }
    runs_->WriteRun(Request(), static_cast<uint32_t>(rs_), rows_);
  }

  void Spill() {
    NoteHeld();
    active_ = false;
    for (size_t at = 0; at < rows_.size(); at += rs_) q_.ResultCursor->AppendRecord(rows_.data() + at, false);
    TPendingRowBuffer().swap(rows_);
  }

  TDataQuery& q_;
  TResultMemory& memory_;
  bool inOrder_;
  bool active_ = false;
  // The last rows of rows_ that are places handed out and not yet kept.
  size_t placed_ = 0;
  bool sortable_ = false;
  bool caseInsensitive_ = false;
  size_t rs_ = 0;
  size_t keyBytes_ = 0;
  uint64_t expected_ = 0;
  std::vector<TFieldDesc> keys_;
  std::vector<const uint8_t*> fields_;
  TPendingRowBuffer rows_;
  std::unique_ptr<TPendingRunFiles> runs_;
  // KeepFirstOfOrder's choice: the rows wanted, the rows seen, the sort
  // keys of the kept rows (by their place in rows_), the heap of places
  // (the last kept row in the order on top) and one row's image and key.
  uint64_t top_ = 0;
  uint64_t seen_ = 0;
  std::optional<TSortKeyBuilder> heapKeys_;
  std::vector<uint8_t> heapKeyBytes_;
  std::vector<uint32_t> heap_;
  std::vector<uint8_t> rowImage_;
  std::vector<uint8_t> rowKey_;
};

// Closes a finished group: its totals, then HAVING; true when the group
// row was appended to the result.
bool CloseGroup(TDataQuery& q, std::vector<uint8_t>& group, TPendingRows& rows) {
  FinishGroup(q, group.data());
  if (q.HasHaving && !TestHaving(q, group.data())) return false;
  rows.Put(group.data());
  return true;
}

// The rows of the first source table along SourceOrderIndex, into its row
// buffer: read as records, or, when the index's keys hold every column the
// query reads, put together from the keys alone.
class TOrderedSource {
 public:
  explicit TOrderedSource(TDataQuery& q) : q_(q), table_(*q.FirstSourceTable()) {
    keySize_ = std::max<size_t>(table_.Cursor->IndexKeySize(), 1);
    if (!q.SourceFromKeys) {
      // The rows read a batch at a time along the index where nothing but
      // the index's order chooses them; else row by row as any run does.
      records_ = !table_.Cursor->IsRemote() && table_.SeekJoin == nullptr && !table_.ResidualCondition &&
                 !table_.StepCondition && !q.HasRowConditions && !q.HasJoinConditions && !q.JoinBatch;
      if (!records_) return;
      recordSize_ = table_.Cursor->GetRecordSize();
      if (recordSize_ > table_.RecordBuffer.size()) {
        records_ = false;
        return;
      }
      keys_.Reserve(keySize_ * kKeysPerRead);
      images_.Reserve(size_t{recordSize_} * kKeysPerRead);
      return;
    }
    keys_.Reserve(keySize_ * kKeysPerRead);
    for (const auto& [number, offset] : q.SourceKeyFields) {
      TFieldDesc desc;
      if (!table_.Cursor->GetTableFieldDescByNumber(number, desc) || offset + 1u + desc.DataSize() > keySize_ ||
          desc.Offset() + 1u + desc.DataSize() > table_.RecordBuffer.size())
        RaiseQueryError(q, "Internal table filter error");
      fields_.push_back({desc, offset});
    }
  }
  // How many leading bytes of the keys hold the index's first `fields`
  // fields when each is a number or a date stored ascending: their key bytes
  // then order and equal the rows as the sort's keys do, and two rows whose
  // leading bytes match are one group (or one distinct row). 0 when the rows
  // do not come from the keys or another field leads.
  uint32_t NumericKeyPrefix(size_t fields) const {
    if ((!q_.SourceFromKeys && !records_) || fields == 0) return 0;
    const TIndexDesc index = table_.Cursor->GetIndexDesc(q_.SourceOrderIndex);
    if (index.Descending() || static_cast<size_t>(index.FieldCount()) < fields) return 0;
    uint32_t at = 0;
    for (size_t i = 0; i < fields; ++i) {
      TFieldDesc desc;
      if (index.FieldDescending(static_cast<int>(i)) ||
          !table_.Cursor->GetTableFieldDescByNumber(index.FieldNumber(static_cast<int>(i)), desc))
        return 0;
      switch (desc.Type()) {
        case fldSmallInt: case fldInteger: case fldWord: case fldLargeInt: case fldDate: case fldTime: break;
        default: return 0;
      }
      at += static_cast<uint32_t>(GetFieldKeySize(desc.Data())) + 1;
    }
    return at <= keySize_ ? at : 0;
  }
  // The key the last row came from (SourceFromKeys or whole records).
  const uint8_t* LastKey() const { return keys_.data() + size_t{next_ - 1} * keySize_; }
  // No more than `rows` rows will be taken from here on (a TOP): a batch
  // reads no record past them.
  void ExpectAtMost(int64_t rows) {
    most_ = rows;
    // A TOP of a few hundred rows is read in one batch while its images stay
    // small: a batch costs a fresh finding of the cursor's leaf.
    if (rows <= kKeysPerRead || (!records_ && !q_.SourceFromKeys)) return;
    const size_t each = keySize_ + (records_ ? recordSize_ : 0);
    batch_ = static_cast<uint32_t>(
        std::clamp<int64_t>(std::min<int64_t>(rows, static_cast<int64_t>(kBatchBytes / each)), kKeysPerRead, kMostPerRead));
    keys_.Reserve(keySize_ * batch_);
    if (records_) images_.Reserve(size_t{recordSize_} * batch_);
  }
  // Whether the rows are whole records read a batch at a time (Image).
  bool ReadsImages() const { return records_; }
  // The rows are taken from Image() alone (ReadsImages): the table's record
  // buffer gets only the last row taken before each batch and at the end,
  // not every row.
  void UseImagesOnly() { imagesOnly_ = records_; }
  // The current row's record image (ReadsImages).
  const uint8_t* Image() const { return images_.data() + size_t{next_ - 1} * recordSize_; }

  // The rows a batch at a time, whole records only (ReadsImages and
  // UseImagesOnly): Start instead of First, then Ready rows are read and
  // wait, ImageAt and KeyAt show them (0 the first) and Take takes the
  // first `rows` of them; Ready is 0 at the end.
  void Start() {
    table_.Cursor->SetToBeginOfWalk();
    table_.AtEnd = table_.NullRow = false;
    held_ = next_ = 0;
  }
  uint32_t Ready() {
    if (next_ == held_ && !Refill()) return 0;
    return held_ - next_;
  }
  const uint8_t* ImageAt(uint32_t i) const { return images_.data() + size_t{next_ + i} * recordSize_; }
  const uint8_t* KeyAt(uint32_t i) const { return keys_.data() + size_t{next_ + i} * keySize_; }
  void Take(uint32_t rows) {
    next_ += rows;
    taken_ += rows;
  }
  ~TOrderedSource() { SyncRecordBuffer(); }
  TOrderedSource(const TOrderedSource&) = delete;
  TOrderedSource& operator=(const TOrderedSource&) = delete;

  bool First() {
    if (!q_.SourceFromKeys && !records_) return FirstJoinedRow(q_);
    Start();
    return Next();
  }
  bool Next() {
    if (!q_.SourceFromKeys && !records_) return NextJoinedRow(q_);
    if (next_ == held_ && !Refill()) return false;
    ++taken_;
    if (records_) {
      if (!imagesOnly_) std::memcpy(table_.RecordBuffer.data(), images_.data() + size_t{next_} * recordSize_, recordSize_);
      ++next_;
      return true;
    }
    const uint8_t* key = keys_.data() + size_t{next_++} * keySize_;
    uint8_t* record = table_.RecordBuffer.data();
    for (const TKeyField& f : fields_) {
      uint8_t* value = record + f.Desc.Offset() + 1;
      const bool present = FieldValueFromKey(f.Desc.Data(), key + f.KeyOffset, value);
      record[f.Desc.Offset()] = present ? 1 : 0;
      if (!present) std::memset(value, 0, f.Desc.DataSize());
    }
    return true;
  }

 private:
  struct TKeyField {
    TFieldDesc Desc;
    uint32_t KeyOffset;
  };
  static constexpr uint32_t kKeysPerRead = 64;
  // The most rows and the bytes of keys and images a batch for a TOP takes.
  static constexpr uint32_t kMostPerRead = 256;
  static constexpr size_t kBatchBytes = 64 * 1024;
  // The next batch, when every row read is taken; false at the end.
  bool Refill() {
    SyncRecordBuffer();
    // Every row wanted was read: the walk ends without reading one more.
    if (records_ && most_ >= 0 && taken_ >= most_) return false;
    // The keys come a leaf's worth at a time: one read bracket and one
    // finding of the cursor's leaf for many rows.
    held_ = batch_;
    if (most_ >= 0) held_ = static_cast<uint32_t>(std::clamp<int64_t>(most_ - taken_, 1, batch_));
    next_ = 0;
    const uint16_t status = records_ ? table_.Cursor->GetNextIndexRecords(held_, keys_.data(), images_.data())
                                     : table_.Cursor->GetNextKeys(held_, keys_.data());
    if (status != 0 || held_ == 0) {
      held_ = 0;
      table_.AtEnd = true;
      return false;
    }
    return true;
  }
  // The table's record buffer as a row-by-row read leaves it: the last row
  // taken (UseImagesOnly).
  void SyncRecordBuffer() {
    if (imagesOnly_ && next_ > 0) std::memcpy(table_.RecordBuffer.data(), Image(), recordSize_);
  }
  TDataQuery& q_;
  TSourceTable& table_;
  size_t keySize_ = 0;
  // Whole records read along the index (not SourceFromKeys), their images.
  bool records_ = false;
  bool imagesOnly_ = false;
  uint32_t recordSize_ = 0;
  // Both filled by the reads before they are looked at: pooled blocks, not
  // cleared memory taken afresh at every execution.
  TPooledBuffer images_;
  int64_t most_ = -1;
  int64_t taken_ = 0;
  TPooledBuffer keys_;
  uint32_t held_ = 0;
  uint32_t next_ = 0;
  // The rows a batch reads at most (the buffers' room).
  uint32_t batch_ = kKeysPerRead;
  std::vector<TKeyField> fields_;
};

// Index key prefixes compared as memcmp does; the short ones without a
// library call.
[[gnu::always_inline]] inline int CompareKeyPrefixes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  return n <= 16 ? CompareShortBytes(a, b, static_cast<uint16_t>(n)) : std::memcmp(a, b, n);
}

// RunOrderedRows' walk for rows of direct copies alone (UseImagesOnly),
// whose order the index key's leading `keyPrefix` bytes tell: a batch of
// the source's rows at a time is checked for its order and built in the
// places the kept rows give it, with no copy of a row and no per-row
// growth of the kept rows. False as soon as a row comes out of order (the
// rows before it are kept, as the row-by-row walk keeps them). `prior`
// holds keyPrefix bytes.
bool KeepDirectRows(TDataQuery& q, TQueryProgress& progress, TOrderedSource& source, TPendingRows& rows,
                    uint32_t keyPrefix, int64_t limit, uint8_t* prior) {
  const size_t size = q.ResultRecord.size();
  uint8_t* record = q.ResultRecord.data();
  int64_t kept = 0;
  // The key of the row before: in the batch, or the last batch's copy.
  const uint8_t* before = nullptr;
  source.Start();
  for (;;) {
    uint32_t ready = source.Ready();
    if (limit >= 0) ready = static_cast<uint32_t>(std::min<int64_t>(ready, limit - kept));
    if (ready == 0) return true;
    uint8_t* places = rows.Place(ready);
    uint32_t done = 0;
    for (; done < ready && !progress.Aborted(); ++done) {
      progress.Step();
      const uint8_t* key = source.KeyAt(done);
      if (before != nullptr && CompareKeyPrefixes(key, before, keyPrefix) < 0) return false;
      before = key;
      if (places != nullptr) {
        BuildDirectRow(q, source.ImageAt(done), places + size_t{done} * size);
        continue;
      }
      // No room to keep them in place: built and put one by one.
      std::memset(record, 0, size);
      BuildDirectRow(q, source.ImageAt(done), record);
      rows.Put(record);
    }
    if (places != nullptr) rows.KeepPlaced(done);
    source.Take(done);
    kept += done;
    if (done < ready) return true;
    // The next read overwrites the batch's keys.
    CopyShortBytes(prior, before, keyPrefix);
    before = prior;
  }
}

// Fills the result from a source read along SourceOrderIndex, whose rows
// come in the order the result is sorted by: equal keys are neighbours, so
// a group is finished and a duplicate dropped as soon as the next key
// shows, and no sort follows. Each row's key is checked against the one
// before; false as soon as one comes out of order (the result then holds
// part of the rows, and the caller runs the query as usual).
bool RunOrderedRows(TDataQuery& q, TQueryProgress& progress) {
  const TResultOrder order =
      q.HasGroupBy ? TResultOrder::Grouping : (q.Distinct ? TResultOrder::Distinct : TResultOrder::OrderBy);
  // The grouping sort stops at TOP only when its order is the final one.
  const int64_t limit =
      (order == TResultOrder::OrderBy || !q.HasOrderBy || q.GroupOrderMatches) && !q.DistinctSortsGroups() ? q.TopCount
                                                                                                            : -1;
  std::vector<uint8_t> group;
  bool groupOpen = false;
  bool any = false;
  int64_t kept = 0;
  q.GroupingStarted = true;
  TResultAppends appends(*q.ResultCursor);
  TResultMemory memory(ResultMemoryBudget(q));
  TPendingRows rows(q, memory, appends.Bulk(), order, true);
  if (order == TResultOrder::OrderBy) rows.ExpectAtMost(limit);
  uint8_t* record = q.ResultRecord.data();
  TOrderedSource source(q);
  // Each row read is kept up to the limit (no duplicates or groups fold).
  if (order == TResultOrder::OrderBy) source.ExpectAtMost(limit);
  // Rows of direct copies alone are built from the record images read, in
  // the place the kept rows give them where they can.
  const bool direct =
      order == TResultOrder::OrderBy && source.ReadsImages() && q.DirectRowTable == q.FirstSourceTable();
  if (direct) source.UseImagesOnly();
  const uint32_t keyPrefix = source.NumericKeyPrefix(ResultKeyCount(q, order));
  // The rows' sort keys, where the index keys' leading bytes do not tell
  // their order: built only then.
  std::vector<TFieldDesc> keys;
  std::optional<TSortKeyBuilder> builder;
  std::vector<uint8_t> key, prior(keyPrefix);
  if (keyPrefix == 0) {
    keys = ResultKeyFields(q, order);
    std::vector<const uint8_t*> fields;
    for (auto& k : keys) fields.push_back(k.Data());
    builder.emplace(fields, order == TResultOrder::OrderBy && q.OrderByNoCase, q.LanguageId, q.SortId,
                    static_cast<uint32_t>(q.ResultRecord.size()));
    key.resize(builder->KeySize());
    prior.resize(builder->KeySize());
  }
  if (direct && keyPrefix > 0) {
    if (!KeepDirectRows(q, progress, source, rows, keyPrefix, limit, prior.data())) {
      appends.End();
      return false;
    }
  }
  for (bool row = !(direct && keyPrefix > 0) && source.First(); row && !progress.Aborted(); row = source.Next()) {
    progress.Step();
    uint8_t* place = nullptr;
    if (direct) {
      place = rows.Place();
      if (place == nullptr) std::memset(record, 0, q.ResultRecord.size());
      BuildDirectRow(q, source.Image(), place != nullptr ? place : record);
    } else {
      BuildResultRow(q, record);
    }
    int step = 1;
    if (keyPrefix > 0) {
      // The index key's leading bytes tell the order and the duplicates
      // without a sort key built from the row.
      if (any) step = CompareKeyPrefixes(source.LastKey(), prior.data(), keyPrefix);
    } else {
      builder->BuildSortKey(place != nullptr ? place : record, key.data());
      if (any) step = builder->CompareSortKeys(key.data(), prior.data(), false);
    }
    if (step < 0) {
      appends.End();
      return false;
    }
    if (keyPrefix > 0) CopyShortBytes(prior.data(), source.LastKey(), keyPrefix);
    else key.swap(prior);
    const bool first = !any;
    any = true;
    if (order == TResultOrder::Grouping) {
      if (step == 0) {
        MergeGroupRow(q, false, record, group.data());
        continue;
      }
      if (groupOpen) {
        // As the sort does: the new group starts after the one before
        // (RUNSUM goes on), then the one before is finished.
        MergeGroupRow(q, true, group.data(), record);
        groupOpen = false;
        if (CloseGroup(q, group, rows)) ++kept;
      }
      if (limit >= 0 && kept >= limit) break;
      if (first) MergeGroupRow(q, true, record, record);
      group.assign(record, record + q.ResultRecord.size());
      groupOpen = true;
      continue;
    }
    if (order == TResultOrder::Distinct && step == 0) continue;
    if (limit >= 0 && kept >= limit) break;
    if (place != nullptr) rows.KeepPlaced();
    else rows.Put(record);
    ++kept;
  }
  rows.DropPlace();
  if (groupOpen) CloseGroup(q, group, rows);
  rows.Finish();
  appends.End();
  return true;
}

TSortRequest GroupSortRequest(TDataQuery& q, std::vector<TFieldDesc>& keys) {
  TSortRequest request;
  for (auto& k : keys) request.Fields.push_back(k.Data());
  request.LanguageId = q.LanguageId;
  request.SortId = q.SortId;
  request.RowLimit = !q.HasOrderBy || q.GroupOrderMatches ? q.TopCount : -1;
  request.Query = &q;
  return request;
}

// DISTINCT over the group rows the result holds (DistinctSortsGroups): they
// are sorted on every column, cut to TOP where no ORDER BY sort follows.
void SortGroupsDistinct(TDataQuery& q) {
  if (!q.DistinctSortsGroups()) return;
  std::vector<TFieldDesc> keys = ResultKeyFields(q, TResultOrder::Distinct);
  TSortRequest request = GroupSortRequest(q, keys);
  request.Distinct = true;
  TSortResult sorted;
  q.ResultCursor->SortRecords(request, sorted);
}

void RunSelect(TDataQuery& q) {
  PrepareDirectReads(q);
  TSourceTable& lead = *q.FirstSourceTable();
  TDataCursor& cursor = *lead.Cursor;
  TQueryProgress progress(q.Statement, static_cast<uint64_t>(std::max(cursor.GetRecordCount(), 0)));
  FindSourceOrderIndex(q);
  if (q.SourceOrderIndex != kNaturalOrder) {
    const uint8_t former = cursor.CurrentIndexNo();
    cursor.SetIndexNo(q.SourceOrderIndex);
    if (RunOrderedRows(q, progress)) {
      // A grouped result may still take DISTINCT and an ORDER BY of its own.
      if (q.HasGroupBy || q.Distinct) {
        SortGroupsDistinct(q);
        SortResult(q);
      }
      progress.Finish();
      return;
    }
    // The index does not give the sort's order after all (a collation the
    // two see differently): never again for this query, and the rows are
    // read afresh in the table's own order.
    q.SourceOrderIndex = kNaturalOrder;
    q.SourceOrderRefused = true;
    q.ResultCursor->EmptyTable();
    cursor.SetIndexNo(former);
  }
  int64_t rows = 0;
  TResultAppends appends(*q.ResultCursor);
  // DISTINCT and GROUP BY rows are kept for their sort too (after the fold).
  const bool grouped = q.Distinct || q.HasGroupBy;
  std::optional<TRowFold> fold;
  // Rows that need no sort at all (a join's, say) are kept too, and written
  // in their order of entry: each append would cost a cached record and a
  // record-state key.
  const bool unordered = !q.HasOrderBy && !grouped && !q.HasUnion && !q.IsUnionMember;
  TResultMemory memory(ResultMemoryBudget(q));
  TPendingRows pending(
      q, memory,
      appends.Bulk() && (grouped || (!TRowFold::Applies(q) && (unordered || TPendingRows::SortedByOrderByAlone(q)))),
      q.HasGroupBy ? TResultOrder::Grouping : (q.Distinct ? TResultOrder::Distinct : TResultOrder::OrderBy), unordered);
  if (unordered) {
    if (q.TopCount >= 0) pending.ExpectAtMost(q.TopCount);
    if (q.MaxRowCount >= 0) pending.ExpectAtMost(q.MaxRowCount);
  }
  else if (TPendingRows::SortedByOrderByAlone(q)) pending.KeepFirstOfOrder(q.TopCount);
  if (TRowFold::Applies(q)) {
    if (grouped) fold.emplace(q, memory, [&pending](uint8_t* row) { pending.Put(row); });
    else fold.emplace(q, memory);
  }
  TJoinReadBatch reads(q, progress);
  for (bool row = FirstJoinedRow(q); row && !progress.Aborted(); row = NextJoinedRow(q)) {
    progress.Step();
    BuildResultRow(q, q.ResultRecord.data());
    if (RowLimitReached(q, rows)) {
      if (q.HasBlobColumns) DropResultBlobs(*q.ResultCursor, q.ResultRecord.data());
      break;
    }
    if (fold) fold->Add(q.ResultRecord.data());
    else pending.Put(q.ResultRecord.data());
    ++rows;
    reads.Step();
  }
  reads.End();
  if (fold) fold->Finish();
  std::vector<TFieldDesc> keys;
  TSortResult sorted;
  bool orderedByPending = false;
  if (q.HasGroupBy) {
    // Groups first: DISTINCT applies to the group rows (after this).
    q.GroupingStarted = true;
    keys = ResultKeyFields(q, TResultOrder::Grouping);
    TSortRequest request = GroupSortRequest(q, keys);
    if (q.DistinctSortsGroups()) request.RowLimit = -1;
    request.Grouping = true;
    request.Accumulate = [](void* query, uint8_t first, uint8_t* a, uint8_t* b) {
      MergeGroupRow(*static_cast<TDataQuery*>(query), first != 0, a, b);
    };
    request.FinishOn = true;
    request.Finish = [](void* query, uint8_t, uint8_t* group, uint8_t*) {
      FinishGroup(*static_cast<TDataQuery*>(query), group);
    };
    if (q.HasHaving) {
      request.FilterOn = true;
      request.Filter = [](void* query, uint8_t, uint8_t* group, uint8_t*) {
        return TestHaving(*static_cast<TDataQuery*>(query), group);
      };
    }
    if (!pending.Finish(&request)) q.ResultCursor->SortRecords(request, sorted);
    SortGroupsDistinct(q);
  } else if (q.Distinct) {
    keys = ResultKeyFields(q, TResultOrder::Distinct);
    TSortRequest request = GroupSortRequest(q, keys);
    request.Distinct = true;
    if (!pending.Finish(&request)) q.ResultCursor->SortRecords(request, sorted);
  } else {
    orderedByPending = pending.Finish();
  }
  if (!orderedByPending && !q.HasUnion && !q.IsUnionMember) SortResult(q);
  appends.End();
  progress.Finish();
}

// One group over every row: every column is an aggregate or a constant.
void RunAggregateSelect(TDataQuery& q) {
  PrepareDirectReads(q);
  TSourceTable& lead = *q.FirstSourceTable();
  TDataCursor& cursor = *lead.Cursor;
  TDataCursor& result = *q.ResultCursor;
  TQueryProgress progress(q.Statement, static_cast<uint64_t>(std::max(cursor.GetRecordCount(), 0)));
  std::vector<uint8_t> group(q.ResultRecord.size(), 0);
  if (q.CountOnly) {
    result.InitRecord(group.data());
    const int32_t count = cursor.GetRecordCount();
    result.SetFieldValue(1, group.data(), false, false, reinterpret_cast<const uint8_t*>(&count));
  } else {
    q.GroupingStarted = true;
    bool any = false;
    TJoinReadBatch reads(q, progress);
    for (bool row = FirstJoinedRow(q); row && !progress.Aborted(); row = NextJoinedRow(q)) {
      reads.Step();
      progress.Step();
      BuildResultRow(q, q.ResultRecord.data());
      if (!any) {
        MergeGroupRow(q, true, q.ResultRecord.data(), q.ResultRecord.data());
        group = q.ResultRecord;
        any = true;
      } else {
        MergeGroupRow(q, false, q.ResultRecord.data(), group.data());
        if (q.HasBlobColumns) DropResultBlobs(result, q.ResultRecord.data());
      }
    }
    reads.End();
    if (!any) {
      // No rows: constants still show; every aggregate starts empty.
      BuildConstantRow(q, group.data());
    }
    FinishGroup(q, group.data());
  }
  result.AppendRecord(group.data(), false);
  progress.Finish();
}

// The query read locks of a copied run, released when it ends.
class TQueryReadLocks {
 public:
  TQueryReadLocks() = default;
  TQueryReadLocks(const TQueryReadLocks&) = delete;
  TQueryReadLocks& operator=(const TQueryReadLocks&) = delete;
  ~TQueryReadLocks() {
    for (TDataCursor* cursor : held_) {
      try {
        cursor->UnlockTableForQuery();
      } catch (...) {
        // The run's own outcome is what the caller hears about.
      }
    }
  }
  void Take(TDataCursor& cursor) {
    cursor.LockTableForQuery();
    held_.push_back(&cursor);
  }

 private:
  std::vector<TDataCursor*> held_;
};

// A copied result emptied for its refill keeping its files' length: they
// are cut to what the run wrote when it ends, whatever ends it, before the
// result cursor is handed on.
class TResultRefill {
 public:
  explicit TResultRefill(TDataCursor& result) : result_(result) { result_.EmptyResultTable(); }
  TResultRefill(const TResultRefill&) = delete;
  TResultRefill& operator=(const TResultRefill&) = delete;
  ~TResultRefill() {
    if (!settled_) {
      try {
        result_.SettleEmptiedTable();
      } catch (...) {
        // The run's own failure is what the caller hears about.
      }
    }
  }
  void Settle() {
    settled_ = true;
    result_.SettleEmptiedTable();
  }

 private:
  TDataCursor& result_;
  bool settled_ = false;
};

// A live result whose WHERE filter the last execution kept (see
// TDataQuery::WhereKept) runs again without dropping, binding and making
// it anew: the tree is bound as before when the markers have the types
// they had then, and refreshing the cursor builds the filter's bitmap
// from the values just bound (one index seek). False, nothing done, when
// anything differs; the caller then runs the query the full way.
bool RerunKeptWhere(TDataQuery& q, TDataCursor*& out) {
  if (!q.WhereKept || q.SourceTables.size() != 1 || q.ResultCursor != q.FirstSourceTable()->Cursor.get())
    return false;
  TDataCursor& cursor = *q.FirstSourceTable()->Cursor;
  const std::vector<TFilter*>& filters = cursor.Filters();
  if (!cursor.IsOpen() || cursor.IsRemote() || filters.size() != 1 || filters[0] != q.WhereFilter ||
      !q.WhereFilter->Active() || !q.MarkerTypesAre(q.WhereMarkerTypes))
    return false;
  if (!q.WhereKeyChecked) {
    q.WhereKeyChecked = true;
    q.WhereKept = TFilterOptimizer(cursor).IsKeyEquality(*q.WhereFilter);
    if (!q.WhereKept) return false;
  }
  q.SubSelectMatchFilter = nullptr;
  // The refresh computes every active filter's bitmap again, from the
  // values its tree reads now, and leaves the cursor before its first record.
  cursor.RefreshCursorToBegin();
  RefreshAutoIncTables(q);
  q.RowsAffected = cursor.GetRecordCount();
  out = q.ResultCursor;
  q.Executed = true;
  return true;
}

// The copied result, refreshed after its run and set before its first
// row. A cursor that has its table alone (the statement's own result) goes
// straight to the beginning: the way back to where the run left it (a
// bookmark taken and sought again) would be left at once. A shared one
// refreshes in full, as other users' writes may have moved its sets.
void RefreshResultToBegin(TDataCursor& result) {
  if (result.Exclusive() || result.IsRemote()) {
    result.RefreshCursorToBegin();
    return;
  }
  result.RefreshCursor();
  result.SetToBegin();
}

void ExecuteSelect(TDataQuery& q, TDataCursor*& out) {
  if (q.CursorNotOwned && RerunKeptWhere(q, out)) return;
  q.WhereKept = false;
  const bool keptPlanHolds = DropSourceFilters(q);
  q.WhereFilter = nullptr;
  q.SubSelectMatchFilter = nullptr;
  if (HasJoinPlan(q)) ResetJoinRun(q, keptPlanHolds);
  if (q.HasWhere) BindTree(q, q.WhereTree.get(), "WHERE or JOIN clause", "WHERE or JOIN clause must be a boolean expression");
  // A join's walk sets each table's position before it reads it (a search,
  // or the beginning): the refresh need not go back to where the last run
  // left it.
  for (auto& t : q.SourceTables) {
    if (HasJoinPlan(q) && !q.CursorNotOwned) t->Cursor->RefreshCursorForWalk();
    else t->Cursor->RefreshCursor();
  }
  RefreshAutoIncTables(q);
  if (q.CursorNotOwned) {
    if (q.HasWhere) {
      PlaceWhereFilter(q);
      TDataCursor& cursor = *q.FirstSourceTable()->Cursor;
      // Whether the filter is a key equality is asked at the next run.
      if (!HasJoinPlan(q) && q.SourceTables.size() == 1 && !cursor.IsRemote()) {
        q.WhereKept = true;
        q.WhereKeyChecked = false;
        q.WhereMarkerTypes = q.CurrentMarkerTypes();
      }
    }
    q.ResultCursor->SetToBegin();
  } else {
    // WITH LOCKS keeps writers out of every source table while the copy is
    // made; the locks go whatever happens.
    TQueryReadLocks locks;
    if (q.WithLocks)
      for (auto& t : q.SourceTables) locks.Take(*t->Cursor);
    q.ResultCursor->DropFilter(nullptr);
    TResultRefill refill(*q.ResultCursor);
    if (HasJoinPlan(q)) PlaceJoinWhere(q);
    else if (q.HasWhere) PlaceWhereFilter(q);
    if (q.HasGroupBy && q.ImplicitGrouping) RunAggregateSelect(q);
    else RunSelect(q);
    refill.Settle();
    RefreshResultToBegin(*q.ResultCursor);
  }
  q.RowsAffected = q.ResultCursor->GetRecordCount();
  out = q.ResultCursor;
  q.Executed = true;
}

}  // namespace

namespace {

void SortResultLimited(TDataQuery& q, int32_t limit) {
  const std::vector<TFieldDesc> keys = ResultKeyFields(q, TResultOrder::OrderBy);
  TSortRequest request;
  for (auto& k : keys) request.Fields.push_back(k.Data());
  request.CaseInsensitive = q.OrderByNoCase;
  request.LanguageId = q.LanguageId;
  request.SortId = q.SortId;
  request.RowLimit = limit;
  TSortResult sorted;
  q.ResultCursor->SortRecords(request, sorted);
}

}  // namespace

void SortResult(TDataQuery& q) {
  if (q.HasOrderBy && !q.GroupOrderMatches) SortResultLimited(q, q.TopCount);
}

void ExecuteQuery(TDataQuery& query, TDataCursor*& result) {
  const auto start = std::chrono::steady_clock::now();
  result = nullptr;
  switch (query.Kind) {
    case skSelect: ExecuteSelect(query, result); break;
    case skInsert:
      if (query.HasSourceQuery) RunInsertSelect(query);
      else RunInsertValues(query);
      break;
    case skUpdate: RunUpdate(query); break;
    case skDelete: RunDelete(query); break;
    case skCreateTable: RunCreateTable(query); break;
    case skAlterTable: RunAlterTable(query); break;
    case skDropTable: RunDropTable(query); break;
    case skCreateIndex: RunCreateIndex(query); break;
    case skDropIndex: RunDropIndex(query); break;
    case skStartTransaction:
    case skRollback:
    case skCommit: RunTransactionStatement(query); break;
    default:
      RaiseQueryError(query, std::string(TDataQuery::KindName(query.Kind)) + " statements are not supported yet");
  }
  // The join's batch buffers go back to the pool now rather than at the
  // next execution: another statement run meanwhile takes the same blocks
  // instead of fresh memory.
  if (query.JoinBatch) query.JoinBatch->ReleaseBuffers();
  query.ExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// Keeps the first `limit` records of a copied result in their order.
void KeepFirstRecords(TDataQuery& q, int32_t limit) {
  TDataCursor& result = *q.ResultCursor;
  std::vector<uint8_t>& buffer = q.ResultRecord;
  result.RefreshCursor();
  while (result.GetRecordCount() > limit) {
    result.SetToEnd();
    if (result.GetPriorRecord(buffer.data()) != 0) break;
    result.DeleteRecord(buffer.data(), true);
    result.RefreshCursor();
  }
}

}  // namespace

void CompleteUnion(TDataQuery& q) {
  if (!q.HasUnion || q.NextUnionQuery == nullptr) return;
  TDataQuery& next = *q.NextUnionQuery;
  if (next.HasUnion) CompleteUnion(next);
  const auto start = std::chrono::steady_clock::now();
  TDataCursor& from = *next.ResultCursor;
  TDataCursor& to = *q.ResultCursor;
  std::vector<uint8_t> source(std::max<size_t>(from.GetRecordSize(), next.ResultRecord.size()) + 16, 0);
  uint8_t value[kValueBufferSize + 8] = {};
  from.SetToBegin();
  TResultAppends appends(to);
  while (from.GetNextRecord(source.data()) == 0) {
    to.InitRecord(q.ResultRecord.data());
    for (size_t i = 0; i < next.ResultFields.size() && i < q.ResultFields.size(); ++i) {
      if (q.ResultFields[i]->ResultType == fldBlob) {
        if (ReadBlobValue(from, next.ResultFields[i]->ResultFieldNumber, source.data(), source.size(), q.BlobBytes,
                          q.BlobScratch))
          WriteBlobValue(to, q.ResultFields[i]->ResultFieldNumber, q.ResultRecord.data(), q.BlobBytes.data(),
                         static_cast<uint32_t>(q.BlobBytes.size()));
        continue;
      }
      bool isNull = true;
      std::memset(value, 0, sizeof value);
      from.GetFieldValue(next.ResultFields[i]->ResultFieldNumber, source.data(), isNull, value);
      to.SetFieldValue(q.ResultFields[i]->ResultFieldNumber, q.ResultRecord.data(), false, false,
                       isNull ? nullptr : value);
    }
    to.AppendRecord(q.ResultRecord.data(), false);
  }
  if (!q.UnionAll) {
    std::vector<TFieldDesc> keys;
    for (auto& f : q.ResultFields) keys.push_back(to.GetFieldDesc(f->ResultFieldNumber));
    TSortRequest request;
    for (auto& k : keys) request.Fields.push_back(k.Data());
    request.Distinct = true;
    request.LanguageId = q.LanguageId;
    request.SortId = q.SortId;
    TSortResult sorted;
    to.SortRecords(request, sorted);
  }
  appends.End();
  if (!q.IsUnionMember) {
    // The whole union's ORDER BY, then its TOP over the rows left.
    if (q.HasOrderBy && !q.GroupOrderMatches) SortResultLimited(q, q.UnionTopCount);
    else if (q.UnionTopCount >= 0) KeepFirstRecords(q, q.UnionTopCount);
  }
  RefreshResultToBegin(to);
  q.ExecutionTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int SubSelectColumnCount(TDataQuery* query) { return static_cast<int>(query->ResultFields.size()); }

bool BindSubSelectColumn(TDataQuery* query, TExpToken* node) {
  if (query == nullptr || query->ResultFields.size() != 1) return false;
  const TResultField& f = *query->ResultFields.front();
  if (query->ResultIsLive) {
    node->SetColumnName(f.SourceColumnName);
    node->FieldNumber = f.SourceFieldNumber;
    node->DataType = f.SourceType;
    node->SubType = f.SourceSubType;
    node->Size = f.SourceSize;
    node->Scale = f.SourceScale;
  } else {
    node->SetColumnName(f.OutputName);
    node->FieldNumber = f.ResultFieldNumber;
    node->DataType = f.ResultType;
    node->SubType = f.ResultSubType;
    node->Size = f.ResultSize;
    node->Scale = f.ResultScale;
  }
  return node->FieldNumber != 0;
}

// The comparison "column = value" over the sub-select's result becomes (or
// replaces) a filter of its result cursor; the value matches when a record
// is left. The tested value is a constant: nothing of it is parsed again.
// A NULL tested value goes through the same filter: "=" holds two NULLs
// equal, so NULL is IN a sub-select whose column yields a NULL.
bool SubSelectHasMatch(TDataQuery* query, TExpToken* comparison) {
  const TExpToken* tested = comparison->Left;
  const TExpToken* column = comparison->Right;
  if (tested == nullptr || column == nullptr) return false;
  TDataCursor& result = *query->ResultCursor;
  TExpToken* left = NewExpToken();
  left->Kind = etkColumn;
  left->SetColumnName(column->ColumnName);
  left->FieldNumber = column->FieldNumber;
  left->DataType = column->DataType;
  left->SubType = column->SubType;
  left->Size = column->Size;
  left->Scale = column->Scale;
  left->SourceTable = &result;
  TExpEvalContext ctx;
  ctx.LanguageId = query->LanguageId;
  ctx.SortId = query->SortId;
  TExpToken* right = EvaluateConstantAs(left, tested, ctx);
  TExpToken* tree = NewExpToken();
  tree->Kind = etkBinary;
  tree->Operator = eopEqual;
  tree->Text.assign(1, '=');
  tree->DataType = fldBoolean;
  tree->Left = left;
  tree->Right = right;
  left->Parent = right->Parent = tree;
  const auto& held = result.Filters();
  if (std::find(held.begin(), held.end(), query->SubSelectMatchFilter) == held.end()) query->SubSelectMatchFilter = nullptr;
  if (query->SubSelectMatchFilter == nullptr) {
    TFilterOptions options;
    options.OwnsTree = true;
    options.NoPartialCompare = true;
    query->SubSelectMatchFilter = result.AddFilter({}, options, nullptr, nullptr, tree);
    result.ActivateFilter(query->SubSelectMatchFilter);
  } else {
    result.ReplaceFilterExpression(tree, query->SubSelectMatchFilter);
  }
  return result.GetRecordCount() > 0;
}

// The conditions of UPDATE and DELETE go on their source cursors as a
// SELECT's do (QueryChange.h).
void PlaceSourceConditions(TDataQuery& query) {
  for (auto& t : query.SourceTables) t->Cursor->DropFilter(nullptr);
  query.WhereFilter = nullptr;
  if (HasJoinPlan(query)) ResetJoinRun(query);
  if (query.HasWhere)
    BindTree(query, query.WhereTree.get(), "WHERE or JOIN clause", "WHERE or JOIN clause must be a boolean expression");
  for (auto& t : query.SourceTables) t->Cursor->RefreshCursor();
  RefreshAutoIncTables(query);
  if (HasJoinPlan(query)) PlaceJoinWhere(query);
  else if (query.HasWhere) PlaceWhereFilter(query);
}

}  // namespace ostrel
