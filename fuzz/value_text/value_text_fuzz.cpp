// The fixed-text parsers on arbitrary text: they answer or throw
// EConvertError, never crash, and what they accept writes back to a text that
// reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"

using namespace ostrel;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  int32_t day = 0;
  if (TryEngineStrToDate(text, day)) {
    int32_t back = 0;
    Check(TryEngineStrToDate(DayNumberToEngineText(day), back) && back == day);
  }
  int32_t ms = 0;
  if (TryEngineStrToTime(text, ms)) {
    int32_t back = 0;
    Check(TryEngineStrToTime(MSecsToEngineText(ms), back) && back == ms);
  }
  TTimeStamp stamp;
  if (TryEngineStrToDateTime(text, stamp)) {
    TTimeStamp back;
    Check(TryEngineStrToDateTime(TimeStampToEngineText(stamp), back) && back.Date == stamp.Date &&
          back.Time == stamp.Time);
  }
  TCurrency c = 0;
  if (TryEngineStrToCurr(text, c)) {
    TCurrency back = 0;
    Check(TryEngineStrToCurr(CurrencyToEngineText(c), back) && back == c);
  }
  double f = 0;
  if (TryEngineStrToFloat(text, f)) {
    double back = 0;
    Check(TryEngineStrToFloat(FloatToEngineText(f), back));
  }
  int64_t i = 0;
  if (TryStrToInt64(text, i)) {
    int64_t back = 0;
    Check(TryStrToInt64(std::to_string(i), back) && back == i);
  }
  for (TFieldTypeCode type = 0; type < 20; ++type) IsValidFieldText(text, type);
  try {
    EngineStrToDateTime(text);
  } catch (const EConvertError&) {
  }

  uint8_t buffer[kValueBufferSize] = {};
  const size_t n = size < kValueBufferSize ? size : kValueBufferSize;
  for (size_t k = 0; k < n; ++k) buffer[k] = data[k];
  DateTimeTextToValue(buffer, fldTimeStamp);
  return 0;
}
