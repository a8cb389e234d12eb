/*
 * Gathers the engine's text helpers: character sets as 256-bit masks, a word splitter that fills a
 * language string list, short-string and path helpers, and temporary file names. ExtractWords
 * walks the text once, collects include characters into a word until a space character, and hands
 * each finished word to EndWord, which either counts it in the list or records its position. Path
 * helpers first trim blanks and control characters and accept both "/" and "\" as delimiters.
 * UniqueTempFileName builds on ProcessNamePrefix, which caches the process id per fork generation
 * in one atomic value.
 */
#include "db/storage/TextUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/storage/FileList.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"
#include "platform/os/Process.h"

namespace ostrel {
namespace {

// The cast to unsigned keeps bytes 128..255, which are negative as plain char, from counting as
// blanks, so only 0..32 are trimmed.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII a-z is folded to upper case, by subtracting 32; other bytes must match exactly, so
// "names.dat" equals "NAMES.DAT" but accented letters compare as stored.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Position of the extension's dot, npos when the last name part has none.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // A dot before the last delimiter belongs to a folder: in "dir.x/name" the dot at 3 lies before
  // the "/" at 5, so the name has no extension.
  const size_t delim = name.find_last_of("/\\");
  if (delim != std::string_view::npos && delim > dot) return std::string_view::npos;
  return dot;
}

// Ends the word collected so far; an empty word, as after two space characters in a row, adds
// nothing, and the word is cleared for the next one either way.
void EndWord(std::string& word, size_t position, TLanguageStringList& list, bool countMode) {
  if (word.empty()) return;
  if (countMode) {
    int index = 0;
    // In count mode Find both tells whether the word is present and, when it is absent, gives the
    // index where an unsorted list inserts it.
    if (list.Find(word, index)) {
      // The occurrence count lives in the object slot and stops at 65535.
      list.SetObject(index, std::min<intptr_t>(list.Objects(index) + 1, 65535));
    } else if (list.Sorted) {
      // A sorted list places the new word itself through Add; the position argument plays no part
      // in count mode.
      list.Add(word, 1);
    } else {
      list.Insert(index, word, 1);
    }
  } else {
    // The object holds the byte offset of the word's first kept character, as ExtractWords
    // recorded it in wordStart.
    list.Add(word, static_cast<intptr_t>(position));
  }
  word.clear();
}

}  // namespace

// --- Character sets ----------------------------------------------------------

bool IsOperatorChar(uint8_t c) {
  // The zero guard matters: strchr finds the string's terminator when asked for 0, which would
  // make byte 0 an operator.
  return c != 0 && std::strchr("*+,-./:;<=>\\`", c) != nullptr;
}

TCharSet DefaultTextSpaceChars() {
  TCharSet set;
  // Byte 0 stays out of the set, so with the default sets a zero byte in the text neither ends a
  // word nor joins one.
  for (int c = 1; c <= 32; ++c) set.Add(static_cast<uint8_t>(c));
  for (int c = 33; c < 256; ++c)
    if (IsOperatorChar(static_cast<uint8_t>(c))) set.Add(static_cast<uint8_t>(c));
  return set;
}

TCharSet DefaultTextIncludeChars() {
  TCharSet set;
  for (int c = 33; c < 256; ++c)
    if (IsNameChar(static_cast<uint8_t>(c))) set.Add(static_cast<uint8_t>(c));
  return set;
}

std::string CharSetToStr(const TCharSet& set) {
  std::string out;
  // The walk starts at 1, so byte 0 never appears in the string; a round trip through StrToCharSet
  // keeps every other member.
  for (int c = 1; c < 256; ++c)
    if (set.Has(static_cast<uint8_t>(c))) out.push_back(static_cast<char>(c));
  return out;
}

TCharSet StrToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.Add(static_cast<uint8_t>(c));
  return set;
}

// --- Words -----------------------------------------------------------------------

const std::vector<std::string>& DefaultStopWords() {
  static const std::vector<std::string> words = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                                 "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                                 "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};
  return words;
}

void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
  // The 22 words are added without clearing the list first.
  stopWords.SetCapacity(22);
  for (const auto& w : DefaultStopWords()) stopWords.Add(w);
  spaceChars = DefaultTextSpaceChars();
  includeChars = DefaultTextIncludeChars();
}

