// SELECT over one table: the result columns and their names, WHERE through
// the source cursor's filters, ORDER BY through the result sort, live and
// copied results.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/os/File.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TSelectTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    // Stop when the base setup has already failed fatally, so that the emp and dept tables are not
    // built over a broken fixture.
    if (HasFatalFailure()) return;
    // Every test below reads these two tables: emp rows (id, name, dept, sal) are 1 Ann A 100, 2
    // bob B 200, 3 Cid A 150, 4 Dee C NULL and 5 Bob B 120; dept rows are A Audit, B Build and X
    // Extra.
    MakeEmpAndDept();
  }
};

// One query and the rows it must give; an error comes back as a single row holding its message
// after a leading "!".
struct TSelectCase {
  const char* sql;
  // Asks for a live result; a copied one is used where the query cannot stay live.
  bool live;
  TRows rows;
};

TEST_F(TSelectTest, RowsOfOneTable) {
  const std::vector<TSelectCase> cases = {
      {"SELECT name, sal FROM emp WHERE sal > 120 ORDER BY sal DESC", false, {{"bob", "200"}, {"Cid", "150"}}},
      {"SELECT name FROM emp ORDER BY name TOP 2", false, {{"Ann"}, {"Bob"}}},
      {"SELECT name FROM emp WHERE sal = NULL", false, {{"Dee"}}},
      {"SELECT id FROM emp ORDER BY name", false,
       {{"!Invalid column name 'name' or table correlation name '' specified in ORDER BY clause"}}},
      {"SELECT id, sal FROM emp WHERE sal > 100", true, {{"2", "200"}, {"3", "150"}, {"5", "120"}}},
      {"SELECT id, sal FROM emp WHERE sal > 100", false, {{"2", "200"}, {"3", "150"}, {"5", "120"}}},
      {"SELECT * FROM dept WHERE code <> 'B'", true, {{"A", "Audit"}, {"X", "Extra"}}},
      {"SELECT dept FROM emp ORDER BY 1 DESC, 1", false, {{"C"}, {"B"}, {"B"}, {"A"}, {"A"}}},
      {"SELECT DISTINCT dept FROM emp", false, {{"A"}, {"B"}, {"C"}}},
      {"SELECT DISTINCT name FROM emp WHERE dept = 'B'", false, {{"Bob"}, {"bob"}}},
      {"SELECT id FROM emp TOP 2", false, {{"1"}, {"2"}}},
      {"SELECT id * 10, name FROM emp WHERE id < 3", true, {{"10", "Ann"}, {"20", "bob"}}},
      {"SELECT id FROM emp ORDER BY 3", false, {{"!Invalid column number '3' specified in ORDER BY clause"}}},
      {"SELECT NULL FROM emp", false,
       {{"!Column expression cannot be a NULL constant, use the CAST() function to specify a data type"}}},
      {"SELECT nope FROM emp", false,
       {{"!Invalid column name 'nope' or table correlation name '' specified in source columns"}}},
      {"SELECT name, SUM(sal) FROM emp", false,
       {{"!Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"}}},
      {"SELECT id FROM emp WHERE dept IN (SELECT code FROM dept)", false, {{"1"}, {"2"}, {"3"}, {"5"}}},
      {"SELECT id FROM emp WHERE dept NOT IN (SELECT code FROM dept)", true, {{"4"}}},
      // "=" holds two NULLs equal, so a NULL tested value finds a NULL of the sub-select.
      {"SELECT id FROM emp WHERE sal IN (SELECT sal FROM emp WHERE id >= 4)", false, {{"4"}, {"5"}}},
      {"SELECT id FROM emp WHERE sal NOT IN (SELECT sal FROM emp WHERE id >= 4)", false, {{"1"}, {"2"}, {"3"}}},
      {"SELECT id FROM emp WHERE sal NOT IN (SELECT sal FROM emp WHERE id = 5)", false, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT id FROM emp WHERE dept IN (SELECT code FROM dept WHERE title <> 'Audit') ORDER BY 1 DESC", false,
       {{"5"}, {"2"}}},
      {"SELECT id FROM emp WHERE dept IN (SELECT DISTINCT dept FROM emp WHERE sal > 150)", false, {{"2"}, {"5"}}},
      {"SELECT name FROM emp HAVING name > 'a'", false,
       {{"!A GROUP BY clause must exist in order to use the HAVING clause"}}},
  };
  // The failure message names the query and whether a live result was asked for, so one broken
  // case among many can be found.
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql, c.live), c.rows) << c.sql << (c.live ? " (live)" : "");
}

