// The value of one binary operator applied to two evaluated operands: the six
// comparisons, AND, OR, and the four arithmetic operators with concatenation.
//
// NULL does not follow SQL's three-valued logic here; the rules are:
//   =   both NULL TRUE, one NULL FALSE;  <> the opposite.
//   >, <, >=, <= on non-text operands: one NULL FALSE; both NULL compare the
//     stored values (NULL values hold zero bytes, so they compare equal).
//   >, <, >=, <= on string or BLOB operands, AND, OR and the concatenation
//     do not look at the NULL flags: they use the stored text and values.
//   +, -, *, / on non-text operands: a NULL operand gives NULL.
// Integer arithmetic wraps in 32 or 64 bits; BCD arithmetic runs on currency
// values and gives NULL when the result cannot be represented; a division by
// zero gives NULL.
#pragma once

#include <cstdint>

#include "db/expr/ExpToken.h"

namespace ostrel {

// Fills result's value (and, for arithmetic, its NULL flag) from left and
// right. The result's type, subtype, size and scale must already be set
// (SetBinaryResultType). Strings compare under the locale (language 0:
// bytewise) with case. An operator and type pair without a rule writes
// nothing (a boolean result is then FALSE). Boolean results are stored as 0
// or 1.
void EvaluateBinaryOp(TExpOperator op, const TExpToken* left, const TExpToken* right, uint16_t languageId,
                      uint16_t sortId, TExpToken* result);

}  // namespace ostrel
