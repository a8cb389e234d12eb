// SELECT DISTINCT with GROUP BY: the rows are grouped first, with their
// aggregates and HAVING, and DISTINCT then applies to the group rows, in the
// order DISTINCT gives (every column ascending) unless ORDER BY says
// otherwise. Every case runs on `g`, whose indexes serve the grouping
// columns (and are used where the plan says so), and on `gp`, the same rows
// without them; each live (asked for, never given: the result is copied)
// and copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

// g and gp (id integer primary, a integer, b string(4), v integer); g has
// ByA (a) and ByAB (a, b). Groups by a: NULL {5}, 1 {10}, 2 {20, 30},
// 3 {10, 10}, 4 {20, NULL}, 5 {7} (the values of v).
class TDistinctGroupTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    const std::vector<TFieldDesc> fields = {Field("id", fldInteger), Field("a", fldInteger), Field("b", fldString, 4),
                                            Field("v", fldInteger)};
    TTableDefinition g = Definition(fields);
    g.Indexes[0] = KeyOn(g, "", {1}, true);
    g.Indexes.push_back(KeyOn(g, "ByA", {2}, false));
    g.Indexes.push_back(KeyOn(g, "ByAB", {2, 3}, false));
    CreateTable("g", g);
    TTableDefinition gp = Definition(fields);
    gp.Indexes[0] = KeyOn(gp, "", {1}, true);
    CreateTable("gp", gp);
    const std::vector<std::vector<TCell>> rows = {
        {1, 1, "x", 10}, {2, 2, "x", 20},      {3, 2, "y", 30},  {4, 3, "x", 10}, {5, 3, "x", 10},
        {6, TCell(), "y", 5}, {7, 4, "y", 20}, {8, 4, "y", TCell()}, {9, 5, "z", 7}};
    for (const char* table : {"g", "gp"}) {
      auto c = OpenCursor(*dir_, table, false);
      AppendRows(*c, rows);
      c->CloseCursor();
    }
  }

  // The statement with its table placeholder "T" named.
  static std::string On(std::string sql, const std::string& table) {
    const size_t at = sql.find(" FROM T");
    return sql.replace(at + 6, 1, table);
  }
};

