/*
 * Implements TVariant's constructors by kind, its conversions and the text-number parsers they
 * rely on. Each factory builds a variant, sometimes through a typed constructor, and then sets the
 * kind tag. Each As* accessor switches on that tag and either reads the member that kind stores
 * (i_, d_, bcd_ or s_) or parses text through the TryStrTo* helpers. Accessors chain: AsInteger
 * narrows AsInt64, AsBoolean and AsDateTime fall back on AsFloat, and AsBcd goes through
 * AsCurrency. Any kind an accessor cannot take ends in CastError, which throws EConvertError
 * naming both kinds through VarTypeName.
 */
#include "platform/data/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

// Supplies the kind names for cast error messages; a tag value outside the listed cases yields
// "Unknown".
const char* VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::Empty:
      return "Empty";
    case TVarType::Null:
      return "Null";
    case TVarType::Boolean:
      return "Boolean";
    case TVarType::Smallint:
      return "Smallint";
    case TVarType::Integer:
      return "Integer";
    case TVarType::Word:
      return "Word";
    case TVarType::LargeInt:
      return "Int64";
    case TVarType::Float:
      return "Double";
    case TVarType::Currency:
      return "Currency";
    case TVarType::Bcd:
      return "FMTBcd";
    case TVarType::Date:
      return "Date";
    case TVarType::Time:
      return "Time";
    case TVarType::DateTime:
      return "Date";
    case TVarType::String:
      return "String";
    case TVarType::Bytes:
      return "Bytes";
    case TVarType::Array:
      return "Array";
  }
  return "Unknown";
}

TVariant TVariant::Null() {
  TVariant v;
  v.type_ = TVarType::Null;
  return v;
}

TVariant TVariant::Smallint(int16_t value) {
  TVariant v;
  v.type_ = TVarType::Smallint;
  v.i_ = value;
  return v;
}

TVariant TVariant::Word(uint16_t value) {
  TVariant v;
  v.type_ = TVarType::Word;
  v.i_ = value;
  return v;
}

// Built through the double constructor and then retagged, so the three date kinds keep their value
// in d_, and every accessor case that reads d_ for Float reads it for them too.
TVariant TVariant::FromDate(TDateTime value) {
  TVariant v(value);
  v.type_ = TVarType::Date;
  return v;
}

TVariant TVariant::FromTime(TDateTime value) {
  TVariant v(value);
  v.type_ = TVarType::Time;
  return v;
}

TVariant TVariant::FromDateTime(TDateTime value) {
  TVariant v(value);
  v.type_ = TVarType::DateTime;
  return v;
}

TVariant TVariant::FromBytes(std::string bytes) {
  TVariant v(std::move(bytes));
  v.type_ = TVarType::Bytes;
  return v;
}

TVariant TVariant::Array(std::vector<TVariant> items) {
  TVariant v;
  v.type_ = TVarType::Array;
  v.arr_ = std::move(items);
  return v;
}

bool TVariant::IsNumeric() const {
  switch (type_) {
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::LargeInt:
    case TVarType::Float:
    case TVarType::Currency:
    case TVarType::Bcd:
      return true;
    default:
      return false;
  }
}

bool TVariant::IsDateTime() const {
  return type_ == TVarType::Date || type_ == TVarType::Time || type_ == TVarType::DateTime;
}

// Always throws. Callers in value-returning switches rely on this in place of a return.
void TVariant::CastError(TVarType to) const {
  throw EConvertError(
      Format(SInvalidVarCast, {std::string(VarTypeName(type_)), std::string(VarTypeName(to))}));
}

// Formats with up to 15 significant digits in general form, then rewrites any exponent: an
// uppercase E, a sign only when negative, and no leading zeros. For example, 1.5e-07 becomes
// "1.5E-7" and 1e+20 becomes "1E20". NaN and the infinities get fixed words before formatting.
std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string ex = s.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
    size_t nz = ex.find_first_not_of('0');
    ex = nz == std::string::npos ? "0" : ex.substr(nz);
    s = mant + "E" + (neg ? "-" : "") + ex;
  }
  // The point is swapped for the settings' separator only after the exponent rewrite, which looks
  // for nothing but 'e'.
  if (FormatSettings().DecimalSeparator != '.') {
    for (char& c : s)
      if (c == '.') c = FormatSettings().DecimalSeparator;
  }
  return s;
}

