// ConvertFieldValue over random type pairs, sizes and unterminated buffers.
// Input: from type, to type, from size, to size, to scale, then the buffer
// bytes (the rest of the 251 bytes is filled with 0xAA, so strings are
// unterminated). The conversion must stay inside its buffer, and a string
// result must end within the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "db/storage/FieldTypes.h"
#include "db/storage/ValueConversion.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const TFieldTypeCode from = data[0] % 20, to = data[1] % 20;
  const uint32_t fromSize = data[2], toSize = data[3];
  const int toScale = data[4] % 40;
  uint8_t buffer[kValueBufferSize];
  std::memset(buffer, 0xAA, sizeof buffer);
  const size_t n = size - 5 < kValueBufferSize ? size - 5 : kValueBufferSize;
  std::memcpy(buffer, data + 5, n);
  const bool ok = ConvertFieldValue(from, fromSize, 0, buffer, toScale, toSize, to);
  // Sources of no value type (BLOB, unknown codes) leave the buffer as it was.
  const bool valueSource = from == fldString || from == fldDate || from == fldBoolean ||
                           (from >= fldSmallInt && from <= fldWord && from != fldBlob) ||
                           from == fldVarBytes || from == fldLargeInt;
  if (ok && to == fldString && valueSource && std::memchr(buffer, 0, kValueBufferSize) == nullptr)
    std::abort();
  return 0;
}
