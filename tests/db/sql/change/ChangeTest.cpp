// INSERT, UPDATE and DELETE: values and target columns, the snapshot of
// UPDATE and DELETE, INSERT ... SELECT over its own table, and the commit
// interval of the statement's own transaction.
#include <gtest/gtest.h>

#include "tests/db/sql/change/ChangeSupport.h"

namespace ostrel::test {
namespace {

class TChangeTest : public TSqlChangeTest {
 protected:
  void SetUp() override {
    TSqlChangeTest::SetUp();
    if (HasFatalFailure()) return;
    MakeTablesBySql();
  }
};

using TCases = std::vector<std::pair<std::string, std::string>>;

TEST_F(TChangeTest, UpdateDeleteAndInsertSelect) {
  EXPECT_EQ(Exec("UPDATE emp SET sal = sal + 10 WHERE dept = 'A'"), "2");
  EXPECT_EQ(Run("SELECT id, sal FROM emp WHERE dept = 'A'"), (TRows{{"1", "110"}, {"3", "160"}}));
  EXPECT_EQ(Exec("DELETE FROM emp WHERE sal IS NULL"), "1");
  EXPECT_EQ(Column("SELECT id FROM emp"), (std::vector<std::string>{"1", "2", "3", "5"}));
  EXPECT_EQ(Exec("INSERT INTO c SELECT * FROM c"), "5");
  EXPECT_EQ(Column("SELECT a FROM c"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "1", "2", "3", "4", "5"}));
}

TEST_F(TChangeTest, InsertSelectReadingItsTargetCopiesTheSourceFirst) {
  ASSERT_EQ(Exec("CREATE INDEX byA ON c (a)"), "0");
  EXPECT_EQ(Exec("INSERT INTO c SELECT a FROM c ORDER BY a"), "5");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM c"), (TRows{{"10", "30"}}));
  EXPECT_EQ(Exec("INSERT INTO c SELECT a + 100 FROM c WHERE a IN (SELECT a FROM c WHERE a < 3)"), "4");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM c"), (TRows{{"14", "436"}}));
  // Another table's live source appends as it reads.
  EXPECT_EQ(Exec("INSERT INTO dept (code, title) SELECT dept, name FROM emp WHERE id < 3"), "2");
  EXPECT_EQ(Column("SELECT title FROM dept"), (std::vector<std::string>{"Audit", "Build", "Ann", "bob"}));
}

// Plain columns of the selected rows go across as bytes when the types
// match and through conversion when not: both must store what the value
// says, NULLs, cut texts and case rules included.
TEST_F(TChangeTest, InsertSelectCopiesColumnsOfEveryKind) {
  ASSERT_EQ(Exec("CREATE TABLE src (i INTEGER, s VARCHAR(10), f FLOAT, d DATE, n SMALLINT)"), "0");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (1, 'abcdefgh', 1.5, '2024-02-29', 7)"), "1");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (NULL, NULL, NULL, NULL, NULL)"), "1");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (-3, 'x  ', -0.25, '1999-12-31', -2)"), "1");
  // Same types; a shorter text (cut, trailing blanks dropped); a smallint
  // into an integer and an integer into a float (converted); a text of the
  // same size into a column with a case rule.
  ASSERT_EQ(Exec("CREATE TABLE dst (i INTEGER, s VARCHAR(3), f FLOAT, d DATE, n INTEGER, w FLOAT, "
                 "u VARCHAR(10) CHARCASE UPPER)"),
            "0");
  EXPECT_EQ(Exec("INSERT INTO dst SELECT i, s, f, d, n, i, s FROM src"), "3");
  EXPECT_EQ(Run("SELECT i, s, f, d, n, w, u FROM dst"),
            (TRows{{"1", "abc", "1.5", "738945", "7", "1.0", "ABCDEFGH"},
                   {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                   {"-3", "x", "-0.2", "730119", "-2", "-3.0", "X"}}));
}

