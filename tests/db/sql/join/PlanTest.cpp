// Plan goldens: which table leads, which joins link the tables, and where
// each part of ON and WHERE went.
#include <gtest/gtest.h>

#include "db/sql/JoinPlan.h"
#include "db/sql/QueryPlanDump.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TJoinPlanTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
    // a: 100 records, x = 1..100; b: 200 records, y = 1..200, z = y % 40
    // under an index, so that 5 records have z = 3.
    TTableDefinition a = Definition({Field("x", fldInteger), Field("z", fldInteger)});
    a.AllowNoPrimaryKey = true;
    CreateTable("a", a);
    TTableDefinition b = Definition({Field("y", fldInteger), Field("z", fldInteger)});
    b.AllowNoPrimaryKey = true;
    b.Indexes.push_back(IndexOn("ByZ", {2}, false, 5 + 4));
    CreateTable("b", b);
    std::vector<std::vector<TCell>> rowsA;
    for (int32_t i = 1; i <= 100; ++i) rowsA.push_back({i, i % 7});
    std::vector<std::vector<TCell>> rowsB;
    for (int32_t i = 1; i <= 200; ++i) rowsB.push_back({i, i % 40});
    auto ca = OpenCursor(*dir_, "a", false);
    AppendRows(*ca, rowsA);
    ca->CloseCursor();
    auto cb = OpenCursor(*dir_, "b", false);
    AppendRows(*cb, rowsB);
    cb->CloseCursor();
  }

  // The plan after one execution, or the error text after "!".
  std::string Plan(const std::string& sql) {
    try {
      auto statement = Statement(sql);
      statement->Execute(nullptr);
      return DumpJoinPlan(*statement->MasterQuery());
    } catch (const EOstrelEngineError& e) {
      return "!" + e.ErrorText;
    }
  }
};

struct TPlanCase {
  const char* sql;
  const char* plan;
};

