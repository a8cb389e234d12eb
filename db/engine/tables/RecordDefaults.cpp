/*
 * Turns a field's default text into the stored bytes of its type. DefaultTextToValue clears the
 * buffer, then picks a case by the field type. The date and time keywords take their parts from
 * the caller's `now` through SplitNow. Integer types go through ParseInteger with their type's
 * bounds, and any text the type cannot hold raises a convert error instead of storing a partial
 * value.
 */
#include "db/engine/tables/RecordDefaults.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

// The keyword must be given in upper case: only ASCII a..z in `text` are raised before each byte
// is compared, so "current_Date" matches "CURRENT_DATE". A length mismatch fails before any byte
// is looked at.
bool SameKeyword(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The moment split into day number and milliseconds of the day.
TTimeStamp SplitNow(double now) {
  TTimeStamp stamp;
  // The message names "now" rather than the number, since the moment comes from the caller and not
  // from the default text.
  if (!TryDateTimeToTimeStamp(now, stamp)) RaiseConvertError("'%s' is not a valid date and time", "now");
  return stamp;
}

// The range check comes before the callers' narrowing casts, so those casts never cut a value:
// "70000" for a small integer fails `v > INT16_MAX` and raises.
int64_t ParseInteger(std::string_view text, int64_t low, int64_t high) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v) || v < low || v > high)
    RaiseConvertError("'%s' is not a valid integer value", text);
  return v;
}

double StampToStored(const TTimeStamp& stamp) {
  // The stored timestamp is days times kMSecsPerDay plus the milliseconds of the day, so Date 2
  // with Time 500 gives 2 * kMSecsPerDay + 500.
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

}  // namespace

bool DefaultTextToValue(const TFieldDesc& desc, std::string_view text, double now, uint8_t* value) {
  // Clearing first leaves a zero tail after short values and a zeroed buffer on the false return.
  std::memset(value, 0, kValueBufferSize);
  switch (desc.Type()) {
    case fldString: {
      // At most kValueBufferSize - 1 bytes are copied, so even a full-width text keeps a
      // terminating zero in the last byte.
      const size_t n = std::min(text.size(), kValueBufferSize - 1);
      std::memcpy(value, text.data(), n);
      return true;
    }
    case fldDate: {
      int32_t day = 0;
      if (SameKeyword(text, "CURRENT_DATE")) {
        day = SplitNow(now).Date;
      } else if (!TryEngineStrToDate(text, day)) {
        RaiseConvertError("'%s' is not a valid date", text);
      }
      StoreValue<int32_t>(value, day);
      return true;
    }
    case fldTime: {
      int32_t ms = 0;
      if (SameKeyword(text, "CURRENT_TIME")) {
        ms = SplitNow(now).Time;
      } else if (!TryEngineStrToTime(text, ms)) {
        RaiseConvertError("'%s' is not a valid time", text);
      }
      StoreValue<int32_t>(value, ms);
      return true;
    }
    case fldTimeStamp: {
      TTimeStamp stamp;
      if (SameKeyword(text, "CURRENT_TIMESTAMP")) {
        stamp = SplitNow(now);
      } else if (SameKeyword(text, "CURRENT_DATE")) {
        stamp = SplitNow(now);
        // The time part is set to 0, midnight of today.
        stamp.Time = 0;
      } else if (SameKeyword(text, "CURRENT_TIME")) {
        stamp = SplitNow(now);
        // The date part is the fixed day kDateDelta, so only the time of day comes from `now`.
        stamp.Date = kDateDelta;
      } else if (!TryEngineStrToDateTime(text, stamp)) {
        RaiseConvertError("'%s' is not a valid date and time", text);
      }
      StoreValue<double>(value, StampToStored(stamp));
      return true;
    }
    case fldBoolean:
      StoreValue<uint16_t>(value, NormalizeBoolean(EngineStrToBool(text)));
      return true;
    case fldSmallInt:
      StoreValue<int16_t>(value, static_cast<int16_t>(ParseInteger(text, INT16_MIN, INT16_MAX)));
      return true;
    case fldWord:
      StoreValue<uint16_t>(value, static_cast<uint16_t>(ParseInteger(text, 0, UINT16_MAX)));
      return true;
    case fldInteger:
      StoreValue<int32_t>(value, static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX)));
      return true;
    case fldLargeInt:
      StoreValue<int64_t>(value, ParseInteger(text, INT64_MIN, INT64_MAX));
      return true;
    case fldFloat:
      StoreValue<double>(value, EngineStrToFloat(text));
      return true;
    case fldBcd: {
      TBcd bcd;
      // CurrencyToBcd failing (the value does not fit the field's decimals) raises instead of
      // storing a partial BCD.
      if (!CurrencyToBcd(desc.DataDecimals(), bcd, EngineStrToCurr(text))) {
        RaiseConvertError("'%s' is not a valid BCD value", text);
      }
      std::memcpy(value, &bcd, sizeof bcd);
      return true;
    }
    default:
      // The buffer stays all zeros here, as the memset above left it.
      return false;
  }
}

}  // namespace ostrel