// Columns whose bytes go across as they are and that lie next to each other
// on both sides are copied as one run: each column keeps its own value and
// NULL, whatever the order the values name them in, a run broken by a
// converted value or by another order, and a column named twice keeps the
// last value it is given.
TEST_F(TChangeTest, InsertSelectCopiesRunsOfNeighbouringColumns) {
  ASSERT_EQ(Exec("CREATE TABLE src (a INTEGER, b INTEGER, c VARCHAR(5), d INTEGER, e SMALLINT)"), "0");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (1, 2, 'xyz', 4, 5)"), "1");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (NULL, 12, NULL, 14, NULL)"), "1");
  ASSERT_EQ(Exec("INSERT INTO src VALUES (21, NULL, 'pq', NULL, 25)"), "1");
  ASSERT_EQ(Exec("UPDATE src SET a = NULL, d = NULL WHERE b = 2"), "1");
  ASSERT_EQ(Exec("CREATE TABLE dst (a INTEGER, b INTEGER, c VARCHAR(5), d INTEGER, e INTEGER)"), "0");
  const TRows stored = {{"NULL", "2", "xyz", "NULL", "5"}, {"NULL", "12", "NULL", "14", "NULL"},
                        {"21", "NULL", "pq", "NULL", "25"}};
  const std::vector<std::pair<std::string, TRows>> cases = {
      {"INSERT INTO dst SELECT * FROM src", stored},
      {"INSERT INTO dst (e, d, c, b, a) SELECT e, d, c, b, a FROM src", stored},
      {"INSERT INTO dst (a, b, c, d, e) SELECT a, b, c, d, e + 0 FROM src", stored},
      {"INSERT INTO dst (a, c, b, e, d) SELECT a, c, b, e, d FROM src", stored},
      {"INSERT INTO dst (a, b, c) SELECT d, a, c FROM src",
       {{"NULL", "NULL", "xyz", "NULL", "NULL"}, {"14", "NULL", "NULL", "NULL", "NULL"},
        {"NULL", "21", "pq", "NULL", "NULL"}}},
      {"INSERT INTO dst (a, b, a) SELECT a, b, b FROM src",
       {{"2", "2", "NULL", "NULL", "NULL"}, {"12", "12", "NULL", "NULL", "NULL"},
        {"NULL", "NULL", "NULL", "NULL", "NULL"}}},
  };
  for (const auto& [sql, rows] : cases) {
    SCOPED_TRACE(sql);
    Exec("DELETE FROM dst");
    EXPECT_EQ(Exec(sql), "3");
    EXPECT_EQ(Run("SELECT a, b, c, d, e FROM dst"), rows);
  }
}

TEST_F(TChangeTest, UpdateAndDeleteChangeEachRecordOnceFromASnapshot) {
  EXPECT_EQ(Exec("UPDATE c SET a = a * 10 WHERE a - 1 IN (SELECT a FROM c)"), "4");
  EXPECT_EQ(Column("SELECT a FROM c"), (std::vector<std::string>{"1", "20", "30", "40", "50"}));
  ASSERT_EQ(Exec("DELETE FROM c; INSERT INTO c VALUES (1); INSERT INTO c VALUES (2); INSERT INTO c VALUES (3)"), "8");
  EXPECT_EQ(Exec("DELETE FROM c WHERE a - 1 IN (SELECT a FROM c)"), "2");
  EXPECT_EQ(Column("SELECT a FROM c"), (std::vector<std::string>{"1"}));
}

