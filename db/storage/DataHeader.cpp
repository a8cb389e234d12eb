/*
 * Reads and writes length-prefixed short strings in byte images, and lays out field descriptors in
 * field order by giving each its number, data size and record offset.
 */
#include "db/storage/DataHeader.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

std::string ReadShortString(const uint8_t* field, size_t maxLength) {
  const size_t length = std::min<size_t>(field[0], maxLength);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void WriteShortString(uint8_t* field, size_t maxLength, std::string_view text) {
  const size_t length = std::min(text.size(), maxLength);
  // Zeroing the whole field leaves no old characters after a shorter text.
  std::memset(field, 0, maxLength + 1);
  field[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(field + 1, text.data(), length);
}

void TFieldDesc::ClearMemoryOnly() {
  std::fill(Bytes.begin() + kMemoryOnly, Bytes.end(), uint8_t{0});
}

uint32_t LayoutFieldDescs(TFieldDesc* descs, size_t count) {
  uint32_t offset = TRecordImage::kFirstField;
  for (size_t i = 0; i < count; ++i) {
    TFieldDesc& d = descs[i];
    d.SetFieldNumber(static_cast<uint16_t>(i + 1));
    d.ComputeDataSize();
    if (d.IsAutoInc()) {
      d.SetOffset(TRecordImage::kAutoInc);
    } else {
      // The stored offset stops at 65535, but the running total keeps growing, so the true record
      // size is returned.
      d.SetOffset(static_cast<uint16_t>(std::min<uint32_t>(offset, UINT16_MAX)));
      // A field with data size 4 at offset 9 moves the next one to 14, counting its null byte.
      if (!d.Computed()) offset += uint32_t{d.DataSize()} + 1;
    }
  }
  return offset;
}

}  // namespace ostrel
