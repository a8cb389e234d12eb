// INSERT, UPDATE and DELETE: preparation (target columns and values) and
// the runs, with the statement's own transaction and its commit interval.
#include "db/sql/QueryChange.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/sets/RecordsBitmap.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValidate.h"
#include "db/sql/DataQuery.h"
#include "db/sql/JoinPlan.h"
#include "db/sql/JoinRun.h"
#include "db/sql/QueryAutoInc.h"
#include "db/sql/QueryProgress.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"
#include "db/storage/TextUtils.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

// Most bytes of a value a non-blob column takes.
constexpr size_t kMaxStoredValue = 251;

bool IsDateTimeType(uint8_t type) {
  return type == fldDate || type == fldTime || type == fldTimeStamp;
}

// The column procedure of INSERT ... SELECT: the source query's current
// result record, read through the cursor the value node was bound to.
void ReadResultColumn(void*, const void* record, TExpToken* node) {
  static_cast<TDataCursor*>(node->SourceTable)->ColumnValue(static_cast<const uint8_t*>(record), node);
}

// A node taken from the pool, given back on every path.
class TPooledValue {
 public:
  explicit TPooledValue(TExpToken* node) : node_(node) {}
  ~TPooledValue() { ReleaseExpToken(node_); }
  TPooledValue(const TPooledValue&) = delete;
  TPooledValue& operator=(const TPooledValue&) = delete;
  TExpToken* operator->() const { return node_; }
  TExpToken* get() const { return node_; }

 private:
  TExpToken* node_;
};

void RaiseBlobStatus(TDataCursor& cursor, uint16_t status) {
  if (status != OSTREL_NONE) cursor.RaiseIfError(status);
}

// Whether the value's own bytes are the column's stored form, so that the
// field write may read them in place: the column's type, and every byte the
// write reads is the value's (a fixed-size value of at least the column's
// size; a text whose terminator lies within the value). Other values go
// through a zero-filled copy and, where the types differ, a conversion.
bool HoldsStoredForm(const TExpToken& value, const TUpdateField& f) {
  if (value.DataType != f.Type) return false;
  const size_t size = static_cast<size_t>(std::clamp(value.Size, 0, value.ValueCapacity()));
  switch (f.Type) {
    case fldString:
      return std::memchr(value.Value(), 0, size) != nullptr;
    case fldInteger:
    case fldDate:
    case fldTime:
    case fldSmallInt:
    case fldWord:
    case fldBoolean:
    case fldFloat:
    case fldTimeStamp:
    case fldLargeInt:
      return size >= f.Size;
    default:
      return false;
  }
}

// Stores an evaluated value into column `field` of `record` (the column's
// type, size and scale are f's).
void StoreToken(TDataQuery& q, TDataCursor& cursor, uint8_t* record, const TUpdateField& f, uint16_t field,
                const std::string& text, const TExpToken* value) {
  const bool update = q.Kind == skUpdate;
  if (f.Type == fldBlob) {
    if (value->IsNull && !update) {
      cursor.SetTableFieldValue(field, record, false, nullptr);
      return;
    }
    uint32_t size = 0;
    RaiseBlobStatus(cursor, cursor.OpenBlob(field, record, false, size, true, true, 2));
    RaiseBlobStatus(cursor, cursor.TruncateBlob(field, record, true, 0));
    if (value->IsNull) return;
    uint32_t length = static_cast<uint32_t>(std::max(value->Size, 0));
    if (value->DataType == fldString) {
      length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value->Value()),
                                             static_cast<size_t>(value->ValueCapacity())));
    } else if (value->DataType == fldBlob && value->SubType == fsubMemo && length > 0) {
      --length;  // the evaluator keeps a terminating zero after a memo
    }
    length = std::min<uint32_t>(length, static_cast<uint32_t>(value->ValueCapacity()));
    if (length > 0) RaiseBlobStatus(cursor, cursor.PutBlob(field, record, true, 0, length, value->Value()));
    return;
  }
  if (value->IsNull) {
    cursor.SetTableFieldValue(field, record, false, nullptr);
    return;
  }
  if (HoldsStoredForm(*value, f)) {
    cursor.SetTableFieldValue(field, record, false, value->Value());
    return;
  }
  uint8_t buffer[kValueBufferSize + 16] = {};
  const size_t size = std::min({kMaxStoredValue, static_cast<size_t>(std::max(value->Size, 0)),
                                static_cast<size_t>(value->ValueCapacity())});
  std::memcpy(buffer, value->Value(), size);
  if (value->DataType != f.Type && !ConvertFieldValue(value->DataType, static_cast<uint32_t>(size),
                                                      value->Scale, buffer, f.Scale, f.Size, f.Type))
    RaiseQueryError(q, "Type mismatch between column " + f.ColumnName + " and constant value " + text +
                           (update ? " in UPDATE statement" : " in INSERT statement"));
  cursor.SetTableFieldValue(field, record, false, buffer);
}

