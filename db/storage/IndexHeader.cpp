/*
 * Reads and writes a descriptor's name as one length byte followed by up to 30 characters,
 * clamping the length on both read and write.
 */
#include "db/storage/IndexHeader.h"

#include <algorithm>

namespace ostrel {

std::string TIndexDesc::Name() const {
  const size_t n = std::min<size_t>(Bytes[kName], kMaxIndexNameLength);
  return std::string(reinterpret_cast<const char*>(&Bytes[kName + 1]), n);
}

void TIndexDesc::SetName(std::string_view name) {
  const size_t n = std::min(name.size(), kMaxIndexNameLength);
  // The length byte and all 30 character bytes are cleared, so a shorter name leaves no tail of
  // the old one.
  std::memset(&Bytes[kName], 0, kMaxIndexNameLength + 1);
  Bytes[kName] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(&Bytes[kName + 1], name.data(), n);
}

}  // namespace ostrel