void ExtractWords(const char* text, size_t length, TLanguageStringList& list, bool allowWildcard,
                  bool countMode, const TCharSet& includeChars, const TCharSet& spaceChars) {
  // The list is emptied even when length is 0, which leaves it without words.
  list.Clear();
  std::string word;
  size_t wordStart = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // "*" joins a word only when wildcards are allowed, and then it overrides both sets, so "ab*"
    // stays one word although "*" is a default space character.
    const bool wildcard = allowWildcard && c == '*';
    // Characters in neither set fall through both tests and are skipped without ending the word:
    // with "a" and "b" as include characters and "#" in neither set, "a#b" yields "ab".
    if (!spaceChars.Has(c) || wildcard) {
      if (includeChars.Has(c) || wildcard) {
        // The start is taken at the first kept character only, so skipped characters before it do
        // not move the recorded position.
        if (word.empty()) wordStart = i;
        // Characters past kMaxWordLength are dropped while the word runs on to the next space
        // character, so a run of 70 letters gives one 60-letter word.
        if (word.size() < kMaxWordLength) word.push_back(static_cast<char>(c));
      }
    } else {
      // A space character ends the word: with the default sets "ab-cd" yields "ab" at 0 and "cd"
      // at 3, since "-" is an operator and so a space character.
      EndWord(word, wordStart, list, countMode);
    }
  }
  // Flushes the last word when the text does not end in a space character.
  EndWord(word, wordStart, list, countMode);
}

bool SameWordLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* a,
                   const TLanguageStringList* b) {
  // Two missing lists are equal; one missing list never equals a present one.
  if (a == nullptr || b == nullptr) return a == b;
  // The count check comes first, so lists of different lengths never reach the per-word
  // comparison, which follows the collation and ignores case.
  if (a->Count() != b->Count()) return false;
  for (int i = 0; i < a->Count(); ++i)
    if (LocaleCompareStr(languageId, sortId, a->Strings(i).c_str(), true, 0, b->Strings(i).c_str()) != 0)
      return false;
  return true;
}

// --- Short strings ------------------------------------------------------------------

std::vector<std::string> SplitOnBlanks(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    // Cutting at single blanks: "a  b " gives "a", "", "b", the empty piece lying between the two
    // blanks and none after the trailing blank; empty text gives no pieces.
    const size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      if (start < text.size()) pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return pieces;
}

void SplitAtSeparator(std::string& text, std::string_view separator, std::string& head) {
  // An empty separator counts as absent, since find would match it at position 0.
  const size_t p = separator.empty() ? std::string::npos : text.find(separator);
  if (p == std::string::npos) {
    // After the move the contents of text are unspecified, so it is cleared explicitly.
    head = std::move(text);
    text.clear();
    return;
  }
  head = text.substr(0, p);
  // Erasing through the end of the separator leaves only what follows it: text "a=b=c" with
  // separator "=" gives head "a" and text "b=c".
  text.erase(0, p + separator.size());
}

std::string PadLeft(std::string_view text, size_t length, char c) {
  std::string out;
  // A text already at or over `length` comes back unchanged, never cut.
  if (text.size() < length) out.assign(length - text.size(), c);
  out.append(text);
  return out;
}

std::string LeftCopy(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

std::string RightCopy(std::string_view text, size_t n) {
  // Asking for the whole length or more returns the whole text instead of computing a start before
  // its beginning.
  return std::string(n >= text.size() ? text : text.substr(text.size() - n));
}

size_t LastPos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t p = text.rfind(sub);
  // rfind is 0-based, so 1 is added: "ab" in "xabab" is found at 3 and reported as 4.
  return p == std::string_view::npos ? 0 : p + 1;
}

void StrTrimCharRight(char* text, char c) {
  // Each trailing `c` is overwritten with a terminator, shortening the text in place; a text made
  // only of `c` ends empty.
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == c) text[--n] = '\0';
}

// --- Paths -----------------------------------------------------------------------------

bool IsPathDelimiter(char c) {
  return c == '/' || c == '\\';
}