// Evaluates one value and stores it into its target column of `record`.
void StoreValue(TDataQuery& q, TDataCursor& cursor, uint8_t* record, const TUpdateField& f,
                const TUpdateValue& v, const TExpEvalContext& ctx) {
  // A constant or a bound parameter is its own value: evaluating it would
  // only copy it into a new node, for every row.
  const TExpToken* root = v.Expression.get();
  if (root != nullptr && root->Kind == etkConstant) {
    StoreToken(q, cursor, record, f, f.FieldNumber, v.Text, root);
    return;
  }
  TPooledValue value(EvaluateExpTree(root, ctx));
  StoreToken(q, cursor, record, f, f.FieldNumber, v.Text, value.get());
}

void StoreValues(TDataQuery& q, TDataCursor& cursor, uint8_t* record, const TExpEvalContext& ctx) {
  for (size_t i = 0; i < q.UpdateFields.size(); ++i)
    StoreValue(q, cursor, record, *q.UpdateFields[i], *q.UpdateValues[i], ctx);
}

TExpEvalContext EvalContext(TDataQuery& q, TGetColumnValueProc columns, const void* record) {
  TExpEvalContext ctx;
  ctx.Owner = &q;
  ctx.Record = record;
  ctx.LanguageId = q.LanguageId;
  ctx.SortId = q.SortId;
  ctx.GetColumnValue = columns;
  return ctx;
}

// Open blob buffers of a record that was not written go, so the next record
// starts without them.
void DropOpenBlobs(TDataQuery& q, TDataCursor& cursor) {
  if (q.HasBlobColumns) cursor.FreeAllBlobs(true, true);
}

// The transaction a changing run works in: its own one unless the target's
// directory is already in a transaction. Commits every CommitInterval rows
// (own transaction, or the user's with a given interval); an own
// transaction not finished is rolled back when the run leaves.
class TChangeTransaction {
 public:
  TChangeTransaction(TDataQuery& q, TDataCursor& target)
      : q_(q), target_(target), directory_(target.Directory()), own_(!directory_.InTransaction()) {
    if (own_ && !q.CommitIntervalGiven) q.CommitInterval = DefaultInterval();
    // A record larger than twice the data buffer would otherwise give an
    // interval of 0: every row is then its own commit.
    q.CommitInterval = std::max(q.CommitInterval, 1);
    if (own_) {
      directory_.StartTransaction(false);
      open_ = true;
    }
  }
  ~TChangeTransaction() {
    if (!open_) return;
    try {
      // After an intermediate commit the directory's flag is clear while its
      // tables stay in the transaction: the rollback is still theirs.
      directory_.RollbackTransaction(false);
    } catch (...) {
      // The run's own failure is the one that passes on.
    }
  }
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;

  // After the n-th changed row.
  void RowDone(int32_t n) {
    if (!own_) q_.RowsAffected = n;
    if ((own_ || q_.CommitIntervalGiven) && n % q_.CommitInterval == 0) {
      directory_.CommitTransaction({.End = false, .ForceFlush = q_.CommitFlush});
      // An intermediate commit clears the directory's flag though its tables
      // stay in the transaction; set it again so that the user's ROLLBACK or
      // COMMIT (and a later statement's check) still finds the transaction.
      directory_.StartTransaction(true);
      target_.SaveChangeCounters();
      q_.RowsAffected = n;
    }
  }
  // The end of the run after n rows.
  void Finish(int32_t n) {
    if (own_) {
      directory_.CommitTransaction({.ForceFlush = q_.CommitFlush});
      open_ = false;
    }
    q_.RowsAffected = n;
  }