TEST_F(TSelectTest, GroupsAndAggregates) {
  const std::vector<TSelectCase> cases = {
      {"SELECT dept, COUNT(*), SUM(sal), AVG(sal) FROM emp GROUP BY dept", false,
       {{"A", "2", "250", "125.0"}, {"B", "2", "320", "160.0"}, {"C", "1", "NULL", "NULL"}}},
      {"SELECT dept, RUNSUM(sal) FROM emp WHERE dept <> 'C' GROUP BY dept", false, {{"A", "250"}, {"B", "570"}}},
      {"SELECT dept, COUNT(sal), MIN(sal), MAX(sal) FROM emp GROUP BY 1 ORDER BY 1 DESC", false,
       {{"C", "0", "NULL", "NULL"}, {"B", "2", "120", "200"}, {"A", "2", "100", "150"}}},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept TOP 2", false, {{"A", "2"}, {"B", "2"}}},
      {"SELECT COUNT(*) FROM emp WHERE id > 10", false, {{"0"}}},
      {"SELECT COUNT(*), SUM(sal), AVG(sal) FROM emp WHERE id > 10", false, {{"0", "NULL", "NULL"}}},
      {"SELECT COUNT(*), 'x' FROM emp", false, {{"5", "x"}}},
      {"SELECT SUM(sal), COUNT(sal), AVG(sal) FROM emp", false, {{"570", "4", "142.5"}}},
      {"SELECT dept, COUNT(name) FROM emp GROUP BY dept", false, {{"A", "2"}, {"B", "2"}, {"C", "1"}}},
      {"SELECT COUNT(*) FROM emp WHERE dept = 'B'", true, {{"2"}}},
      {"SELECT dept, SUM(sal) FROM emp GROUP BY dept HAVING SUM(sal) > 260", false, {{"B", "320"}}},
      {"SELECT dept, COUNT(id) FROM emp GROUP BY dept HAVING COUNT(id) > 1 AND dept <> 'A'", false, {{"B", "2"}}},
      {"SELECT dept, SUM(sal) AS total FROM emp GROUP BY dept HAVING total < 300 ORDER BY 2 DESC", false,
       {{"A", "250"}}},
      {"SELECT dept, AVG(sal) FROM emp GROUP BY dept HAVING AVG(sal) >= 125 TOP 1", false, {{"A", "125.0"}}},
      {"SELECT SUM(sal) FROM emp HAVING SUM(sal) > 1000", false,
       {{"!A GROUP BY clause must exist in order to use the HAVING clause"}}},
      {"SELECT dept FROM emp GROUP BY dept HAVING COUNT(id) > 1", false,
       {{"!Expression in HAVING clause not found in source columns"}}},
      {"SELECT dept, SUM(sal) FROM emp GROUP BY dept HAVING SUM(sal)", false,
       {{"!HAVING clause must be a boolean expression"}}},
      {"SELECT dept, COUNT(id) FROM emp GROUP BY dept HAVING nope > 1", false,
       {{"!Invalid column name 'nope' or table correlation name '' specified in HAVING clause"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql, c.live), c.rows) << c.sql;
}

// Each group tests one way a total could overflow or lose its NULLs: group 1 holds negatives and
// NULLs, group 2 large dates and mostly NULL times, group 3 many maximal SMALLINT values.
TEST_F(TSelectTest, TotalsNeverWrap) {
  TTableDefinition nums = Definition({Field("g", fldInteger), Field("v", fldInteger), Field("s", fldSmallInt),
                                      Field("d", fldDate), Field("t", fldTime)});
  // No key is declared, so the duplicate g values can be appended as they stand.
  nums.AllowNoPrimaryKey = true;
  CreateTable("nums", nums);
  {
    auto c = OpenCursor(*dir_, "nums", false);
    // Short rows fill only their leading fields; the rest stay NULL, so group 1 has no s, d or t
    // values.
    std::vector<std::vector<TCell>> rows = {{1, TCell(), TCell(), TCell(), TCell()}, {1, -5}, {1, -3}};
    // AVG(d) is 700000 plus the mean of 0..2999, which is 1499.5, so 701499 shows the fraction
    // dropped; only 30 t values are set, so AVG(t) must skip the NULLs to give 86000000.
    for (int i = 0; i < 3000; ++i) rows.push_back({2, 0, TCell(), 700000 + i, i < 30 ? 86000000 : TCell()});
    AppendRows(*c, rows);
    // The record buffer is zeroed and given spare room beyond the cursor's record size.
    std::vector<uint8_t> buffer(c->GetRecordSize() + 16, 0);
    const int16_t big = 32767;
    for (int i = 0; i < 70000; ++i) {
      // Re-initialised on each pass so that no field set on an earlier record carries over.
      c->InitRecord(buffer.data());
      const int32_t g = 3;
      // Field numbers count from 1, so 1 is g and 3 is s; each value is passed as the raw bytes of
      // the field's own width (int32 for INTEGER, int16 for SMALLINT).
      c->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&g));
      c->SetFieldValue(3, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&big));
      c->AppendRecord(buffer.data(), false);
    }
    // Closed before any query runs, so the appended rows are visible to the statements below.
    c->CloseCursor();
  }
  EXPECT_EQ(Run("SELECT MAX(v), MIN(v) FROM nums WHERE g = 1"), (TRows{{"-3", "-5"}}));
  EXPECT_EQ(Run("SELECT AVG(d), AVG(t) FROM nums WHERE g = 2"), (TRows{{"701499", "86000000"}}));
  // Group 3 sums 70000 times 32767, which is 2,293,690,000 and exceeds the int32 maximum of
  // 2,147,483,647, so the sum must raise rather than wrap; the error names the result column.
  const TRaised raised = Raised([&] { Statement("SELECT g, SUM(s) FROM nums GROUP BY g")->Execute(nullptr); });
  EXPECT_EQ(raised.code, OSTREL_OUTOFRANGE);
  EXPECT_EQ(raised.field, "Sum Of s");
  // Without GROUP BY the single total takes in group 3 too and overflows the same way.
  EXPECT_EQ(CodeOf([&] { Statement("SELECT SUM(s) FROM nums")->Execute(nullptr); }), OSTREL_OUTOFRANGE);
  // Group 1 has no s values at all, so its sum is NULL, not 0.
  EXPECT_EQ(Run("SELECT SUM(s) FROM nums WHERE g = 1"), (TRows{{"NULL"}}));
}

