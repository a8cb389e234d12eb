/*
 * Compares a stored field value with the minimum and maximum texts of its descriptor.
 * CheckFieldValidity runs the checks in a fixed order: required, then minimum, then maximum. Each
 * limit goes through CompareWithLimit, which parses the text again on every call with a
 * type-specific helper that raises on bad text. HasValidityCheck lets callers skip the whole path
 * for fields without checks.
 */
#include "db/engine/tables/RecordValidation.h"

#include <cstring>
#include <string>

#include "db/storage/FixedText.h"
#include "db/storage/Locale.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

template <typename T>
int Sign(T a, T b) {
  // Uses only operator<, so it serves TCurrency as well as numbers: Sign(3, 5) is -1, Sign(5, 3)
  // is 1.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int64_t ParseLimitInteger(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) RaiseConvertError("'%s' is not a valid integer value", text);
  return v;
}

int32_t ParseLimitDate(std::string_view text) {
  int32_t day = 0;
  if (!TryEngineStrToDate(text, day)) RaiseConvertError("'%s' is not a valid date", text);
  return day;
}

int32_t ParseLimitTime(std::string_view text) {
  int32_t ms = 0;
  if (!TryEngineStrToTime(text, ms)) RaiseConvertError("'%s' is not a valid time", text);
  return ms;
}

double ParseLimitTimeStamp(std::string_view text) {
  TTimeStamp stamp;
  if (!TryEngineStrToDateTime(text, stamp)) RaiseConvertError("'%s' is not a valid date and time", text);
  // Built the same way as the stored timestamp (days times kMSecsPerDay plus milliseconds), so the
  // double compares directly with the loaded value.
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

}  // namespace

int CompareWithLimit(const TFieldDesc& desc, const uint8_t* value, std::string_view limit,
                     uint16_t languageId, uint16_t sortId) {
  switch (desc.Type()) {
    case fldString: {
      // The value buffer is terminated within its 251 bytes by the caller's
      // clearing; copy to be safe against a full-width text.
      std::string text(reinterpret_cast<const char*>(value),
                       strnlen(reinterpret_cast<const char*>(value), kValueBufferSize));
      // The limit is copied into a std::string because a string_view need not be zero-terminated,
      // and LocaleCompareStr takes C strings.
      const std::string bound(limit);
      return LocaleCompareStr(languageId, sortId, text.c_str(), false, 0, bound.c_str());
    }
    case fldDate:
      return Sign<int32_t>(LoadValue<int32_t>(value), ParseLimitDate(limit));
    case fldTime:
      return Sign<int32_t>(LoadValue<int32_t>(value), ParseLimitTime(limit));
    case fldTimeStamp:
      return Sign<double>(LoadValue<double>(value), ParseLimitTimeStamp(limit));
    case fldSmallInt:
      // Every integer type is widened to int64 before comparing, so a small integer of -5 against
      // the limit "100000" gives -1 without narrowing the limit.
      return Sign<int64_t>(LoadValue<int16_t>(value), ParseLimitInteger(limit));
    case fldInteger:
      return Sign<int64_t>(LoadValue<int32_t>(value), ParseLimitInteger(limit));
    case fldWord:
      return Sign<int64_t>(LoadValue<uint16_t>(value), ParseLimitInteger(limit));
    case fldLargeInt:
      return Sign<int64_t>(LoadValue<int64_t>(value), ParseLimitInteger(limit));
    case fldFloat:
      return Sign<double>(LoadValue<double>(value), EngineStrToFloat(limit));
    case fldBcd: {
      TBcd bcd;
      std::memcpy(&bcd, value, sizeof bcd);
      return Sign<TCurrency>(BcdToCurrency(bcd), EngineStrToCurr(limit));
    }
    default:
      // The types that reach this case give 0, so their minimum and maximum never fail.
      return 0;
  }
}

bool HasValidityCheck(const TFieldDesc& desc) {
  return desc.Required() || !desc.MinValue().empty() || !desc.MaxValue().empty();
}

TEngineErrorCode CheckFieldValidity(const TFieldDesc& desc, const uint8_t* value, bool isNull,
                                    uint16_t languageId, uint16_t sortId) {
  // Required looks only at isNull: a non-null empty string passes.
  if (desc.Required() && isNull) return OSTREL_REQDERR;
  const std::string minimum = desc.MinValue();
  // An empty limit text means no limit, so CompareWithLimit is not called and nothing is parsed.
  if (!minimum.empty() && CompareWithLimit(desc, value, minimum, languageId, sortId) < 0) {
    return OSTREL_MINVALERR;
  }
  const std::string maximum = desc.MaxValue();
  if (!maximum.empty() && CompareWithLimit(desc, value, maximum, languageId, sortId) > 0) {
    return OSTREL_MAXVALERR;
  }
  return OSTREL_NONE;
}

}  // namespace ostrel
