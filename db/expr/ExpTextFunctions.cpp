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

namespace {

// Whether segment (literals and "_", no "%") matches value at the given
// offset byte for byte; the caller made sure the value is long enough.
bool SegmentMatchesAt(std::string_view value, size_t at, std::string_view segment) {
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '_' && segment[i] != value[at + i]) return false;
  }
  return true;
}

// First offset at or after from where segment matches inside value[from,
// end), or npos. A segment without "_" is a plain substring search; else the
// search jumps with memchr to the candidates of its first literal byte.
size_t FindSegment(std::string_view value, size_t from, size_t end, std::string_view segment) {
  if (end - from < segment.size()) return std::string_view::npos;
  const size_t wildcard = segment.find('_');
  if (wildcard == std::string_view::npos) {
    const void* hit = ::memmem(value.data() + from, end - from, segment.data(), segment.size());
    return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - value.data();
  }
  const size_t literal = segment.find_first_not_of('_');
  const size_t last = end - segment.size();  // last offset the segment fits at
  if (literal == std::string_view::npos) return from;
  for (size_t at = from; at <= last;) {
    const void* hit = std::memchr(value.data() + at + literal, segment[literal], last - at + 1);
    if (hit == nullptr) return std::string_view::npos;
    at = static_cast<size_t>(static_cast<const char*>(hit) - value.data()) - literal;
    if (SegmentMatchesAt(value, at, segment)) return at;
    ++at;
  }
  return std::string_view::npos;
}

// LIKE under language 0, where a character equals only itself: the pattern
// is literal segments between "%" runs. The first segment is anchored at the
// start, the last at the end, and each one between takes its leftmost match
// (which leaves the most room to those after it, so no backtracking).
bool MatchLikeBytes(std::string_view value, std::string_view pattern) {
  const size_t firstPercent = pattern.find('%');
  if (firstPercent == std::string_view::npos)
    return value.size() == pattern.size() && SegmentMatchesAt(value, 0, pattern);
  const std::string_view head = pattern.substr(0, firstPercent);
  const std::string_view tail = pattern.substr(pattern.rfind('%') + 1);
  if (value.size() < head.size() + tail.size()) return false;
  if (!SegmentMatchesAt(value, 0, head) || !SegmentMatchesAt(value, value.size() - tail.size(), tail))
    return false;
  size_t v = head.size();
  const size_t end = value.size() - tail.size();
  size_t p = firstPercent;
  const size_t tailStart = pattern.size() - tail.size();
  while (p < tailStart) {
    p = pattern.find_first_not_of('%', p);
    if (p == std::string_view::npos || p >= tailStart) break;
    const size_t next = pattern.find('%', p);
    const std::string_view segment = pattern.substr(p, next - p);
    const size_t at = FindSegment(value, v, end, segment);
    if (at == std::string_view::npos) return false;
    v = at + segment.size();
    p = next;
  }
  return true;
}

}  // namespace

bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view value,
                      std::string_view pattern) {
  if (languageId == 0) return MatchLikeBytes(value, pattern);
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