// UNION drops duplicates and gives its rows sorted; UNION ALL keeps every row, the master query's
// rows first.
TEST_F(TSelectTest, Unions) {
  const std::vector<TSelectCase> cases = {
      {"SELECT dept FROM emp UNION SELECT code FROM dept", false, {{"A"}, {"B"}, {"C"}, {"X"}}},
      {"SELECT dept FROM emp WHERE id < 3 UNION ALL SELECT code FROM dept", true,
       {{"A"}, {"B"}, {"A"}, {"B"}, {"X"}}},
      {"(SELECT dept FROM emp) UNION ALL (SELECT code FROM dept) TOP 3", false, {{"A"}, {"B"}, {"A"}}},
      {"SELECT dept FROM emp UNION SELECT code FROM dept ORDER BY 1 DESC TOP 2", false, {{"X"}, {"C"}}},
      {"SELECT name FROM emp WHERE id = 1 UNION SELECT code FROM dept WHERE code = 'X' UNION SELECT dept FROM emp "
       "WHERE id = 4",
       false, {{"Ann"}, {"C"}, {"X"}}},
      {"SELECT dept FROM emp UNION SELECT code, title FROM dept", false,
       {{"!The number of columns  in the UNION query must match the  number of columns in the master query"}}},
      {"SELECT id FROM emp UNION ALL SELECT code FROM dept", false,
       {{"!Type mismatch between column expression 'code' in the UNION ALL query and column expression 'id' in the "
         "master query"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql, c.live), c.rows) << c.sql;
}

TEST_F(TSelectTest, StatementsOfOneTextRunInTurnAndLaterMarkersReadNull) {
  // Two markers but one statement text: the first statement takes the first parameter; the second
  // marker reads NULL, so only id = 5 matches.
  auto s = Statement("SELECT id FROM emp WHERE id = ?; SELECT name FROM emp WHERE id = ? OR id = 5;");
  TParamBlock block;
  block.AddInteger(1);
  block.AddInteger(1);
  // The cursor returned is the last statement's result.
  TDataCursor* result = s->Execute(&block);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ReadRows(*result), (TRows{{"Bob"}}));
  // The expected 2 matches one row for each of the two statements.
  EXPECT_EQ(s->RowsAffected(), 2);
  // Running again starts from the first statement.
  result = s->Execute(&block);
  EXPECT_EQ(ReadRows(*result), (TRows{{"Bob"}}));
}

// Gathers every percentage reported through the statement's progress callback; self is the log
// passed in as context.
struct TProgressLog {
  std::vector<uint16_t> reports;
  // Returns true and leaves the abort flag untouched, so the query runs to the end.
  static bool Record(void* self, TQueryStatement&, uint16_t percent, uint8_t&) {
    static_cast<TProgressLog*>(self)->reports.push_back(percent);
    return true;
  }
};

TEST_F(TSelectTest, ProgressRisesToOneHundredAndCanAbort) {
  // A sorted copy, a query with no matching rows and a grouped query: each must report progress.
  for (const char* sql : {"SELECT name FROM emp ORDER BY name", "SELECT name FROM emp WHERE id > 10",
                          "SELECT dept, COUNT(*) FROM emp GROUP BY dept"}) {
    TProgressLog log;
    auto s = Statement(sql);
    s->SetProgressCallback(&log, &TProgressLog::Record);
    s->Execute(nullptr);
    ASSERT_FALSE(log.reports.empty()) << sql;
    // Reports may repeat but never fall.
    EXPECT_TRUE(std::is_sorted(log.reports.begin(), log.reports.end())) << sql;
    EXPECT_EQ(log.reports.back(), 100) << sql;
  }
  auto s = Statement("SELECT id FROM emp");
  // A lambda with no captures converts to the plain function pointer the callback takes; raising
  // abort at the first report ends the walk.
  s->SetProgressCallback(nullptr, [](void*, TQueryStatement&, uint16_t, uint8_t& abort) {
    abort = 1;
    return true;
  });
  // The walk ends at the first report; the rows read so far stay.
  TDataCursor* result = s->Execute(nullptr);
  // emp has 5 rows, so fewer than 5 shows the walk stopped early.
  EXPECT_LT(ReadRows(*result).size(), 5u);
}

// Duplicate names get "_1"; unnamed expressions become "Expression"; the 39-character alias keeps
// only its last 30 characters ("at is longer than thirty chars").
TEST_F(TSelectTest, ResultColumnNames) {
  auto s = Statement(
      "SELECT SUM(sal), SUM(sal), id * 2, id * 3, name AS [a name that is longer than thirty chars], name, name "
      "FROM emp GROUP BY 3, 4, 5, 6, 7");
  EXPECT_EQ(Names(*s->MasterQuery()->ResultCursor),
            (std::vector<std::string>{"Sum Of sal", "Sum Of sal_1", "Expression", "Expression_1",
                                      "at is longer than thirty chars", "name", "name_1"}));
  auto count = Statement("SELECT COUNT(*) FROM emp");
  EXPECT_EQ(Names(*count->MasterQuery()->ResultCursor), std::vector<std::string>{"Count Of *"});
  // A lone COUNT(*) marks the master query as count-only.
  EXPECT_TRUE(count->MasterQuery()->CountOnly);
}

// A star stands for its table's columns in their order, or for every
// table's in the order of the FROM list, wherever it stands in the list and
// however many stars there are.
TEST_F(TSelectTest, AStarStandsForTheColumnsOfItsTablesInTheirOrder) {
  // Names and rows are checked separately, because duplicate names are renamed while the values
  // stay.
  struct TStarCase {
    const char* sql;
    std::vector<std::string> names;
    TRows rows;
  };
  const std::vector<TStarCase> cases = {
      {"SELECT * FROM dept WHERE code = 'A'", {"code", "title"}, {{"A", "Audit"}}},
      {"SELECT *, sal FROM emp WHERE id = 5", {"id", "name", "dept", "sal", "sal_1"}, {{"5", "Bob", "B", "120", "120"}}},
      {"SELECT sal, * FROM emp WHERE id = 5", {"sal", "id", "name", "dept", "sal_1"}, {{"120", "5", "Bob", "B", "120"}}},
      {"SELECT d.* FROM emp e, dept d WHERE e.dept = d.code AND e.id = 1", {"code", "title"}, {{"A", "Audit"}}},
      {"SELECT * FROM dept d, emp e WHERE e.dept = d.code AND e.id = 2",
       {"code", "title", "id", "name", "dept", "sal"},
       {{"B", "Build", "2", "bob", "B", "200"}}},
      {"SELECT e.id, d.* FROM emp e, dept d WHERE e.dept = d.code AND e.id = 3",
       {"id", "code", "title"},
       {{"3", "A", "Audit"}}},
      {"SELECT d.*, e.* FROM emp e, dept d WHERE e.dept = d.code AND e.id = 1",
       {"code", "title", "id", "name", "dept", "sal"},
       {{"A", "Audit", "1", "Ann", "A", "100"}}},
  };
  for (const auto& c : cases) {
    auto statement = Statement(c.sql);
    EXPECT_EQ(Names(*statement->MasterQuery()->ResultCursor), c.names) << c.sql;
    EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
  }
  // A correlation name absent from the FROM list is an error, and the message reports '*' as the
  // column.
  EXPECT_EQ(Run("SELECT z.* FROM emp"),
            (TRows{{"!Invalid column name '*' or table correlation name 'z' specified in source columns"}}));
}

// The live case filters the source itself, so the result columns keep their source names.
TEST_F(TSelectTest, LiveAndCopiedResults) {
  auto live = Statement("SELECT id, name FROM emp WHERE sal > 100", true);
  EXPECT_TRUE(live->LiveResult());
  TDataCursor* cursor = live->Execute(nullptr);
  ASSERT_NE(cursor, nullptr);
  // Rows with sal above 100 are ids 2, 3 and 5.
  EXPECT_EQ(live->RowsAffected(), 3);
  EXPECT_EQ(Names(*cursor), (std::vector<std::string>{"id", "name"}));
  // A second run rebuilds the filter instead of stacking another.
  cursor = live->Execute(nullptr);
  EXPECT_EQ(live->RowsAffected(), 3);

  // ORDER BY name forces a copied result even though a live one is asked for.
  auto copied = Statement("SELECT name FROM emp ORDER BY name", true);
  EXPECT_FALSE(copied->LiveResult());
  cursor = copied->Execute(nullptr);
  // The sort is case-sensitive: every capitalised name sorts before "bob".
  EXPECT_EQ(ReadRows(*cursor), (TRows{{"Ann"}, {"Bob"}, {"Cid"}, {"Dee"}, {"bob"}}));
  // A second run reuses the result cursor of the first run rather than returning a new one.
  EXPECT_EQ(copied->Execute(nullptr), cursor);
  EXPECT_EQ(copied->RowsAffected(), 5);
}

// Counts data files in the session's temporary folder before the statement and after it is
// destroyed; both spellings of the extension are counted.
TEST_F(TSelectTest, CopiedResultLivesInThePrivateFolderAndGoesWithTheStatement) {
  const std::string temp = session_->GetTempDirectory();
  const auto filesIn = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
      if (entry.path().extension() == ".DAT" || entry.path().extension() == ".dat") ++n;
    return n;
  };
  const size_t before = filesIn();
  {
    auto s = Statement("SELECT name FROM emp ORDER BY name");
    // The statement is destroyed at the end of this block, and its copied result must go with it.
    s->Execute(nullptr);
  }
  EXPECT_EQ(filesIn(), before);
}

