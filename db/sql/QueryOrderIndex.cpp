#include "db/sql/QueryOrderIndex.h"

#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/EnginePaths.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryRun.h"

namespace ostrel {

namespace {

// The highest slot of a secondary index.
constexpr uint8_t kLastSecondarySlot = 30;

struct TWantedKey {
  uint16_t Field = 0;  // in the first source table
  bool Descending = false;
  bool IsString = false;
};

// The result column an ORDER BY item names: a column number, a column name
// among the plain columns, or any output name (aggregates included).
const TResultField* ItemColumn(TDataQuery& q, const TOrderByField& item) {
  if (item.ColumnNumber != 0) {
    if (item.ColumnNumber > q.ResultFields.size() ||
        q.ResultFields[item.ColumnNumber - 1]->ResultType == fldBlob)
      RaiseQueryError(q, "Invalid column number '" + std::to_string(item.ColumnNumber) + "'" +
                             " specified in ORDER BY clause");
    return q.ResultFields[item.ColumnNumber - 1].get();
  }
  for (auto& f : q.ResultFields)
    if (f->AggregateKind == akNone && !f->IsExpression &&
        SameTextNoCase(f->SourceColumnName, item.ColumnName) &&
        (item.CorrelationName.empty() || SameTextNoCase(f->CorrelationName, item.CorrelationName)))
      return f.get();
  if (item.CorrelationName.empty())
    for (auto& f : q.ResultFields)
      if (SameTextNoCase(f->OutputName, item.ColumnName)) return f.get();
  RaiseQueryError(q, "Invalid column name '" + item.ColumnName + "'" + " or table correlation name " + "'" +
                         item.CorrelationName + "'" + " specified in ORDER BY clause");
}

bool IndexServes(const TIndexDesc& index, const std::vector<TWantedKey>& wanted, bool noCase) {
  if (!index.Defined() || index.Descending() || index.FieldCount() < wanted.size()) return false;
  bool anyString = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int at = static_cast<int>(i);
    if (index.FieldNumber(at) != wanted[i].Field || index.FieldDescending(at) != wanted[i].Descending)
      return false;
    anyString = anyString || wanted[i].IsString;
  }
  return !anyString || index.CaseInsensitive() == noCase;
}

}  // namespace

void FindOrderIndex(TDataQuery& q) {
  q.OrderByComputed = false;
  q.OrderByUsesIndex = false;
  TSourceTable* first = q.FirstSourceTable();
  if (!q.HasOrderBy || first == nullptr || q.OrderByItems.size() > kMaxIndexColumns) return;
  std::vector<TWantedKey> wanted;
  for (auto& item : q.OrderByItems) {
    const TResultField& f = *ItemColumn(q, *item);
    if (f.IsExpression || f.AggregateKind != akNone || f.CountAll) {
      q.OrderByComputed = true;
      return;
    }
    if (f.SourceTable != first) return;
    wanted.push_back({f.SourceFieldNumber, item->Descending, f.SourceType == fldString});
  }
  if (q.Distinct || q.HasJoins || q.SourceTables.size() != 1 || q.HasGroupBy || q.HasHaving ||
      !q.TableName.empty())
    return;
  TDataCursor& cursor = *first->Cursor;
  for (uint8_t slot = 0; slot <= kLastSecondarySlot; ++slot) {
    if (IndexServes(cursor.GetIndexDesc(slot), wanted, q.OrderByNoCase)) {
      q.OrderByUsesIndex = true;
      q.OrderByIndex = slot;
      return;
    }
  }
}

}  // namespace ostrel
