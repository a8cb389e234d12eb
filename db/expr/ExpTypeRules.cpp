/*
 * Implements the expression language's type rules as pure functions over field type codes.
 * CheckBinaryOperandTypes decides whether an operator accepts a pair of operand types.
 * BinaryResultType and BinaryResultSubType then derive the result of an accepted pair, and
 * SetBinaryResultType combines them with FixedTypeSize to fill in a node. The equality and
 * ordering comparisons share one pair table, EqualPairAccepted; ordering first refuses booleans
 * and fixed bytes. CanCastType stands apart and is consulted only for CAST.
 */
#include "db/expr/ExpTypeRules.h"

#include <algorithm>
#include <limits>

namespace ostrel {
namespace {

bool IsDateTimeType(TFieldTypeCode t) {
  return t == fldDate || t == fldTime || t == fldTimeStamp;
}

// Accepted right types of "=" and "<>" for a left operand.
bool EqualPairAccepted(TFieldTypeCode lt, uint8_t ls, uint8_t rs, TFieldTypeCode rt) {
  if (rt == fldUnknown)
    return IsTextOrBlob(lt) || IsDateTimeType(lt) || lt == fldBoolean || IsNumberType(lt) || lt == fldBytes;
  if (IsStringLike(lt, ls)) return IsStringLike(rt, rs);
  if (lt == fldBlob) return false;  // other BLOBs meet only NULL
  if (lt == fldDate || lt == fldTimeStamp) return rt == fldDate || rt == fldTimeStamp;
  if (lt == fldTime) return rt == fldTime;
  if (lt == fldBoolean) return rt == fldBoolean;
  if (IsNumberType(lt)) return IsNumberType(rt);
  if (lt == fldBytes) return rt == fldBytes;
  return false;
}

}  // namespace

bool IsIntegerType(TFieldTypeCode type) {
  return type == fldSmallInt || type == fldInteger || type == fldWord || type == fldLargeInt;
}

bool IsNumberType(TFieldTypeCode type) {
  return IsIntegerType(type) || type == fldFloat || type == fldBcd;
}

bool IsStringLike(TFieldTypeCode type, uint8_t subType) {
  return type == fldString || (type == fldBlob && subType == fstMemo);
}

bool IsTextOrBlob(TFieldTypeCode type) {
  return type == fldString || type == fldBlob;
}

bool IsComparisonOp(TExpOperator op) {
  return op >= eopEqual && op <= eopLessOrEqual;
}

bool CheckUnaryOperandType(TExpOperator op, TFieldTypeCode type) {
  switch (op) {
    case eopNot:
      return type == fldBoolean;
    case eopNegate:
    case eopPlusSign:
      // A word operand is accepted only by unary plus; negating a word is refused, while every
      // other number accepts both signs.
      if (type == fldWord) return op == eopPlusSign;
      return type == fldUnknown || IsDateTimeType(type) || IsNumberType(type);
    default:
      return false;
  }
}

TFieldTypeCode UnaryResultType(TExpOperator op, TFieldTypeCode type) {
  return op == eopNot ? fldBoolean : type;
}

uint8_t UnaryResultSubType(TExpOperator op, uint8_t subType) {
  return op == eopNot ? 0 : subType;
}

bool CheckBinaryOperandTypes(TExpOperator op, TFieldTypeCode lt, uint8_t ls, uint8_t rs, TFieldTypeCode rt) {
  // Left type 0 is rejected before any operator case, so NULL on the left is never accepted even
  // where a NULL on the right is: NULL = 5 fails while 5 = NULL passes.
  if (lt == fldUnknown || lt == fldVarBytes || rt == fldVarBytes) return false;
  switch (op) {
    case eopEqual:
    case eopNotEqual:
      return EqualPairAccepted(lt, ls, rs, rt);
    case eopGreater:
    case eopLess:
    case eopGreaterOrEqual:
    case eopLessOrEqual:
      // Ordering reuses the equality table after excluding booleans and fixed bytes, so TRUE =
      // FALSE passes but TRUE < FALSE is refused.
      if (lt == fldBoolean || lt == fldBytes) return false;
      return EqualPairAccepted(lt, ls, rs, rt);
    case eopAnd:
    case eopOr:
      // Only the right side may be NULL here, because a NULL left operand was already refused
      // above.
      return lt == fldBoolean && (rt == fldUnknown || rt == fldBoolean);
    case eopAdd:
      if (rt == fldUnknown)
        return IsStringLike(lt, ls) || lt == fldBlob || IsDateTimeType(lt) || IsNumberType(lt);
      if (IsStringLike(lt, ls)) return IsStringLike(rt, rs);
      if (lt == fldBlob) return false;
      // Date, time or timestamp plus an integer shifts the value; adding two date-time values
      // together is refused.
      if (IsDateTimeType(lt)) return IsIntegerType(rt);
      if (IsIntegerType(lt)) return IsNumberType(rt) || IsDateTimeType(rt);
      if (lt == fldFloat || lt == fldBcd) return IsNumberType(rt);
      return false;
    case eopSubtract:
      if (lt == fldDate) return rt == fldUnknown || rt == fldDate || IsIntegerType(rt);
      if (lt == fldTime) return rt == fldUnknown || rt == fldTime || IsIntegerType(rt);
      // A timestamp may subtract any date-time value, while a date subtracts only a date and a
      // time only a time.
      if (lt == fldTimeStamp) return rt == fldUnknown || IsDateTimeType(rt) || IsIntegerType(rt);
      return IsNumberType(lt) && (rt == fldUnknown || IsNumberType(rt));
    case eopMultiply:
    case eopDivide:
      return IsNumberType(lt) && (rt == fldUnknown || IsNumberType(rt));
    default:
      return false;
  }
}

TFieldTypeCode BinaryResultType(TExpOperator op, TFieldTypeCode lt, TFieldTypeCode rt) {
  // Comparisons and logic give boolean whatever their operands are.
  if (IsComparisonOp(op) || op == eopAnd || op == eopOr) return fldBoolean;
  if (op != eopAdd && op != eopSubtract && op != eopMultiply && op != eopDivide) return fldUnknown;
  // Arithmetic with a NULL right operand stays untyped here; the evaluator settles it from the
  // actual values.
  if (rt == fldUnknown) return fldUnknown;
  if (op == eopAdd && IsTextOrBlob(lt) && IsTextOrBlob(rt))
    return lt == fldString && rt == fldString ? fldString : fldBlob;
  if (op == eopAdd) {
    if (IsDateTimeType(lt) && IsIntegerType(rt)) return lt;
    if (IsIntegerType(lt) && IsDateTimeType(rt)) return rt;
  }
  if (op == eopSubtract) {
    if (lt == fldDate && rt == fldDate) return fldInteger;
    if (lt == fldTime && rt == fldTime) return fldInteger;
    // Timestamp minus timestamp gives a float, while timestamp minus a date or a time gives an
    // integer.
    if (lt == fldTimeStamp && rt == fldTimeStamp) return fldFloat;
    if (lt == fldTimeStamp && (rt == fldDate || rt == fldTime)) return fldInteger;
    if (IsDateTimeType(lt) && IsIntegerType(rt)) return lt;
  }
  if (!IsNumberType(lt) || !IsNumberType(rt)) return fldUnknown;
  // Division never yields an integer: 7 / 2 with two integers gives float; with BCD involved it
  // gives BCD unless the other side is float.
  if (op == eopDivide) {
    if (lt == fldBcd) return rt == fldFloat ? fldFloat : fldBcd;
    if (lt == fldFloat) return fldFloat;
    // an integer left operand
    return rt == fldBcd ? fldBcd : fldFloat;
  }
  // Integer operands widen to integer (smallint + word gives integer) unless either side is
  // largeint, which gives largeint.
  if (IsIntegerType(lt) && IsIntegerType(rt))
    return lt == fldLargeInt || rt == fldLargeInt ? fldLargeInt : fldInteger;
  if (lt == fldFloat || rt == fldFloat) return fldFloat;
  return fldBcd;  // BCD with an integer or a BCD
}

uint8_t BinaryResultSubType(TExpOperator op, TFieldTypeCode lt, uint8_t ls, uint8_t rs, TFieldTypeCode rt) {
  if (op == eopAdd && IsTextOrBlob(lt) && IsTextOrBlob(rt))
    return lt == fldString && rt == fldString ? 0 : fstMemo;
  const bool arithmetic = op == eopAdd || op == eopSubtract || op == eopMultiply || op == eopDivide;
  // Money carries through: a money left operand minus an integer stays money, and 0-subtype *
  // money is money, but 0-subtype - money gives 0.
  if (arithmetic && ls == fstMoney && IsNumberType(rt)) return fstMoney;
  if ((op == eopAdd || op == eopMultiply) && ls == 0 && rs == fstMoney) return fstMoney;
  return 0;
}

int32_t FixedTypeSize(TFieldTypeCode type) {
  switch (type) {
    case fldDate:
    case fldInteger:
    case fldTime:
      return 4;
    case fldBlob:
    case fldFloat:
    case fldTimeStamp:
    case fldLargeInt:
      return 8;
    case fldBoolean:
    case fldSmallInt:
    case fldWord:
      return 2;
    case fldBcd:
      return static_cast<int32_t>(sizeof(TBcd));
    default:
      return 0;
  }
}

void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right) {
  const TFieldTypeCode lt = left->DataType, rt = right->DataType;
  node->DataType = BinaryResultType(node->Operator, lt, rt);
  node->SubType = BinaryResultSubType(node->Operator, lt, left->SubType, right->SubType, rt);
  node->Scale = 0;
  if (node->Operator == eopAdd && IsTextOrBlob(lt) && IsTextOrBlob(rt)) {
    // String sizes carry one byte beyond the text length (CAST to a string of length n sets n +
    // 1), so the sum drops one: 11 + 6 - 1 = 16. Widened to 64 bits and clamped so huge BLOB sizes
    // cannot overflow.
    const int64_t size = static_cast<int64_t>(left->Size) + right->Size - 1;
    node->SetDataSize(
        static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max())));
    return;
  }
  node->SetDataSize(FixedTypeSize(node->DataType));
  // The BCD result keeps the finer scale: scales 2 and 4 give 4.
  if (node->DataType == fldBcd) node->Scale = std::max(left->Scale, right->Scale);
}

bool CanCastType(TFieldTypeCode target, TFieldTypeCode source) {
  // NULL, strings and both byte types count as raw sources, which every listed target accepts.
  const bool raw = source == fldUnknown || source == fldString || source == fldBytes || source == fldVarBytes;
  switch (target) {
    case fldString:
    case fldBlob:
    case fldBytes:
    case fldVarBytes:
      return true;
    case fldDate:
      return raw || source == fldDate || source == fldTimeStamp;
    case fldTime:
      return raw || source == fldTime || source == fldTimeStamp;
    case fldTimeStamp:
      return raw || IsDateTimeType(source);
    case fldBoolean:
      // A boolean may be cast from any number except a float.
      return raw || source == fldBoolean || (IsNumberType(source) && source != fldFloat);
    case fldSmallInt:
    case fldWord:
      return raw || source == fldBoolean || IsNumberType(source);
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldLargeInt:
      return raw || IsNumberType(source);
    default:
      return false;
  }
}

}  // namespace ostrel