// Trims the text and maps the settings' separator back to '.'. It skips one leading '+', which
// from_chars would refuse, and succeeds only when the whole rest parses to a finite value. "1e999"
// (out of range) and "nan" (not finite) both give false.
bool TryStrToFloat(std::string_view text, double& out) {
  std::string t = Trim(text);
  for (char& c : t)
    if (c == FormatSettings().DecimalSeparator) c = '.';
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

// Accepts, in this order, an optional '+', an optional '-', and a "$" or "0x" hex prefix. For
// example, "-$FF" gives -255. The magnitude is parsed unsigned so that "-9223372036854775808"
// fits: it is one above the int64 maximum, allowed only when negative, and 0 - mag wraps to the
// minimum.
bool TryStrToInt64(std::string_view text, int64_t& out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  int base = 10;
  bool neg = false;
  if (b < e && *b == '-') {
    neg = true;
    ++b;
  }
  if (b < e && *b == '$') {
    base = 16;
    ++b;
  } else if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
    base = 16;
    b += 2;
  }
  if (b == e) return false;
  uint64_t mag = 0;
  auto r = std::from_chars(b, e, mag, base);
  if (r.ec != std::errc() || r.ptr != e) return false;
  if (neg) {
    if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    out = static_cast<int64_t>(0 - mag);
  } else {
    if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

// Goes through the 64-bit parser, so hex forms are accepted here too, then rejects anything
// outside the int32 range.
bool TryStrToInt(std::string_view text, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Null and Array reach the default case and throw.
std::string TVariant::AsString() const {
  switch (type_) {
    case TVarType::Empty:
      return "";
    case TVarType::Boolean:
      return i_ ? "True" : "False";
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::LargeInt:
      return std::to_string(i_);
    case TVarType::Float:
      return FloatToStr(d_);
    case TVarType::Currency:
      return CurrToStr(Currency{i_});
    case TVarType::Bcd:
      return BcdToStr(bcd_);
    case TVarType::Date:
      return DateToStr(d_);
    case TVarType::Time:
      return TimeToStr(d_);
    case TVarType::DateTime:
      return DateTimeToStr(d_);
    case TVarType::String:
    case TVarType::Bytes:
      return s_;
    default:
      CastError(TVarType::String);
  }
}

int64_t TVariant::AsInt64() const {
  switch (type_) {
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::LargeInt:
      return i_;
    case TVarType::Float:
    case TVarType::Date:
    case TVarType::Time:
    case TVarType::DateTime: {
      // nearbyint uses the current rounding mode, which by default rounds ties to even: 2.5 gives
      // 2 and 3.5 gives 4.
      double r = std::nearbyint(d_);
      // Written as a negated range test so that a NaN also fails it. The upper bound is 2^63,
      // which cannot be converted, so it is excluded.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CastError(TVarType::LargeInt);
      return static_cast<int64_t>(r);
    }
    // Currency holds ten-thousandths, rounded here half away from zero. 25000 (2.5) gives q 2, rem
    // 5000, so 3. -25000 gives q -2, rem -5000, so -3.
    case TVarType::Currency: {
      int64_t q = i_ / 10000, rem = i_ % 10000;
      if (rem >= 5000) ++q;
      if (rem <= -5000) --q;
      return q;
    }
    case TVarType::Bcd: {
      Currency c;
      if (!BCDToCurr(bcd_, c)) CastError(TVarType::LargeInt);
      return TVariant(c).AsInt64();
    }
    // Text is tried as an integer first, so values beyond a double's 53-bit precision stay exact.
    // Only then is it tried as a float and rounded as above, so "2.6" gives 3.
    case TVarType::String: {
      int64_t v;
      if (TryStrToInt64(s_, v)) return v;
      double d;
      if (TryStrToFloat(s_, d)) return TVariant(d).AsInt64();
      CastError(TVarType::LargeInt);
    }
    default:
      CastError(TVarType::LargeInt);
  }
}

int32_t TVariant::AsInteger() const {
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    CastError(TVarType::Integer);
  }
  return static_cast<int32_t>(v);
}

double TVariant::AsFloat() const {
  switch (type_) {
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::LargeInt:
      return static_cast<double>(i_);
    case TVarType::Float:
    case TVarType::Date:
    case TVarType::Time:
    case TVarType::DateTime:
      return d_;
    case TVarType::Currency:
      return Currency{i_}.ToDouble();
    case TVarType::Bcd:
      return BcdToDouble(bcd_);
    case TVarType::String: {
      double d;
      if (!TryStrToFloat(s_, d)) CastError(TVarType::Float);
      return d;
    }
    default:
      CastError(TVarType::Float);
  }
}

// Text must be "True" or "False" in any case, or else a number, where nonzero means true. Other
// scalars go through AsFloat, so 0.0, Currency 0 and date 0 are all false.
bool TVariant::AsBoolean() const {
  switch (type_) {
    case TVarType::Empty:
      return false;
    case TVarType::String: {
      if (SameText(s_, "True")) return true;
      if (SameText(s_, "False")) return false;
      double d;
      if (TryStrToFloat(s_, d)) return d != 0;
      CastError(TVarType::Boolean);
    }
    case TVarType::Bytes:
    case TVarType::Null:
    case TVarType::Array:
      CastError(TVarType::Boolean);
    default:
      return AsFloat() != 0;
  }
}

Currency TVariant::AsCurrency() const {
  switch (type_) {
    case TVarType::Currency:
      return Currency{i_};
    case TVarType::Bcd: {
      Currency c;
      if (!BCDToCurr(bcd_, c)) CastError(TVarType::Currency);
      return c;
    }
    case TVarType::String: {
      Currency c;
      if (!TryStrToCurr(s_, c)) CastError(TVarType::Currency);
      return c;
    }
    case TVarType::Boolean:
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Word:
    case TVarType::LargeInt:
      // 922337203685477 is the int64 maximum divided by 10000, truncated, so the scaling below
      // cannot overflow.
      if (i_ > 922337203685477 || i_ < -922337203685477) CastError(TVarType::Currency);
      return Currency{i_ * 10000};
    default:
      // Float, the date kinds, Empty and Null go through AsFloat. A Null's cast error from
      // AsFloat, or a FromDouble conversion failure, is caught and replaced by one naming
      // Currency.
      try {
        return Currency::FromDouble(AsFloat());
      } catch (const EConvertError&) {
        CastError(TVarType::Currency);
      }
  }
}

// A non-BCD value passes through Currency first, so it carries at most four decimals before
// reaching the BCD form.
TBcd TVariant::AsBcd(int decimals) const {
  if (type_ == TVarType::Bcd) return bcd_;
  TBcd out;
  if (!CurrToBCD(AsCurrency(), out, 32, decimals)) CastError(TVarType::Bcd);
  return out;
}

TDateTime TVariant::AsDateTime() const {
  switch (type_) {
    case TVarType::String: {
      TDateTime d;
      // Unparsable text gets its own message quoting the text, not the generic cast message.
      if (!TryStrToDateTime(s_, d)) throw EConvertError(Format(SInvalidDateTime, {s_}));
      return d;
    }
    case TVarType::Bytes:
    case TVarType::Null:
    case TVarType::Array:
      CastError(TVarType::DateTime);
    default:
      // Other scalars are read as day numbers through AsFloat, so Integer 1 gives TDateTime 1.0.
      return AsFloat();
  }
}

// The reference points into this variant and stays valid only while it lives unchanged.
const std::string& TVariant::AsBytes() const {
  if (type_ != TVarType::String && type_ != TVarType::Bytes) CastError(TVarType::Bytes);
  return s_;
}

// Kinds must match exactly, so Integer 1 differs from LargeInt 1 and from Float 1.0. Doubles
// compare with ==, so a NaN Float is unequal to itself. Every integer-like kind, Boolean and
// Currency compare i_ in the default case.
bool operator==(const TVariant& a, const TVariant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case TVarType::Empty:
    case TVarType::Null:
      return true;
    case TVarType::Float:
    case TVarType::Date:
    case TVarType::Time:
    case TVarType::DateTime:
      return a.d_ == b.d_;
    case TVarType::Bcd:
      return a.bcd_ == b.bcd_;
    case TVarType::String:
    case TVarType::Bytes:
      return a.s_ == b.s_;
    case TVarType::Array:
      return a.arr_ == b.arr_;
    default:
      return a.i_ == b.i_;
  }
}

}  // namespace platform::data
