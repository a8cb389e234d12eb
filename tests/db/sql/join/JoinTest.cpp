// Joins over the emp and dept tables: inner, comma, left and right joins,
// where the parts of ON and WHERE go, and the faults of splitting them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TJoinTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
  }

  // boss(who, mgr): managers by emp id, one repeated, one missing, one NULL.
  void MakeBosses() {
    TTableDefinition boss = Definition({Field("who", fldInteger), Field("mgr", fldInteger)});
    boss.AllowNoPrimaryKey = true;
    CreateTable("boss", boss);
    auto b = OpenCursor(*dir_, "boss", false);
    AppendRows(*b, {{1, 2}, {2, 5}, {3, 9}, {4, TCell()}, {5, 2}});
    b->CloseCursor();
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct TJoinCase {
  const char* sql;
  TRows rows;
};

TEST_F(TJoinTest, OuterJoinsPadWithNull) {
  const std::vector<TJoinCase> cases = {
      {"SELECT e.id, d.title FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.code ORDER BY e.id",
       {{"1", "Audit"}, {"2", "Build"}, {"3", "Audit"}, {"4", "NULL"}, {"5", "Build"}}},
      {"SELECT d.code, e.id FROM emp e RIGHT OUTER JOIN dept d ON e.dept = d.code ORDER BY d.code, e.id",
       {{"A", "1"}, {"A", "3"}, {"B", "2"}, {"B", "5"}, {"X", "NULL"}}},
      {"SELECT e.id FROM emp e JOIN dept d ON d.code = f.dept JOIN emp f ON f.id = e.id",
       {{"!Internal join error - table correlation name \"f\" in JOIN clause expression is invalid"}}},
      // The NOT spans both tables: it must stay whole with the join, never
      // lose its NOT to a join comparison.
      {"SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code AND NOT (d.title LIKE e.dept + '%') "
       "ORDER BY e.id",
       {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "NULL"}}},
      {"SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code AND d.title <> 'Audit' ORDER BY e.id",
       {{"1", "NULL"}, {"2", "Build"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "Build"}}},
      // A WHERE on the left-join target tests the joined rows, NULL rows too.
      {"SELECT e.id FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE d.title = NULL", {{"4"}}},
      {"SELECT e.id, d.code FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE e.id > 3 ORDER BY e.id",
       {{"4", "NULL"}, {"5", "B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
}

// A join searched in a unique key (emp's primary index on id) takes the
// one row a value has and goes on to the next outer row: repeated, missing
// and NULL values, a condition beside the equality, and a left join.
TEST_F(TJoinTest, JoinsOnAUniqueKey) {
  ASSERT_NO_FATAL_FAILURE(MakeBosses());
  const std::vector<TJoinCase> cases = {
      {"SELECT b.who, e.name FROM boss b JOIN emp e ON e.id = b.mgr ORDER BY b.who",
       {{"1", "bob"}, {"2", "Bob"}, {"5", "bob"}}},
      {"SELECT b.who, e.name FROM boss b LEFT JOIN emp e ON e.id = b.mgr AND e.sal > 150 ORDER BY b.who",
       {{"1", "bob"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "bob"}}},
      {"SELECT COUNT(*) FROM boss b, emp e WHERE e.id = b.mgr", {{"3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
}

TEST_F(TJoinTest, InnerJoinsInAnyOrder) {
  const std::vector<TJoinCase> cases = {
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND (d.title='Audit' OR d.title='Build') "
       "WHERE e.sal > 140",
       {{"2"}, {"3"}}},
      {"SELECT COUNT(*) FROM emp e, dept d WHERE NOT (e.dept = d.code)", {{"11"}}},
      {"SELECT e.id FROM emp e, dept d WHERE e.dept = d.code OR e.sal = 100",
       {{"1"}, {"1"}, {"1"}, {"2"}, {"3"}, {"5"}}},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND NOT (e.name = d.title)",
       {{"1"}, {"2"}, {"3"}, {"5"}}},
  };
  for (const auto& c : cases) {
    std::string swapped = c.sql;
    const auto swap = [&](const std::string& a, const std::string& b) {
      const size_t at = swapped.find(a);
      if (at != std::string::npos) swapped.replace(at, a.size(), b);
    };
    if (swapped.find("emp e, dept d") != std::string::npos) swap("emp e, dept d", "dept d, emp e");
    else swap("emp e JOIN dept d ON", "dept d JOIN emp e ON");
    for (const std::string& sql : {std::string(c.sql), swapped}) {
      EXPECT_EQ(Sorted(Run(sql)), c.rows) << sql;
      EXPECT_EQ(Sorted(Run(sql + " NOJOINOPTIMIZE")), c.rows) << sql;
    }
  }
}

TEST_F(TJoinTest, GroupsLimitsAndRepeatedRuns) {
  const std::vector<TJoinCase> cases = {
      {"SELECT d.title, COUNT(*), SUM(e.sal) FROM emp e JOIN dept d ON e.dept = d.code GROUP BY d.title",
       {{"Audit", "2", "250"}, {"Build", "2", "320"}}},
      {"SELECT COUNT(*) FROM emp e LEFT JOIN dept d ON e.dept = d.code", {{"5"}}},
      {"SELECT e.name, d.title FROM dept d, emp e WHERE d.code = e.dept ORDER BY e.name TOP 2",
       {{"Ann", "Audit"}, {"Bob", "Build"}}},
      {"SELECT DISTINCT d.title FROM emp e, dept d WHERE e.dept = d.code", {{"Audit"}, {"Build"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
  // A second run of the same statement plans its filters afresh.
  auto statement = Statement("SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code "
                             "WHERE e.sal > 100 ORDER BY e.id");
  const TRows once = ReadRows(*statement->Execute(nullptr));
  EXPECT_EQ(once, TRows({{"2", "Build"}, {"3", "Audit"}, {"5", "Build"}}));
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), once);
}

// Conditions that grow by being combined are refused with the SQL error once
// they pass the nesting limit, never walked into a stack overflow.
TEST_F(TJoinTest, CombinedConditionsStayWithinTheNestingLimit) {
  std::string where = "e.id > 0";
  for (int i = 0; i < 200; ++i) where += " AND e.id > 0";
  std::string on = "e.dept = d.code";
  std::string shortOn;
  for (int i = 0; i < 100; ++i) {
    on += " AND d.title <> 'x'";
    if (i == 40) shortOn = on;
  }
  try {
    auto statement = Statement("SELECT e.id FROM emp e JOIN dept d ON " + on + " WHERE " + where);
    statement->Execute(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_SQLPARSE);
    EXPECT_EQ(e.ErrorText, "WHERE or JOIN clause is nested too deeply");
  }
  // Within the limit the same shapes run.
  EXPECT_EQ(Run("SELECT e.id FROM emp e JOIN dept d ON " + shortOn + " WHERE e.id > 4 AND e.id > 0"),
            TRows({{"5"}}));
}

}  // namespace
}  // namespace ostrel::test