// A copied result is gone after a crash whatever reached the disk: with
// every write forced to the disk it still syncs nothing (the program runs
// so, and each of its sorted queries paid several syncs); a change to a
// table still syncs.
TEST_F(TSelectTest, ForcedWritesSyncTablesButNotCopiedResults) {
  // Every write is forced to disk from here on, and the observer records the path of each sync.
  session_->SetForceBufferFlush(true);
  std::vector<std::string> synced;
  platform::os::SetFileObserver(
      [](const platform::os::TFileEvent& e, void* context) {
        if (e.Kind == platform::os::TFileEvent::Sync)
          static_cast<std::vector<std::string>*>(context)->push_back(*e.Path);
      },
      &synced);
  {
    auto s = Statement("SELECT name FROM emp ORDER BY name DESC");
    EXPECT_EQ(ReadRows(*s->Execute(nullptr)), (TRows{{"bob"}, {"Dee"}, {"Cid"}, {"Bob"}, {"Ann"}}));
    // A second run rebuilds the result and must still sync nothing.
    EXPECT_EQ(ReadRows(*s->Execute(nullptr)).size(), 5u);
  }
  // Snapshot of the syncs caused by the sorted results alone, taken before the table change adds
  // its own.
  const std::vector<std::string> byResults = synced;
  Run("UPDATE emp SET sal = 1 WHERE id = 1");
  // The observer is removed before synced is read, since the callback pushes into it.
  platform::os::SetFileObserver(nullptr, nullptr);
  // The message is streamed only when the expectation fails, that is when byResults has an entry
  // for front() to read.
  EXPECT_TRUE(byResults.empty()) << byResults.size() << " syncs, the first of " << byResults.front();
  // The UPDATE must have added syncs of its own, proving that forced writes were in force.
  EXPECT_GT(synced.size(), byResults.size());
}

