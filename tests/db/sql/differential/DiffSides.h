// The two engines of the differential harness. Each loads the model's
// tables and runs one SELECT to rows of canonical cells: "N" for NULL,
// numbers (dates as day numbers, booleans 0/1) rounded to six places,
// strings prefixed with "s:". A failed statement gives its message.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/db/sql/differential/DiffModel.h"

namespace ostrel::difftest {

struct TResult {
  std::string Error;  // empty on success
  std::vector<std::string> Rows;
  bool operator==(const TResult&) const = default;
};

// Sorted copy of the rows (a multiset compare).
TResult Sorted(TResult r);
std::string Describe(const TResult& r);

// Ostrel through the query component, on a folder of its own. The component
// layer must be started.
class TOstrelSide {
 public:
  // `indexed`: a secondary index on every column besides the primary id.
  TOstrelSide(std::string folder, bool indexed) : folder_(std::move(folder)), indexed_(indexed) {}
  // Creates the folder afresh and the tables in it.
  void Load(const std::vector<TTable>& tables);
  TResult Run(const std::string& sql, bool live) const;
  // Runs a statement without rows (ExecSQL); one row: the rows affected.
  TResult Change(const std::string& sql) const;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  bool indexed_;
};

class TSqliteSide {
 public:
  TSqliteSide();
  ~TSqliteSide();
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;
  void Load(const std::vector<TTable>& tables);
  TResult Run(const std::string& sql) const;
  // One row: the rows changed.
  TResult Change(const std::string& sql) const;

 private:
  void Exec(const std::string& sql) const;
  sqlite3* db_ = nullptr;
};

}  // namespace ostrel::difftest
