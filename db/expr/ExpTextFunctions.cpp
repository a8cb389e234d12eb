#include "db/expr/ExpTextFunctions.h"

#include <cstring>

#include "db/storage/Locale.h"

namespace ostrel {

void StrTrimCharLeft(char* text, char c) {
  if (c == '\0') return;
  size_t skip = 0;
  while (text[skip] == c) ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void StrTrimChar(char* text, char c) {
  StrTrimCharRight(text, c);
  StrTrimCharLeft(text, c);
}

int32_t StrPosition(std::string_view search, std::string_view text) {
  if (search.empty()) return 0;
  const size_t at = text.find(search);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

int32_t StrOccurs(std::string_view search, std::string_view text) {
  if (search.empty()) return 0;
  int32_t count = 0;
  for (size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size()))
    ++count;
  return count;
}

int64_t StrReplaceLength(std::string_view search, std::string_view replacement, std::string_view text) {
  const int64_t occurs = StrOccurs(search, text);
  return static_cast<int64_t>(text.size()) +
         occurs * (static_cast<int64_t>(replacement.size()) - static_cast<int64_t>(search.size()));
}

std::string StrReplaceAll(std::string_view search, std::string_view replacement, std::string_view text) {
  if (search.empty() || search == replacement) return std::string(text);
  std::string out;
  out.reserve(static_cast<size_t>(StrReplaceLength(search, replacement, text)));
  size_t from = 0;
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + search.size();
  }
  out.append(text.substr(from));
  return out;
}

bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view value,
                      std::string_view pattern) {
  size_t v = 0, p = 0;
  size_t savedV = 0, savedP = 0;
  bool saved = false;
  const auto restIsAllPercent = [&] {
    return p < pattern.size() && pattern.find_first_not_of('%', p) == std::string_view::npos;
  };
  while (!restIsAllPercent()) {
    if (v == value.size() && p == pattern.size()) return true;
    if (v < value.size()) {
      const char c = p < pattern.size() ? pattern[p] : '\0';
      if (c == '%') {
        savedV = v;
        savedP = p;
        saved = true;
        ++p;
        continue;
      }
      const char ch = value[v++];
      if (p < pattern.size() && (c == '_' || CompareCharLocale(languageId, sortId, static_cast<uint8_t>(c),
                                                               static_cast<uint8_t>(ch)) == 0)) {
        ++p;
        continue;
      }
    }
    // A mismatch, or the value ended before the pattern: retry the last "%"
    // one value character further on.
    if (!saved) return false;
    p = savedP;
    v = savedV + 1;
    saved = false;
  }
  return true;
}

bool IsPrefixPattern(std::string_view text, char wildcard) {
  if (text.empty() || text.front() == wildcard) return false;
  const size_t first = text.find(wildcard);
  if (first == std::string_view::npos) return false;
  return text.find_first_not_of(wildcard, first) == std::string_view::npos;
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
  if (quote == '\'' || quote == '"') {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      out.push_back(text[i]);
      if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
    }
    return out;
  }
  std::string out(text);
  for (size_t i = out.size(); i >= 2; --i) {
    const char c = out[i - 1];
    if ((c == '\'' || c == '"') && out[i - 2] == c) {
      out.erase(i - 1, 1);
      --i;  // the pair is done; go on before it
    }
  }
  return out;
}

}  // namespace ostrel
