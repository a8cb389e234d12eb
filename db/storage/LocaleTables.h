// The byte tables a language's table text is decoded and case-mapped through
// (see Locale.h), and the two ways they are built.
#pragma once

#include <cstdint>

namespace ostrel {

struct TByteTables {
  char16_t toUnicode[256];  // each byte's UTF-16 unit; undefined bytes keep their value
  uint8_t upper[256];       // each byte's upper-case partner in the code page, else the byte
  uint8_t lower[256];
};

// Through ICU: the converter of the Windows code page and the case rules of
// the language (its ISO 639 code, "en", "tr", ...). A code page ICU lacks
// decodes every byte as itself.
TByteTables BuildByteTablesWithIcu(int codePage, const char* caseLanguage);

// Windows-1252 under English case rules, from fixed data: the default
// language's tables. Building them through ICU would map about 1.3 MB of its
// converter and case data into every process that opens a table.
const TByteTables& Windows1252EnglishTables();

}  // namespace ostrel
