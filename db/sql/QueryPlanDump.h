// The join plan of a prepared (and possibly executed) query as stable text,
// for tests and diagnostics.
#pragma once

#include <string>

#include "db/expr/ExpToken.h"
#include "db/sql/DataQuery.h"

namespace ostrel {

// One line per item, in this order: the source tables in walk order with
// their joins ("e: inner d ON (e.dept = d.code)"), residual conditions
// ("d: residual ..."), the filters WHERE placed on each source cursor ("d:
// filter ...", after an execution; join filters are not shown, they change
// with every outer row), then "join conditions: ...", "row conditions: ..."
// and "where: ..." when present.
std::string DumpJoinPlan(const TDataQuery& query);

// A condition in infix form: t.col, 'text', numbers, NULL, TRUE/FALSE,
// (a op b), NOT a, f(args), a LIKE b, a IN (b, c), a BETWEEN b AND c.
// Comparisons show their operator, not the text they were written with.
std::string ConditionText(const TExpToken* node);

}  // namespace ostrel
