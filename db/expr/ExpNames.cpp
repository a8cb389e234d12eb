#include "db/expr/ExpNames.h"

#include <array>
#include <cstdint>

#include "db/storage/Locale.h"

namespace ostrel {

namespace {

// Language 0's upper-case map, taken once: the parser asks whether a word
// is a keyword dozens of times a statement, and copying both texts to ask
// the collation each time cost more than the rest of the parse. NUL ends a
// name as it ends the texts the comparison reads.
const std::array<uint8_t, 256>& NameUpperCase() {
  static const std::array<uint8_t, 256> upper = [] {
    std::array<char, 256> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    LocaleUpperCaseBytes(0, 0, bytes.data(), bytes.size());
    std::array<uint8_t, 256> map{};
    for (size_t i = 1; i < map.size(); ++i) map[i] = static_cast<uint8_t>(bytes[i]);
    return map;
  }();
  return upper;
}

}  // namespace

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names compare as the engine compares field names: byte order on
  // upper-cased copies (language 0), each read to its first NUL.
  const std::array<uint8_t, 256>& upper = NameUpperCase();
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t x = upper[static_cast<uint8_t>(a[i])];
    if (x != upper[static_cast<uint8_t>(b[i])]) return false;
    if (x == 0) return true;
  }
  return true;
}

}  // namespace ostrel
