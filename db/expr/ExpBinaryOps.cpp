#include "db/expr/ExpBinaryOps.h"

#include <cmath>
#include <limits>
#include <string>

#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValues.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"

namespace ostrel {
namespace {

constexpr int kNoRule = -2;

template <typename T>
int Order(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return a == b ? 0 : kNoRule;  // NaN is unordered
}

bool IsDateTime(TFieldTypeCode t) {
  return t == fldDate || t == fldTime || t == fldTimeStamp;
}

// -1, 0 or 1 ordering left against right, or kNoRule when the pair has no
// comparison. `equality` allows the pairs that only "=" and "<>" know.
int CompareValues(const TExpToken& l, const TExpToken& r, bool equality, uint16_t lang, uint16_t sort) {
  const TFieldTypeCode lt = l.DataType, rt = r.DataType;
  if (IsTextOrBlob(lt)) {
    if (!IsTextOrBlob(rt)) return kNoRule;
    const std::string a(ExpText(l)), b(ExpText(r));
    return LocaleCompareStr(lang, sort, a.c_str(), false, 0, b.c_str());
  }
  if (lt == fldBoolean && rt == fldBoolean)
    return equality ? ((ExpIntValue(l) != 0) == (ExpIntValue(r) != 0) ? 0 : 1) : kNoRule;
  if (lt == fldBytes && rt == fldBytes) {
    if (!equality) return kNoRule;
    int64_t n = l.Size;
    if (n > l.ValueCapacity()) n = l.ValueCapacity();
    if (n > r.ValueCapacity()) n = r.ValueCapacity();
    if (n <= 0) return 0;
    return CompareBuffers(l.Value(), r.Value(), static_cast<uint16_t>(n), false);
  }
  if ((lt == fldDate && rt == fldDate) || (lt == fldTime && rt == fldTime))
    return Order(LoadValue<int32_t>(l.Value()), LoadValue<int32_t>(r.Value()));
  if ((lt == fldDate || lt == fldTimeStamp) && (rt == fldDate || rt == fldTimeStamp)) {
    const auto stamp = [](const TExpToken& n) {
      return n.DataType == fldDate ? static_cast<double>(LoadValue<int32_t>(n.Value())) * kMSecsPerDay
                                   : LoadValue<double>(n.Value());
    };
    return Order(stamp(l), stamp(r));
  }
  if (!IsNumberType(lt) || !IsNumberType(rt)) return kNoRule;
  if (lt == fldBcd || rt == fldBcd) {
    TCurrency a = 0, b = 0;
    if (lt == fldBcd && rt == fldBcd) {
      if (!ExpCurrencyValue(l, a) || !ExpCurrencyValue(r, b)) return kNoRule;
      return Order(a, b);
    }
    // The other operand is scaled by 10000: integers exactly, floats in
    // floating point, so that a float 1.5 equals a BCD 1.5.
    const auto scaled = [](const TExpToken& n, long double& out) {
      if (n.DataType == fldBcd) {
        TCurrency c = 0;
        if (!ExpCurrencyValue(n, c)) return false;
        out = static_cast<long double>(c);
      } else if (n.DataType == fldFloat) {
        out = LoadValue<double>(n.Value()) * static_cast<double>(kCurrencyScale);
      } else {
        out = static_cast<long double>(ExpIntValue(n)) * kCurrencyScale;
      }
      return true;
    };
    long double x = 0, y = 0;
    if (!scaled(l, x) || !scaled(r, y)) return kNoRule;
    return Order(x, y);
  }
  if (lt == fldFloat || rt == fldFloat) return Order(ExpFloatValue(l), ExpFloatValue(r));
  return Order(ExpIntValue(l), ExpIntValue(r));
}

bool Holds(TExpOperator op, int order) {
  switch (op) {
    case eopEqual:
      return order == 0;
    case eopNotEqual:
      return order == -1 || order == 1;
    case eopGreater:
      return order == 1;
    case eopLess:
      return order == -1;
    case eopGreaterOrEqual:
      return order == 1 || order == 0;
    case eopLessOrEqual:
      return order == -1 || order == 0;
    default:
      return false;
  }
}

// The types whose values have an order of their own: numbers, dates, times
// and timestamps. Booleans and bytes meet only "=" and "<>"; texts order by
// their texts.
bool OrdersByValue(TFieldTypeCode t) {
  return IsNumberType(t) || IsDateTime(t);
}

// The two-valued comparison: NULL equals NULL and differs from every value.
// Ordering a NULL against a value is FALSE both ways; two NULLs of a type
// compare by their stored values; string and blob operands are ordered by
// their texts whatever their NULL flags. A NULL ordered against the bare
// NULL constant (or two bare NULLs) has no stored value of a type to compare:
// as NULL = NULL is TRUE, the two are equal, so "<=" and ">=" are TRUE and
// "<" and ">" FALSE, for the types that order by value. A string or blob
// against the bare NULL orders FALSE; a boolean or bytes operand has no
// order at all, so every ordering of one is FALSE, NULL or not (BETWEEN,
// which orders its bounds, included).
bool Compare(TExpOperator op, const TExpToken& l, const TExpToken& r, uint16_t lang, uint16_t sort) {
  const bool equality = op == eopEqual || op == eopNotEqual;
  if (equality) {
    if (l.IsNull && r.IsNull) return op == eopEqual;
    if (l.IsNull != r.IsNull) return op == eopNotEqual;
    return Holds(op, CompareValues(l, r, true, lang, sort));
  }
  if (!IsTextOrBlob(l.DataType) && l.IsNull != r.IsNull) return false;
  if (l.IsNull && r.IsNull && (l.DataType == fldUnknown || r.DataType == fldUnknown)) {
    const TFieldTypeCode typed = l.DataType == fldUnknown ? r.DataType : l.DataType;
    if (typed == fldUnknown || OrdersByValue(typed)) return Holds(op, 0);
  }
  return Holds(op, CompareValues(l, r, false, lang, sort));
}

// 32-bit and 64-bit wrapping arithmetic without undefined behaviour.
int64_t Wrap32(TExpOperator op, int64_t a, int64_t b) {
  const auto x = static_cast<uint32_t>(static_cast<uint64_t>(a));
  const auto y = static_cast<uint32_t>(static_cast<uint64_t>(b));
  uint32_t r = 0;
  switch (op) {
    case eopAdd:
      r = x + y;
      break;
    case eopSubtract:
      r = x - y;
      break;
    default:
      r = x * y;
      break;
  }
  return static_cast<int32_t>(r);
}

int64_t Wrap64(TExpOperator op, int64_t a, int64_t b) {
  const auto x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
  uint64_t r = 0;
  switch (op) {
    case eopAdd:
      r = x + y;
      break;
    case eopSubtract:
      r = x - y;
      break;
    default:
      r = x * y;
      break;
  }
  return static_cast<int64_t>(r);
}

// a op b on currency values, the product and quotient rescaled by 10000 and
// rounded half away from zero; false when the result does not fit.
bool CurrencyArithmetic(TExpOperator op, TCurrency a, TCurrency b, TCurrency& out) {
  __int128 r = 0;
  const auto roundDiv = [](__int128 n, __int128 d) {
    __int128 q = n / d, rem = n % d;
    if (rem < 0) rem = -rem;
    const __int128 ad = d < 0 ? -d : d;
    if (rem * 2 >= ad) q += ((n < 0) != (d < 0)) ? -1 : 1;
    return q;
  };
  switch (op) {
    case eopAdd:
      r = static_cast<__int128>(a) + b;
      break;
    case eopSubtract:
      r = static_cast<__int128>(a) - b;
      break;
    case eopMultiply:
      r = roundDiv(static_cast<__int128>(a) * b, kCurrencyScale);
      break;
    default:
      r = roundDiv(static_cast<__int128>(a) * kCurrencyScale, b);
      break;
  }
  if (r > std::numeric_limits<int64_t>::max() || r < std::numeric_limits<int64_t>::min()) return false;
  out = static_cast<TCurrency>(r);
  return true;
}

bool IsZero(const TExpToken& n) {
  if (n.DataType == fldBcd) {
    TCurrency c = 0;
    return ExpCurrencyValue(n, c) && c == 0;
  }
  if (n.DataType == fldFloat) return LoadValue<double>(n.Value()) == 0;
  return ExpIntValue(n) == 0;
}

void Arithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const TFieldTypeCode lt = l.DataType, rt = r.DataType;
  if (l.IsNull || r.IsNull) {
    SetExpNull(result);
    return;
  }
  result.IsNull = false;
  const int64_t msPerDay = kMSecsPerDay;
  // Dates, times and timestamps.
  if (IsDateTime(lt) || IsDateTime(rt)) {
    const TExpToken& when = IsDateTime(lt) ? l : r;
    const TExpToken& other = IsDateTime(lt) ? r : l;
    if (IsIntegerType(other.DataType) && (op == eopAdd || (op == eopSubtract && &when == &l))) {
      const int64_t n = ExpIntValue(other);
      if (when.DataType == fldTimeStamp) {
        const double delta = static_cast<double>(n) * static_cast<double>(msPerDay);
        const double ts = LoadValue<double>(when.Value());
        SetExpFloat(result, op == eopAdd ? ts + delta : ts - delta);
      } else {
        // Only the low 32 bits of a largeint take part.
        SetExpInt(result, Wrap32(op, LoadValue<int32_t>(when.Value()), n));
      }
      return;
    }
    if (op != eopSubtract) return;
    if ((lt == fldDate && rt == fldDate) || (lt == fldTime && rt == fldTime)) {
      SetExpInt(result, Wrap32(op, LoadValue<int32_t>(l.Value()), LoadValue<int32_t>(r.Value())));
    } else if (lt == fldTimeStamp && rt == fldTimeStamp) {
      SetExpFloat(result, LoadValue<double>(l.Value()) - LoadValue<double>(r.Value()));
    } else if (lt == fldTimeStamp && (rt == fldDate || rt == fldTime)) {
      const long double ts = LoadValue<double>(l.Value());
      const int64_t day = TruncToInt64(ts / msPerDay);
      if (rt == fldDate) {
        SetExpInt(result, Wrap32(op, day, LoadValue<int32_t>(r.Value())));
      } else {
        const int64_t ms = TruncToInt64(ts - static_cast<long double>(day) * msPerDay);
        SetExpInt(result, Wrap32(op, ms, LoadValue<int32_t>(r.Value())));
      }
    }
    return;
  }
  if (!IsNumberType(lt) || !IsNumberType(rt)) return;
  if (op == eopDivide && IsZero(r)) {
    SetExpNull(result);
    return;
  }
  switch (result.DataType) {
    case fldInteger:
    case fldSmallInt:
    case fldWord:
      if (op != eopDivide) SetExpInt(result, Wrap32(op, ExpIntValue(l), ExpIntValue(r)));
      return;
    case fldLargeInt:
      if (op != eopDivide) SetExpInt(result, Wrap64(op, ExpIntValue(l), ExpIntValue(r)));
      return;
    case fldFloat: {
      const long double a = ExpFloatValue(l), b = ExpFloatValue(r);
      long double v = 0;
      switch (op) {
        case eopAdd:
          v = a + b;
          break;
        case eopSubtract:
          v = a - b;
          break;
        case eopMultiply:
          v = a * b;
          break;
        default:
          v = a / b;
          break;
      }
      SetExpFloat(result, static_cast<double>(v));
      return;
    }
    case fldBcd: {
      TCurrency a = 0, b = 0, c = 0;
      if (!ExpCurrencyValue(l, a) || !ExpCurrencyValue(r, b) || !CurrencyArithmetic(op, a, b, c)) {
        SetExpNull(result);
        return;
      }
      SetExpBcd(result, c, (lt == fldBcd ? l : r).Scale);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void EvaluateBinaryOp(TExpOperator op, const TExpToken* left, const TExpToken* right, uint16_t languageId,
                      uint16_t sortId, TExpToken* result) {
  const TExpToken& l = *left;
  const TExpToken& r = *right;
  if (IsComparisonOp(op)) {
    SetExpBoolean(*result, Compare(op, l, r, languageId, sortId));
    return;
  }
  if (op == eopAnd || op == eopOr) {
    const bool a = LoadValue<uint16_t>(l.Value()) != 0, b = LoadValue<uint16_t>(r.Value()) != 0;
    SetExpBoolean(*result, op == eopAnd ? a && b : a || b);
    return;
  }
  if (op == eopAdd && IsTextOrBlob(l.DataType)) {
    if (r.DataType == fldUnknown) {
      result->DataType = fldUnknown;
      SetExpText(*result, {});
      result->SetDataSize(0);
      return;
    }
    if (!IsTextOrBlob(r.DataType)) return;
    std::string text(ExpText(l));
    text += ExpText(r);
    SetExpText(*result, text);
    return;
  }
  if (op == eopAdd || op == eopSubtract || op == eopMultiply || op == eopDivide) {
    Arithmetic(op, l, r, *result);
    return;
  }
  if (result->DataType == fldBoolean) SetExpBoolean(*result, false);
}

}  // namespace ostrel
