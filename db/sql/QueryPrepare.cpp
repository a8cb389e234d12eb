// Preparation of a SELECT: source tables, result columns, clauses, and the
// live or copied result.
#include <algorithm>
#include <cstring>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValidate.h"
#include "db/sql/DataQuery.h"
#include "db/sql/JoinPlan.h"
#include "db/sql/QueryAggregates.h"
#include "db/sql/QueryAutoInc.h"
#include "db/sql/QueryChange.h"
#include "db/sql/QueryOrderIndex.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/FieldSizes.h"

namespace ostrel {

namespace {

// Upper bound on the result columns after star expansion, and on the items of an ORDER BY, GROUP
// BY or DISTINCT list.
constexpr size_t kMaxResultColumns = 1024;
// Output names are cut to this many characters. The tail is kept, both when an alias is cut and
// when a numbered suffix is added.
constexpr size_t kMaxResultNameLength = 30;
// Largest value size a result column records. Larger source and result sizes are clamped to it,
// and string expressions above it are refused.
constexpr uint8_t kMaxValueSize = 251;

// Prefix for an aggregate over a named column, giving e.g. Sum Of price; empty for a non-aggregate
// column.
const char* AggregatePrefix(TAggregateKind kind) {
  switch (kind) {
    case akSum:
      return "Sum Of ";
    case akRunSum:
      return "Running Sum Of ";
    case akMin:
      return "Min Of ";
    case akMax:
      return "Max Of ";
    case akAvg:
      return "Average Of ";
    case akCount:
      return "Count Of ";
    default:
      return "";
  }
}

// Default name for a column with no alias and no source name: an aggregate of an expression gets
// its own name, and anything else is called Expression.
const char* AggregateExprName(TAggregateKind kind) {
  switch (kind) {
    case akSum:
      return "Sum Of Expr";
    case akRunSum:
      return "Running Sum Of Expr";
    case akMin:
      return "Min Of Expr";
    case akMax:
      return "Max Of Expr";
    case akAvg:
      return "Average Of Expr";
    case akCount:
      return "Count Of Expr";
    default:
      return "Expression";
  }
}

// Keeps the last n characters: LastChars("abcdef", 4) gives "cdef"; a shorter string is returned
// whole.
std::string LastChars(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

// An empty correlation name means the first listed source table. Otherwise names match ignoring
// case and the first match wins. Returns null when there is no match or there are no tables.
TSourceTable* FindSourceTable(TDataQuery& q, std::string_view correlation) {
  if (q.SourceTables.empty()) return nullptr;
  if (correlation.empty()) return q.SourceTables.front().get();
  for (auto& t : q.SourceTables)
    if (SameTextNoCase(t->CorrelationName, correlation)) return t.get();
  return nullptr;
}

// The source table holding the column and the column's field number.
TSourceTable* FindColumnTable(TDataQuery& q, std::string_view table, std::string_view column,
                              TFieldDesc& desc) {
  // An empty column name or * asks only for the table. Without a table name, the source tables are
  // tried in list order and the first that has the column wins. So an unqualified name present in
  // two tables binds to the earlier table.
  const bool anyColumn = column.empty() || column == "*";
  if (!table.empty()) {
    TSourceTable* t = FindSourceTable(q, table);
    if (t == nullptr) return nullptr;
    if (anyColumn) return t;
    return t->Cursor->GetTableFieldDescByName(column, desc) ? t : nullptr;
  }
  if (anyColumn) return FindSourceTable(q, {});
  for (auto& t : q.SourceTables)
    if (t->Cursor->GetTableFieldDescByName(column, desc)) return t.get();
  return nullptr;
}

// The column node takes the field's number and type from its descriptor.
void BindColumnToField(TExpToken& node, const TFieldDesc& desc) {
  node.FieldNumber = desc.FieldNumber();
  node.DataType = desc.Type();
  node.SubType = desc.SubType();
  node.Size = desc.DataSize();
  node.Scale = desc.DataDecimals();
}

// Binding callback installed by CheckContext; owner is the TDataQuery. The node is rewritten to
// carry the table's correlation name, so later code can find the table again by that name. A *
// column, as in COUNT(*), gets field number 0 and a 4-byte integer type instead of a field's type.
bool BindSourceColumn(void* owner, TExpToken* node) {
  auto& q = *static_cast<TDataQuery*>(owner);
  TFieldDesc desc;
  TSourceTable* t = FindColumnTable(q, node->TableName, node->ColumnName, desc);
  if (t == nullptr) return false;
  node->SourceTable = t->Cursor.get();  // full-text search reaches the cursor
  node->SetTableName(t->CorrelationName);
  if (node->ColumnName == "*") {
    node->FieldNumber = 0;
    node->DataType = fldInteger;
    node->Size = 4;
    return true;
  }
  BindColumnToField(*node, desc);
  return true;
}

// Validation settings for one clause: errors use the SQL parse code and the database name, columns
// bind through BindSourceColumn on this query, and context names the clause in messages.
TExpCheckContext CheckContext(TDataQuery& q, const char* context, bool equalsTrue) {
  TExpCheckContext ctx;
  ctx.Code = OSTREL_SQLPARSE;
  ctx.DatabaseName = q.Statement.Directory().GetDatabaseName();
  ctx.NamesFromStrings = true;
  ctx.EqualsTrue = equalsTrue;
  ctx.Bind = &BindSourceColumn;
  ctx.Owner = &q;
  ctx.Context = context;
  return ctx;
}

// Numbers the source tables 1, 2, ... in list order, but opens a cursor only for a table that has
// none. A second call therefore keeps the open cursors and still renumbers. A table in memory or
// in another folder gets a directory of its own, which it owns; otherwise it shares the
// statement's directory. Cursors are read-only unless a live result was requested. Language and
// sort default to those of the first table unless the query gave them.
void OpenSourceTables(TDataQuery& q) {
  TDataDirectory& own = q.Statement.Directory();
  uint16_t position = 0;
  for (auto& t : q.SourceTables) {
    t->Position = ++position;
    if (t->Cursor) continue;
    if (t->InMemory || !SameFolder(t->DatabaseName, own.Path())) {
      t->Directory = q.Statement.Session().OpenDataDir(t->InMemory ? "Memory" : t->DatabaseName,
                                                       t->InMemory ? "" : t->DatabaseName);
      t->OwnsDirectory = true;
    } else {
      t->Directory = &own;
    }
    auto cursor = std::make_unique<TDataCursor>(*t->Directory);
    cursor->SetTableName(t->TableName);
    cursor->SetReadOnly(!q.RequestLive);
    cursor->SetExclusive(false);
    cursor->SetInMemory(t->InMemory);
    cursor->SetSourceTable(true);
    cursor->SetPasswordCallback(&q, &PasswordCallback);
    cursor->OpenCursor();
    t->RecordBuffer.assign(cursor->GetRecordSize(), 0);
    t->Cursor = std::move(cursor);
  }
  if (TSourceTable* first = q.FirstSourceTable()) {
    if (!q.LanguageGiven) q.LanguageId = first->Cursor->GetLanguageId();
    if (!q.SortGiven) q.SortId = first->Cursor->GetSortId();
  }
}

// Builds one result column for one field of a star, with its column node already bound.
// BindResultColumns therefore skips validating it (BoundByStar).
std::unique_ptr<TResultField> StarField(TDataQuery& q, TSourceTable& t, const TFieldDesc& desc) {
  auto f = std::make_unique<TResultField>(q);
  const std::string name = desc.Name();
  f->SourceTable = &t;
  f->SourceColumnName = name;
  f->SourceFieldNumber = desc.FieldNumber();
  f->CorrelationName = t.CorrelationName;
  f->Text = name;
  TExpToken* node = NewExpToken();
  node->Kind = etkColumn;
  node->SetColumnName(name);
  node->SetTableName(t.CorrelationName);
  node->Text = name;
  // Bound here as BindSourceColumn binds a column, from the descriptor in
  // hand: looking the name up again in the table's list (and copying its
  // descriptor) for every column of a star cost more than the rest of it.
  node->SourceTable = t.Cursor.get();
  BindColumnToField(*node, desc);
  f->Expression.reset(node);
  f->BoundByStar = true;
  return f;
}

// Matches only a bare star. COUNT(*) also has * as its source name, but its aggregate kind keeps
// it from being expanded.
bool IsStar(const TResultField& f) {
  return f.SourceColumnName == "*" && f.AggregateKind == akNone;
}

// Replaces each bare star in the result list by the visible fields of its table and keeps the
// other columns in place. An alias on a star is refused. t.* expands the table with that
// correlation name, taking the last match if several tables have it.
void ExpandStar(TDataQuery& q) {
  if (std::none_of(q.ResultFields.begin(), q.ResultFields.end(), [](const auto& f) { return IsStar(*f); }))
    return;
  // Room for one star's columns of every table: the list is built at every
  // preparation of a SELECT *, and grown column by column it was reallocated
  // several times.
  size_t columns = q.ResultFields.size();
  for (auto& s : q.SourceTables)
    if (s->Cursor) columns += s->Cursor->GetFieldCount();
  std::vector<std::unique_ptr<TResultField>> expanded;
  expanded.reserve(columns);
  const auto expandTable = [&](TSourceTable& t) {
    const uint16_t count = t.Cursor->GetFieldCount();
    // Field numbers run from 1. A field is skipped when its descriptor cannot be read or it
    // carries the hidden mark.
    for (uint16_t i = 1; i <= count; ++i) {
      TFieldDesc desc;
      if (!t.Cursor->GetTableFieldDescAt(i, desc) || desc.Bytes[TFieldDesc::kHidden] != 0) continue;
      expanded.push_back(StarField(q, t, desc));
    }
  };
  for (auto& f : q.ResultFields) {
    if (!IsStar(*f)) {
      expanded.push_back(std::move(f));
      continue;
    }
    if (!f->NoAliasGiven)
      RaiseQueryError(q, "Invalid use of column correlation name '" + f->OutputName + "'" + " for " + "'" +
                             "*" + "'" + " specified in source columns");
    std::string table = f->CorrelationName;
    if (table.empty() && f->Expression) table = f->Expression->TableName;
    if (!table.empty()) {
      TSourceTable* t = nullptr;
      for (auto& s : q.SourceTables)
        if (SameTextNoCase(s->CorrelationName, table)) t = s.get();
      if (t == nullptr)
        RaiseQueryError(q, std::string("Invalid column name '") + "*" + "'" + " or table correlation name " +
                               "'" + table + "'" + " specified in source columns");
      expandTable(*t);
    } else if (q.SourceTables.size() == 1) {
      expandTable(*q.SourceTables.front());
    } else {
      // An unqualified star over several tables expands each of them. The order is Position, which
      // OpenSourceTables set to list order, and the stable sort keeps list order for equal
      // positions.
      std::vector<TSourceTable*> tables;
      for (auto& s : q.SourceTables) tables.push_back(s.get());
      std::stable_sort(tables.begin(), tables.end(),
                       [](TSourceTable* a, TSourceTable* b) { return a->Position < b->Position; });
      for (TSourceTable* t : tables) expandTable(*t);
    }
  }
  q.ResultFields = std::move(expanded);
}

bool IsColumnNode(const TExpToken* node) {
  return node != nullptr && node->Kind == etkColumn;
}

// Sets the output name of column index so that it differs, ignoring case, from every earlier
// column. The base is the alias (its last 30 characters), else the source name with any aggregate
// prefix, else a default name. On a clash a suffix _N is added; N grows by the clashes found in
// each round, and the base loses characters from the front to stay within 30. E.g. a third column
// code after code and code_1: the first round tries code_1, which clashes again, so it settles on
// code_2.
void MakeResultColumnName(TDataQuery& q, size_t index, const std::string& sourceName) {
  TResultField& f = *q.ResultFields[index];
  std::string base;
  if (!f.NoAliasGiven) {
    base = LastChars(f.OutputName, kMaxResultNameLength);
  } else if (!sourceName.empty()) {
    base = f.AggregateKind == akNone ? sourceName : AggregatePrefix(f.AggregateKind) + sourceName;
  } else {
    base = AggregateExprName(f.AggregateKind);
  }
  std::string name = base;
  int counter = 0;
  for (;;) {
    int clashes = 0;
    for (size_t j = 0; j < index; ++j)
      if (SameTextNoCase(q.ResultFields[j]->OutputName, name)) ++clashes;
    if (clashes == 0) break;
    counter += clashes;
    const std::string suffix = std::string("_").append(std::to_string(counter));
    std::string cut = base;
    if (cut.size() + suffix.size() > kMaxResultNameLength)
      cut = LastChars(cut, kMaxResultNameLength - suffix.size());
    name = cut + suffix;
  }
  f.OutputName = name;
}

// Expands stars, then validates, types, binds, names and numbers each column. Source type and size
// come from an aggregate's argument, or from the column itself; result type and size come from the
// root node, so the two can differ for an aggregate. Ends with the checks that span columns:
// aggregates mixed with row columns, and column count and types against the next UNION query.
void BindResultColumns(TDataQuery& q) {
  ExpandStar(q);
  if (q.ResultFields.size() > kMaxResultColumns)
    RaiseQueryError(
        q, "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in result set exceeded");
  q.HasBlobColumns = false;
  q.HasBlobExpression = false;
  for (auto& f : q.ResultFields) {
    if (!f->Expression) continue;
    if (!f->BoundByStar)
      ValidateExpTree(CheckContext(q, "source columns", false), nullptr, f->Expression.get());
    TExpToken* root = f->Expression.get();
    // For an aggregate, the plain-column test looks at its first argument. An aggregate of a
    // column is not an expression; an aggregate of anything else is.
    TExpToken* arg = f->AggregateKind != akNone ? root->GetArg(0) : root;
    const bool plain = IsColumnNode(arg) && arg->ColumnName != "*";
    if (plain) {
      f->IsExpression = false;
      f->CorrelationName = arg->TableName;
      f->SourceColumnName = arg->ColumnName;
      f->SourceFieldNumber = arg->FieldNumber;
      if (f->NoAliasGiven) f->OutputName = arg->ColumnName;
    } else if (f->AggregateKind == akNone) {
      f->IsExpression = true;
    } else {
      f->IsExpression = !IsColumnNode(arg);
    }
    const TExpToken* source = arg != nullptr ? arg : root;
    f->SourceType = source->DataType;
    f->SourceSubType = source->SubType;
    // Sizes are clamped to kMaxValueSize before they are narrowed to a byte, e.g. a size of 300 is
    // stored as 251.
    f->SourceSize = static_cast<uint8_t>(std::min<int32_t>(source->Size, kMaxValueSize));
    f->SourceScale = source->Scale;
    f->ResultType = root->DataType;
    // The result never keeps the auto-increment subtype; the source keeps it.
    f->ResultSubType = root->SubType == fsubAutoInc ? 0 : root->SubType;
    f->ResultSize = static_cast<uint8_t>(std::min<int32_t>(root->Size, kMaxValueSize));
    f->ResultScale = root->Scale;
    if (f->SourceType == fldBlob) {
      q.HasBlobColumns = true;
      if (f->IsExpression) q.HasBlobExpression = true;
    }
    const auto tooBig = [&] {
      RaiseQueryError(q, "Column expression '" + f->Text + "'" + " exceeds the maximum allowable field size");
    };
    // String expressions over 251 bytes are refused, and a string size of 0 or 1 is widened to the
    // full 251 for both source and result. Byte types follow the same rule with 250. For any other
    // type, a bare NULL constant has no type to give and is refused.
    if (f->SourceType == fldString) {
      if (root->Size > kMaxValueSize) tooBig();
      if (f->SourceSize <= 1) f->SourceSize = f->ResultSize = kMaxValueSize;
    } else if (f->SourceType == fldBytes || f->SourceType == fldVarBytes) {
      if (root->Size > 250) tooBig();
      if (f->SourceSize == 0) f->SourceSize = f->ResultSize = 250;
    } else if (root->Kind == etkConstant && root->IsNull) {
      RaiseQueryError(
          q, "Column expression cannot be a NULL constant, use the CAST() function to specify a data type");
    }
  }
  // A second pass, in list order, so that MakeResultColumnName compares each column with the final
  // names of all earlier columns.
  for (size_t i = 0; i < q.ResultFields.size(); ++i) {
    TResultField& f = *q.ResultFields[i];
    // COUNT(*) or COUNT(t.*) counts the rows of its table. It binds to the named table, or the
    // first one, takes field number 1 and is named from *, e.g. Count Of *.
    if (f.AggregateKind == akCount &&
        (f.SourceColumnName == "*" || (f.Expression && IsColumnNode(f.Expression->GetArg(0)) &&
                                       f.Expression->GetArg(0)->ColumnName == "*"))) {
      f.CountAll = true;
      f.IsExpression = false;
      f.SourceTable = FindSourceTable(q, f.CorrelationName);
      if (f.SourceTable == nullptr)
        RaiseQueryError(q, std::string("Invalid column name '") + "*" + "'" + " or table correlation name " +
                               "'" + f.CorrelationName + "'" + " specified in source columns");
      f.SourceFieldNumber = 1;
      MakeResultColumnName(q, i, "*");
    } else {
      const std::string column = f.IsExpression ? std::string() : f.SourceColumnName;
      // A plain column was bound by its validation above, by this name to
      // this table's cursor: its table is found again by name and its
      // field taken from the node, not looked up by name a second time.
      TSourceTable* t = nullptr;
      uint16_t fieldNumber = 0;
      const TExpToken* arg =
          f.Expression && f.AggregateKind != akNone ? f.Expression->GetArg(0) : f.Expression.get();
      // This shortcut applies only when the node still names this column and its cursor is the
      // cursor of the table found by correlation name. Otherwise the name is looked up again. An
      // expression has an empty column name, so it binds to its correlation table or else the
      // first table.
      if (!f.IsExpression && IsColumnNode(arg) && arg->SourceTable != nullptr && arg->FieldNumber != 0 &&
          arg->ColumnName == column) {
        TSourceTable* named = FindSourceTable(q, f.CorrelationName);
        if (named != nullptr && named->Cursor.get() == arg->SourceTable) {
          t = named;
          fieldNumber = arg->FieldNumber;
        }
      }
      if (t == nullptr) {
        TFieldDesc desc;
        t = FindColumnTable(q, f.CorrelationName, column, desc);
        if (t == nullptr)
          RaiseQueryError(q, "Invalid column name '" + f.SourceColumnName + "'" +
                                 " or table correlation name " + "'" + f.CorrelationName + "'" +
                                 " specified in source columns");
        fieldNumber = desc.FieldNumber();
      }
      f.SourceTable = t;
      f.CorrelationName = t->CorrelationName;
      if (!f.IsExpression) f.SourceFieldNumber = fieldNumber;
      MakeResultColumnName(q, i, column);
    }
    // Result field numbers are the 1-based positions in the final list.
    f.ResultFieldNumber = static_cast<uint16_t>(i + 1);
  }
  // Aggregates mixed with row columns need GROUP BY, in every query.
  bool anyAggregate = false;
  bool anyRowColumn = false;
  // A non-aggregate column counts as a row column when it is plain, or when it is an expression
  // that reads a column; constant expressions do not count.
  for (auto& f : q.ResultFields) {
    if (f->AggregateKind != akNone)
      anyAggregate = true;
    else if (!f->IsExpression || ContainsColumn(f->Expression.get()))
      anyRowColumn = true;
  }
  if (anyAggregate && anyRowColumn && !q.HasGroupBy)
    RaiseQueryError(q, "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  // Only the next query of the union chain is compared with this one, on column count and on exact
  // result types.
  if (q.HasUnion && q.NextUnionQuery != nullptr) {
    const std::string label = q.UnionAll ? "UNION ALL" : "UNION";
    TDataQuery& next = *q.NextUnionQuery;
    if (next.ResultFields.size() != q.ResultFields.size())
      RaiseQueryError(q, "The number of columns  in the " + label + " query must match the " +
                             " number of columns in the master query");
    for (size_t i = 0; i < q.ResultFields.size(); ++i)
      if (next.ResultFields[i]->ResultType != q.ResultFields[i]->ResultType)
        RaiseQueryError(q, "Type mismatch between column expression '" + next.ResultFields[i]->Text + "'" +
                               " in the " + label + " query and " + "column expression " + "'" +
                               q.ResultFields[i]->Text + "'" + " in the master query");
  }
}

// Index of the result column an ORDER BY or GROUP BY name refers to; -1 none.
int FindResultColumn(TDataQuery& q, bool includeAggregates, const std::string& name,
                     const std::string& table) {
  // Plain non-aggregate columns are matched by source name first, limited to the given correlation
  // name if there is one. Output names, including aliases, are tried only when no table is given.
  // E.g. ORDER BY total finds SUM(x) AS total by its output name.
  for (size_t i = 0; i < q.ResultFields.size(); ++i) {
    const TResultField& f = *q.ResultFields[i];
    if (f.AggregateKind == akNone && !f.IsExpression && SameTextNoCase(f.SourceColumnName, name) &&
        (table.empty() || SameTextNoCase(f.CorrelationName, table)))
      return static_cast<int>(i);
  }
  if (table.empty())
    for (size_t i = 0; i < q.ResultFields.size(); ++i) {
      const TResultField& f = *q.ResultFields[i];
      if ((includeAggregates || true) && SameTextNoCase(f.OutputName, name)) return static_cast<int>(i);
    }
  return -1;
}

// Resolves each item to a 1-based result column, by its given number or by its name, and writes it
// back to ColumnNumber. A number beyond the column count, or one naming a BLOB column, is refused
// in every clause. A BLOB column given by name is refused only when refuseBlob is set, which
// PrepareSelect does for GROUP BY.
template <typename TItem>
void BindItems(TDataQuery& q, std::vector<std::unique_ptr<TItem>>& items, const char* clause,
               bool refuseBlob) {
  if (items.size() > kMaxResultColumns)
    RaiseQueryError(q, "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") in " + clause +
                           " clause " + "exceeded");
  for (auto& item : items) {
    int index = -1;
    if (item->ColumnNumber != 0) {
      index = item->ColumnNumber - 1;
      if (item->ColumnNumber > q.ResultFields.size() || q.ResultFields[index]->ResultType == fldBlob)
        RaiseQueryError(q, "Invalid column number '" + std::to_string(item->ColumnNumber) + "'" +
                               " specified in " + clause + " clause");
    } else {
      index = FindResultColumn(q, false, item->ColumnName, item->CorrelationName);
      if (index < 0)
        RaiseQueryError(q, "Invalid column name '" + item->ColumnName + "'" + " or table correlation name " +
                               "'" + item->CorrelationName + "'" + " specified in " + clause + " clause");
    }
    if (refuseBlob && q.ResultFields[index]->ResultType == fldBlob)
      RaiseQueryError(q, "Invalid BLOB column '" + q.ResultFields[index]->OutputName + "'" +
                             " specified in " + clause + " clause");
    item->ColumnNumber = static_cast<uint16_t>(index + 1);
  }
}

// DISTINCT covers every result column, so every one is checked and any BLOB is refused.
void CheckDistinctColumns(TDataQuery& q) {
  if (q.ResultFields.size() > kMaxResultColumns)
    RaiseQueryError(q, "Maximum number of columns (" + std::to_string(kMaxResultColumns) +
                           ") in DISTINCT clause " + "exceeded");
  for (auto& f : q.ResultFields)
    if (f->ResultType == fldBlob)
      RaiseQueryError(q, "Invalid BLOB column '" + f->OutputName + "'" + " specified in DISTINCT clause");
}

// A column node of the tree names a BLOB field.
bool ReadsBlobColumn(const TExpToken* node) {
  // Walks the left child, the right child and all arguments; a null tree reads nothing.
  if (node == nullptr) return false;
  if (node->Kind == etkColumn && node->DataType == fldBlob) return true;
  if (ReadsBlobColumn(node->Left) || ReadsBlobColumn(node->Right)) return true;
  for (const TExpToken* arg : node->Args)
    if (ReadsBlobColumn(arg)) return true;
  return false;
}

// A live result is the first source table's own cursor, so every shape that cursor cannot give
// directly is refused. That covers a target table, several tables or joins, DISTINCT, grouping,
// HAVING, a row cap, an ORDER BY no index serves and BLOB expressions. A master query is live only
// when the statement holds it alone; any other query only when it starts no union; a union member
// never.
bool CanReturnLiveResult(TDataQuery& q) {
  if (!q.RequestLive || !q.TableName.empty()) return false;
  if (q.Distinct || q.HasJoins || q.SourceTables.size() != 1 || q.HasGroupBy || q.HasHaving) return false;
  if (q.HasOrderBy && !q.OrderByUsesIndex) return false;
  if (q.HasBlobExpression || q.TopCount != -1) return false;
  // Aggregates are never live; a computed field is, unless it reads a BLOB
  // (the cursor reads computed fields' columns by the table's numbering, and
  // blobs only through its own list).
  for (auto& f : q.ResultFields) {
    if (f->AggregateKind != akNone || f->CountAll) return false;
    if (f->IsExpression && (q.IsSubQuery || ReadsBlobColumn(f->Expression.get()))) return false;
  }
  const bool master = q.Statement.MasterQuery() == &q;
  if (master ? q.Statement.Queries().size() != 1 : q.HasUnion) return false;
  if (q.IsUnionMember) return false;
  return true;
}

// Gives the live cursor the result's columns. Each plain column copies its table field's
// descriptor, and each expression gets a computed descriptor built from its source type; all take
// their result number and output name. Then each plain column records table.column with its field
// number as its origin, and each expression is attached to its position.
void SetLiveFieldMap(TDataQuery& q) {
  TDataCursor& cursor = *q.FirstSourceTable()->Cursor;
  std::vector<TFieldDesc> descs;
  descs.reserve(q.ResultFields.size());
  for (auto& f : q.ResultFields) {
    // Filled where it stays: a descriptor is some 460 bytes, and a SELECT *
    // prepared anew lists every column of the table.
    TFieldDesc& desc = descs.emplace_back();
    if (f->IsExpression) {
      desc.SetType(f->SourceType);
      desc.SetSubType(f->SourceSubType == fsubAutoInc ? 0 : f->SourceSubType);
      const bool bytes = f->SourceType == fldBytes || f->SourceType == fldVarBytes;
      // A string's field size is one less than SourceSize, e.g. 251 gives 250. Byte types keep the
      // size, and other types get none.
      desc.SetSize(f->SourceType == fldString ? static_cast<uint8_t>(f->SourceSize - 1)
                                              : (bytes ? f->SourceSize : 0));
      desc.SetDecimals(f->SourceType == fldBcd ? f->SourceScale : 0);
      desc.SetComputed(true);
      desc.ComputeDataSize();
    } else {
      cursor.GetTableFieldDescByNumber(f->SourceFieldNumber, desc);
    }
    desc.SetFieldNumber(f->ResultFieldNumber);
    desc.SetName(std::string_view(f->OutputName).substr(0, kMaxResultNameLength));
  }
  // Room behind the record for computed fields, then the origins: a plain
  // field names its table column, a computed one nothing. (One text is
  // reused for every origin: the list is made at every preparation.)
  cursor.SetFieldDescs(std::move(descs));
  cursor.QualifyFieldNames();
  // Origins are set only for positions within both the cursor's field count and the result list.
  const size_t listed = std::min<size_t>(cursor.CursorFieldCount(), q.ResultFields.size());
  std::string origin;
  for (size_t i = 0; i < listed; ++i) {
    const TResultField& f = *q.ResultFields[i];
    const auto position = static_cast<uint16_t>(i + 1);
    if (f.IsExpression) {
      cursor.SetFieldOrigin(position, {}, 0);
      continue;
    }
    origin.assign(cursor.TableName()).append(1, '.').append(f.SourceColumnName);
    cursor.SetFieldOrigin(position, origin, f.SourceFieldNumber);
  }
  // From the last column down, so that the cursor's list of expressions is
  // sized once, not grown at every column.
  for (size_t i = q.ResultFields.size(); i-- > 0;)
    cursor.SetComputedExpression(static_cast<uint16_t>(i + 1), q.ResultFields[i]->IsExpression
                                                                   ? q.ResultFields[i]->Expression.get()
                                                                   : nullptr);
}

// Builds and opens the table that receives a copied result. With INTO, slashes become backslashes
// and the folder part picks the directory: memory, a folder under the database path, or the
// database itself. An existing table is an error unless replacing was allowed. Without a name the
// table is temporary, in the session's temp directory or in memory.
void CreateResultTable(TDataQuery& q) {
  TDataSession& session = q.Statement.Session();
  std::string tableName;
  if (!q.TableName.empty()) {
    std::string written = q.TableName;
    for (char& c : written)
      if (c == '/') c = '\\';
    const size_t cut = written.find_last_of('\\');
    std::string folder = cut == std::string::npos ? std::string() : written.substr(0, cut);
    tableName = ExtractBaseName(written);
    if (q.InMemory)
      q.ResultDirectory = session.OpenDataDir("Memory", "");
    else if (!folder.empty())
      q.ResultDirectory = session.OpenDataDir(
          folder, NativeTableName(NormalizeFolder(q.Statement.Directory().Path()) + folder));
    else
      q.ResultDirectory =
          session.OpenDataDir(q.Statement.Directory().GetDatabaseName(), q.Statement.Directory().Path());
    if (q.ResultDirectory->TableExists(tableName, q.InMemory) && !q.ReplaceExistingTable)
      ReportEngineError(OSTREL_TABLEEXISTS, {.Database = q.ResultDirectory->GetDatabaseName(),
                                             .Table = tableName,
                                             .Text = "Table '" + tableName + "' already exists"});
  } else {
    q.ResultDirectory = q.InMemory
                            ? session.OpenDataDir("Memory", "")
                            : session.OpenDataDir(session.GetTempDirectory(), session.GetTempDirectory());
  }
  // A trailing .DAT in any case is dropped, so orders.dat becomes orders.
  if (tableName.size() > 4 && SameTextNoCase(tableName.substr(tableName.size() - 4), ".DAT"))
    tableName.resize(tableName.size() - 4);
  TTableDefinition def;
  for (auto& f : q.ResultFields) {
    TFieldDesc desc;
    // Plain columns start from their source field's descriptor. Expressions and aggregates start
    // blank and are typed from the result, so an aggregate over a plain column gets the result
    // type, not the column's type.
    if (!f->IsExpression && f->AggregateKind == akNone && !f->CountAll) {
      f->SourceTable->Cursor->GetTableFieldDescByNumber(f->SourceFieldNumber, desc);
      desc.ClearMemoryOnly();
    }
    if (f->IsExpression || f->AggregateKind != akNone) {
      desc.SetType(f->ResultType);
      desc.SetSubType(f->ResultSubType == fsubAutoInc ? 0 : f->ResultSubType);
      const bool sized = f->ResultType == fldString;
      desc.SetSize(sized ? static_cast<uint8_t>(f->ResultSize - 1)
                         : (f->ResultType == fldBytes || f->ResultType == fldVarBytes ? f->ResultSize : 0));
      desc.SetDecimals(f->ResultType == fldBcd ? f->ResultScale : 0);
    }
    // A descriptor copied from an auto-increment field loses that subtype here.
    if (desc.IsAutoInc()) desc.SetSubType(0);
    desc.SetFieldNumber(f->ResultFieldNumber);
    desc.SetName(f->OutputName.substr(0, kMaxResultNameLength));
    desc.SetDescription({});
    desc.SetComputed(false);
    desc.SetRequired(false);
    desc.SetCharCase(0);
    desc.SetMinValue({});
    desc.SetMaxValue({});
    desc.SetDefaultValue({});
    def.Fields.push_back(desc);
  }
  AddAggregateColumns(q, def.Fields);
  LayoutFieldDescs(def.Fields.data(), def.Fields.size());
  def.Indexes.emplace_back();
  def.AllowNoPrimaryKey = true;
  def.LanguageId = q.LanguageId;
  def.SortId = q.SortId;
  def.BlobBlockSize = q.BlobBlockSize;
  def.Description = q.Description;
  def.Password = q.Password;
  def.Encrypted = q.Encrypted;
  def.UserMajorVersion = q.UserMajorVersion;
  def.UserMinorVersion = q.UserMinorVersion;
  def.Overwrite = true;
  // GroupOrderMatches records whether the rows already arrive in ORDER BY order. With explicit
  // grouping, the ORDER BY must list exactly the GROUP BY columns in the same order, all
  // ascending; with DISTINCT, every result column 1, 2, ... ascending. E.g. GROUP BY a, b ORDER BY
  // a, b matches, but ORDER BY b, a or a DESC does not. Unions and case-insensitive orders never
  // match.
  if (!q.HasUnion) {
    q.GroupOrderMatches = false;
    if (q.HasOrderBy && !q.OrderByNoCase) {
      bool matches = true;
      // The order the rows come in before any ORDER BY sort: the groups',
      // or DISTINCT's (also that of groups it sorts).
      if (q.HasGroupBy && !q.ImplicitGrouping && !q.DistinctSortsGroups()) {
        matches = q.OrderByItems.size() == q.GroupByItems.size();
        for (size_t i = 0; matches && i < q.OrderByItems.size(); ++i)
          matches = !q.OrderByItems[i]->Descending &&
                    q.OrderByItems[i]->ColumnNumber == q.GroupByItems[i]->ColumnNumber;
      } else if (q.Distinct) {
        matches = q.OrderByItems.size() == q.ResultFields.size();
        for (size_t i = 0; matches && i < q.OrderByItems.size(); ++i)
          matches = !q.OrderByItems[i]->Descending && q.OrderByItems[i]->ColumnNumber == i + 1;
      } else {
        matches = false;
      }
      q.GroupOrderMatches = matches;
    }
  }
  auto cursor = std::make_unique<TDataCursor>(*q.ResultDirectory);
  cursor->SetExclusive(true);
  cursor->SetInMemory(q.InMemory);
  cursor->SetTemporary(q.TableName.empty());
  cursor->SetResultSet(true);
  if (q.TableName.empty()) {
    // A name of its own, claimed by making its files new, which stay open
    // for the cursor.
    cursor->CreateTempTable(def, /*open=*/true);
  } else {
    cursor->SetTableName(tableName);
    cursor->CreateTable(def);
  }
  cursor->OpenCursor();
  // The hidden flag lives only in memory: give the cursor's list its marks.
  std::vector<TFieldDesc> shown = cursor->FieldDescs();
  // Each descriptor of the cursor takes the hidden mark of the definition's field at the same
  // position.
  for (size_t i = 0; i < shown.size() && i < def.Fields.size(); ++i)
    shown[i].Bytes[TFieldDesc::kHidden] = def.Fields[i].Bytes[TFieldDesc::kHidden];
  cursor->SetFieldDescs(shown);
  q.ResultRecord.assign(cursor->GetRecordSize(), 0);
  q.ResultCursor = cursor.release();
}

// Order matters: tables must be open before columns bind to them, and columns must be bound and
// typed before grouping, the order index and the live decision look at them. The live path returns
// before joins are planned or ORDER BY, GROUP BY and HAVING are bound. Every other query is copied
// into a new result table.
void PrepareSelect(TDataQuery& q) {
  OpenSourceTables(q);
  BindResultColumns(q);
  OpenAutoIncTables(q);
  if (!q.HasGroupBy) {
    if (q.HasHaving) RaiseQueryError(q, "A GROUP BY clause must exist in order to use the HAVING clause");
    bool anyAggregate = false;
    bool allOthersConstant = true;
    for (auto& f : q.ResultFields) {
      if (f->AggregateKind != akNone)
        anyAggregate = true;
      else if (!f->IsExpression || ContainsColumn(f->Expression.get()))
        allOthersConstant = false;
    }
    // Aggregates that sit beside only constant columns, e.g. SELECT COUNT(*), 'x' FROM t, make the
    // whole table one group. HasGroupBy is set with no GROUP BY items, and those items are then
    // not bound.
    q.ImplicitGrouping = anyAggregate && allOthersConstant;
    if (q.ImplicitGrouping) q.HasGroupBy = true;
  }
  // CountOnly means one source table and a single COUNT(*) column.
  q.CountOnly = q.SourceTables.size() == 1 && q.ResultFields.size() == 1 && q.ResultFields[0]->CountAll;
  q.OrderByUsesIndex = false;
  q.OrderByIndex = kNaturalOrder;
  // The order index is reset at every preparation and looked for only when a live result is
  // requested. CanReturnLiveResult then requires it for any ORDER BY.
  if (q.RequestLive) FindOrderIndex(q);
  if (CanReturnLiveResult(q)) {
    q.ResultIsLive = true;
    q.CursorNotOwned = true;
    TDataCursor& cursor = *q.FirstSourceTable()->Cursor;
    // The source cursor is marked as a result set only when the query is not a subquery.
    if (!q.IsSubQuery && !q.IsUnionMember) cursor.SetResultSet(true);
    SetLiveFieldMap(q);
    q.ResultCursor = &cursor;
    // When no index serves the order, this is kNaturalOrder from the reset above.
    cursor.SetIndexNo(q.OrderByIndex);
    return;
  }
  q.ResultIsLive = false;
  q.CursorNotOwned = false;
  // Joins are planned only for several tables or explicit joins.
  if (q.SourceTables.size() != 1 || q.HasJoins) PlanJoins(q);
  if (q.HavingGiven) BindHaving(q);
  if (q.HasOrderBy) BindItems(q, q.OrderByItems, "ORDER BY", false);
  if (q.HasGroupBy && !q.ImplicitGrouping) BindItems(q, q.GroupByItems, "GROUP BY", true);
  // DISTINCT applies to the group rows too.
  if (q.Distinct) CheckDistinctColumns(q);
  CreateResultTable(q);
}

}  // namespace

// Messages longer than 255 characters are cut before they are reported.
[[noreturn]] void RaiseQueryError(const TDataQuery& q, const std::string_view& message) {
  ReportEngineError(OSTREL_SQLPARSE, {.Database = q.Statement.Directory().GetDatabaseName(),
                                      .Text = std::string(message.substr(0, 255))});
}

// Dispatches on the statement kind, and a SELECT first decides its insert source. The table and
// index statements only open their target cursor here, and transaction statements need no
// preparation. Any other kind is refused.
void PrepareQuery(TDataQuery& query) {
  switch (query.Kind) {
    case skSelect:
      DecideInsertSource(query);
      PrepareSelect(query);
      break;
    case skInsert:
      PrepareInsert(query);
      break;
    case skUpdate:
      PrepareUpdate(query);
      break;
    case skDelete:
      PrepareDelete(query);
      break;
    case skCreateTable:
    case skAlterTable:
    case skDropTable:
    case skCreateIndex:
    case skDropIndex:
      OpenTargetCursor(query);
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      break;
    default:
      RaiseQueryError(query,
                      std::string(TDataQuery::KindName(query.Kind)) + " statements are not supported yet");
  }
}

// Shared with the data-changing statements (QueryChange.h).
void OpenQuerySourceTables(TDataQuery& query) {
  OpenSourceTables(query);
}
bool BindQuerySourceColumn(void* owner, TExpToken* node) {
  return BindSourceColumn(owner, node);
}

}  // namespace ostrel