TEST_F(TChangeTest, UpdateAndDeleteThroughJoins) {
  ASSERT_EQ(Exec("CREATE TABLE bonus (dept VARCHAR(1), amt INTEGER)"), "0");
  ASSERT_EQ(Exec("INSERT INTO bonus VALUES ('A', 7); INSERT INTO bonus VALUES ('A', 9)"), "2");
  // Each A row matches twice: it changes once, by its first match.
  EXPECT_EQ(Exec("UPDATE emp SET sal = sal + 1 FROM emp, bonus b WHERE emp.dept = b.dept"), "2");
  EXPECT_EQ(Run("SELECT id, sal FROM emp WHERE dept = 'A'"), (TRows{{"1", "101"}, {"3", "151"}}));
  // Values read from the other table are those of the first match.
  EXPECT_EQ(Exec("UPDATE emp SET sal = b.amt FROM emp, bonus b WHERE emp.dept = b.dept AND emp.id = 1"), "1");
  EXPECT_EQ(Run("SELECT sal FROM emp WHERE id = 1"), (TRows{{"7"}}));
  EXPECT_EQ(Exec("UPDATE emp SET name = d.title FROM emp INNER JOIN dept d ON emp.dept = d.code WHERE sal > 150"),
            "2");
  EXPECT_EQ(Column("SELECT name FROM emp WHERE sal > 150"), (std::vector<std::string>{"Build", "Audit"}));
  EXPECT_EQ(Exec("UPDATE emp SET amt = 1 FROM emp, bonus WHERE emp.dept = bonus.dept"),
            "!Invalid column name 'amt' or table correlation name '' specified in table columns");
  EXPECT_EQ(Exec("DELETE FROM emp, bonus b WHERE emp.dept = b.dept"), "2");
  EXPECT_EQ(Column("SELECT id FROM emp"), (std::vector<std::string>{"2", "4", "5"}));
  EXPECT_EQ(Column("SELECT amt FROM bonus"), (std::vector<std::string>{"7", "9"}));
}

TEST_F(TChangeTest, SetValuesReadTheRecordAsItWas) {
  ASSERT_EQ(Exec("CREATE TABLE p (x INTEGER, y INTEGER)"), "0");
  ASSERT_EQ(Exec("INSERT INTO p VALUES (1, 2)"), "1");
  EXPECT_EQ(Exec("UPDATE p SET x = y, y = x"), "1");
  EXPECT_EQ(Run("SELECT x, y FROM p"), (TRows{{"2", "1"}}));
}

TEST_F(TChangeTest, ParameterValuesAndRepeatedRuns) {
  auto insert = Statement("INSERT INTO emp VALUES (?, ?, ?, ?)");
  TParamBlock row;
  row.AddInteger(9);
  row.AddString("Eve");
  row.AddString("B");
  row.AddInteger(300);
  insert->Execute(&row);
  EXPECT_EQ(insert->RowsAffected(), 1);
  auto update = Statement("UPDATE emp SET sal = sal + ?, name = ? WHERE id = ?");
  TParamBlock raise;
  raise.AddInteger(5);
  raise.AddString("Eva");
  raise.AddInteger(9);
  update->Execute(&raise);
  EXPECT_EQ(update->RowsAffected(), 1);
  update->Execute(&raise);
  EXPECT_EQ(Run("SELECT name, sal FROM emp WHERE id = 9"), (TRows{{"Eva", "310"}}));
  auto copy = Statement("INSERT INTO c SELECT a FROM c WHERE a > ?");
  TParamBlock four;
  four.AddInteger(4);
  copy->Execute(&four);
  copy->Execute(&four);
  EXPECT_EQ(copy->RowsAffected(), 2);
  auto remove = Statement("DELETE FROM emp WHERE id = ?");
  TParamBlock nine;
  nine.AddInteger(9);
  remove->Execute(&nine);
  EXPECT_EQ(remove->RowsAffected(), 1);
  EXPECT_EQ(Column("SELECT a FROM c WHERE a = 5"), (std::vector<std::string>{"5", "5", "5", "5"}));
  // The first block again with its values replaced in place: the shorter
  // text keeps nothing of the longer one, and a NULL is stored as NULL.
  ASSERT_TRUE(row.SetInteger(1, 10));
  ASSERT_TRUE(row.SetValue(2, "Al", 3));
  ASSERT_TRUE(row.SetValue(4, nullptr, 0));
  insert->Execute(&row);
  ASSERT_TRUE(row.SetInteger(1, 11));
  ASSERT_TRUE(row.SetInteger(4, 7));
  insert->Execute(&row);
  EXPECT_EQ(Run("SELECT id, name, dept, sal FROM emp WHERE id > 9"),
            (TRows{{"10", "Al", "B", "NULL"}, {"11", "Al", "B", "7"}}));
}

