/*
 * Keeps one 256-byte collation map per language and sort pair. GetMap searches the cached entries
 * in order under the mutex. On a miss it sorts the 256 byte values with the locale's comparison,
 * stores the result and copies it out. GetLanguageCharMap reaches the shared list through the
 * library globals.
 */
#include "db/storage/Collation.h"

#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/storage/LibraryGlobals.h"
#include "db/storage/Locale.h"

namespace ostrel {

TLanguageCharMapsList::TLanguageCharMapsList() {
  maps_.reserve(256);
}

void TLanguageCharMapsList::GetMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]) {
  std::lock_guard<std::mutex> lock(section_);
  for (const auto& e : maps_) {
    if (e.LanguageId == languageId && e.SortId == sortId) {
      std::memcpy(map, e.Map, 256);
      return;
    }
  }
  TEntry entry;
  entry.LanguageId = languageId;
  entry.SortId = sortId;
  uint8_t chars[256];
  for (int c = 0; c < 256; ++c) chars[c] = static_cast<uint8_t>(c);
  // Language 0 skips the sort, so its map stays the identity: place 65 holds byte 65.
  if (languageId != 0) {
    // Stable, so characters the language finds equal keep their byte order.
    std::stable_sort(chars, chars + 256,
                     [&](uint8_t a, uint8_t b) { return CompareCharLocale(languageId, sortId, a, b) < 0; });
  }
  std::memcpy(entry.Map, chars, 256);
  // Added only after the sort finishes, so an exception from the comparison leaves nothing cached.
  maps_.push_back(entry);
  std::memcpy(map, entry.Map, 256);
}

size_t TLanguageCharMapsList::Count() {
  std::lock_guard<std::mutex> lock(section_);
  return maps_.size();
}

void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]) {
  TLanguageCharMapsList* cache = LanguageCharMaps();
  if (cache == nullptr) ReportEngineError(OSTREL_NOTINITIALIZED);
  cache->GetMap(languageId, sortId, map);
}

}  // namespace ostrel
