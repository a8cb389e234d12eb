// The type rules of the expression language: which operand types an operator
// accepts, which type, subtype and size its result has, and which casts are
// allowed. The checker (ExpValidate.h) applies them once to the tree; the
// evaluator applies SetBinaryResultType again to the values of each record.
//
// Type groups used below: integers I = smallint, integer, word, largeint;
// numbers N = I plus float and BCD; "memo" = BLOB with subtype 22; type 0 is
// the untyped NULL constant. All functions are pure.
#pragma once

#include <cstdint>

#include "db/expr/ExpToken.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

// Field subtypes the expression rules look at.
inline constexpr uint8_t fstMoney = 21;
inline constexpr uint8_t fstMemo = 22;
inline constexpr uint8_t fstBinary = 23;
inline constexpr uint8_t fstFormattedMemo = 24;
inline constexpr uint8_t fstGraphic = 26;
inline constexpr uint8_t fstTypedBinary = 28;
inline constexpr uint8_t fstAutoInc = 29;

bool IsIntegerType(TFieldTypeCode type);  // I
bool IsNumberType(TFieldTypeCode type);   // N
// A string, or a BLOB with the memo subtype.
bool IsStringLike(TFieldTypeCode type, uint8_t subType);
// String or BLOB of any subtype.
bool IsTextOrBlob(TFieldTypeCode type);
// =, <>, >, <, >=, <=.
bool IsComparisonOp(TExpOperator op);

// NOT needs a boolean; unary "-" accepts 0, date, time, timestamp and every
// number but word; unary "+" the same and word. Other operators: false.
bool CheckUnaryOperandType(TExpOperator op, TFieldTypeCode type);
// NOT gives boolean; the signs give the operand's type.
TFieldTypeCode UnaryResultType(TExpOperator op, TFieldTypeCode type);
// NOT gives 0; the signs give the operand's subtype.
uint8_t UnaryResultSubType(TExpOperator op, uint8_t subType);

// Whether the binary operator accepts the pair. A left operand of type 0 and
// varbytes on either side are accepted by no operator.
bool CheckBinaryOperandTypes(TExpOperator op, TFieldTypeCode leftType, uint8_t leftSubType,
                             uint8_t rightSubType, TFieldTypeCode rightType);
// The result type of an accepted pair; 0 for a pair without a rule (and for
// arithmetic with a NULL right operand).
TFieldTypeCode BinaryResultType(TExpOperator op, TFieldTypeCode leftType, TFieldTypeCode rightType);
// Memo for a concatenation that is not of two strings; money when the left
// operand is money and the right a number (all four arithmetic operators) or
// the left has subtype 0 and the right is money (+ and * only); else 0.
uint8_t BinaryResultSubType(TExpOperator op, TFieldTypeCode leftType, uint8_t leftSubType,
                            uint8_t rightSubType, TFieldTypeCode rightType);
// Sets the node's type and subtype from the two rules, and its size and
// scale: a "+" of strings or BLOBs on both sides has left size + right size
// - 1; otherwise the size of the result type (4 date, integer, time; 8 BLOB,
// float, timestamp, largeint; 2 boolean, smallint, word; 34 BCD, with the
// larger of the two scales; 0 for others) and scale 0 unless BCD.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right);

// The fixed value size of a type (as above); 0 for strings, bytes and type 0.
int32_t FixedTypeSize(TFieldTypeCode type);

// Whether CAST may turn a value of the source type into the target type.
bool CanCastType(TFieldTypeCode target, TFieldTypeCode source);

}  // namespace ostrel
