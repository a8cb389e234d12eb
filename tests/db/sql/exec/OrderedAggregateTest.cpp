// MIN and MAX over values that are not numbers: texts in the table's
// collation, booleans false before true, fixed bytes bytewise, dates and
// times as day and millisecond numbers; through the grouping sort and the
// one-group run alike. Also COUNT(*) inside HAVING.
#include <gtest/gtest.h>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TOrderedAggregateTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
    // "\xC4rger" is "Ärger" in code page 1252: above every ASCII letter
    // bytewise, between "Ann" and "zed" in an English collation.
    MakeWords("wbyte", 0);
    MakeWords("wus", 0x0409);
  }

  // w(g integer, word string(10), flag boolean, day date, at time, code bytes(2))
  void MakeWords(const std::string& name, uint16_t languageId) {
    TTableDefinition w =
        Definition({Field("g", fldInteger), Field("word", fldString, 10), Field("flag", fldBoolean),
                    Field("day", fldDate), Field("at", fldTime), Field("code", fldBytes, 2)},
                   languageId);
    w.AllowNoPrimaryKey = true;
    CreateTable(name, w);
    auto c = OpenCursor(*dir_, name, false);
    const int32_t t = 1;
    const int32_t f = 0;
    AppendRows(*c, {{1, TCell(), TCell(), TCell(), TCell(), TCell()},
                    {1, "zed", f, 738000, 3600000, "\x01\xFF"},
                    {1, "able", t, 737000, 7200000, "\x02\x00"},
                    {2, "\xC4rger", f, 700000, 0, "\x7F\x01"},
                    {2, "Ann", f, 700001, 86399999, "\x80\x00"},
                    {3, TCell(), TCell(), TCell(), TCell(), TCell()}});
    c->CloseCursor();
  }
};

TEST_F(TOrderedAggregateTest, TextsFollowTheTableCollation) {
  const std::vector<std::pair<const char*, TRows>> cases = {
      {"SELECT MIN(word), MAX(word) FROM wbyte", {{"Ann", "\xC4rger"}}},
      {"SELECT MIN(word), MAX(word) FROM wus", {{"able", "zed"}}},
      {"SELECT g, MIN(word), MAX(word) FROM wbyte GROUP BY g",
       {{"1", "able", "zed"}, {"2", "Ann", "\xC4rger"}, {"3", "NULL", "NULL"}}},
      {"SELECT g, MIN(word), MAX(word) FROM wus GROUP BY g",
       {{"1", "able", "zed"}, {"2", "Ann", "\xC4rger"}, {"3", "NULL", "NULL"}}},
      {"SELECT MAX(word) FROM wus WHERE g = 2", {{"\xC4rger"}}},
      {"SELECT MIN(word) FROM wus WHERE g = 3", {{"NULL"}}},
      // Language 0 orders bytes: "Bob" before "bob".
      {"SELECT dept, MIN(name), MAX(name), COUNT(*) FROM emp GROUP BY dept",
       {{"A", "Ann", "Cid", "2"}, {"B", "Bob", "bob", "2"}, {"C", "Dee", "Dee", "1"}}},
      {"SELECT dept, MAX(name) FROM emp GROUP BY dept HAVING MAX(name) > 'Cid'",
       {{"B", "bob"}, {"C", "Dee"}}},
      {"SELECT MIN(title), MAX(title), MIN(code) FROM dept", {{"Audit", "Extra", "A"}}},
      {"SELECT AVG(name) FROM emp",
       {{"!AVG aggregate function must contain a numeric, date, time, or timestamp expression in source "
         "columns"}}},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Run(sql), rows) << sql;
}

TEST_F(TOrderedAggregateTest, BooleansBytesDatesAndTimes) {
  const std::vector<std::pair<const char*, TRows>> cases = {
      {"SELECT MIN(flag), MAX(flag), MIN(day), MAX(day), MIN(at), MAX(at) FROM wus",
       {{"false", "true", "700000", "738000", "0", "86399999"}}},
      {"SELECT g, MIN(flag), MAX(flag), MIN(day), MAX(day), MIN(at), MAX(at) FROM wbyte GROUP BY g",
       {{"1", "false", "true", "737000", "738000", "3600000", "7200000"},
        {"2", "false", "false", "700000", "700001", "0", "86399999"},
        {"3", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}},
      // Bytes compare unsigned, first byte first, whatever the language.
      {"SELECT MIN(code), MAX(code) FROM wus", {{"01ff", "8000"}}},
      {"SELECT g, MIN(code), MAX(code) FROM wus GROUP BY g ORDER BY g DESC",
       {{"3", "NULL", "NULL"}, {"2", "7f01", "8000"}, {"1", "01ff", "0200"}}},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Run(sql), rows) << sql;
}

TEST_F(TOrderedAggregateTest, CountOfAllRowsInHaving) {
  const std::vector<std::pair<const char*, TRows>> cases = {
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1", {{"A", "2"}, {"B", "2"}}},
      {"SELECT dept, COUNT(*), SUM(sal) FROM emp GROUP BY dept HAVING COUNT(*) = 1 OR SUM(sal) > 300",
       {{"B", "2", "320"}, {"C", "1", "NULL"}}},
      {"SELECT dept FROM emp GROUP BY dept HAVING COUNT(*) > 1",
       {{"!Expression in HAVING clause not found in source columns"}}},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(name) > 1",
       {{"!Expression in HAVING clause not found in source columns"}}},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Run(sql), rows) << sql;
}

}  // namespace
}  // namespace ostrel::test