 private:
  int32_t DefaultInterval() const {
    const TDataSession& session = target_.DataSession();
    const uint32_t recordSize = std::max<uint32_t>(target_.GetRecordSize(), 1);
    const uint64_t byBuffer = (2 * uint64_t{session.DataBufferBytes()}) / recordSize;
    const uint64_t interval = std::min<uint64_t>(byBuffer, session.MaxBufferedRecords());
    return static_cast<int32_t>(std::min<uint64_t>(interval, INT32_MAX));
  }

  TDataQuery& q_;
  TDataCursor& target_;
  TDataDirectory& directory_;
  const bool own_;
  bool open_ = false;
};

bool SameTable(const TSourceTable& a, const TSourceTable& b) {
  if (a.InMemory != b.InMemory || !SameTextNoCase(a.TableName, b.TableName)) return false;
  return a.InMemory || SameTextNoCase(NormalizeFolder(a.DatabaseName), NormalizeFolder(b.DatabaseName));
}

// Puts the target cursor on record n and reads it into the row buffer, then
// again with the lock flag; false when another user removed it meanwhile.
bool ReadMarkedRecord(TSourceTable& target, int32_t n) {
  TDataCursor& cursor = *target.Cursor;
  cursor.SetToRecordNumber(n);
  if (cursor.GetCurrentRecordNumber() != static_cast<uint32_t>(n)) return false;
  uint8_t* record = target.RecordBuffer.data();
  if (cursor.GetCurRecord(record, false) != OSTREL_NONE) return false;
  cursor.GetCurRecord(record, true);
  return true;
}

// The target is the first table written; join planning keeps it leading.
TSourceTable& TargetTable(TDataQuery& q) {
  TSourceTable* target = q.FirstSourceTable();
  for (auto& t : q.SourceTables)
    if (t->Position == 1) target = t.get();
  if (target == nullptr || !target->Cursor) RaiseQueryError(q, "Table name expected");
  return *target;
}

void PrepareChangeSources(TDataQuery& q) {
  OpenQuerySourceTables(q);
  // The snapshot walks and revisits the target by record number.
  TargetTable(q).Cursor->SetIndexNo(kNaturalOrder);
  if (q.SourceTables.size() != 1 || q.HasJoins) PlanJoins(q);
}

// Whether some value of SET reads a table other than the target.
bool ReadsOtherTables(const TExpToken* node, const TDataCursor& target) {
  if (node == nullptr) return false;
  if (node->Kind == etkColumn && node->SourceTable != nullptr && node->SourceTable != &target) return true;
  if (ReadsOtherTables(node->Left, target) || ReadsOtherTables(node->Right, target)) return true;
  for (size_t i = 0; i < node->ArgCount(); ++i)
    if (ReadsOtherTables(node->GetArg(i), target)) return true;
  return false;
}

// The SET values of UPDATE ... FROM worked out for each target record's
// first joined row, kept in a temporary table of the session's private
// folder (field k + 1 for target column k, of its type) in the order the
// records were marked, which is their record-number order.
class TKeptValues {
 public:
  TKeptValues(TDataQuery& q, TSourceTable& target) : q_(q) {
    TDataSession& session = q.Statement.Session();
    directory_ = session.OpenDataDir(session.GetTempDirectory(), session.GetTempDirectory());
    TTableDefinition def;
    TFieldDesc number;
    number.SetName("RecordNumber");
    number.SetType(fldInteger);
    def.Fields.push_back(number);
    for (size_t k = 0; k < q.UpdateFields.size(); ++k) {
      TFieldDesc desc;
      target.Cursor->GetTableFieldDescByNumber(q.UpdateFields[k]->FieldNumber, desc);
      desc.ClearMemoryOnly();
      if (desc.IsAutoInc()) desc.SetSubType(0);
      desc.SetName("Value" + std::to_string(k + 1));
      desc.SetDescription({});
      desc.SetRequired(false);
      desc.SetMinValue({});
      desc.SetMaxValue({});
      desc.SetDefaultValue({});
      def.Fields.push_back(desc);
    }
    LayoutFieldDescs(def.Fields.data(), def.Fields.size());
    def.Indexes.emplace_back();
    def.AllowNoPrimaryKey = true;
    def.Overwrite = true;
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetExclusive(true);
    cursor_->SetTemporary(true);
    cursor_->CreateTempTable(def, /*open=*/true);
    record_.assign(cursor_->GetRecordSize(), 0);
  }
  ~TKeptValues() {
    try {
      cursor_.reset();
      q_.Statement.Session().CloseDataDir(directory_);
    } catch (...) {
      // The temporary table goes with its cursor; nothing to report here.
    }
  }
  TKeptValues(const TKeptValues&) = delete;
  TKeptValues& operator=(const TKeptValues&) = delete;