TEST_F(TDistinctGroupTest, GroupsFirstThenDistinctOnEveryPath) {
  // How the indexed table is read: sorted, along ByA/ByAB as keys alone, or
  // as records (only a TOP that ends the walk makes that worth it).
  enum TPlan { kSort, kIndex, kKeys };
  const struct {
    const char* sql;
    TRows rows;
    TPlan plan;
  } cases[] = {
      {"SELECT DISTINCT a, COUNT(*) FROM T GROUP BY a HAVING COUNT(*) > 1", {{"2", "2"}, {"3", "2"}, {"4", "2"}}, kKeys},
      {"SELECT DISTINCT a, COUNT(*), SUM(v) FROM T GROUP BY a",
       {{"NULL", "1", "5"}, {"1", "1", "10"}, {"2", "2", "50"}, {"3", "2", "20"}, {"4", "2", "20"}, {"5", "1", "7"}},
       kSort},
      // DISTINCT orders the group rows on every column.
      {"SELECT DISTINCT COUNT(*), a FROM T GROUP BY a",
       {{"1", "NULL"}, {"1", "1"}, {"1", "5"}, {"2", "2"}, {"2", "3"}, {"2", "4"}},
       kKeys},
      // TOP takes the first rows of that order, not the first groups.
      {"SELECT DISTINCT COUNT(*), a FROM T GROUP BY a TOP 2", {{"1", "NULL"}, {"1", "1"}}, kKeys},
      {"SELECT DISTINCT SUM(v), a FROM T GROUP BY a TOP 3", {{"5", "NULL"}, {"7", "5"}, {"10", "1"}}, kSort},
      {"SELECT DISTINCT COUNT(*), a FROM T GROUP BY a ORDER BY 1, 2 TOP 4",
       {{"1", "NULL"}, {"1", "1"}, {"1", "5"}, {"2", "2"}},
       kKeys},
      {"SELECT DISTINCT SUM(v), a FROM T GROUP BY a ORDER BY a TOP 2", {{"5", "NULL"}, {"10", "1"}}, kSort},
      // The groups already come in DISTINCT's order: TOP ends the walk.
      {"SELECT DISTINCT a, COUNT(*) FROM T GROUP BY a TOP 2", {{"NULL", "1"}, {"1", "1"}}, kKeys},
      {"SELECT DISTINCT a, SUM(v) FROM T GROUP BY a TOP 3", {{"NULL", "5"}, {"1", "10"}, {"2", "50"}}, kIndex},
      {"SELECT DISTINCT a, SUM(v) FROM T GROUP BY a ORDER BY 2 DESC, 1 TOP 3",
       {{"2", "50"}, {"3", "20"}, {"4", "20"}},
       kSort},
      {"SELECT DISTINCT COUNT(*), a FROM T GROUP BY a HAVING COUNT(*) = 1 ORDER BY a DESC",
       {{"1", "5"}, {"1", "1"}, {"1", "NULL"}},
       kKeys},
      {"SELECT DISTINCT b, a, COUNT(*) FROM T GROUP BY a, b",
       {{"x", "1", "1"}, {"x", "2", "1"}, {"x", "3", "2"}, {"y", "NULL", "1"}, {"y", "2", "1"}, {"y", "4", "2"},
        {"z", "5", "1"}},
       kKeys},
      {"SELECT DISTINCT a, b, MAX(v) FROM T GROUP BY a, b HAVING MAX(v) >= 20",
       {{"2", "x", "20"}, {"2", "y", "30"}, {"4", "y", "20"}},
       kSort},
      {"SELECT DISTINCT AVG(v), a, COUNT(*) FROM T GROUP BY a HAVING COUNT(*) > 1",
       {{"10.0", "3", "2"}, {"20.0", "4", "2"}, {"25.0", "2", "2"}},
       kSort},
      {"SELECT DISTINCT a, COUNT(*) FROM T WHERE v >= 10 GROUP BY a", {{"1", "1"}, {"2", "2"}, {"3", "2"}, {"4", "1"}},
       kSort},
      // One implicit group.
      {"SELECT DISTINCT COUNT(*), SUM(v) FROM T", {{"9", "112"}}, kSort},
  };
  for (const auto& c : cases) {
    for (const char* table : {"g", "gp"}) {
      for (const bool live : {false, true}) {
        const std::string sql = On(c.sql, table);
        SCOPED_TRACE(sql + (live ? " (live)" : " (copied)"));
        auto statement = Statement(sql, live);
        EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), c.rows);
        const TDataQuery& q = *statement->MasterQuery();
        EXPECT_FALSE(q.ResultIsLive);
        const TPlan plan = q.SourceOrderIndex == kNaturalOrder ? kSort : (q.SourceFromKeys ? kKeys : kIndex);
        EXPECT_EQ(plan, std::string(table) == "g" ? c.plan : kSort);
      }
    }
  }
}

// DISTINCT applies to the group rows, so its column rule does too.
TEST_F(TDistinctGroupTest, DistinctGroupsRefuseABlobColumn) {
  TTableDefinition m = Definition({Field("a", fldInteger), Field("note", fldBlob, 0, fsubMemo)});
  m.AllowNoPrimaryKey = true;
  CreateTable("m", m);
  EXPECT_EQ(Run("SELECT DISTINCT note, a FROM m GROUP BY a"),
            (TRows{{"!Invalid BLOB column 'note' specified in DISTINCT clause"}}));
  EXPECT_EQ(Run("SELECT note, a FROM m GROUP BY a"), TRows{});
}

}  // namespace
}  // namespace ostrel::test
