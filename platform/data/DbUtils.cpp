/*
 * Implements the shared helpers. Format walks the pattern once, copying text and putting the next
 * argument in place of each %s or %d. The error routines build a message, optionally through
 * Format, and always throw. The text helpers compare and trim byte by byte, folding only ASCII a–z
 * to upper case, and SplitFieldNames is built on Trim.
 */
#include "platform/data/DbUtils.h"

#include <charconv>

#include "platform/data/Component.h"
#include "platform/data/DbConsts.h"

namespace platform::data {

EAbort::EAbort() : std::runtime_error(SOperationAborted) {}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A '%' as the last character has nothing after it, so it is copied as it stands.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char kind = fmt[i + 1];
    if (kind == '%') {
      out += '%';
      ++i;
      continue;
    }
    // For any other pair, such as "%x", the '%' is copied here and the next character on the
    // following pass, so the pair comes out unchanged.
    if (kind != 's' && kind != 'd') {
      out += c;
      continue;
    }
    ++i;
    // The placeholder is used up even when no argument is left: Format("%s-%s", {"a"}) gives "a-".
    if (next == args.end()) continue;
    if (const auto* s = std::get_if<std::string>(&*next)) {
      out += *s;
    } else {
      // The longest int64_t in decimal, the minimum value, takes 20 characters, so 24 bytes always
      // leave room for to_chars.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(*next));
      out.append(buf, r.ptr);
    }
    ++next;
  }
  return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + message);
  }
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<TFormatArg> args,
                      const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

void Abort() {
  throw EAbort();
}

static char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    // Bytes are compared unsigned, so bytes above 127 sort after ASCII. "abc" against "ABD"
    // differs at the third byte, where 'C' < 'D', giving -1.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one string is a prefix of the other, the shorter one sorts first: "ab" against "ABC"
  // gives -1.
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  // The size test rejects strings of different lengths before any byte is compared.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAscii(c);
  return r;
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return TrimRight(s.substr(b));
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using "<=" reads the piece after the last ';', or the whole input when there is none. "A; ;B;"
  // gives {"A","B"}, and "" gives an empty list.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string name = Trim(names.substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

}  // namespace platform::data
