/*
 * Derives the words and keys of the full-text index from field values under one language and sort
 * id. TFullTextWords keeps its stop words in a sorted list that ignores duplicates, built by
 * NewList. Each operation splits its texts with Split into lists of that same collation and
 * filters stop words through IsStopWord. IndexWords serves building the index, Change gives the
 * words to take out and put in when a value changes, and Search and Occurs test a search text
 * against a value. In a search text, a trailing "*" marks a prefix word.
 */
#include "db/engine/tables/FullTextIndex.h"

#include <cstring>

#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"

namespace ostrel {

void BuildFullTextKey(uint16_t fieldNumber, std::string_view word, int32_t autoInc, uint16_t languageId,
                      uint16_t sortId, uint8_t* key) {
  // Zero filling pads the word area and keeps bytes unset by the copy at zero; the word spans
  // bytes 3 to 63 and the auto-increment number starts at byte 64, ending at byte 67.
  std::memset(key, 0, kFullTextKeySize);
  key[0] = 1;
  WordToKey(fieldNumber, key + 1);
  // One byte stays zero so the word is always terminated.
  const size_t n = std::min(word.size(), kFullTextWordBytes - 1);
  std::memcpy(key + 3, word.data(), n);
  // Upper-casing works in place on the copied bytes only, so the zero padding is left as it is; a
  // 70-byte word keeps its first 60 bytes.
  LocaleUpperCaseBytes(languageId, sortId, reinterpret_cast<char*>(key + 3), n);
  IntegerToKey(autoInc, key + 3 + kFullTextWordBytes);
}

TFullTextWords::TFullTextWords(uint16_t languageId, uint16_t sortId, const TLanguageStringList& stopWords,
                               const TCharSet& spaceChars, const TCharSet& includeChars)
    : languageId_(languageId), sortId_(sortId), spaceChars_(spaceChars), includeChars_(includeChars) {
  // The list gets the table's collation before the copy, so Find in IsStopWord works under it and
  // repeated stop words are kept once.
  stopWords_ = NewList();
  for (int i = 0; i < stopWords.Count(); ++i) stopWords_.Add(stopWords.Strings(i));
}

TLanguageStringList TFullTextWords::NewList() const {
  TLanguageStringList list;
  list.LanguageId = languageId_;
  list.SortId = sortId_;
  list.Sorted = true;
  list.Duplicates = TDuplicates::dupIgnore;
  return list;
}

void TFullTextWords::Split(std::string_view text, bool star, TLanguageStringList& words) const {
  // The collation is set on the caller's list as well, so a list not made by NewList still sorts
  // and drops duplicates the same way.
  words.LanguageId = languageId_;
  words.SortId = sortId_;
  words.Sorted = true;
  words.Duplicates = TDuplicates::dupIgnore;
  ExtractWords(text.data(), text.size(), words, star, true, includeChars_, spaceChars_);
}

bool TFullTextWords::IsStopWord(std::string_view word) const {
  int index = 0;
  // The count test skips the lookup when there are no stop words; the found index is not used.
  return stopWords_.Count() > 0 && stopWords_.Find(word, index);
}

std::vector<std::string> TFullTextWords::IndexWords(std::string_view text) const {
  TLanguageStringList words = NewList();
  Split(text, false, words);
  std::vector<std::string> result;
  // The reserve is an upper bound, since stop words are left out.
  result.reserve(static_cast<size_t>(words.Count()));
  for (int i = 0; i < words.Count(); ++i) {
    if (!IsStopWord(words.Strings(i))) result.push_back(words.Strings(i));
  }
  return result;
}

TFullTextWords::TWordChange TFullTextWords::Change(std::string_view oldText, std::string_view newText,
                                                   bool sameAutoInc) const {
  TLanguageStringList oldWords = NewList();
  TLanguageStringList newWords = NewList();
  Split(oldText, false, oldWords);
  Split(newText, false, newWords);
  // With an unchanged auto-increment number a word in both texts would give the same key, so it
  // leaves both lists; walking backward keeps the later positions of newWords valid after each
  // Delete. Old "red blue" and new "blue green" give Removed "red" and Added "green".
  if (sameAutoInc) {
    for (int i = newWords.Count() - 1; i >= 0; --i) {
      int index = 0;
      if (oldWords.Find(newWords.Strings(i), index)) {
        oldWords.Delete(index);
        newWords.Delete(i);
      }
    }
  }
  TWordChange change;
  for (int i = 0; i < oldWords.Count(); ++i) {
    if (!IsStopWord(oldWords.Strings(i))) change.Removed.push_back(oldWords.Strings(i));
  }
  for (int i = 0; i < newWords.Count(); ++i) {
    if (!IsStopWord(newWords.Strings(i))) change.Added.push_back(newWords.Strings(i));
  }
  return change;
}

namespace {

bool IsPrefixWord(const std::string& word) {
  return !word.empty() && word.back() == '*';
}

}  // namespace

// A miss on any search word ends the test with false; with no search words the loop does not run
// and the result is true. A prefix word is checked even when its prefix is a stop word.
bool TFullTextWords::Search(std::string_view search, std::string_view value) const {
  TLanguageStringList searchWords = NewList();
  TLanguageStringList valueWords = NewList();
  Split(search, true, searchWords);
  Split(value, false, valueWords);
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Strings(i);
    int index = 0;
    if (IsPrefixWord(word)) {
      const std::string_view prefix(word.data(), word.size() - 1);
      // A lone "*" begins every word.
      const bool found =
          prefix.empty() ? valueWords.Count() > 0 : valueWords.FindPrefix(prefix, index, prefix.size());
      if (!found) return false;
    } else if (!IsStopWord(word) && !valueWords.Find(word, index)) {
      return false;
    }
  }
  return true;
}

int32_t TFullTextWords::Occurs(std::string_view search, std::string_view value) const {
  TLanguageStringList searchWords = NewList();
  TLanguageStringList valueWords = NewList();
  Split(search, true, searchWords);
  Split(value, false, valueWords);
  int64_t total = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Strings(i);
    if (IsPrefixWord(word)) {
      const std::string_view prefix(word.data(), word.size() - 1);
      if (prefix.empty()) {
        // A lone "*" adds the counts of every word, that is, every word occurrence in the value.
        for (int j = 0; j < valueWords.Count(); ++j) total += valueWords.Objects(j);
        continue;
      }
      int index = 0;
      // Each hit adds that word's count, and index moves past it before FindPrefix is called
      // again; the bound ends the walk at the list's end.
      while (index < valueWords.Count() && valueWords.FindPrefix(prefix, index, prefix.size())) {
        total += valueWords.Objects(index);
        ++index;
      }
    } else if (!IsStopWord(word)) {
      int index = 0;
      if (valueWords.Find(word, index)) total += valueWords.Objects(index);
    }
  }
  // Split keeps one copy of a repeated search word, so "red red" counts red once; the sum is kept
  // in 64 bits and capped at INT32_MAX instead of wrapping.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace ostrel
