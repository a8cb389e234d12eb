#include "db/sql/QueryOrderIndex.h"

#include <algorithm>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryRun.h"
#include "db/storage/FieldSizes.h"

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

// The first index of the cursor (primary, then secondaries in slot order)
// that serves the wanted keys, or kNaturalOrder. Only live indexes count: a
// dropped index leaves its descriptor behind, and reading along its empty
// tree would give no rows.
uint8_t ServingIndex(TDataCursor& cursor, const std::vector<TWantedKey>& wanted, bool noCase) {
  const uint8_t last = std::min<uint8_t>(cursor.GetSecondaryIndexCount(), kLastSecondarySlot);
  for (uint8_t slot = 0; slot <= last; ++slot)
    if (cursor.IndexInUse(slot) && IndexServes(cursor.GetIndexDesc(slot), wanted, noCase)) return slot;
  return kNaturalOrder;
}

// Adds the source column of result column `column` (1-based) to `wanted`;
// false when the column is not a plain column of the first source table.
bool AddWantedColumn(TDataQuery& q, uint16_t column, bool descending, std::vector<TWantedKey>& wanted) {
  if (column == 0 || column > q.ResultFields.size()) return false;
  const TResultField& f = *q.ResultFields[column - 1];
  if (f.IsExpression || f.AggregateKind != akNone || f.CountAll || f.SourceTable != q.FirstSourceTable() ||
      f.SourceType == fldBlob)
    return false;
  wanted.push_back({f.SourceFieldNumber, descending, f.SourceType == fldString});
  return true;
}

// Adds the source fields a result column reads to `fields`; false when it
// reads anything but fields of the first source table (a sub-select).
bool AddReadFields(const TDataQuery& q, const TExpToken* node, std::vector<uint16_t>& fields) {
  if (node == nullptr) return true;
  if (node->Kind == etkSubSelect) return false;
  if (node->Kind == etkColumn) {
    if (node->SourceTable != q.FirstSourceTable()->Cursor.get()) return false;
    fields.push_back(node->FieldNumber);
    return true;
  }
  if (!AddReadFields(q, node->Left, fields) || !AddReadFields(q, node->Right, fields)) return false;
  for (const TExpToken* arg : node->Args)
    if (!AddReadFields(q, arg, fields)) return false;
  return true;
}

// Fills SourceKeyFields and sets SourceFromKeys when every column the query
// reads is a key field of the index whose key gives its stored value back.
void FindKeyColumns(TDataQuery& q, TDataCursor& cursor, const TIndexDesc& index) {
  q.SourceFromKeys = false;
  q.SourceKeyFields.clear();
  std::vector<uint16_t> read;
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    if (f.CountAll) continue;
    if (!f.IsExpression && f.AggregateKind == akNone) {
      if (f.SourceTable != q.FirstSourceTable()) return;
      read.push_back(f.SourceFieldNumber);
    } else if (!AddReadFields(q, f.Expression.get(), read)) {
      return;
    }
  }
  uint32_t at = 0;
  std::vector<std::pair<uint16_t, uint32_t>> keyFields;
  for (int i = 0; i < index.FieldCount(); ++i) {
    TFieldDesc desc;
    if (!cursor.GetTableFieldDescByNumber(index.FieldNumber(i), desc)) return;
    if (!desc.Computed() && !desc.IsAutoInc() &&
        KeyHoldsFieldValue(desc.Data(), index.CaseInsensitive(), index.Descending() || index.FieldDescending(i)))
      keyFields.emplace_back(index.FieldNumber(i), at);
    at += static_cast<uint32_t>(GetFieldKeySize(desc.Data())) + 1;
  }
  for (uint16_t n : read)
    if (std::none_of(keyFields.begin(), keyFields.end(), [n](const auto& k) { return k.first == n; })) return;
  q.SourceKeyFields = std::move(keyFields);
  q.SourceFromKeys = true;
}

}  // namespace

void FindSourceOrderIndex(TDataQuery& q) {
  q.SourceOrderIndex = kNaturalOrder;
  q.SourceFromKeys = false;
  TSourceTable* first = q.FirstSourceTable();
  if (q.SourceOrderRefused || q.Kind != skSelect || q.ResultIsLive || first == nullptr || q.SourceTables.size() != 1 || q.HasJoins ||
      q.HasWhere || q.HasUnion || q.IsUnionMember || q.HasBlobColumns || q.MaxRowCount >= 0 ||
      first->Cursor->IsRemote())
    return;
  std::vector<TWantedKey> wanted;
  bool noCase = false;
  if (q.HasGroupBy) {
    if (q.ImplicitGrouping) return;
    for (auto& item : q.GroupByItems)
      if (!AddWantedColumn(q, item->ColumnNumber, false, wanted)) return;
  } else if (q.Distinct) {
    for (uint16_t column = 1; column <= q.ResultFields.size(); ++column)
      if (!AddWantedColumn(q, column, false, wanted)) return;
  } else if (q.HasOrderBy && !q.OrderByComputed) {
    for (auto& item : q.OrderByItems)
      if (!AddWantedColumn(q, item->ColumnNumber, item->Descending, wanted)) return;
    noCase = q.OrderByNoCase;
  } else {
    return;
  }
  if (wanted.empty() || wanted.size() > kMaxIndexColumns) return;
  const uint8_t slot = ServingIndex(*first->Cursor, wanted, noCase);
  if (slot == kNaturalOrder) return;
  FindKeyColumns(q, *first->Cursor, first->Cursor->GetIndexDesc(slot));
  // Read along an index, records come from random places of the data file:
  // that beats a scan and a sort only when the keys hold every column, or
  // when TOP ends the walk early (not where DISTINCT sorts the groups after it).
  const bool topEnds = q.TopCount >= 0 && !q.DistinctSortsGroups() &&
                       (!(q.HasGroupBy || q.Distinct) || !q.HasOrderBy || q.GroupOrderMatches);
  if (q.SourceFromKeys || topEnds) q.SourceOrderIndex = slot;
}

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
  q.OrderByIndex = ServingIndex(*first->Cursor, wanted, q.OrderByNoCase);
  q.OrderByUsesIndex = q.OrderByIndex != kNaturalOrder;
}

}  // namespace ostrel
