/*
 * Converts a field value in place between field types inside a fixed buffer of kValueBufferSize
 * bytes. ConvertFieldValue copies the buffer aside, clears it and dispatches: text sources are
 * parsed through FromString, byte sources and byte targets are raw copies, and other sources
 * switch on their type and store through StoreInteger, StoreText and StoreCurrencyAsBcd. Currency
 * values are 64-bit fixed point with four decimal places, which CurrencyToBcd and TryBcdToCurrency
 * translate to and from nibble-packed BCD: Precision digits, the places in the low six bits of
 * SignSpecialPlaces and the sign in its 0x80 bit. Failures come back as false; only BcdToCurrency
 * throws.
 */
#include "db/storage/ValueConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "db/storage/FixedText.h"

namespace ostrel {
namespace {

// Works in __int128 so that powers up to 10^32 and the products of the BCD conversions do not
// overflow 64 bits; constexpr lets kCap be built at compile time.
constexpr __int128 Pow10(int n) {
  __int128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

bool IsIntegerType(TFieldTypeCode t) {
  return t == fldSmallInt || t == fldInteger || t == fldWord || t == fldLargeInt;
}
bool IsBytesType(TFieldTypeCode t) {
  return t == fldBytes || t == fldVarBytes;
}

// Only these source types are converted; for any other source ConvertFieldValue leaves the buffer
// untouched and reports success.
bool IsListedSource(TFieldTypeCode t) {
  switch (t) {
    case fldString:
    case fldDate:
    case fldTime:
    case fldTimeStamp:
    case fldBoolean:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldWord:
    case fldLargeInt:
    case fldBytes:
    case fldVarBytes:
      return true;
    default:
      return false;
  }
}

// Stores an integer into an integer-typed target; false when it does not fit.
bool StoreInteger(uint8_t* buf, TFieldTypeCode to, int64_t v) {
  // Narrow targets check the range before storing, so 70000 fails for fldSmallInt and fldWord, and
  // -1 fails for fldWord, with nothing written.
  switch (to) {
    case fldSmallInt:
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return false;
      StoreValue<int16_t>(buf, static_cast<int16_t>(v));
      return true;
    case fldWord:
      if (v < 0 || v > std::numeric_limits<uint16_t>::max()) return false;
      StoreValue<uint16_t>(buf, static_cast<uint16_t>(v));
      return true;
    case fldInteger:
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
      StoreValue<int32_t>(buf, static_cast<int32_t>(v));
      return true;
    case fldLargeInt:
      StoreValue<int64_t>(buf, v);
      return true;
    default:
      return false;
  }
}

// Every type not listed, fldLargeInt included, is read as 64 bits; the caller reaches this only
// for the four integer types.
int64_t LoadInteger(const uint8_t* buf, TFieldTypeCode from) {
  switch (from) {
    case fldSmallInt:
      return LoadValue<int16_t>(buf);
    case fldWord:
      return LoadValue<uint16_t>(buf);
    case fldInteger:
      return LoadValue<int32_t>(buf);
    default:
      return LoadValue<int64_t>(buf);
  }
}

// Largest text a string target of data size `toSize` holds before the
// terminator its owner writes at the last byte.
size_t StringCapacity(uint32_t toSize) {
  // A size of 0 or beyond the buffer falls back to the whole buffer minus the terminator byte;
  // toSize 21 holds 20 characters.
  if (toSize == 0 || toSize > kValueBufferSize) return kValueBufferSize - 1;
  return toSize - 1;
}

bool StoreText(uint8_t* buf, uint32_t toSize, const std::string& text) {
  // Empty text also yields false; nothing is copied and no terminator is written, so the
  // terminator comes from the buffer the caller zeroed.
  if (text.empty() || text.size() > StringCapacity(toSize)) return false;
  std::memcpy(buf, text.data(), text.size());
  return true;
}

bool StoreCurrencyAsBcd(uint8_t* buf, int toScale, TCurrency c) {
  TBcd bcd;
  // On failure nothing is copied, so the target stays as the caller left it.
  if (!CurrencyToBcd(toScale, bcd, c)) return false;
  std::memcpy(buf, &bcd, sizeof bcd);
  return true;
}

// A double truncated toward zero as int64; false for NaN and values beyond the range.
bool TruncToInt64(double v, int64_t& out) {
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  // 2^63 is exactly representable; every double below it converts safely.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(t);
  return true;
}

bool DoubleToCurrency(double v, TCurrency& out) {
  if (!std::isfinite(v)) return false;
  // Rounds to the nearest unit of the scale instead of truncating, then applies the same 2^63
  // bound as TruncToInt64 to the scaled value.
  const double scaled = std::round(v * kCurrencyScale);
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(scaled);
  return true;
}

bool SplitTimeStamp(double value, TTimeStamp& stamp) {
  if (!std::isfinite(value)) return false;
  // Rounds to whole milliseconds first and takes the floor for the day, so one millisecond before
  // day 0 gives day -1 and that day's last millisecond, not a negative time.
  const double total = std::round(value);
  const double day = std::floor(total / kMSecsPerDay);
  if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max()) return false;
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(total - day * kMSecsPerDay);
  // The split must leave a time within the day; otherwise the value is refused.
  if (stamp.Time < 0 || stamp.Time >= kMSecsPerDay) return false;
  return true;
}

void StoreDateTimeZero(uint8_t* buf, TFieldTypeCode to) {
  // A failed parse still leaves a definite value: day kDateDelta for a date, the same day in
  // milliseconds for a timestamp, and the zeroed buffer for a time.
  if (to == fldDate) StoreValue<int32_t>(buf, kDateDelta);
  if (to == fldTimeStamp) StoreValue<double>(buf, static_cast<double>(kDateDelta) * kMSecsPerDay);
}

bool FromString(const std::string& text, uint8_t* buf, int toScale, uint32_t toSize, uint32_t fromSize,
                TFieldTypeCode to) {
  switch (to) {
    case fldDate:
    case fldTime:
    case fldTimeStamp: {
      TTimeStamp s;
      bool ok = false;
      // Only the member matching the target is parsed and stored; a timestamp is stored as the day
      // times kMSecsPerDay plus the time.
      if (to == fldDate) ok = TryEngineStrToDate(text, s.Date);
      if (to == fldTime) ok = TryEngineStrToTime(text, s.Time);
      if (to == fldTimeStamp) ok = TryEngineStrToDateTime(text, s);
      if (!ok) {
        StoreDateTimeZero(buf, to);
        return false;
      }
      if (to == fldDate) StoreValue<int32_t>(buf, s.Date);
      if (to == fldTime) StoreValue<int32_t>(buf, s.Time);
      if (to == fldTimeStamp) StoreValue<double>(buf, static_cast<double>(s.Date) * kMSecsPerDay + s.Time);
      return true;
    }
    case fldBoolean: {
      bool flag = false;
      if (!TryEngineStrToBool(text, flag)) return false;
      StoreValue<uint16_t>(buf, flag ? 1 : 0);
      return true;
    }
    case fldSmallInt:
    case fldWord:
    case fldInteger: {
      int32_t v = 0;
      // The three narrow types are parsed as 32 bits and StoreInteger checks their range, so
      // "40000" fails for fldSmallInt but passes for fldWord.
      return TryStrToInt(text, v) && StoreInteger(buf, to, v);
    }
    case fldLargeInt: {
      int64_t v = 0;
      return TryStrToInt64(text, v) && StoreInteger(buf, to, v);
    }
    case fldFloat: {
      double v = 0;
      if (!TryEngineStrToFloat(text, v)) return false;
      StoreValue<double>(buf, v);
      return true;
    }
    case fldBcd: {
      TCurrency c = 0;
      return TryEngineStrToCurr(text, c) && StoreCurrencyAsBcd(buf, toScale, c);
    }
    case fldBytes:
    case fldVarBytes:
      // Bytes take the text's bytes, bounded by the text length and both sizes; the rest of the
      // zeroed target stays 0.
      std::memcpy(buf, text.data(), std::min<size_t>({text.size(), fromSize, toSize}));
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CurrencyToBcd(int decimals, TBcd& bcd, TCurrency value) {
  // The output is zeroed first, so unused nibbles are 0, and on failure the result is the empty
  // value.
  bcd = TBcd{};
  if (decimals < 0 || decimals > 32) return false;
  const bool negative = value < 0;
  __int128 mag = value;
  if (negative) mag = -mag;
  // Bring the magnitude from four places to `decimals` places. The
  // magnitude has at most 19 digits, so at most 13 more still fit 32.
  if (decimals >= 4) {
    if (decimals - 4 > 13 && mag >= Pow10(32 - (decimals - 4))) return false;
    mag *= Pow10(decimals - 4);
  } else {
    const __int128 div = Pow10(4 - decimals);
    const __int128 rest = mag % div;
    mag /= div;
    // Fewer than four places divide with half-up rounding of the magnitude: value 12345 with 2
    // decimals leaves rest 45 of 100, which does not round up, so 123.
    if (rest * 2 >= div) ++mag;
  }
  char digits[80];
  int n = 0;
  // Digits are gathered least significant first; a zero magnitude yields none and the padding
  // below supplies the zeros.
  for (__int128 m = mag; m != 0; m /= 10) digits[n++] = static_cast<char>(m % 10);
  // At least one digit before the point.
  while (n < decimals + 1) digits[n++] = 0;
  if (n > 32) return false;
  bcd.Precision = static_cast<uint8_t>(n);
  // The sign bit is set only for a nonzero magnitude, so a negative value that rounds to zero is
  // stored as plain zero.
  bcd.SignSpecialPlaces = static_cast<uint8_t>(decimals | (negative && mag != 0 ? 0x80 : 0));
  for (int i = 0; i < n; ++i) {
    const int d = digits[n - 1 - i];
    // Digits are packed most significant first, high nibble before low: 123 with 2 decimals gives
    // precision 3 and the bytes 0x12, 0x30.
    bcd.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return true;
}

bool TryBcdToCurrency(const TBcd& bcd, TCurrency& value) {
  // Precision 0 reads as zero whatever the other bytes hold.
  if (bcd.Precision == 0) {
    value = 0;
    return true;
  }
  if (bcd.Precision > 64) return false;
  const int places = bcd.SignSpecialPlaces & 0x3F;
  __int128 acc = 0;
  // Accumulation stops at 10^30, far enough below the __int128 limit that the later increment and
  // the multiplication by at most 10^4 cannot overflow; the int64 check at the end sets the real
  // limit.
  constexpr __int128 kCap = Pow10(30);
  int kept = bcd.Precision;
  bool roundUp = false;
  // Digits beyond the fourth place are rounded away.
  const int drop = places > 4 ? places - 4 : 0;
  // Only the first dropped digit decides the rounding, half up on the magnitude: precision 7, 6
  // places and digits 1234567 keep 12345, see 6 at index 5 and give 12346, that is 1.2346.
  if (drop > 0) kept = bcd.Precision - drop;
  for (int i = 0; i < bcd.Precision; ++i) {
    const uint8_t byte = bcd.Fraction[i / 2];
    const int d = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    // A nibble above 9 is no decimal digit and rejects the whole value, even among the dropped
    // digits.
    if (d > 9) return false;
    if (i < kept) {
      acc = acc * 10 + d;
      if (acc > kCap) return false;
    } else if (i == kept) {
      roundUp = d >= 5;
    }
  }
  if (roundUp) ++acc;
  // Fewer than four places are scaled up to four: 123 with 2 places becomes 12300.
  if (places < 4) acc *= Pow10(4 - places);
  if (bcd.SignSpecialPlaces & 0x80) acc = -acc;
  if (acc > std::numeric_limits<int64_t>::max() || acc < std::numeric_limits<int64_t>::min()) return false;
  value = static_cast<int64_t>(acc);
  return true;
}

TCurrency BcdToCurrency(const TBcd& bcd) {
  TCurrency c = 0;
  // The throwing form, for callers that treat a malformed BCD as an error.
  if (!TryBcdToCurrency(bcd, c)) throw EConvertError("Invalid BCD value");
  return c;
}

bool ConvertFieldValue(TFieldTypeCode fromType, uint32_t fromSize, int /*fromScale*/, uint8_t* buffer,
                       int toScale, uint32_t toSize, TFieldTypeCode toType) {
  // Sizes are clamped so that no copy below reads or writes past the buffer.
  fromSize = std::min<uint32_t>(fromSize, kValueBufferSize);
  toSize = std::min<uint32_t>(toSize, kValueBufferSize);
  uint8_t src[kValueBufferSize];
  // The source is copied aside because the buffer is both input and output and is cleared before
  // most conversions write into it.
  std::memcpy(src, buffer, kValueBufferSize);
  // The string length is bounded by fromSize, so a source without a terminator within its size is
  // cut there.
  const size_t textLen = strnlen(reinterpret_cast<const char*>(src), fromSize);

  // Equal types pass through unchanged, except strings, cut to the target size and one byte short
  // of the buffer for the terminator, and byte types, cut to the smaller size with the rest
  // zeroed.
  if (fromType == toType) {
    if (fromType == fldString) {
      std::memset(buffer, 0, kValueBufferSize);
      std::memcpy(buffer, src, std::min<size_t>({textLen, toSize, kValueBufferSize - 1}));
    } else if (IsBytesType(fromType)) {
      std::memset(buffer, 0, kValueBufferSize);
      std::memcpy(buffer, src, std::min(fromSize, toSize));
    }
    return true;
  }
  if (!IsListedSource(fromType)) return true;
  // This returns before the buffer is cleared, so the source bytes remain in it.
  if (IsBytesType(fromType) && toType == fldBlob) return false;

  std::memset(buffer, 0, kValueBufferSize);
  uint8_t* buf = buffer;

  if (fromType == fldString) {
    const std::string text(reinterpret_cast<const char*>(src), textLen);
    return FromString(text, buf, toScale, toSize, fromSize, toType);
  }
  if (IsBytesType(fromType)) {
    size_t n = std::min(fromSize, toSize);
    // Bytes become a string by raw copy, leaving room for the terminator; no formatting takes
    // place.
    if (toType == fldString) n = std::min(n, StringCapacity(toSize));
    std::memcpy(buf, src, n);
    return true;
  }
  // Any listed non-byte source goes into a byte target as a raw copy of its stored representation.
  if (IsBytesType(toType)) {
    std::memcpy(buf, src, std::min(fromSize, toSize));
    return true;
  }

  switch (fromType) {
    case fldDate: {
      const int32_t day = LoadValue<int32_t>(src);
      if (toType == fldString) return StoreText(buf, toSize, DayNumberToEngineText(day));
      if (toType == fldTimeStamp) {
        // A date becomes the start of that day in milliseconds.
        StoreValue<double>(buf, static_cast<double>(day) * kMSecsPerDay);
        return true;
      }
      return false;
    }
    case fldTime: {
      const int32_t ms = LoadValue<int32_t>(src);
      if (toType == fldString) return StoreText(buf, toSize, MSecsToEngineText(ms));
      if (toType == fldTimeStamp) {
        // A time alone is placed on day kDateDelta.
        StoreValue<double>(buf, static_cast<double>(kDateDelta) * kMSecsPerDay + ms);
        return true;
      }
      return false;
    }
    case fldTimeStamp: {
      TTimeStamp s;
      // The split is tried once; a string, date or time target fails when it failed, and other
      // targets fail in any case.
      const bool ok = SplitTimeStamp(LoadValue<double>(src), s);
      if (toType == fldString) return ok && StoreText(buf, toSize, TimeStampToEngineText(s));
      if (toType == fldDate) {
        if (ok) StoreValue<int32_t>(buf, s.Date);
        return ok;
      }
      if (toType == fldTime) {
        if (ok) StoreValue<int32_t>(buf, s.Time);
        return ok;
      }
      return false;
    }
    case fldBoolean: {
      const bool flag = LoadValue<uint16_t>(src) != 0;
      if (toType == fldString) return StoreText(buf, toSize, BoolToEngineText(flag));
      if (IsIntegerType(toType)) return StoreInteger(buf, toType, flag ? 1 : 0);
      // True becomes one whole currency unit, kCurrencyScale in the fixed-point value.
      if (toType == fldBcd) return StoreCurrencyAsBcd(buf, toScale, flag ? kCurrencyScale : 0);
      return false;
    }
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt: {
      const int64_t v = LoadInteger(src, fromType);
      if (toType == fldBoolean) {
        // Only the 16-bit integer types convert to booleans.
        if (fromType != fldSmallInt && fromType != fldWord) return false;
        StoreValue<uint16_t>(buf, NormalizeBoolean(static_cast<uint16_t>(v)));
        return true;
      }
      if (toType == fldString) return StoreText(buf, toSize, std::to_string(v));
      if (IsIntegerType(toType)) return StoreInteger(buf, toType, v);
      if (toType == fldFloat) {
        StoreValue<double>(buf, static_cast<double>(v));
        return true;
      }
      if (toType == fldBcd) {
        // Bounding v by the largest int64 divided by kCurrencyScale keeps the multiplication below
        // from overflowing.
        constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kCurrencyScale;
        if (v > kLimit || v < -kLimit) return false;
        return StoreCurrencyAsBcd(buf, toScale, v * kCurrencyScale);
      }
      return false;
    }
    case fldFloat: {
      const double v = LoadValue<double>(src);
      if (toType == fldString) return StoreText(buf, toSize, FloatToEngineText(v));
      if (IsIntegerType(toType)) {
        int64_t i = 0;
        // The value is truncated toward zero before the target's range check, so 2.9 stores 2 and
        // -2.9 stores -2.
        return TruncToInt64(v, i) && StoreInteger(buf, toType, i);
      }
      if (toType == fldBcd) {
        TCurrency c = 0;
        return DoubleToCurrency(v, c) && StoreCurrencyAsBcd(buf, toScale, c);
      }
      return false;
    }
    case fldBcd: {
      TBcd bcd;
      std::memcpy(&bcd, src, sizeof bcd);
      TCurrency c = 0;
      if (!TryBcdToCurrency(bcd, c)) return false;
      if (toType == fldString) return StoreText(buf, toSize, CurrencyToEngineText(c));
      // Integer division drops the currency's fraction toward zero before the target's range
      // check.
      if (IsIntegerType(toType)) return StoreInteger(buf, toType, c / kCurrencyScale);
      if (toType == fldFloat) {
        StoreValue<double>(buf, static_cast<double>(c) / kCurrencyScale);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace ostrel