TEST_F(TSelectTest, IntoAnExistingTableIsRefusedUnlessReplacing) {
  // Run reports the error as a row; the call below shows it is raised at prepare time with its own
  // code.
  EXPECT_EQ(Run("SELECT name INTO dept FROM emp"), (TRows{{"!Table 'dept' already exists"}}));
  EXPECT_EQ(CodeOf([&] { Statement("SELECT name INTO dept FROM emp"); }), OSTREL_TABLEEXISTS);
  auto d = OpenCursor(*dir_, "dept", false);
  // The refused statement left dept untouched.
  EXPECT_EQ(ReadRows(*d), (TRows{{"A", "Audit"}, {"B", "Build"}, {"X", "Extra"}}));
  d->CloseCursor();
  auto s = std::make_unique<TQueryStatement>(*dir_);
  // Must be set before Prepare, which is where an existing target is checked.
  s->SetReplaceExistingTable(true);
  // The target is a new table here; rows with id 1 and 2 are Ann and bob.
  s->Prepare("SELECT name INTO copy FROM emp WHERE id < 3");
  EXPECT_EQ(ReadRows(*s->Execute(nullptr)), (TRows{{"Ann"}, {"bob"}}));
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

// An ORDER BY that an index of the table already gives keeps the result live
// and walks that index; directions that differ from the index, or a column no
// index leads with, give a copied result sorted by the engine.
TEST_F(TSelectTest, OrderByAnIndexStaysLive) {
  struct TCase {
    const char* sql;
    bool live;
  };
  // Only a single ascending column on the primary index keeps the result live; ORDER BY 1 names
  // the same column id.
  const std::vector<TCase> cases = {
      {"SELECT id, name FROM emp ORDER BY id", true},
      {"SELECT * FROM emp WHERE sal > 100 ORDER BY id", true},
      {"SELECT id, name FROM emp ORDER BY 1", true},
      {"SELECT id, name FROM emp ORDER BY id DESC", false},
      {"SELECT id, name FROM emp ORDER BY name", false},
      {"SELECT id, name FROM emp ORDER BY id, name", false},
  };
  for (const TCase& c : cases) {
    auto statement = Statement(c.sql, true);
    EXPECT_EQ(statement->LiveResult(), c.live) << c.sql;
  }
  auto live = Statement("SELECT id FROM emp ORDER BY id", true);
  TDataCursor* cursor = live->Execute(nullptr);
  ASSERT_NE(cursor, nullptr);
  const TRows rows = ReadRows(*cursor);
  TRows sorted = rows;
  // Compared as numbers, so an order such as "10" before "2" would not pass as sorted.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
  EXPECT_EQ(rows, sorted);
  // All five emp rows must come through the index walk.
  EXPECT_EQ(rows.size(), 5u);
}

}  // namespace
}  // namespace ostrel::test
