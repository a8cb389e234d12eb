/*
 * Converts the harness's tables to and from the one-line replay text. ParseTables splits the text
 * into tables on "/", and each table into a name, a list of columns given as a name and a type
 * letter, and rows split on ";" and ",". FormatTables writes tables back in the same layout. Both
 * look up kLetters by the TType value, so its order must match the enum's.
 */
#include "tests/db/sql/differential/DiffReplay.h"

#include <stdexcept>

namespace ostrel::difftest {

namespace {

// Always returns at least one part: empty text gives one empty part, and a trailing separator
// gives a trailing empty part, e.g. "a/" gives "a" and "".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Only spaces are stripped; text made of spaces alone gives an empty string.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Indexed by TType's value: Int I, Float F, Str S, Date D, Bool B.
const char kLetters[] = {'I', 'F', 'S', 'D', 'B'};

}  // namespace

std::vector<TTable> ParseTables(const std::string& text) {
  std::vector<TTable> tables;
  for (const std::string& part : Split(text, '/')) {
    TTable t;
    const size_t open = part.find('('), close = part.find("):");
    if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("bad table text " + part);
    t.Name = Trim(part.substr(0, open));
    for (const std::string& col : Split(part.substr(open + 1, close - open - 1), ',')) {
      const std::string c = Trim(col);
      // The type is the column text's last character, so "s1 S" gives the name "s1" once the rest
      // is trimmed, and the type Str.
      const char letter = c.back();
      int type = 0;
      while (type < 5 && kLetters[type] != letter) ++type;
      t.Columns.push_back({Trim(c.substr(0, c.size() - 1)), static_cast<TType>(type)});
    }
    // close + 2 skips the "):"; a table written with nothing after it leaves empty text and gets
    // no rows.
    const std::string rows = Trim(part.substr(close + 2));
    if (!rows.empty()) {
      for (const std::string& r : Split(rows, ';')) {
        std::vector<TVal> row;
        const std::vector<std::string> cells = Split(r, ',');
        // Cells past the last column are ignored, and a row with fewer cells stays shorter than
        // the column list.
        for (size_t i = 0; i < cells.size() && i < t.Columns.size(); ++i) {
          const std::string cell = Trim(cells[i]);
          if (cell == "N") {
            row.emplace_back();
          } else if (t.Columns[i].Type == TType::Str) {
            row.push_back(TVal::Str(cell));
          } else if (t.Columns[i].Type == TType::Float) {
            row.push_back(TVal::Float(std::stod(cell)));
          } else {
            // Int, Date and Bool are all read as integers into I; std::stoll and std::stod throw
            // on text that is not a number.
            row.push_back(TVal::Int(std::stoll(cell)));
          }
        }
        t.Rows.push_back(std::move(row));
      }
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

std::string FormatTables(const std::vector<TTable>& tables) {
  std::string s;
  for (const TTable& t : tables) {
    if (!s.empty()) s += " / ";
    s += t.Name + "(";
    for (size_t c = 0; c < t.Columns.size(); ++c)
      s += (c ? ", " : "") + t.Columns[c].Name + " " + kLetters[static_cast<int>(t.Columns[c].Type)];
    s += "):";
    for (size_t r = 0; r < t.Rows.size(); ++r) {
      // The first row follows "):" after a space and later rows follow "; ", so a table with no
      // rows ends at "):" as ParseTables expects.
      s += r ? "; " : " ";
      for (size_t c = 0; c < t.Rows[r].size(); ++c) {
        const TVal& v = t.Rows[r][c];
        // Strings go out unquoted, as the parser reads them; other types go through RenderValue.
        std::string cell = v.Null ? "N" : t.Columns[c].Type == TType::Str ? v.S : RenderValue(v, t.Columns[c].Type);
        s += (c ? "," : "") + cell;
      }
    }
  }
  return s;
}

}  // namespace ostrel::difftest
