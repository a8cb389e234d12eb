/*
 * Turns text into Code 39 bar widths and picks the symbols that carry arbitrary 7-bit data.
 * Pattern builds a character's nine-run pattern by interleaving a bar pattern shared across rows
 * with its row's space pattern, and EncodeCode39 turns those patterns into widths in mm.
 * Code39Symbols keeps plain data as it is or rewrites it through FullAscii, whose output uses only
 * characters Pattern accepts.
 */
#include "desktop/report/Code39.h"

#include <cctype>
#include <cstring>

namespace desktop::report {
namespace {

// The ten bar patterns (two of five bars wide) in the order of the digits
// 1..9, 0; each character set row reuses them with its own space pattern.
constexpr const char* kBars[10] = {"wnnnw", "nwnnw", "wwnnn", "nnwnw", "wnwnn",
                                   "nwwnn", "nnnww", "wnnwn", "nwnwn", "nnwwn"};
// One row of ten characters sharing one space pattern; the character at index i takes kBars[i].
struct TGroup {
  const char* chars;
  const char* spaces;
};
constexpr TGroup kGroups[] = {
    {"1234567890", "nwnn"},
    {"ABCDEFGHIJ", "nnwn"},
    {"KLMNOPQRST", "nnnw"},
    {"UVWXYZ-. *", "wnnn"},
};
// Four characters with narrow bars and three wide spaces.
constexpr const char* kSpecialChars = "$/+%";
// Space patterns of "$", "/", "+" and "%", in that order.
constexpr const char* kSpecialSpaces[4] = {"wwwn", "wwnw", "wnww", "nwww"};

// Writes bars at even indexes and spaces at odd ones; "B" (index 1 of its row) gives bars "nwnnw"
// and spaces "nnwn", so "nnwnnwnnw".
bool Pattern(char c, char out[10]) {
  for (const TGroup& group : kGroups) {
    const char* at = std::strchr(group.chars, c);
    // strchr also matches the terminating zero, which for '\0' would give index 10, past the end
    // of kBars.
    if (at != nullptr && c != '\0') {
      const char* bars = kBars[at - group.chars];
      for (int i = 0; i < 5; ++i) out[2 * i] = bars[i];
      for (int i = 0; i < 4; ++i) out[2 * i + 1] = group.spaces[i];
      out[9] = '\0';
      return true;
    }
  }
  const char* at = std::strchr(kSpecialChars, c);
  if (at != nullptr && c != '\0') {
    const char* spaces = kSpecialSpaces[at - kSpecialChars];
    for (int i = 0; i < 5; ++i) out[2 * i] = 'n';
    for (int i = 0; i < 4; ++i) out[2 * i + 1] = spaces[i];
    out[9] = '\0';
    return true;
  }
  return false;
}

}  // namespace

// Builds into a local vector so `runs` stays empty on failure. "AB" gives 9 + 1 + 9 = 19 runs, and
// empty text gives none and true.
bool EncodeCode39(std::string_view text, double narrow, std::vector<double>& runs) {
  runs.clear();
  std::vector<double> result;
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned char cast keeps toupper defined for bytes above 127, which then fail the
    // lookup.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    char pattern[10];
    if (!Pattern(c, pattern)) return false;
    if (i > 0) result.push_back(narrow);
    for (int k = 0; k < 9; ++k) result.push_back(pattern[k] == 'w' ? 3 * narrow : narrow);
  }
  runs = std::move(result);
  return true;
}

namespace {

bool PlainSymbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.';
}

// The Full ASCII pair (or single symbol) of one 7-bit character.
std::string FullAscii(unsigned char c) {
  // Lower case letters become "+" and the letter, so "a" is "+A"; control codes 1..26 become
  // "$A".."$Z".
  if (PlainSymbol(static_cast<char>(c))) return std::string(1, static_cast<char>(c));
  if (c >= 'a' && c <= 'z') return std::string{'+', static_cast<char>(c - 'a' + 'A')};
  if (c >= 1 && c <= 26) return std::string{'$', static_cast<char>(c - 1 + 'A')};
  // "!" to "," map to "/A".."/L".
  if (c >= '!' && c <= ',') return std::string{'/', static_cast<char>(c - '!' + 'A')};
  if (c == '/') return "/O";
  if (c == ':') return "/Z";
  if (c >= 27 && c <= 31) return std::string{'%', static_cast<char>(c - 27 + 'A')};
  if (c >= ';' && c <= '?') return std::string{'%', static_cast<char>(c - ';' + 'F')};
  if (c >= '[' && c <= '_') return std::string{'%', static_cast<char>(c - '[' + 'K')};
  // "{" through 127 map to "%P".."%T".
  if (c >= '{' && c <= 127) return std::string{'%', static_cast<char>(c - '{' + 'P')};
  if (c == 0) return "%U";
  if (c == '@') return "%V";
  return "%W";  // the grave accent, the one character left
}

}  // namespace

// The first pass rejects any byte above 127 before anything is written and decides whether every
// character is plain. "AB-1" is kept as it is; "Ab" becomes "A+B".
bool Code39Symbols(std::string_view data, std::string& symbols) {
  symbols.clear();
  bool plain = true;
  for (char c : data) {
    if (static_cast<unsigned char>(c) > 127) return false;
    plain = plain && PlainSymbol(c);
  }
  if (plain) {
    symbols.assign(data);
    return true;
  }
  for (char c : data) symbols += FullAscii(static_cast<unsigned char>(c));
  return true;
}

}  // namespace desktop::report