std::string FixPathDelimiters(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string AddTrailingPathDelim(std::string_view path) {
  // Trimming comes first, so a path of blanks alone yields empty text with no delimiter added.
  std::string out(TrimView(path));
  if (!out.empty() && !IsPathDelimiter(out.back())) out.push_back('/');
  return out;
}

std::string RemoveTrailingPathDelim(std::string_view path) {
  std::string_view s = TrimView(path);
  // Only one delimiter goes, so "a//" becomes "a/"; the plural forms below loop until none is
  // left.
  if (!s.empty() && IsPathDelimiter(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string RemoveLeadingPathDelim(std::string_view path) {
  std::string_view s = TrimView(path);
  if (!s.empty() && IsPathDelimiter(s.front())) s.remove_prefix(1);
  return std::string(s);
}

std::string RemoveTrailingPathDelims(std::string_view path) {
  std::string_view s = TrimView(path);
  while (!s.empty() && IsPathDelimiter(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string RemoveLeadingPathDelims(std::string_view path) {
  std::string_view s = TrimView(path);
  while (!s.empty() && IsPathDelimiter(s.front())) s.remove_prefix(1);
  return std::string(s);
}

std::string TrimPathDelims(std::string_view path) {
  // Trailing delimiters go first, then leading ones, each after trimming, so " /a/b/ " becomes
  // "a/b".
  return RemoveLeadingPathDelims(RemoveTrailingPathDelims(path));
}

bool IsPathQualified(std::string_view name) {
  // An empty name counts as qualified, so callers do not put a folder in front of it.
  return name.empty() || name.find_first_of(":/\\") != std::string_view::npos;
}

std::string RemoveFileExt(std::string_view name, std::string_view extension) {
  // Unlike ReplaceFileExt, the name is not trimmed here.
  const size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return std::string(name);
  // A given extension that differs, such as ".DAT" against "names.txt", leaves the name whole; the
  // comparison includes the dot.
  if (!extension.empty() && !EqualsNoCase(name.substr(dot), extension)) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ReplaceFileExt(std::string_view name, std::string_view oldExtension,
                           std::string_view newExtension) {
  std::string_view n = TrimView(name);
  const size_t dot = ExtensionDot(n);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot);
  std::string out(n);
  // Without an extension ext is empty and matches only an empty oldExtension; "names.dat" with
  // ".DAT" and ".IDX" becomes "names.IDX", while "names.txt" becomes "names.txt.IDX".
  if (EqualsNoCase(ext, oldExtension)) out.resize(n.size() - ext.size());
  out.append(newExtension);
  return out;
}

std::string ExtractBaseName(std::string_view path, std::string_view extension) {
  // Only the part after the last delimiter is passed on, so a dot in a folder name never counts as
  // an extension.
  const size_t delim = path.find_last_of("/\\");
  return RemoveFileExt(delim == std::string_view::npos ? path : path.substr(delim + 1), extension);
}

std::string ProcessNamePrefix() {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The id asked once a process: every statement names its result with it,
  // and a forked child (a new fork generation) asks for its own.
  static std::atomic<uint64_t> kept{~uint64_t{0}};
  const uint64_t generation = platform::os::ForkGeneration();
  uint64_t known = kept.load(std::memory_order_relaxed);
  // The high half of the cached value holds the fork generation and the low half the process id;
  // relaxed order is enough because threads that race here store the same value for the same
  // generation.
  if ((known >> 32) != generation) {
    known = generation << 32 | platform::os::CurrentProcessId();
    kept.store(known, std::memory_order_relaxed);
  }
  // Places the id does not reach stay "0", so the prefix always has exactly five characters.
  std::string prefix(5, '0');
  uint32_t id = static_cast<uint32_t>(known);
  // Digits are written from the right, least significant first: 12345 is 9·36² + 18·36 + 33, which
  // gives "009IX".
  for (size_t i = prefix.size(); i-- > 0 && id != 0; id /= 36) prefix[i] = kDigits[id % 36];
  return prefix;
}

std::string UniqueTempFileName(std::string_view folder, std::string_view extension, bool inMemory) {
  const std::string prefix = AddTrailingPathDelim(folder) + ProcessNamePrefix();
  // The counter is decimal and unpadded, so folder "tmp", prefix "009IX" and ".TMP" give
  // "tmp/009IX0.TMP", then "tmp/009IX1.TMP", up to 65535.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::string name = prefix + std::to_string(n);
    name.append(extension);
    // The existence check only skips names already taken on disk or in memory; the exclusive
    // creation that follows settles a race for the same name.
    if (!EngineFileExists(name, inMemory)) return name;
  }
  // Reached only when all 65536 names exist; the error text carries the folder and prefix.
  ReportEngineError(OSTREL_OSEACCES, {.Text = prefix});
}

}  // namespace ostrel
