// The process-wide cache of 256-byte collation maps.
//
// A collation map lists the 256 single characters in a language's order:
// byte k of the map is the character that stands at place k. Language 0 gives
// the identity. Characters the language compares as equal keep their byte
// order among themselves. A map is built on first request and kept until the
// cache is freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace ostrel {

class TLanguageCharMapsList {
 public:
  struct TEntry {
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint8_t Map[256] = {};
  };

  TLanguageCharMapsList();

  // Copies the map of the pair into `map`, building and caching it first when
  // needed. Thread-safe: the cache's lock is held for the lookup and the
  // build. An unknown language raises OSTREL_CANNOTLOADLDDRV and caches nothing.
  void GetMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]);

  // Number of cached maps.
  size_t Count();

 private:
  std::mutex section_;
  std::vector<TEntry> maps_;
};

// The map of the pair from the library's cache (created with the library
// globals); raises OSTREL_NOTINITIALIZED when the globals do not exist.
void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]);

}  // namespace ostrel
