/*
 * Trims, compares and rewrites folder paths and table names, taking "\" as a separator alongside
 * "/". Folders are normalized to the "/" form with one trailing "/", and SameFolder compares two
 * raw paths as if both were normalized, without building either string. A table name first loses a
 * trailing ".DAT" in WithTableExtension. TableNameStaysInside then checks its native form for an
 * absolute start, a drive colon, a trailing separator or a ".." part. TableNameInFolder rebuilds
 * only the names that pass, dropping "." and empty parts.
 */
#include "db/engine/tables/EnginePaths.h"

#include <cstddef>

namespace ostrel {
namespace {

bool IsBlank(char c) {
  // Every byte up to and including space counts as blank, so control characters are trimmed too;
  // the unsigned cast keeps bytes above 0x7F from going negative and being trimmed.
  return static_cast<unsigned char>(c) <= ' ';
}

char LowerAscii(char c) {
  // Only ASCII A to Z fold; every other byte, including bytes above 0x7F, compares as it is.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view TrimmedView(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  // The result is a view into the caller's text and lives only as long as that text; "  Data\r\n"
  // gives "Data".
  return text.substr(first, last - first);
}

// A folder's letters as NormalizeFolder writes them, lower-cased.
char FolderLetter(char c) {
  return c == '\\' ? '/' : LowerAscii(c);
}

}  // namespace

std::string TrimText(std::string_view text) {
  return std::string(TrimmedView(text));
}

std::string_view TrimTextView(std::string_view text) {
  return TrimmedView(text);
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool HasTrailingDelimiter(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::string NormalizeFolder(std::string_view path) {
  std::string result = TrimText(path);
  // A blank path returns empty instead of becoming "/", so no blank folder turns into the root.
  if (result.empty()) return result;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  if (result.back() != '/') result += '/';
  return result;
}

bool SameFolder(std::string_view a, std::string_view b) {
  a = TrimmedView(a);
  b = TrimmedView(b);
  // A blank path stays empty; any other gets one separator at its end, so
  // one separator already there is the same as none.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (HasTrailingDelimiter(a)) a.remove_suffix(1);
  if (HasTrailingDelimiter(b)) b.remove_suffix(1);
  // Only one trailing separator was removed, as NormalizeFolder only adds one: "a//" against "a/"
  // leaves "a/" and "a", which differ in length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FolderLetter(a[i]) != FolderLetter(b[i])) return false;
  }
  return true;
}

std::string WithTableExtension(std::string_view name, std::string_view extension) {
  std::string base = TrimText(name);
  constexpr std::string_view kData = ".DAT";
  // Only one ".DAT" is removed: "Items.dat" with ".IDX" gives "Items.IDX", "a.DAT.DAT" gives
  // "a.DAT.IDX", and "Items.txt" gives "Items.txt.IDX".
  if (base.size() >= kData.size() &&
      SameTextNoCase(std::string_view(base).substr(base.size() - kData.size()), kData)) {
    base.resize(base.size() - kData.size());
  }
  base += extension;
  return base;
}

bool NameCarriesFolder(std::string_view name) {
  const std::string trimmed = TrimText(name);
  // A "/" counts only at the front, so "sub/Items" carries no folder of its own, while "\sub" and
  // "C:Items" do.
  return trimmed.empty() || trimmed.find(':') != std::string::npos ||
         trimmed.find('\\') != std::string::npos || trimmed.front() == '/';
}

bool TableNameStaysInside(std::string_view name) {
  // Backslashes become "/" before the checks, so "\Items" is caught as absolute and "sub\" as
  // ending in a separator.
  const std::string trimmed = NativeTableName(TrimText(name));
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.back() == '/' ||
      trimmed.find(':') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  // The bound "<=" visits the part after the last separator, or the whole name when it has none;
  // each part is trimmed, so " .. " also refuses, as in "sub/ .. /x".
  while (start <= trimmed.size()) {
    size_t end = trimmed.find('/', start);
    if (end == std::string::npos) end = trimmed.size();
    if (TrimText(std::string_view(trimmed).substr(start, end - start)) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string TableNameInFolder(std::string_view name) {
  const std::string base = WithTableExtension(name, "");
  // A refused name keeps its backslashes and "." parts, so the refusal reports it as the caller
  // wrote it.
  if (!TableNameStaysInside(base)) return base;
  const std::string native = NativeTableName(base);
  std::string result;
  size_t start = 0;
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string_view part = std::string_view(native).substr(start, end - start);
    // "sub\.\Items" becomes "sub/./Items" and is rebuilt as "sub/Items"; "sub//Items" loses its
    // empty part the same way.
    if (!part.empty() && part != ".") {
      if (!result.empty()) result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result;
}

std::string NativeTableName(std::string_view name) {
  // Only "\" changes; no trimming happens here, so callers trim first.
  std::string result(name);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace ostrel