TEST_F(TChangeTest, ValuesAndTargetColumns) {
  ASSERT_EQ(Exec("CREATE TABLE d (k INTEGER, day DATE, note VARCHAR(5), m MEMO)"), "0");
  const TCases cases = {
      {"INSERT INTO d VALUES (1, '2003-02-01')", "!The number of values must match the number of table columns"},
      {"INSERT INTO d (k, day) VALUES (1, '2003-02-30')",
       "!Date, time, or timestamp expression expected, instead found ''2003-02-30'' in insert values"},
      {"INSERT INTO d (k, nope) VALUES (1, 2)",
       "!Invalid column name 'nope' or table correlation name '' specified in table columns"},
      {"INSERT INTO d (k) VALUES (k)", "!"},
      {"INSERT INTO d (k, note) VALUES (1, TRUE)", "!Type mismatch between column 'note' and constant 'TRUE' in insert values"},
      {"INSERT INTO d (k, day, note) VALUES (1, '2003-02-01', 'ab')", "1"},
      {"INSERT INTO d (k, m) VALUES (2, 'memo text')", "1"},
      {"UPDATE d SET day = '2003-13-01'",
       "!Date, time, or timestamp expression expected, instead found ''2003-13-01'' in update values"},
      {"UPDATE d SET * = 1", "!"},
      {"UPDATE d SET k = k + 1 WHERE k = 2", "1"},
      {"UPDATE d SET m = NULL WHERE k = 3", "1"},
      {"UPDATE d SET note = 'toolongtext' WHERE k = 1", "1"},
  };
  for (const auto& [sql, expected] : cases) {
    const std::string got = Exec(sql);
    if (expected == "!")
      EXPECT_EQ(got.substr(0, 1), "!") << sql;
    else
      EXPECT_EQ(got, expected) << sql;
  }
  EXPECT_EQ(Run("SELECT k, note FROM d"), (TRows{{"1", "toolo"}, {"3", "NULL"}}));
}

TEST_F(TChangeTest, MemosAndAutoIncrement) {
  ASSERT_EQ(Exec("CREATE TABLE m (id AUTOINC, k INTEGER, note MEMO)"), "0");
  EXPECT_EQ(Exec("INSERT INTO m (k, note) VALUES (1, 'first memo')"), "1");
  EXPECT_EQ(Exec("INSERT INTO m (id, k, note) VALUES (50, 2, 'second' + ' memo') NOAUTOINC"), "1");
  EXPECT_EQ(Exec("INSERT INTO m (id, k) SELECT id + 100, k + 10 FROM m"), "2");
  EXPECT_EQ(Exec("INSERT INTO m (id, k) SELECT id + 100, k + 20 FROM m WHERE k < 3 NOAUTOINC"), "2");
  EXPECT_EQ(Run("SELECT id, k FROM m"),
            (TRows{{"1", "1"}, {"50", "2"}, {"51", "11"}, {"52", "12"}, {"101", "21"}, {"150", "22"}}));
  EXPECT_EQ(Column("SELECT k FROM m WHERE note = 'second memo'"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Exec("UPDATE m SET note = note + '!' WHERE k < 3"), "2");
  EXPECT_EQ(Column("SELECT k FROM m WHERE note = 'first memo!'"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Column("SELECT k FROM m WHERE note > ''"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Exec("UPDATE m SET note = NULL WHERE k <= 2"), "2");
  EXPECT_EQ(Column("SELECT k FROM m WHERE note > ''"), (std::vector<std::string>{}));
}

TEST_F(TChangeTest, TheStatementIsAskedForATablePassword) {
  ASSERT_EQ(Exec("CREATE TABLE s (a INTEGER, ENCRYPTED WITH 'pw')"), "0");
  int asked = 0;
  struct TAsk {
    int* asked;
    TDataSession* session;
  } ask{&asked, &dir_->Session()};
  auto statement = std::make_unique<TQueryStatement>(*dir_);
  statement->SetPasswordCallback(&ask, [](void* data, TQueryStatement&) {
    auto& a = *static_cast<TAsk*>(data);
    ++*a.asked;
    a.session->AddPassword("pw");
    return true;
  });
  statement->Prepare("INSERT INTO s VALUES (3)");
  statement->Execute(nullptr);
  EXPECT_EQ(statement->RowsAffected(), 1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Run("SELECT a FROM s"), (TRows{{"3"}}));
}

}  // namespace
}  // namespace ostrel::test