TEST_F(TJoinPlanTest, Goldens) {
  const std::vector<TPlanCase> cases = {
      // A comparison between two tables becomes the join, whichever side
      // it names first; the smaller table leads.
      {"SELECT a.x FROM a, b WHERE a.x = b.y", "1 a\na: inner b ON (a.x = b.y)\n2 b\n"},
      {"SELECT a.x FROM a, b WHERE b.y = a.x", "1 a\na: inner b ON (a.x = b.y)\n2 b\n"},
      {"SELECT a.x FROM b, a WHERE b.y = a.x", "1 a\na: inner b ON (a.x = b.y)\n2 b\n"},
      // An OR over two tables stays whole and is tested on joined rows.
      {"SELECT a.x FROM a, b WHERE a.x = b.y OR a.z = 1",
       "1 a\na: link b\n2 b\njoin conditions: ((a.x = b.y) OR (a.z = 1))\n"},
      {"SELECT a.x FROM a RIGHT OUTER JOIN b ON a.x = b.y", "1 b\nb: left a ON (b.y = a.x)\n2 a\n"},
      // b's index leaves 5 records: b leads, unless told not to reorder.
      {"SELECT a.x FROM a, b WHERE a.x = b.y AND b.z = 3",
       "1 b\nb: inner a ON (b.y = a.x)\n2 a\nb: filter (b.z = 3)\nwhere: (b.z = 3)\n"},
      {"SELECT a.x FROM a, b WHERE a.x = b.y AND b.z = 3 NOJOINOPTIMIZE",
       "1 a\na: inner b ON (a.x = b.y)\n2 b\nb: filter (b.z = 3)\nwhere: (b.z = 3)\n"},
      // WHERE on a left-join target is tested on the joined rows.
      {"SELECT e.id FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE d.title = 'Audit' AND e.sal > 100",
       "1 e\ne: left d ON (e.dept = d.code)\n2 d\ne: filter (e.sal > 100)\nrow conditions: (d.title = 'Audit')\n"
       "where: ((d.title = 'Audit') AND (e.sal > 100))\n"},
      // ON splits at AND only: the OR on the target moves whole after the
      // inner join; a NOT over both tables stays with the target.
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND (d.title = 'Audit' OR d.title = 'Build') "
       "WHERE e.sal > 140",
       "1 d\nd: inner e ON (d.code = e.dept)\n2 e\nd: filter ((d.title = 'Audit') OR (d.title = 'Build'))\n"
       "e: filter (e.sal > 140)\nwhere: ((e.sal > 140) AND ((d.title = 'Audit') OR (d.title = 'Build')))\n"},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND NOT (e.name = d.title)",
       "1 e\ne: inner d ON (e.dept = d.code)\n2 d\nd: residual NOT (e.name = d.title)\n"},
      {"SELECT e.id FROM emp e LEFT JOIN dept d ON e.dept = d.code AND d.title <> 'Audit' AND e.sal > 100",
       "1 e\ne: left d ON (((e.dept = d.code) AND (d.title <> 'Audit')) AND (e.sal > 100))\n2 d\n"},
      {"SELECT e.id FROM emp e, dept d WHERE NOT (e.dept = d.code)",
       "1 e\ne: link d\n2 d\njoin conditions: NOT (e.dept = d.code)\n"},
      {"SELECT e.id FROM emp e JOIN dept d ON d.code = f.dept JOIN emp f ON f.id = e.id",
       "!Internal join error - table correlation name \"f\" in JOIN clause expression is invalid"},
      {"SELECT e.id FROM emp e JOIN dept d ON e.sal > 3",
       "!Internal join error - JOIN clause expression for table \"d\" is invalid"},
      {"SELECT e.id FROM emp e, dept d WHERE e.dept = d.code || e.name",
       "!The join condition cannot contain multiple table correlation names in either the left or right operand "
       "in WHERE or JOIN clause"},
      {"SELECT e.id FROM dept d, emp e LEFT JOIN emp f ON f.id = e.id WHERE d.code = f.dept",
       "!Internal join error - table correlation name \"f\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
  };
  for (const auto& c : cases) EXPECT_EQ(Plan(c.sql), c.plan) << c.sql;
}

// Each outer row rebuilds the join filter with that row's values as
// constants, so an index of the inner table serves it: no inner record is
// read to test the join.
TEST_F(TJoinPlanTest, JoinFilterIsServedByTheIndex) {
  auto statement = Statement("SELECT a.x, b.y FROM a, b WHERE a.z = b.z AND a.x <= 10 NOJOINOPTIMIZE");
  const TRows rows = ReadRows(*statement->Execute(nullptr));
  // a.z = x % 7 over x = 1..10; b has 5 records for each z in 0..39.
  EXPECT_EQ(rows.size(), 50u);
  const TDataQuery& q = *statement->MasterQuery();
  ASSERT_EQ(q.SourceTables.size(), 2u);
  EXPECT_EQ(q.SourceTables[0]->CorrelationName, "a");
  EXPECT_EQ(q.SourceTables[1]->Cursor->FilterRecordReads(), 0u);
  EXPECT_GT(q.SourceTables[0]->Cursor->FilterRecordReads(), 0u);
}

// The statement's target may not be turned away from the head of the walk.
TEST_F(TJoinPlanTest, RightJoinOntoChangedTable) {
  TQueryStatement statement(*dir_);
  statement.ParseText("UPDATE emp SET sal = 1 FROM emp RIGHT OUTER JOIN dept d ON emp.dept = d.code");
  TDataQuery& q = *statement.MasterQuery();
  LinkNeighbours(q);
  AddJoinClauses(q);
  try {
    TurnRightJoins(q);
    ADD_FAILURE() << "no error";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorText, "Internal join error - table correlation name \"emp\" cannot be the target of a RIGHT "
                           "OUTER JOIN");
  }
}

}  // namespace
}  // namespace ostrel::test
