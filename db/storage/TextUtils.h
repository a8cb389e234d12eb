// Text, word and name utilities of the engine: the word splitter and default
// settings of the full-text index, character sets, short-string helpers, path
// and file-name helpers, and unique temporary file names.
//
// Paths: the engine uses the native "/" as its delimiter and accepts "\" as
// well on input, so Windows-style names ("Data\Names.DAT") work unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/LanguageStringList.h"

namespace ostrel {

// --- Character sets -----------------------------------------------------------

// 256 bits, as the index files store them: bit c is bit (c mod 32) of the
// 32-bit word c div 32.
struct TCharSet {
  uint32_t Words[8] = {};
  bool Has(uint8_t c) const { return (Words[c / 32] >> (c % 32)) & 1u; }
  void Add(uint8_t c) { Words[c / 32] |= 1u << (c % 32); }
  void Remove(uint8_t c) { Words[c / 32] &= ~(1u << (c % 32)); }
  friend bool operator==(const TCharSet&, const TCharSet&) = default;
};

// "*", "+", ",", "-", ".", "/", ":", ";", "<", "=", ">", "\" and "`".
bool IsOperatorChar(uint8_t c);
// Characters 1 to 32 and the operator characters.
TCharSet DefaultTextSpaceChars();
// Characters 33 to 255 that continue a name: A-Z, a-z, "_", 0-9, 128..254.
TCharSet DefaultTextIncludeChars();
// The characters 1 to 255 of the set in ascending order.
std::string CharSetToStr(const TCharSet& set);
// The set of the text's characters.
TCharSet StrToCharSet(std::string_view text);

// --- Words ------------------------------------------------------------------

inline constexpr size_t kMaxWordLength = 60;

// The 22 default stop words, in their order.
const std::vector<std::string>& DefaultStopWords();
// Fills `stopWords` (capacity 22) with the default stop words and returns the
// default sets.
void GetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars);

// Clears `list` and fills it with the words of the first `length` bytes of
// `text`. A word collects the include characters (and "*" when
// allowWildcard) up to the next space character; other characters are skipped
// without ending it; characters past 60 are dropped. countMode: each distinct
// word once (looked up with the list's Find, case-insensitive in its
// collation) with its number of occurrences, at most 65535, as its object;
// the owner sets the list Sorted so words stay in order. Otherwise every word
// in text order with the 0-based position of its first character.
void ExtractWords(const char* text, size_t length, TLanguageStringList& list, bool allowWildcard,
                  bool countMode, const TCharSet& includeChars, const TCharSet& spaceChars);

// True when both lists are missing, or both have the same count and equal
// words pair by pair (case-insensitive, in the given collation).
bool SameWordLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* a,
                   const TLanguageStringList* b);

// --- Short strings -------------------------------------------------------------

// The pieces of the text cut at each single blank: empty pieces between two
// blanks and before a leading blank, none after a trailing blank.
std::vector<std::string> SplitOnBlanks(std::string_view text);
// head = text before the first separator and text = the rest after it; without
// a separator head = the whole text and text becomes empty.
void SplitAtSeparator(std::string& text, std::string_view separator, std::string& head);
// `c` added in front until the text has `length` characters.
std::string PadLeft(std::string_view text, size_t length, char c);
std::string LeftCopy(std::string_view text, size_t n);
std::string RightCopy(std::string_view text, size_t n);
// 1-based position of the last occurrence of sub in text; 0 when none (or sub empty).
size_t LastPos(std::string_view sub, std::string_view text);
// Removes every `c` from the end of the zero-terminated text.
void StrTrimCharRight(char* text, char c);

// --- Paths and file names --------------------------------------------------------

bool IsPathDelimiter(char c);  // "/" or "\"
// Every "\" replaced by "/".
std::string FixPathDelimiters(std::string_view path);
// Trimmed; "/" appended unless empty or already ending in a delimiter.
std::string AddTrailingPathDelim(std::string_view path);
// Trimmed; one (or, the plural forms, every) delimiter removed at the end or start.
std::string RemoveTrailingPathDelim(std::string_view path);
std::string RemoveLeadingPathDelim(std::string_view path);
std::string RemoveTrailingPathDelims(std::string_view path);
std::string RemoveLeadingPathDelims(std::string_view path);
std::string TrimPathDelims(std::string_view path);
// True when the name is empty or carries its own folder (":" or a delimiter).
bool IsPathQualified(std::string_view name);
// The name without its extension (from the last "." after the last
// delimiter); with `extension` given (".DAT") only when it equals the name's
// extension without regard to case.
std::string RemoveFileExt(std::string_view name, std::string_view extension = {});
// The trimmed name with its extension replaced when it equals oldExtension
// (without regard to case), otherwise with newExtension appended.
std::string ReplaceFileExt(std::string_view name, std::string_view oldExtension,
                           std::string_view newExtension);
// The file-name part of the path through RemoveFileExt.
std::string ExtractBaseName(std::string_view path, std::string_view extension = {});

// Five characters naming this process among those running: its id in base 36
// (every Linux process id fits), zero-padded. Temporary names start with it,
// so that processes sharing a folder never propose the same name.
std::string ProcessNamePrefix();

// A new temporary file name in `folder`: ProcessNamePrefix(), a counter from
// 0, then `extension`; the first name for which
// EngineFileExists (disk or memory, by `inMemory`) is false. The name is only
// proposed: create the file with the file layer's temporary creation, which
// is exclusive (it refuses an existing name or a planted link), so a process
// that takes the same name first makes that creation fail instead of sharing
// the file. Raises OSTREL_OSEACCES when all 65536 names are taken.
std::string UniqueTempFileName(std::string_view folder, std::string_view extension, bool inMemory);

}  // namespace ostrel