  // Keeps the values of the current joined row for target record n.
  void Keep(int32_t n, const TExpEvalContext& ctx) {
    cursor_->InitRecord(record_.data());
    cursor_->SetTableFieldValue(1, record_.data(), false, reinterpret_cast<const uint8_t*>(&n));
    for (size_t k = 0; k < q_.UpdateFields.size(); ++k) {
      TPooledValue value(EvaluateExpTree(q_.UpdateValues[k]->Expression.get(), ctx));
      StoreToken(q_, *cursor_, record_.data(), *q_.UpdateFields[k], static_cast<uint16_t>(k + 2),
                 q_.UpdateValues[k]->Text, value.get());
    }
    cursor_->AppendRecord(record_.data(), false);
    if (q_.HasBlobColumns) cursor_->FreeAllBlobs(true, true);
  }
  void Rewind() {
    cursor_->SetIndexNo(kNaturalOrder);
    cursor_->SetToBegin();
  }
  // Stores the values kept for record n into `edit`; false when none were.
  bool Apply(int32_t n, TDataCursor& target, uint8_t* edit) {
    for (;;) {
      if (!pending_ && cursor_->GetNextRecord(record_.data()) != OSTREL_NONE) return false;
      pending_ = false;
      int32_t kept = 0;
      bool isNull = true;
      cursor_->GetTableFieldValue(1, record_.data(), isNull, reinterpret_cast<uint8_t*>(&kept));
      if (kept > n) {
        pending_ = true;
        return false;
      }
      if (kept == n) break;
    }
    for (size_t k = 0; k < q_.UpdateFields.size(); ++k) {
      TPooledValue value(NewExpToken());
      value->Kind = etkColumn;
      value->FieldNumber = static_cast<uint16_t>(k + 2);
      value->SourceTable = cursor_.get();
      value->SetColumnName(q_.UpdateFields[k]->ColumnName);
      cursor_->ColumnValue(record_.data(), value.get());
      value->DataType = q_.UpdateFields[k]->Type;
      value->SubType = q_.UpdateFields[k]->SubType;
      value->Scale = q_.UpdateFields[k]->Scale;
      StoreToken(q_, target, edit, *q_.UpdateFields[k], q_.UpdateFields[k]->FieldNumber,
                 q_.UpdateValues[k]->Text, value.get());
    }
    return true;
  }

 private:
  TDataQuery& q_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
  bool pending_ = false;
};

