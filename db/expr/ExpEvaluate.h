// Evaluation of a checked expression tree against one record at a time.
//
// EvaluateExpTree walks the tree, asks the caller for column values, applies
// the operators (ExpBinaryOps.h) and the functions, and returns the value in a
// fresh pool node (kind 5; kind 4 for a sub-select node) without links, which
// the caller gives back with ReleaseExpToken. The tree itself is not changed,
// so one tree may be evaluated for many records. AND and OR evaluate their
// right operand first and skip the left one when the right decides; IF,
// IFNULL and COALESCE evaluate only the argument they select.
//
// Failures: a column node without a column procedure (unless it was written
// as a string) raises OSTREL_SQLPARSE "Internal error: Column '...' specified
// illegally"; what the column procedure, the locale services and the hooks of
// the layers above raise passes through; a text result longer than
// kMaxExpTextLength raises OSTREL_SQLPARSE. Arithmetic faults and failed
// conversions give NULL.
#pragma once

#include <cstdint>

#include "db/expr/ExpToken.h"

namespace ostrel {

// Fills the given node (a copy of a column node: field number, names, type
// and source table as bound) with the column's value, size and NULL flag; a
// string's size is its length + 1. The node's value buffer is zero-filled
// before the call, and a value reported NULL is zero-filled again after it,
// so NULL values never carry leftover bytes.
using TGetColumnValueProc = void (*)(void* owner, const void* record, TExpToken* node);

// Longest text an evaluation builds (REPLACE can multiply a text's length).
inline constexpr size_t kMaxExpTextLength = 16 * 1024 * 1024;

struct TExpEvalContext {
  const void* Record = nullptr;  // handed to the column procedure; nullptr for constants
  void* Owner = nullptr;         // handed to the column procedure
  uint16_t LanguageId = 0;       // locale of string comparison and case mapping; 0 bytewise
  uint16_t SortId = 0;
  TGetColumnValueProc GetColumnValue = nullptr;
};

// The value of the tree for the context's record, in a fresh pool node.
TExpToken* EvaluateExpTree(const TExpToken* node, const TExpEvalContext& ctx);

// NOT (TRUE when the operand's 16-bit value is 0, the NULL flag not looked
// at), unary "-" and unary "+" (NULL stays NULL; integers wrap).
void EvaluateUnaryOp(TExpOperator op, const TExpToken* operand, TExpToken* result);

// "=" or "<>" over the first partialLength characters (0: the whole texts),
// without case when caseInsensitive is set. Both NULL: "=" TRUE; one NULL:
// "<>" TRUE; a left operand of type 0 is the NULL test of the right.
void PartialCompare(TExpOperator op, int32_t partialLength, bool caseInsensitive, uint16_t languageId,
                    uint16_t sortId, TExpToken* result, const TExpToken* right, const TExpToken* left);

// Converts source's value into target's type, size and scale. A NULL source
// makes target NULL; a BLOB on either side copies bytes (a string target cut
// to its size and terminated at its last byte); other pairs go through
// ConvertFieldValue, and a value that does not convert makes target NULL
// (zero-filled).
void AssignConvertedValue(TExpToken* target, const TExpToken* source);

// Writes value converted to the model's type into out (out's type becomes the
// model's) for the pairs a comparison can meet: timestamp to date, the
// integers, float and BCD among each other (floats truncated toward zero and
// saturated, the low bits of wider integers), and date to timestamp. False,
// with out untouched, for any other pair; false with out NULL when a BCD
// cannot hold the value.
bool ConvertNumberValue(const TExpToken* value, const TExpToken* model, TExpToken* out);

// The constant tree evaluated without a record. Unless the result is NULL, a
// string, or already of the model's type, it is converted to the model's type
// and takes the model's type, subtype, size and scale — but only when the
// converted value still equals the original (so IntCol = 1.5 is not turned
// into IntCol = 1); otherwise the result keeps its own type.
TExpToken* EvaluateConstantAs(const TExpToken* model, const TExpToken* constant, const TExpEvalContext& ctx);

}  // namespace ostrel
