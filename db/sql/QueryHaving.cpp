// HAVING: its tree reads only result columns of a group record. Every
// aggregate it names must be a column of the select list; the aggregate's
// node is replaced by a column node for that result column, so the grouping
// sort can test a finished group without totalling anything again.
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValidate.h"
#include "db/expr/ExpValues.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryAggregates.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {

namespace {

bool IsAggregateNode(const TExpToken* node) {
  return node != nullptr && node->Kind == etkFunction && node->Operator >= eopSum && node->Operator <= eopAvg;
}

TAggregateKind AggregateKindOf(TExpOperator op) {
  switch (op) {
    case eopSum:
      return akSum;
    case eopRunSum:
      return akRunSum;
    case eopCount:
      return akCount;
    case eopMin:
      return akMin;
    case eopMax:
      return akMax;
    case eopAvg:
      return akAvg;
    default:
      return akNone;
  }
}

// Equal as written: the select list's tree is already checked (types set,
// table names resolved), the HAVING one not yet, so types play no part and a
// table name counts only where both sides name one.
bool SameWritten(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind == etkColumn || b->Kind == etkColumn) {
    const std::string nameA = a->Kind == etkColumn ? a->ColumnName : std::string(ExpText(*a));
    const std::string nameB = b->Kind == etkColumn ? b->ColumnName : std::string(ExpText(*b));
    if (!SameTextNoCase(nameA, nameB)) return false;
    return a->TableName.empty() || b->TableName.empty() || SameTextNoCase(a->TableName, b->TableName);
  }
  if (a->Kind != b->Kind || a->Operator != b->Operator || a->ArgCount() != b->ArgCount()) return false;
  if (a->Kind == etkConstant && (a->IsNull != b->IsNull || a->Text != b->Text)) return false;
  if (!SameWritten(a->Left, b->Left) || !SameWritten(a->Right, b->Right)) return false;
  for (size_t i = 0; i < a->ArgCount(); ++i)
    if (!SameWritten(a->GetArg(i), b->GetArg(i))) return false;
  return true;
}

const TResultField* FindAggregateColumn(const TDataQuery& q, const TExpToken* node) {
  const TAggregateKind kind = AggregateKindOf(node->Operator);
  for (auto& f : q.ResultFields) {
    if (f->AggregateKind != kind || !f->Expression) continue;
    if (SameWritten(f->Expression->GetArg(0), node->GetArg(0))) return f.get();
  }
  return nullptr;
}

void BindToResultColumn(TExpToken* node, const TResultField& f) {
  node->SetColumnName(f.OutputName);
  node->SetTableName({});
  node->FieldNumber = f.ResultFieldNumber;
  node->DataType = f.ResultType;
  node->SubType = f.ResultSubType;
  node->Size = f.ResultSize;
  node->Scale = f.ResultScale;
  node->Text = f.OutputName;
}

// Replaces every aggregate of the tree that the select list holds by a
// column node of its result column; false when one is not there.
bool ReplaceAggregates(TDataQuery& q, TExpToken*& node) {
  if (node == nullptr) return true;
  if (IsAggregateNode(node)) {
    const TResultField* f = FindAggregateColumn(q, node);
    if (f == nullptr) return false;
    TExpToken* column = NewExpToken();
    column->Kind = etkColumn;
    column->Parent = node->Parent;
    column->SourceTable = &q;  // marks a node already bound to a result column
    BindToResultColumn(column, *f);
    FreeExpTree(node);
    node = column;
    return true;
  }
  bool ok = ReplaceAggregates(q, node->Left) && ReplaceAggregates(q, node->Right);
  for (auto& arg : node->Args) ok = ok && ReplaceAggregates(q, arg);
  if (node->Left != nullptr) node->Left->Parent = node;
  if (node->Right != nullptr) node->Right->Parent = node;
  for (TExpToken* arg : node->Args)
    if (arg != nullptr) arg->Parent = node;
  return ok;
}

// A plain column of HAVING names a result column: by its column name among
// the columns that are not aggregates, else by its output name.
bool BindHavingColumn(void* owner, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  if (node->SourceTable == &q) return true;
  const TResultField* found = nullptr;
  for (auto& f : q.ResultFields)
    if (found == nullptr && f->AggregateKind == akNone && !f->IsExpression &&
        SameTextNoCase(f->SourceColumnName, node->ColumnName) &&
        (node->TableName.empty() || SameTextNoCase(f->CorrelationName, node->TableName)))
      found = f.get();
  if (found == nullptr && node->TableName.empty())
    for (auto& f : q.ResultFields)
      if (found == nullptr && SameTextNoCase(f->OutputName, node->ColumnName)) found = f.get();
  if (found == nullptr) return false;
  const std::string written = node->Text;
  BindToResultColumn(node, *found);
  node->Text = written;
  node->SourceTable = &q;
  return true;
}

void ReadResultColumn(void* owner, const void* record, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  q.ResultCursor->ColumnValue(static_cast<const uint8_t*>(record), node);
}

}  // namespace

void BindHaving(TDataQuery& q) {
  if (!q.HavingTree) return;
  TExpCheckContext ctx;
  ctx.Code = OSTREL_SQLPARSE;
  ctx.DatabaseName = q.Statement.Directory().GetDatabaseName();
  ctx.NamesFromStrings = true;
  ctx.EqualsTrue = true;
  ctx.Bind = &BindHavingColumn;
  ctx.Owner = &q;
  ctx.Context = "HAVING clause";
  TExpToken* tree = q.HavingTree.release();
  const bool found = ReplaceAggregates(q, tree);
  q.HavingTree.reset(tree);
  if (!found) RaiseQueryError(q, "Expression in HAVING clause not found in source columns");
  ValidateExpTree(ctx, nullptr, q.HavingTree.get());
  if (q.HavingTree->DataType != fldBoolean) RaiseQueryError(q, "HAVING clause must be a boolean expression");
}

bool TestHaving(TDataQuery& q, const uint8_t* group) {
  TExpEvalContext ctx;
  ctx.Record = group;
  ctx.Owner = &q;
  ctx.LanguageId = q.LanguageId;
  ctx.SortId = q.SortId;
  ctx.GetColumnValue = &ReadResultColumn;
  TExpToken* v = EvaluateExpTree(q.HavingTree.get(), ctx);
  const bool passes = !v->IsNull && LoadValue<uint16_t>(v->Value()) != 0;
  ReleaseExpToken(v);
  return passes;
}

}  // namespace ostrel
