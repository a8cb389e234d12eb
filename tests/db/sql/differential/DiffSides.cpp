/*
 * Drives the two engines behind the harness and reduces each result to rows of text cells, so that
 * the two results compare by string equality. Both sides load from the same TTable list. Ostrel
 * builds table files in a folder through TOstrelTable, and SQLite builds an in-memory database
 * with CREATE TABLE and INSERT statements. Each side then runs the query in its own dialect.
 * Numbers from either side pass through NumberCell, so an Ostrel float and a SQLite REAL of equal
 * value give equal text. Statement errors come back in TResult.Error with no rows; only a failed
 * SQLite open or load throws.
 */
#include "tests/db/sql/differential/DiffSides.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "db/components/OstrelQuery.h"
#include "db/components/OstrelTable.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"

namespace ostrel::difftest {

using namespace platform::data;

namespace {

// Rounds to six decimal places first. A whole result below 1e15 in magnitude prints as an integer,
// so 3.0000004 gives "3", the same text as a SQLite INTEGER 3, while 2.5 gives "2.500000".
std::string NumberCell(double v) {
  const double rounded = std::round(v * 1e6) / 1e6;
  if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15) return std::to_string(static_cast<int64_t>(rounded));
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, 6);
  return std::string(text, r.ptr);
}

TFieldType DataTypeOf(TType type) {
  switch (type) {
    case TType::Int: return ftInteger;
    case TType::Float: return ftFloat;
    case TType::Str: return ftString;
    case TType::Date: return ftDate;
    case TType::Bool: return ftBoolean;
  }
  // Reached only for a value outside the enum's five.
  return ftUnknown;
}

std::string OursCell(const TField& f) {
  if (f.IsNull()) return "N";
  switch (f.DataType()) {
    // The "s:" prefix keeps the string "1" apart from the number 1, and it matches the prefix the
    // SQLite side puts on text cells.
    case ftString: case ftFixedChar: case ftMemo: case ftWideString: return "s:" + f.AsString();
    // Booleans print as 0 or 1 because the SQLite side stores them as INTEGER.
    case ftBoolean: return f.AsBoolean() ? "1" : "0";
    // Dates compare as day numbers, which is how the model holds them and how they reach SQLite.
    case ftDate: case ftDateTime: case ftTime: return NumberCell(f.AsDateTime());
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return std::to_string(f.AsLargeInt());
    default: return NumberCell(f.AsFloat());
  }
}

}  // namespace

// Sorting the row strings makes the comparison a multiset compare, for queries whose row order is
// not fixed.
TResult Sorted(TResult r) {
  std::sort(r.Rows.begin(), r.Rows.end());
  return r;
}

std::string Describe(const TResult& r) {
  if (!r.Error.empty()) return "error: " + r.Error;
  std::string s = std::to_string(r.Rows.size()) + " rows";
  // Prints at most the first 40 rows, though the count covers them all.
  for (size_t i = 0; i < r.Rows.size() && i < 40; ++i) s += "\n    " + r.Rows[i];
  return s;
}

// ---------------------------------------------------------------- Ostrel

void TOstrelSide::Load(const std::vector<TTable>& tables) {
  // Removing the folder first drops the tables of any earlier load, so each load starts from
  // exactly the given tables.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  for (const TTable& table : tables) {
    TOstrelTable t;
    t.SetDatabaseName(folder_);
    t.SetTableName(table.Name);
    for (const TColumn& c : table.Columns)
      t.FieldDefs().Add(c.Name, DataTypeOf(c.Type), c.Type == TType::Str ? 10 : 0, c.Name == "id");
    // Every table gets a unique primary index on id, which the model keeps unique.
    t.IndexDefs().Add("", "id", TIndexOptions{ixPrimary, ixUnique});
    if (indexed_) {
      for (size_t c = 1; c < table.Columns.size(); ++c)
        t.IndexDefs().Add("by_" + table.Columns[c].Name, table.Columns[c].Name, TIndexOptions{});
    }
    t.CreateTableFromDefs();
    t.Open();
    for (const auto& row : table.Rows) {
      t.Append();
      for (size_t c = 0; c < row.size(); ++c) {
        // NULL cells are skipped, which leaves that field unset on the appended record.
        if (row[c].Null) continue;
        TField* f = t.FieldByName(table.Columns[c].Name);
        switch (table.Columns[c].Type) {
          // Integers are narrowed to 32 bits before they are stored.
          case TType::Int: f->SetAsInteger(static_cast<int32_t>(row[c].I)); break;
          case TType::Float: f->SetAsFloat(row[c].F); break;
          case TType::Str: f->SetAsString(row[c].S); break;
          // A date's day number is stored as a date-time value of that many days.
          case TType::Date: f->SetAsDateTime(static_cast<double>(row[c].I)); break;
          case TType::Bool: f->SetAsBoolean(row[c].I != 0); break;
        }
      }
      t.Post();
    }
    t.Close();
  }
}

