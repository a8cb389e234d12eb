// Text helpers of the expression language: trimming, searching, replacing,
// the LIKE matcher and the small character tests of the tokenizer.
//
// Texts are bytes in the table's code page. The "in place" functions change a
// NUL-terminated buffer; the others take views and return new strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/storage/TextUtils.h"

namespace ostrel {

// Remove every c at the start (Left) or at both ends, in place. The trim at
// the end, StrTrimCharRight, is the storage layer's (TextUtils.h).
void StrTrimCharLeft(char* text, char c);
void StrTrimChar(char* text, char c);

// 1-based position of the first occurrence of search in text; 0 when absent
// or when search is empty.
int32_t StrPosition(std::string_view search, std::string_view text);
// Occurrences of search in text, each search starting after the previous
// match (no overlap); 0 for an empty search.
int32_t StrOccurs(std::string_view search, std::string_view text);
// Length of text once every occurrence of search is replaced.
int64_t StrReplaceLength(std::string_view search, std::string_view replacement, std::string_view text);
// text with every occurrence of search (left to right, no overlap) replaced;
// a plain copy when search is empty or equals replacement.
std::string StrReplaceAll(std::string_view search, std::string_view replacement, std::string_view text);

// LIKE: "%" matches any run of characters (none included), "_" exactly one;
// there is no escape character. Characters compare under the locale with
// case (CompareCharLocale; bytewise under language 0). A pattern rest made
// only of "%" matches whatever is left of the value, also nothing.
bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view value, std::string_view pattern);

// True when text is not empty, does not begin with the wildcard, and its first
// wildcard starts a run of wildcards reaching the end (abc* and abc** are
// prefix patterns, a*c and ab*c* are not).
bool IsPrefixPattern(std::string_view text, char wildcard);

// A copy without any CR and LF.
std::string RemoveLineBreaks(std::string_view text);

// Collapses doubled quotes: for '\'' every '' becomes ', for '"' every ""
// becomes ", for any other quote argument both kinds (scanning from the end).
std::string UndoubleQuotes(char quote, std::string_view text);

// "!", "$" and "@", which may continue a name in expression texts.
inline bool IsNameSymbolChar(char c) {
  return c == '!' || c == '$' || c == '@';
}

}  // namespace ostrel
