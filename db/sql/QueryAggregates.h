// Aggregates of a copied SELECT result: the hidden columns they run in, the
// value one source row contributes, and the merge and finish steps of the
// grouping sort and of the one-group run.
//
// Sums never wrap: a sum of smallint or word runs in a hidden 64-bit column,
// an average of dates or times in a hidden float column beside its count, a
// 64-bit sum is checked; the total is finished into the visible column per
// group and a total outside the result type raises OSTREL_OUTOFRANGE naming
// the column. COUNT over no rows is 0; AVG without a value is NULL; MIN and
// MAX take the first non-NULL value and then the smaller or larger: texts in
// the query's collation, booleans false before true, fixed bytes bytewise.
#pragma once

#include <cstdint>
#include <vector>

#include "db/storage/DataHeader.h"

namespace ostrel {

class TDataQuery;
class TResultField;
class TExpToken;

// Appends the hidden accumulator and AVG count columns to the result
// table's fields; refuses aggregates over types it cannot total.
void AddAggregateColumns(TDataQuery& query, std::vector<TFieldDesc>& fields);
// Stores one source row's contribution of the aggregate column (the
// evaluated argument `value`) into a fresh result record.
void StoreAggregateValue(TDataQuery& query, const TResultField& field, const TExpToken* value, uint8_t* record);
// The same for an argument read as the bytes of a value of `type`.
void StoreAggregateBytes(TDataQuery& query, const TResultField& field, bool isNull, uint8_t type,
                         const uint8_t* value, uint8_t* record);
// The grouping sort's merge: first = false adds `row` into `group`; first =
// true starts `group` (b) after the previous group `a` (RUNSUM continues).
void MergeGroupRow(TDataQuery& query, bool first, uint8_t* a, uint8_t* b);
// Writes the visible totals of a finished group.
void FinishGroup(TDataQuery& query, uint8_t* group);

// Binds the HAVING tree to the result columns: each aggregate it names is
// replaced by the select-list column of that aggregate (OSTREL_SQLPARSE
// "Expression in HAVING clause not found in source columns" when there is
// none), plain names bind to result columns; the tree must be boolean.
void BindHaving(TDataQuery& query);
// The bound HAVING tree over a finished group record; NULL counts as false.
bool TestHaving(TDataQuery& query, const uint8_t* group);

}  // namespace ostrel
