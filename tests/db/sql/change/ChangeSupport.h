// What the data-changing and table statement tests stand on: the SQL
// execution fixture, statements run for their row count, and tables made
// and read by SQL.
#pragma once

#include <string>
#include <vector>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {

class TSqlChangeTest : public TSqlExecTest {
 protected:
  // Runs the text on a fresh statement: its rows affected as text, or the
  // error text prefixed with "!".
  std::string Exec(const std::string& sql) {
    try {
      auto statement = Statement(sql);
      statement->Execute(nullptr);
      return std::to_string(statement->RowsAffected());
    } catch (const EOstrelEngineError& e) {
      return "!" + e.ErrorText;
    }
  }
  // The error code the text raises; OSTREL_NONE when it runs.
  TEngineErrorCode ExecCode(const std::string& sql) {
    try {
      auto statement = Statement(sql);
      statement->Execute(nullptr);
      return OSTREL_NONE;
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode;
    }
  }
  // The values of the first column of a query, in its order.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : Run(sql)) values.push_back(row.empty() ? "" : row.front());
    return values;
  }
  // emp and dept of the SELECT tests, made and filled by SQL; c(a) = 1..5.
  void MakeTablesBySql() {
    ASSERT_EQ(Exec("CREATE TABLE emp (id INTEGER, name VARCHAR(10), dept VARCHAR(1), sal INTEGER, PRIMARY KEY (id))"),
              "0");
    for (const char* row : {"(1, 'Ann', 'A', 100)", "(2, 'bob', 'B', 200)", "(3, 'Cid', 'A', 150)",
                            "(4, 'Dee', 'C', NULL)", "(5, 'Bob', 'B', 120)"})
      ASSERT_EQ(Exec(std::string("INSERT INTO emp VALUES ") + row), "1") << row;
    ASSERT_EQ(Exec("CREATE TABLE dept (code VARCHAR(1), title VARCHAR(10))"), "0");
    ASSERT_EQ(Exec("INSERT INTO dept VALUES ('A', 'Audit'); INSERT INTO dept VALUES ('B', 'Build')"), "2");
    ASSERT_EQ(Exec("CREATE TABLE c (a INTEGER)"), "0");
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(Exec("INSERT INTO c VALUES (" + std::to_string(i) + ")"), "1");
  }
};

}  // namespace ostrel::test
