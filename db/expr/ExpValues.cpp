/*
 * Reads and writes a node's typed value in place, in the stored width of its DataType. The readers
 * widen integers to 64 bits, reach floats through long double and reach currency through BCD. The
 * writers set the node's size first and then store the bytes. The two rounding helpers saturate
 * out-of-range values instead of overflowing, and ExpCurrencyValue uses RoundToInt64 to scale
 * floats.
 */
#include "db/expr/ExpValues.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "db/expr/ExpTypeRules.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {

std::string_view ExpText(const TExpToken& node) {
  // The length comes from a bounded memchr over the whole capacity rather than strlen, so a buffer
  // with no zero byte yields all of its bytes and no read goes past the end.
  const auto* data = reinterpret_cast<const char*>(node.Value());
  const size_t capacity = static_cast<size_t>(node.ValueCapacity());
  const void* nul = std::memchr(data, 0, capacity);
  return std::string_view(data, nul ? static_cast<const char*>(nul) - data : capacity);
}

void SetExpText(TExpToken& node, std::string_view text) {
  node.SetStringValue(text);
}

int64_t ExpIntValue(const TExpToken& node) {
  const uint8_t* v = node.Value();
  switch (node.DataType) {
    case fldSmallInt:
      return LoadValue<int16_t>(v);
    case fldWord:
    case fldBoolean:
      // Word and boolean are read unsigned, so a stored 0xFFFF reads as 65535, not -1.
      return LoadValue<uint16_t>(v);
    case fldInteger:
    case fldDate:
    case fldTime:
      return LoadValue<int32_t>(v);
    case fldLargeInt:
      return LoadValue<int64_t>(v);
    default:
      return 0;
  }
}

long double ExpFloatValue(const TExpToken& node) {
  switch (node.DataType) {
    case fldFloat:
    case fldTimeStamp:
      return LoadValue<double>(node.Value());
    case fldBcd: {
      TCurrency c = 0;
      if (!TryBcdToCurrency(LoadValue<TBcd>(node.Value()), c)) return 0;
      // Currency counts ten-thousandths, so a BCD converting to 12345 yields 1.2345; a BCD that
      // fails to convert yields 0 rather than an error.
      return static_cast<long double>(c) / kCurrencyScale;
    }
    default:
      return static_cast<long double>(ExpIntValue(node));
  }
}

bool ExpCurrencyValue(const TExpToken& node, TCurrency& value) {
  if (node.DataType == fldBcd) return TryBcdToCurrency(LoadValue<TBcd>(node.Value()), value);
  if (IsIntegerType(node.DataType)) {
    const int64_t v = ExpIntValue(node);
    // The bounds are checked before multiplying, so the product never overflows: a largeint of
    // 1e15 fits (1e19 would not).
    if (v > std::numeric_limits<int64_t>::max() / kCurrencyScale ||
        v < std::numeric_limits<int64_t>::min() / kCurrencyScale)
      return false;
    value = v * kCurrencyScale;
    return true;
  }
  if (node.DataType == fldFloat) {
    const long double scaled = static_cast<long double>(LoadValue<double>(node.Value())) * kCurrencyScale;
    // The 9.2e18 limit stays just below the int64 maximum (about 9.22e18), so RoundToInt64 never
    // has to saturate here.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18L) return false;
    value = RoundToInt64(scaled);
    return true;
  }
  return false;
}

void SetExpInt(TExpToken& node, int64_t v) {
  switch (node.DataType) {
    case fldSmallInt:
    case fldWord:
    case fldBoolean:
      node.SetDataSize(2);
      // Casting through uint64 keeps only the low 16 bits: 70000 stored as a smallint becomes
      // 4464.
      StoreValue(node.Value(), static_cast<uint16_t>(static_cast<uint64_t>(v)));
      return;
    case fldLargeInt:
      node.SetDataSize(8);
      StoreValue(node.Value(), v);
      return;
    // Every type not listed above, integer, date and time among them, is stored as 32 bits.
    default:
      node.SetDataSize(4);
      StoreValue(node.Value(), static_cast<uint32_t>(static_cast<uint64_t>(v)));
      return;
  }
}

void SetExpFloat(TExpToken& node, double v) {
  node.SetDataSize(8);
  StoreValue(node.Value(), v);
}

void SetExpBoolean(TExpToken& node, bool v) {
  node.DataType = fldBoolean;
  node.SetDataSize(2);
  StoreValue<uint16_t>(node.Value(), NormalizeBoolean(v ? 1 : 0));
}

bool SetExpBcd(TExpToken& node, TCurrency value, int scale) {
  TBcd bcd;
  // The size is set before conversion, so a failed conversion still leaves a BCD-sized, zeroed
  // NULL value.
  node.SetDataSize(static_cast<int32_t>(sizeof(TBcd)));
  // Scales above 32 are clamped to 32 before conversion.
  if (!CurrencyToBcd(scale > 32 ? 32 : scale, bcd, value)) {
    SetExpNull(node);
    return false;
  }
  StoreValue(node.Value(), bcd);
  return true;
}

void SetExpNull(TExpToken& node) {
  node.IsNull = true;
  std::memset(node.Value(), 0, static_cast<size_t>(node.ValueCapacity()));
}

int64_t TruncToInt64(long double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0L) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

int64_t RoundToInt64(long double x) {
  if (std::isnan(x)) return 0;
  // Half away from zero: 2.5 becomes 3.0 and truncates to 3, -2.5 becomes -3.0 and truncates to
  // -3.
  return TruncToInt64(x >= 0 ? x + 0.5L : x - 0.5L);
}

}  // namespace ostrel