// The snapshot of UPDATE and DELETE: the target records that every
// condition (and every join) lets through, marked before any of them
// changes; a record is marked at its first joined row only, whose SET
// values are kept when they read other tables.
void MarkTargetRecords(TDataQuery& q, TSourceTable& target, TQueryProgress& progress, TRecordsBitmap& marked,
                       TKeptValues* kept) {
  TDataCursor& cursor = *target.Cursor;
  marked.SetSize(static_cast<int32_t>(cursor.GetRecordSlotCount()));
  // The walk takes the first half of the percentages, the changes of the
  // marked records the second.
  progress.StartPhase(static_cast<uint64_t>(std::max(cursor.GetRecordCount(), 0)), 0, 50);
  const TExpEvalContext ctx = EvalContext(q, &ReadQueryRowColumn, nullptr);
  for (bool row = FirstJoinedRow(q); row && !progress.Aborted(); row = NextJoinedRow(q)) {
    progress.Step();
    const auto n = static_cast<int32_t>(cursor.GetCurrentRecordNumber());
    if (n < 1 || n > marked.Size() || marked.GetBit(n)) continue;
    marked.SetBit(n);
    if (kept != nullptr) kept->Keep(n, ctx);
  }
  // The conditions served the snapshot; the changes must not hide records
  // from the second pass.
  for (auto& t : q.SourceTables) t->Cursor->DropFilter(nullptr);
  q.WhereFilter = nullptr;
  if (HasJoinPlan(q)) ResetJoinRun(q);
  progress.StartPhase(static_cast<uint64_t>(std::max(marked.CountSet(), 0)), 50, 100);
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparation

void DecideInsertSource(TDataQuery& query) {
  TDataQuery* master = query.Statement.MasterQuery();
  if (master == nullptr || master->Kind != skInsert || master->SourceQuery != &query) return;
  const TSourceTable* target = master->FirstSourceTable();
  if (target == nullptr) return;
  for (auto& other : query.Statement.Queries()) {
    if (other.get() == master) continue;
    for (auto& t : other->SourceTables) {
      if (!SameTable(*t, *target)) continue;
      // A live source would read the rows this statement appends.
      query.RequestLive = false;
      return;
    }
  }
}

void BindTargetColumns(TDataQuery& q, bool insertForm) {
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.Cursor;
  const auto bind = [](TUpdateField& f, const TFieldDesc& desc) {
    f.ColumnName = desc.Name();
    f.FieldNumber = desc.FieldNumber();
    f.Type = desc.Type();
    f.SubType = desc.SubType();
    f.Size = desc.DataSize();
    f.Scale = desc.DataDecimals();
  };
  const auto unknown = [&](const TUpdateField& f) {
    RaiseQueryError(q, "Invalid column name '" + f.ColumnName + "'" + " or table correlation name " + "'" +
                           f.CorrelationName + "'" + " specified in table columns");
  };
  std::vector<std::unique_ptr<TUpdateField>> bound;
  for (auto& f : q.UpdateFields) {
    // Only the target's own fields can be written: a column of another
    // table of FROM is unknown here.
    const bool ownTable =
        f->CorrelationName.empty() || SameTextNoCase(f->CorrelationName, target.CorrelationName);
    if (f->ColumnName == "*") {
      if (!insertForm || !ownTable) unknown(*f);
      const uint16_t count = cursor.GetFieldCount();
      for (uint16_t i = 1; i <= count; ++i) {
        TFieldDesc desc;
        if (!cursor.GetTableFieldDescAt(i, desc) || desc.Bytes[TFieldDesc::kHidden] != 0) continue;
        auto column = std::make_unique<TUpdateField>(q);
        column->CorrelationName = target.CorrelationName;
        column->Text = desc.Name();
        bind(*column, desc);
        bound.push_back(std::move(column));
      }
      continue;
    }
    TFieldDesc desc;
    if (!ownTable || !cursor.GetTableFieldDescByName(f->ColumnName, desc)) unknown(*f);
    f->CorrelationName = target.CorrelationName;
    bind(*f, desc);
    bound.push_back(std::move(f));
  }
  q.UpdateFields = std::move(bound);
  if (q.UpdateFields.size() != q.UpdateValues.size())
    RaiseQueryError(q, "The number of values must match the number of table columns");
  q.HasBlobColumns = std::any_of(q.UpdateFields.begin(), q.UpdateFields.end(),
                                 [](const auto& f) { return f->Type == fldBlob; });
}

void TakeSourceColumns(TDataQuery& q) {
  TDataQuery& source = *q.SourceQuery;
  for (auto& f : source.ResultFields) {
    auto value = std::make_unique<TUpdateValue>(q);
    value->Text = f->Text;
    if (source.ResultIsLive) {
      // The live result is the source table's cursor: its column trees read
      // the current record as they were bound.
      value->Expression.reset(CopyExpTree(f->Expression.get()));
    } else {
      TExpToken* node = NewExpToken();
      node->Kind = etkColumn;
      node->SetColumnName(f->OutputName);
      node->SetTableName(f->CorrelationName);
      node->Text = f->Text;
      node->FieldNumber = f->ResultFieldNumber;
      // The stored column of the result table (an aggregate's result type).
      node->DataType = f->ResultType;
      node->SubType = f->ResultSubType;
      node->Size = f->ResultSize;
      node->Scale = f->ResultScale;
      node->SourceTable = source.ResultCursor;
      value->Expression.reset(node);
    }
    q.UpdateValues.push_back(std::move(value));
  }
}

void CheckValues(TDataQuery& q) {
  if (q.HasSourceQuery) return;
  const bool update = q.Kind == skUpdate;
  const char* context = update ? "update values" : "insert values";
  TExpCheckContext ctx;
  ctx.Code = OSTREL_SQLPARSE;
  ctx.DatabaseName = q.Statement.Directory().GetDatabaseName();
  ctx.NamesFromStrings = update;
  ctx.EqualsTrue = false;
  ctx.Bind = update ? &BindQuerySourceColumn : nullptr;
  ctx.Owner = &q;
  ctx.Context = context;
  for (size_t i = 0; i < q.UpdateValues.size(); ++i) {
    TUpdateValue& v = *q.UpdateValues[i];
    const TUpdateField& f = *q.UpdateFields[i];
    ValidateExpTree(ctx, nullptr, v.Expression.get());
    TExpToken* root = v.Expression.get();
    if (root->Kind != etkConstant || root->IsParameter || root->IsNull || root->DataType == f.Type) continue;
    if (root->DataType == fldString && IsDateTimeType(f.Type)) {
      uint8_t buffer[kValueBufferSize + 16] = {};
      const std::string text = root->StringValue();
      std::memcpy(buffer, text.data(), std::min(text.size(), kValueBufferSize - 1));
      if (!DateTimeTextToValue(buffer, f.Type))
        RaiseQueryError(q, "Date, time, or timestamp expression expected, instead found '" + v.Text + "'" +
                               " in " + context);
      root->DataType = f.Type;
      root->SubType = f.SubType;
      root->SetDataSize(f.Size);
      root->Scale = f.Scale;
      std::memcpy(root->Value(), buffer,
                  std::min<size_t>(f.Size, static_cast<size_t>(root->ValueCapacity())));
      continue;
    }
    if (!CheckBinaryOperandTypes(eopEqual, f.Type, f.SubType, root->SubType, root->DataType))
      RaiseQueryError(q, std::string("Type mismatch between ") + "column" + " " + "'" + f.ColumnName + "'" +
                             " and " + "constant" + " " + "'" + v.Text + "'" + " in " + context);
  }
}

// The function tables (LASTAUTOINC, IDENT_CURRENT) open once, after every
// tree of preparation has named its own: the join conditions, the values.
void PrepareInsert(TDataQuery& q) {
  OpenQuerySourceTables(q);
  if (q.HasSourceQuery) TakeSourceColumns(q);
  BindTargetColumns(q, true);
  CheckValues(q);
  OpenAutoIncTables(q);
}

void PrepareUpdate(TDataQuery& q) {
  PrepareChangeSources(q);
  BindTargetColumns(q, false);
  CheckValues(q);
  OpenAutoIncTables(q);
}

void PrepareDelete(TDataQuery& q) {
  PrepareChangeSources(q);
  OpenAutoIncTables(q);
}

// ---------------------------------------------------------------------------
// Runs

void RunInsertValues(TDataQuery& q) {
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.Cursor;
  cursor.SuppressAutoInc(q.NoAutoInc);
  q.RowsAffected = 0;
  RefreshAutoIncTables(q);
  uint8_t* record = target.RecordBuffer.data();
  cursor.InitRecord(record);
  try {
    StoreValues(q, cursor, record, EvalContext(q, nullptr, nullptr));
    // The statement never reads its target through this cursor: standing
    // it on the new record would only count the records before it, a walk
    // that grows with the table, for every row inserted.
    cursor.AppendRecord(record, false);
  } catch (...) {
    DropOpenBlobs(q, cursor);
    throw;
  }
  DropOpenBlobs(q, cursor);
  q.RowsAffected = 1;
}

// For each value of INSERT ... SELECT, the source column whose bytes go
// straight into the target column: a plain column of the selected rows of
// the target column's own type (not a blob), which evaluating and storing
// would only copy.
std::vector<std::optional<TFieldDesc>> DirectCopies(TDataQuery& q) {
  std::vector<std::optional<TFieldDesc>> copies(q.UpdateFields.size());
  TDataCursor* from = q.SourceQuery->ResultCursor;
  for (size_t i = 0; i < copies.size() && i < q.UpdateValues.size(); ++i) {
    const TExpToken* node = q.UpdateValues[i]->Expression.get();
    const TUpdateField& f = *q.UpdateFields[i];
    if (node == nullptr || node->Kind != etkColumn || node->SourceTable != from || f.Type == fldBlob)
      continue;
    TFieldDesc desc;
    if (!from->GetTableFieldDescByNumber(node->FieldNumber, desc) || desc.Type() != f.Type) continue;
    copies[i] = desc;
  }
  return copies;
}

// For each direct copy, the target column's offset in the record image
// when the source column's stored bytes can go across as they are: the same
// type and size, plain stored fields on both sides, and nothing a value's
// write would apply (a case rule, computed fields of the target).
std::vector<std::optional<uint16_t>> ByteCopies(TDataQuery& q, TDataCursor& cursor,
                                                const std::vector<std::optional<TFieldDesc>>& copies) {
  std::vector<std::optional<uint16_t>> offsets(copies.size());
  if (cursor.HasComputedFields()) return offsets;
  for (size_t i = 0; i < copies.size(); ++i) {
    if (!copies[i] || !copies[i]->IsStoredInRecord()) continue;
    TFieldDesc to;
    if (!cursor.GetTableFieldDescByNumber(q.UpdateFields[i]->FieldNumber, to)) continue;
    if (!to.IsStoredInRecord() || to.Type() != copies[i]->Type() || to.DataSize() != copies[i]->DataSize() ||
        to.CharCase() != 0)
      continue;
    offsets[i] = to.Offset();
  }
  return offsets;
}

// How a row of INSERT ... SELECT is filled, in the order of its values (a
// column named twice keeps its last value): a step is either one value
// written as a value or a run of byte copies whose columns lie next to each
// other on both sides, copied at once (a copy of a whole table's rows paid
// a byte loop per column of every row).
struct TFillStep {
  size_t Value = 0;  // the value written, for a step that is not a run
  bool Run = false;
  uint16_t From = 0, To = 0, Size = 0;  // a run's source and target offsets, its bytes
  size_t FirstColumn = 0, Columns = 0;  // a run's columns in TFillPlan::Columns
};

// A column of a run: where its null byte lies on both sides and its value's
// size (a NULL's value goes across as zeros).
struct TRunColumn {
  uint16_t From = 0, To = 0;
  uint8_t Size = 0;
};

struct TFillPlan {
  std::vector<TFillStep> Steps;
  std::vector<TRunColumn> Columns;
};

TFillPlan PlanRowFill(const std::vector<std::optional<TFieldDesc>>& copies,
                      const std::vector<std::optional<uint16_t>>& byteCopies) {
  TFillPlan plan;
  for (size_t i = 0; i < copies.size(); ++i) {
    if (!byteCopies[i]) {
      plan.Steps.push_back({.Value = i});
      continue;
    }
    const TRunColumn column{copies[i]->Offset(), *byteCopies[i], copies[i]->DataSize()};
    const uint16_t bytes = static_cast<uint16_t>(1 + column.Size);
    TFillStep* last = plan.Steps.empty() ? nullptr : &plan.Steps.back();
    if (last != nullptr && last->Run && last->From + last->Size == column.From &&
        last->To + last->Size == column.To) {
      last->Size = static_cast<uint16_t>(last->Size + bytes);
    } else {
      plan.Steps.push_back({.Run = true,
                            .From = column.From,
                            .To = column.To,
                            .Size = bytes,
                            .FirstColumn = plan.Columns.size()});
      last = &plan.Steps.back();
    }
    ++last->Columns;
    plan.Columns.push_back(column);
  }
  return plan;
}

void RunInsertSelect(TDataQuery& q) {
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.Cursor;
  for (auto& t : q.SourceTables) t->Cursor->RefreshCursor();
  RefreshAutoIncTables(q);
  TDataCursor& from = *q.SourceQuery->ResultCursor;
  cursor.SuppressAutoInc(q.NoAutoInc);
  q.RowsAffected = 0;
  TChangeTransaction transaction(q, cursor);
  TQueryProgress progress(q.Statement, static_cast<uint64_t>(std::max(from.GetRecordCount(), 0)));
  std::vector<uint8_t> source(static_cast<size_t>(from.GetRecordSize()) + 16, 0);
  uint8_t* record = target.RecordBuffer.data();
  const TExpEvalContext ctx = EvalContext(q, &ReadResultColumn, source.data());
  const std::vector<std::optional<TFieldDesc>> copies = DirectCopies(q);
  const TFillPlan plan = PlanRowFill(copies, ByteCopies(q, cursor, copies));
  int32_t rows = 0;
  from.SetToBegin();
  while (!progress.Aborted() && from.GetNextRecord(source.data()) == OSTREL_NONE) {
    progress.Step();
    cursor.InitRecord(record);
    try {
      for (const TFillStep& step : plan.Steps) {
        if (step.Run) {
          // The null bytes and the value bytes as stored, a NULL's value as zeros.
          std::memcpy(record + step.To, source.data() + step.From, step.Size);
          for (size_t c = step.FirstColumn; c < step.FirstColumn + step.Columns; ++c) {
            const TRunColumn& column = plan.Columns[c];
            if (source[column.From] == 0) std::memset(record + column.To + 1, 0, column.Size);
          }
          continue;
        }
        const size_t i = step.Value;
        const TUpdateField& f = *q.UpdateFields[i];
        if (!copies[i]) {
          StoreValue(q, cursor, record, f, *q.UpdateValues[i], ctx);
          continue;
        }
        uint8_t value[kValueBufferSize + 16] = {};
        bool isNull = true;
        from.ReadFieldValue(*copies[i], source.data(), isNull, value);
        cursor.SetTableFieldValue(f.FieldNumber, record, false, isNull ? nullptr : value);
      }
      cursor.AppendRecord(record, false);  // as in RunInsertValues
    } catch (...) {
      DropOpenBlobs(q, cursor);
      throw;
    }
    DropOpenBlobs(q, cursor);
    transaction.RowDone(++rows);
  }
  transaction.Finish(rows);
  progress.Finish();
}

void RunUpdate(TDataQuery& q) {
  PlaceSourceConditions(q);
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.Cursor;
  cursor.SuppressAutoInc(q.NoAutoInc);
  q.RowsAffected = 0;
  TChangeTransaction transaction(q, cursor);
  TQueryProgress progress(q.Statement, static_cast<uint64_t>(std::max(cursor.GetRecordCount(), 0)));
  bool readsOthers = false;
  for (auto& v : q.UpdateValues) readsOthers = readsOthers || ReadsOtherTables(v->Expression.get(), cursor);
  std::unique_ptr<TKeptValues> kept;
  if (readsOthers) kept = std::make_unique<TKeptValues>(q, target);
  TRecordsBitmap marked;
  MarkTargetRecords(q, target, progress, marked, kept.get());
  if (kept) kept->Rewind();
  // Values read the record as it was; the edit goes into a copy, so that
  // SET a = b, b = a exchanges the two.
  std::vector<uint8_t> edit(target.RecordBuffer.size(), 0);
  const TExpEvalContext ctx = EvalContext(q, &ReadQueryRowColumn, nullptr);
  int32_t rows = 0;
  int32_t n = 0;
  int32_t counter = 0;
  while (!progress.Aborted() && marked.FindNext(n, 1, counter)) {
    progress.Step();
    if (!ReadMarkedRecord(target, n)) continue;
    edit = target.RecordBuffer;
    try {
      if (!kept)
        StoreValues(q, cursor, edit.data(), ctx);
      else if (!kept->Apply(n, cursor, edit.data()))
        RaiseQueryError(q, "Internal error: no values kept for a record");
      cursor.ModifyRecord(edit.data(), true, false);
    } catch (...) {
      DropOpenBlobs(q, cursor);
      cursor.CancelRecord();
      throw;
    }
    DropOpenBlobs(q, cursor);
    transaction.RowDone(++rows);
  }
  transaction.Finish(rows);
  progress.Finish();
}

void RunDelete(TDataQuery& q) {
  PlaceSourceConditions(q);
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.Cursor;
  q.RowsAffected = 0;
  TChangeTransaction transaction(q, cursor);
  TQueryProgress progress(q.Statement, static_cast<uint64_t>(std::max(cursor.GetRecordCount(), 0)));
  TRecordsBitmap marked;
  MarkTargetRecords(q, target, progress, marked, nullptr);
  int32_t rows = 0;
  int32_t n = 0;
  int32_t counter = 0;
  while (!progress.Aborted() && marked.FindNext(n, 1, counter)) {
    progress.Step();
    if (!ReadMarkedRecord(target, n)) continue;
    try {
      cursor.DeleteRecord(target.RecordBuffer.data(), false);
    } catch (...) {
      cursor.CancelRecord();
      throw;
    }
    transaction.RowDone(++rows);
  }
  transaction.Finish(rows);
  progress.Finish();
}

}  // namespace ostrel