TResult TOstrelSide::Run(const std::string& sql, bool live) const {
  TResult result;
  try {
    TOstrelQuery q;
    q.SetDatabaseName(folder_);
    q.SetRequestLive(live);
    q.SetSQLText(sql);
    q.Open();
    q.First();
    while (!q.Eof()) {
      std::string row;
      // Cells of one row are joined by "|", the same separator the SQLite side uses.
      for (int i = 0; i < q.Fields().Count(); ++i) row.append(i ? "|" : "").append(OursCell(*q.Fields()[i]));
      result.Rows.push_back(std::move(row));
      q.Next();
    }
  } catch (const EDatabaseError& e) {
    result.Error = e.what();
    // Rows read before the failure are dropped, so a failed query compares only by its message.
    result.Rows.clear();
  }
  return result;
}

TResult TOstrelSide::Change(const std::string& sql) const {
  TResult result;
  try {
    TOstrelQuery q;
    q.SetDatabaseName(folder_);
    q.SetSQLText(sql);
    q.ExecSQL();
    // The single row is the RowsAffected count, which is compared with sqlite3_changes from the
    // other side.
    result.Rows.push_back(std::to_string(q.RowsAffected()));
  } catch (const EDatabaseError& e) {
    result.Error = e.what();
  }
  return result;
}

// ---------------------------------------------------------------- SQLite

TSqliteSide::TSqliteSide() {
  // Opening failure throws because the side cannot work without a database.
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  // This dialect's LIKE tells case.
  Exec("PRAGMA case_sensitive_like = ON");
}

TSqliteSide::~TSqliteSide() { sqlite3_close(db_); }

void TSqliteSide::Exec(const std::string& sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // sqlite3_free on a null message is harmless; the thrown text names the statement that failed.
    const std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("SQLite: " + text + " in " + sql);
  }
}

void TSqliteSide::Load(const std::vector<TTable>& tables) {
  for (const TTable& table : tables) {
    // Dropping the table first lets Load run again on the same connection with new rows.
    Exec("DROP TABLE IF EXISTS " + table.Name);
    std::string ddl = "CREATE TABLE " + table.Name + " (";
    for (size_t c = 0; c < table.Columns.size(); ++c) {
      const TType type = table.Columns[c].Type;
      ddl += (c ? ", " : "") + table.Columns[c].Name + " " +
             (type == TType::Float ? "REAL" : type == TType::Str ? "TEXT" : "INTEGER");
    }
    Exec(ddl + ")");
    // All inserts of a table run in one transaction instead of one transaction per statement.
    Exec("BEGIN");
    for (const auto& row : table.Rows) {
      std::string values;
      for (size_t c = 0; c < row.size(); ++c) values += (c ? ", " : "") + RenderValue(row[c], table.Columns[c].Type);
      Exec("INSERT INTO " + table.Name + " VALUES (" + values + ")");
    }
    Exec("COMMIT");
  }
}

TResult TSqliteSide::Run(const std::string& sql) const {
  TResult result;
  sqlite3_stmt* stmt = nullptr;
  // A statement that fails to prepare gives its message and no rows.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    result.Error = sqlite3_errmsg(db_);
    return result;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row += "N"; break;
        case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: row += NumberCell(sqlite3_column_double(stmt, i)); break;
        // TEXT and any other column type get the "s:" prefix, like Ostrel's strings.
        default: row += "s:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); break;
      }
    }
    result.Rows.push_back(std::move(row));
  }
  // A step that ends in anything but SQLITE_DONE is an error, and the rows already read are
  // cleared.
  if (rc != SQLITE_DONE) {
    result.Error = sqlite3_errmsg(db_);
    result.Rows.clear();
  }
  sqlite3_finalize(stmt);
  return result;
}

}  // namespace ostrel::difftest

namespace ostrel::difftest {

TResult TSqliteSide::Change(const std::string& sql) const {
  TResult result;
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    result.Error = message != nullptr ? message : "?";
    sqlite3_free(message);
    return result;
  }
  // sqlite3_changes counts the rows changed by the most recent INSERT, UPDATE or DELETE on this
  // connection.
  result.Rows.push_back(std::to_string(sqlite3_changes(db_)));
  return result;
}

}  // namespace ostrel::difftest
