// The index that already gives a live SELECT its ORDER BY order.
//
// A live result cannot be sorted (it is the source table's own cursor), so
// an ORDER BY keeps a result live only when an index of the first source
// table lists the ORDER BY columns first, in the same order and directions.
// The application reopens its registers as "SELECT * FROM t ORDER BY f" and
// edits them: those must stay live whenever an index serves the order.
#pragma once

namespace ostrel {

class TDataQuery;

// Sets OrderByComputed (an ORDER BY item names an expression column), and
// OrderByUsesIndex with OrderByIndex when the primary or a secondary index
// (looked at in slot order) serves the ORDER BY. Only for queries that may
// be live (one table, no DISTINCT, grouping, HAVING or INTO). Raises the
// ORDER BY messages for items that name no result column.
void FindOrderIndex(TDataQuery& query);

// Sets SourceOrderIndex for a copied one-table SELECT without WHERE, joins,
// unions, BLOB columns or row cap, when an index of its table (primary or
// secondary, in slot order) lists the columns that its GROUP BY, DISTINCT
// or ORDER BY sorts by first, in the same order, directions and case rule:
// read along it, the rows come in the order the sort would give them.
// After the result columns and the items are bound; at each run, so that
// an index dropped or replaced since the preparation is never walked.
// Nothing once SourceOrderRefused is set.
void FindSourceOrderIndex(TDataQuery& query);

}  // namespace ostrel
