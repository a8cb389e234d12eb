// The working copy of a checked expression tree that filters and the SQL
// engine evaluate record after record.
#pragma once

#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpToken.h"

namespace ostrel {

// A new tree of pool nodes (the caller frees both trees) in which:
//  - constant operands of comparisons, IN lists, BETWEEN and LIKE patterns
//    are evaluated once and converted to the type of the value they are
//    compared with (EvaluateConstantAs), and constant function arguments are
//    evaluated once in their own type;
//  - comparisons of UPPER or LOWER of a column with a call of the same
//    function, and such IN, BETWEEN and LIKE predicates, are marked
//    case-insensitive for the filter optimiser;
//  - "=" and "<>" with a string constant become partial comparisons (kind 3)
//    when caseInsensitive is set or the constant ends in a run of "*": with
//    wholeValue the whole text is compared (the "*" kept), without it the
//    "*" run is cut off and only that many leading characters compare;
//  - LIKE and NOT LIKE with a pattern "prefix%" (no "_") become partial "="
//    and "<>" over the prefix.
// Parent links inside the copy name the copy's nodes; the root has none.
// Filters pass their no-partial-compare and case-insensitive options as the
// two flags; the SQL engine passes wholeValue set and caseInsensitive clear.
TExpToken* OptimizeExpTree(const TExpToken* node, const TExpEvalContext& ctx, bool wholeValue,
                           bool caseInsensitive);

}  // namespace ostrel
