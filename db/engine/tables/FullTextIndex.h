// The words of the full-text index: splitting values into words, the keys
// the index holds for them, the change of words between two values, and the
// two word tests behind TEXTSEARCH and TEXTOCCURS.
//
// The index (slot 32) holds one key per record, indexed field and distinct
// word that is not a stop word. Which characters make words and which words
// are stop words are the table's full-text parameters; TFullTextWords takes
// them once and answers every question about words under the table's
// collation, so the cursor only moves keys in and out of the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/LanguageStringList.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

inline constexpr uint8_t kRecordStateIndexSlot = 31;
inline constexpr uint8_t kFullTextIndexSlot = 32;
inline constexpr uint16_t kFullTextKeySize = 68;
inline constexpr size_t kFullTextWordBytes = 61;
inline constexpr size_t kMaxFullTextFields = 16;

// The 68-byte key of a word: presence byte 1, the field number (2 bytes,
// big-endian), the word upper-cased in the table's locale and zero-padded
// to 61 bytes, the record's auto-increment number in key form.
void BuildFullTextKey(uint16_t fieldNumber, std::string_view word, int32_t autoInc, uint16_t languageId,
                      uint16_t sortId, uint8_t* key);

class TFullTextWords {
 public:
  // The stop words are copied into a sorted list of the table's collation.
  TFullTextWords(uint16_t languageId, uint16_t sortId, const TLanguageStringList& stopWords,
                 const TCharSet& spaceChars, const TCharSet& includeChars);

  // The distinct words of the text, sorted, each with its number of
  // occurrences as object; with `star` a "*" belongs to a word.
  void Split(std::string_view text, bool star, TLanguageStringList& words) const;
  bool IsStopWord(std::string_view word) const;
  // The distinct words of the text that are not stop words, in list order.
  std::vector<std::string> IndexWords(std::string_view text) const;

  // What the index must lose and gain when a field's value changes. With an
  // unchanged auto-increment number only the words that differ move; with a
  // new one every key is rebuilt (all old words out, all new words in).
  struct TWordChange {
    std::vector<std::string> Removed;
    std::vector<std::string> Added;
  };
  TWordChange Change(std::string_view oldText, std::string_view newText, bool sameAutoInc) const;

  // TEXTSEARCH: every word of the search text occurs in the value (without
  // regard to case); a word ending in "*" matches any word it begins;
  // stop words are skipped. An empty search text is true.
  bool Search(std::string_view search, std::string_view value) const;
  // TEXTOCCURS: the occurrences in the value of the search words (a word
  // ending in "*": of every word it begins); stop words count nothing.
  int32_t Occurs(std::string_view search, std::string_view value) const;

 private:
  TLanguageStringList NewList() const;
  uint16_t languageId_;
  uint16_t sortId_;
  TLanguageStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
};

}  // namespace ostrel
