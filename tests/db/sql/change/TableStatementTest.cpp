// CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX, and the transaction
// statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/db/sql/change/ChangeSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// Fixture whose helpers read a table's definition back through a cursor that each helper opens
// afresh on dir_, so every check sees the table as the last statement left it.
class TTableStatementTest : public TSqlChangeTest {
 protected:
  // The table's fields as "name:type" in position order.
  std::vector<std::string> Fields(const std::string& table) {
    auto cursor = OpenCursor(*dir_, table, false);
    std::vector<std::string> fields;
    // Field positions run from 1 up to and including GetFieldCount(), so position 0 is never asked
    // for.
    for (uint16_t i = 1; i <= cursor->GetFieldCount(); ++i) {
      const TFieldDesc desc = cursor->GetFieldDescAt(i);
      // The type goes out as its number, so the expected lists build "a:" +
      // std::to_string(fldInteger) the same way; a changed type shows as a different number.
      fields.push_back(desc.Name() + ":" + std::to_string(desc.Type()));
    }
    return fields;
  }
  // Slot 0 is read as the primary index and slot 32 as the text index in the tests below.
  TIndexDesc Index(const std::string& table, uint8_t slot) {
    auto cursor = OpenCursor(*dir_, table, false);
    return cursor->GetIndexDesc(slot);
  }
  // The cursor lives only for this expression; the answer is the negation of NoPrimaryIndex().
  bool HasPrimary(const std::string& table) { return !OpenCursor(*dir_, table, false)->NoPrimaryIndex(); }
  // Builds a table of n SMALLINT columns c1..cn; for n = 3 the loop gives "c1 SMALLINT", then ",
  // c2 SMALLINT", then ", c3 SMALLINT", and the result is "CREATE TABLE wide (c1 SMALLINT, c2
  // SMALLINT, c3 SMALLINT)".
  std::string ManyColumns(size_t n) {
    std::string sql = "CREATE TABLE wide (";
    for (size_t i = 1; i <= n; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " SMALLINT";
    return sql + ")";
  }
};

TEST_F(TTableStatementTest, CreateAndDrop) {
  const std::string name = dir_->GetDatabaseName();
  // The cases run in order and lean on each other: t, byB and gone must exist when the later cases
  // name them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) COMPRESS FULL "
       "DESCRIPTION "
       "'demo')",
       "0"},
      {"CREATE TABLE IF NOT EXISTS t (z INTEGER)", "0"},
      {"CREATE TABLE u (a INTEGER, PRIMARY KEY (b))", "!Invalid field name 'b' specified for index ''"},
      {"CREATE TABLE u (a INTEGER, TEXT INDEX (q))", "!Invalid field name 'q' specified for text index"},
      {"CREATE TABLE nokey (a INTEGER, m MEMO, TEXT INDEX (m))", "0"},
      {"INSERT INTO t (a) VALUES (1)", "1"},
      {"CREATE INDEX byB ON t (b)", "0"},
      {"CREATE INDEX IF NOT EXISTS byB ON t (a)", "0"},
      {"CREATE INDEX byQ ON t (q)", "!Invalid field name 'q' specified for index 'byQ'"},
      {"DROP INDEX t.byB", "0"},
      {"DROP INDEX IF EXISTS t.byB", "0"},
      {"DROP INDEX IF EXISTS nosuch.byB", "!"},
      {"DROP INDEX t.primary", "0"},
      {"DROP INDEX IF EXISTS t.primary", "0"},
      {"DROP TABLE IF EXISTS nosuch", "0"},
      {"CREATE TABLE gone (a INTEGER)", "0"},
      {"DROP TABLE gone", "0"},
  };
  for (const auto& [sql, expected] : cases) {
    const std::string got = Exec(sql);
    // An expected "!" accepts any error text, since only the first character of the result is
    // compared.
    if (expected == "!")
      EXPECT_EQ(got.substr(0, 1), "!") << sql;
    else
      EXPECT_EQ(got, expected) << sql;
  }
  // The row inserted with only a took b's DEFAULT 'x', and CREATE TABLE IF NOT EXISTS left the
  // first t as it was rather than making t (z).
  EXPECT_EQ(Run("SELECT a, b FROM t"), (TRows{{"1", "x"}}));
  EXPECT_EQ(Fields("t"),
            (std::vector<std::string>{"a:" + std::to_string(fldInteger), "b:" + std::to_string(fldString)}));
  // DROP INDEX t.primary in the cases above took the primary key away.
  EXPECT_FALSE(HasPrimary("t"));
  EXPECT_FALSE(HasPrimary("nokey"));
  // The text index of a table without a primary key still sits in slot 32, under the name "Sys
  // Text".
  EXPECT_EQ(Index("nokey", 32).Name(), "Sys Text");
  EXPECT_EQ(ExecCode("CREATE TABLE t (a INTEGER)"), OSTREL_TABLEEXISTS);
  EXPECT_FALSE(dir_->TableExists("gone", false));
  // Dropping a table that is gone and dropping an index of that table report the same code, and
  // the next check makes sure that code is an error.
  EXPECT_EQ(ExecCode("DROP TABLE gone"), ExecCode("DROP INDEX gone.x"));
  EXPECT_NE(ExecCode("DROP TABLE gone"), OSTREL_NONE);
  EXPECT_EQ(ExecCode("DROP INDEX t.nosuch"), OSTREL_INVALIDINDEXNAME);
}

// A dropped index keeps its descriptor in the index file, past the index
// count (or, for the primary index, behind the no-primary flag). No query
// may read along it: its tree is empty, and every ordered, grouped and
// distinct shape would answer with no rows, also after the table is opened
// again.
TEST_F(TTableStatementTest, QueriesAfterDropIndexReadEveryRow) {
  // Primary picks whether t is made with PRIMARY KEY (a); the statements run in order and each
  // must report "0".
  struct TDrop {
    const char* Name;
    bool Primary;
    std::vector<const char*> Statements;
  };
  const std::vector<TDrop> drops = {
      {"the only index", true, {"CREATE INDEX ix ON t (s)", "DROP INDEX t.ix"}},
      {"one of two", true, {"CREATE INDEX ix ON t (s)", "CREATE INDEX byA ON t (a)", "DROP INDEX t.ix"}},
      {"the other of two",
       true,
       {"CREATE INDEX byA ON t (a)", "CREATE INDEX ix ON t (s)", "DROP INDEX t.byA"}},
      {"the primary", true, {"DROP INDEX t.primary"}},
      {"the only index of a table without a primary", false, {"CREATE INDEX ix ON t (s)", "DROP INDEX t.ix"}},
      {"one of two of a table without a primary",
       false,
       {"CREATE INDEX ix ON t (s)", "CREATE INDEX byA ON t (a)", "DROP INDEX t.ix"}},
  };
  // Live is passed through as Run's second argument; the ORDER BY queries are listed with both
  // values, so each shape is checked both ways.
  struct TQuery {
    const char* Sql;
    bool Live;
    TRows Rows;
  };
  // The inserts give s = c, a, b, a for a = 1..4, so for example ORDER BY s, a yields (2, a), (4,
  // a), (3, b), (1, c), and TOP 2 keeps the first two of the ordered rows.
  const std::vector<TQuery> queries = {
      {"SELECT s FROM t ORDER BY s", false, {{"a"}, {"a"}, {"b"}, {"c"}}},
      {"SELECT s FROM t ORDER BY s", true, {{"a"}, {"a"}, {"b"}, {"c"}}},
      {"SELECT a, s FROM t ORDER BY s, a", false, {{"2", "a"}, {"4", "a"}, {"3", "b"}, {"1", "c"}}},
      {"SELECT a FROM t ORDER BY a", false, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT a FROM t ORDER BY a", true, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT s FROM t ORDER BY s TOP 2", false, {{"a"}, {"a"}}},
      {"SELECT DISTINCT s FROM t", false, {{"a"}, {"b"}, {"c"}}},
      {"SELECT DISTINCT a FROM t", false, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT DISTINCT s FROM t TOP 2", false, {{"a"}, {"b"}}},
      {"SELECT s, COUNT(*) FROM t GROUP BY s", false, {{"a", "2"}, {"b", "1"}, {"c", "1"}}},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", false, {{"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", "1"}}},
      {"SELECT s, COUNT(*) FROM t GROUP BY s TOP 1", false, {{"a", "2"}}},
  };
  // Each case makes t anew and drops it at its end, so the next case starts from an empty folder
  // under the same name.
  for (const TDrop& drop : drops) {
    SCOPED_TRACE(drop.Name);
    ASSERT_EQ(Exec(drop.Primary ? "CREATE TABLE t (a INTEGER, s VARCHAR(10), PRIMARY KEY (a))"
                                : "CREATE TABLE t (a INTEGER, s VARCHAR(10))"),
              "0");
    // Four INSERTs in one text: Exec reports their rows added together, "4".
    ASSERT_EQ(
        Exec("INSERT INTO t VALUES (1, 'c'); INSERT INTO t VALUES (2, 'a'); INSERT INTO t VALUES (3, 'b'); "
             "INSERT INTO t VALUES (4, 'a')"),
        "4");
    for (const char* sql : drop.Statements) ASSERT_EQ(Exec(sql), "0") << sql;
    for (bool reopened : {false, true}) {
      SCOPED_TRACE(reopened ? "reopened" : "as dropped");
      // The old session is destroyed before a new one opens the same folder, so the second pass
      // reads the table through a session that never ran the drop.
      if (reopened) {
        session_.reset();
        session_ = MainSession();
        dir_ = OpenTestFolder(*session_, "Test", folder_);
      }
      for (const TQuery& query : queries)
        EXPECT_EQ(Run(query.Sql, query.Live), query.Rows) << query.Sql << (query.Live ? " (live)" : "");
    }
    ASSERT_EQ(Exec("DROP TABLE t"), "0");
  }
}

// Temporary tables take names of the process id and a counter, and claim a
// name by making every file of it new: whatever already stands under a name
// in the temporary folder (another machine's process may share this one's id
// and the folder) is passed over, never emptied, overwritten or deleted.
TEST_F(TTableStatementTest, TemporaryTablesPassOverNamesThatAreTaken) {
  // The trailing slash matters: name() below joins work and the prefix with nothing between them.
  const std::string work = folder_ + "/work/";
  std::filesystem::create_directory(work);
  // The result tables of ordered queries are made in this private folder, where the planted names
  // lie in wait.
  session_->SetPrivateDir(work);
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, s VARCHAR(10))"), "0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'b'); INSERT INTO t VALUES (2, 'a')"), "2");
  // Opening the work folder as a data directory lets the test ask which temporary name would be
  // proposed next.
  TDataDirectory* temp = session_->OpenDataDir(work, work);
  const std::string proposed = temp->MakeTempTableName(false);
  // The name is split into its first five characters and a number; with a number of 17, name(n +
  // 1, ".IDX") is work + prefix + "18.IDX".
  const std::string prefix = proposed.substr(0, 5);
  const uint32_t n = static_cast<uint32_t>(std::stoul(proposed.substr(5)));
  const auto name = [&](uint32_t k, const char* extension) {
    return work + prefix + std::to_string(k) + extension;
  };
  // Neither is a file the name check found before: a folder, a link to nowhere.
  std::filesystem::create_directory(name(n + 1, ".IDX"));
  // The link's target does not exist, so std::filesystem::exists on it is false while is_symlink
  // is true.
  std::filesystem::create_symlink(folder_ + "/nowhere", name(n + 2, ".DAT"));
  // What a killed process of the same id left (or another machine's process
  // holds): a whole table, an index file alone, a blob file alone (the
  // result has no blob field, so its table may stand beside it), and a data
  // file named in another case.
  const std::vector<std::string> leftovers = {name(n + 3, ".DAT"), name(n + 3, ".IDX"), name(n + 4, ".IDX"),
                                              name(n + 5, ".BLB"), name(n + 6, ".dat")};
  // Each leftover holds a line naming its own path, so the check below proves its content was
  // neither emptied nor overwritten.
  for (const std::string& path : leftovers) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(("left by a killed process: " + path).c_str(), file);
    std::fclose(file);
  }
  // Eight sorted queries, more than the six numbers planted past n, so the counter has to walk
  // across every taken name.
  for (int round = 0; round < 8; ++round)
    EXPECT_EQ(Run("SELECT s FROM t ORDER BY s"), (TRows{{"a"}, {"b"}})) << round;
  EXPECT_TRUE(std::filesystem::is_directory(name(n + 1, ".IDX")));
  EXPECT_TRUE(std::filesystem::is_symlink(name(n + 2, ".DAT")));
  // Name n + 1 is held only by a folder with the .IDX ending; no data file of a table may appear
  // beside it.
  EXPECT_FALSE(std::filesystem::exists(name(n + 1, ".DAT"))) << "nothing of a table left beside the folder";
  for (const std::string& path : leftovers) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "left by a killed process: " + path);
  }
  // Every result table went with its statement: only the entries planted stay.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), {}),
            2 + static_cast<long>(leftovers.size()));
}

// Processes sharing the temporary folder make result tables in it at once:
// each claims names of its own, and every file goes with its statement.
TEST_F(TTableStatementTest, TemporaryTablesOfProcessesSharingTheFolderStayApartAndGo) {
  const std::string work = folder_ + "/work/";
  std::filesystem::create_directory(work);
  session_->SetPrivateDir(work);
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, s VARCHAR(10))"), "0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'b'); INSERT INTO t VALUES (2, 'a')"), "2");
  // Each child repeats both queries 40 times and returns 1 or 2 for the query that first gives
  // wrong rows, 0 when every round matches.
  const auto body = [&](mavrel::test::TChildProcess&) {
    for (int i = 0; i < 40; ++i) {
      if (Run("SELECT s FROM t ORDER BY s") != TRows{{"a"}, {"b"}}) return 1;
      if (Run("SELECT a, s FROM t WHERE a > 1 ORDER BY a") != TRows{{"2", "a"}}) return 2;
    }
    return 0;
  };
  // Both children run at once against the same work folder; Wait gives each one's return value.
  mavrel::test::TChildProcess first(body);
  mavrel::test::TChildProcess second(body);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  // Once both are done, none of the result files of either process is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(work));
  // A folder the files cannot be made in is reported, not walked past.
  session_->SetPrivateDir(folder_ + "/missing/");
  // The folder does not exist: the query fails with OSTREL_OSENOENT and the folder is not made for
  // it.
  EXPECT_EQ(ExecCode("SELECT s FROM t ORDER BY s"), OSTREL_OSENOENT);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing"));
}

TEST_F(TTableStatementTest, KeysAndDescriptors) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(60) DEFAULT '" + std::string(60, 'd') +
                 "', DESC PRIMARY KEY (a, b))"),
            "0");
  auto cursor = OpenCursor(*dir_, "t", false);
  // The 60-character default comes back as its first 50 characters.
  EXPECT_EQ(cursor->GetFieldDescAt(2).DefaultValue(), std::string(50, 'd'));
  const TIndexDesc key = cursor->GetIndexDesc(0);
  EXPECT_TRUE(key.Descending());
  EXPECT_EQ(key.FieldCount(), 2);
  // DESC on the key sets the per-field flag for all kMaxKeyFields positions, not only for the two
  // fields of the key.
  for (int i = 0; i < kMaxKeyFields; ++i) EXPECT_TRUE(key.FieldDescending(i)) << i;
}

TEST_F(TTableStatementTest, Alter) {
  ASSERT_EQ(
      Exec(
          "CREATE TABLE t (a INTEGER, x VARCHAR(5), PRIMARY KEY (a) DESCRIPTION 'old' USER MAJOR VERSION 3)"),
      "0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (7, 'seven')"), "1");
  // In order: c is added at position 1, a becomes b VARCHAR(20), two changes to the key and a drop
  // of a missing column are refused, then the key moves to x, then to b, and last b and the key go
  // together.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ALTER TABLE t ADD c INTEGER AT 1", "0"},
      {"ALTER TABLE t REDEFINE a b VARCHAR(20)", "0"},
      {"ALTER TABLE t DROP y", "!Column y not found"},
      {"ALTER TABLE t ADD PRIMARY KEY (b)", "!Cannot REDEFINE the primary key using the ADD keyword"},
      {"ALTER TABLE t DROP b",
       "!Cannot drop column 'b' of the primary key without dropping or redefining the primary key"},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (x)", "0"},
      {"ALTER TABLE t REDEFINE PRIMARY KEY (b)", "0"},
      {"ALTER TABLE t DESCRIPTION 'new'", "0"},
      {"ALTER TABLE t DROP b, DROP PRIMARY KEY", "0"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(Exec(sql), expected) << sql;
  EXPECT_EQ(Fields("t"),
            (std::vector<std::string>{"c:" + std::to_string(fldInteger), "x:" + std::to_string(fldString)}));
  // The added column c is NULL in the old row, and x keeps its value through every change.
  EXPECT_EQ(Run("SELECT c, x FROM t"), (TRows{{"NULL", "seven"}}));
  auto cursor = OpenCursor(*dir_, "t", false);
  EXPECT_EQ(cursor->GetTableDescription(), "new");
  // USER MAJOR VERSION 3 from CREATE survives all the ALTERs.
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_TRUE(cursor->NoPrimaryIndex());
}

TEST_F(TTableStatementTest, RedefinitionsOfTheKeyAndTheTextIndex) {
  ASSERT_EQ(
      Exec("CREATE TABLE t (a INTEGER, b INTEGER, m MEMO, n MEMO, PRIMARY KEY (a, b) TEXT INDEX (m, n))"),
      "0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (42, 1, 'x', 'y')"), "1");
  ASSERT_EQ(Exec("ALTER TABLE t REDEFINE DESC PRIMARY KEY (a), TEXT INDEX (n)"), "0");
  const TIndexDesc key = Index("t", 0);
  EXPECT_TRUE(key.Descending());
  EXPECT_EQ(key.FieldCount(), 1);
  // Every per-field byte follows the item, as CREATE sets them.
  for (int i = 0; i < kMaxKeyFields; ++i) EXPECT_TRUE(key.FieldDescending(i)) << i;
  // A shorter text index leaves no entries of the old one behind.
  const TIndexDesc text = Index("t", 32);
  EXPECT_EQ(text.FieldCount(), 1);
  // n is the fourth column, so the redefined text index names field 4 and leaves the second entry
  // at 0.
  EXPECT_EQ(text.FieldNumber(0), 4);
  EXPECT_EQ(text.FieldNumber(1), 0);
  EXPECT_EQ(Exec("ALTER TABLE t REDEFINE a b2 VARCHAR(20)"), "0");
  // The integer 42 of a is converted to the text "42" when the column becomes b2 VARCHAR(20).
  EXPECT_EQ(Run("SELECT b2 FROM t"), (TRows{{"42"}}));
}

// 1024 columns is the largest count accepted: one more by ALTER or at CREATE raises
// OSTREL_FLDLIMIT, and the refused CREATE leaves no table behind.
TEST_F(TTableStatementTest, ColumnLimit) {
  EXPECT_EQ(Exec(ManyColumns(1024)), "0");
  EXPECT_EQ(ExecCode("ALTER TABLE wide ADD d INTEGER"), OSTREL_FLDLIMIT);
  EXPECT_EQ(Exec("DROP TABLE wide"), "0");
  EXPECT_EQ(ExecCode(ManyColumns(1025)), OSTREL_FLDLIMIT);
  EXPECT_FALSE(dir_->TableExists("wide", false));
}

TEST_F(TTableStatementTest, EncryptedTableKeepsItsPasswordThroughAlter) {
  ASSERT_EQ(Exec("CREATE TABLE s (a INTEGER, ENCRYPTED WITH 'pw')"), "0");
  // Without the password even an INSERT is refused; adding it to the session lets the statements
  // through.
  EXPECT_EQ(ExecCode("INSERT INTO s VALUES (1)"), OSTREL_NOTSUFFTABLERIGHTS);
  dir_->Session().AddPassword("pw");
  EXPECT_EQ(Exec("INSERT INTO s VALUES (1)"), "1");
  EXPECT_EQ(Exec("ALTER TABLE s ADD b INTEGER"), "0");
  auto cursor = OpenCursor(*dir_, "s", false);
  // The ALTER rebuilt the table still encrypted, so once the password is removed the SELECT is
  // refused again.
  EXPECT_TRUE(cursor->IsEncrypted());
  cursor->CloseCursor();
  dir_->Session().DelPassword("pw");
  EXPECT_EQ(ExecCode("SELECT * FROM s"), OSTREL_NOTSUFFTABLERIGHTS);
}

TEST_F(TTableStatementTest, LastAutoIncStartsTheNumbering) {
  ASSERT_EQ(Exec("CREATE TABLE n (id AUTOINC, v INTEGER LAST AUTOINC 100)"), "0");
  ASSERT_EQ(Exec("INSERT INTO n (v) VALUES (1)"), "1");
  // The numbering starts one past the value given with LAST AUTOINC: 100 gives 101.
  EXPECT_EQ(Run("SELECT id FROM n"), (TRows{{"101"}}));
}

TEST_F(TTableStatementTest, NamesLeavingTheFolderAreRefused) {
  const std::string outside = std::filesystem::path(folder_).parent_path().string();
  // A name climbing out with "..", either slash, or an absolute path is refused with
  // OSTREL_OSEACCES by CREATE, ALTER and DROP alike.
  for (const std::string name : {"'../x'", "'/x/y'", "'..\\x'"}) {
    EXPECT_EQ(ExecCode("CREATE TABLE " + name + " (a INTEGER)"), OSTREL_OSEACCES) << name;
    EXPECT_EQ(ExecCode("ALTER TABLE " + name + " ADD b INTEGER"), OSTREL_OSEACCES) << name;
    EXPECT_EQ(ExecCode("DROP TABLE " + name), OSTREL_OSEACCES) << name;
  }
  // Neither the parent of the test folder nor the root got a file from the refused statements.
  EXPECT_FALSE(std::filesystem::exists(outside + "/x.DAT"));
  EXPECT_FALSE(std::filesystem::exists("/x"));
}

TEST_F(TTableStatementTest, TransactionStatements) {
  ASSERT_EQ(Exec("CREATE TABLE c (a INTEGER)"), "0");
  const std::string name = dir_->GetDatabaseName();
  // COMMIT or ROLLBACK with no transaction running is an error naming the database.
  EXPECT_EQ(Exec("COMMIT"), "!Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(Exec("ROLLBACK"), "!Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(Exec("START TRANSACTION"), "0");
  EXPECT_EQ(Exec("START TRANSACTION"), "!Transaction already in progress for database '" + name + "'");
  EXPECT_TRUE(dir_->InTransaction());
  EXPECT_EQ(Exec("INSERT INTO c VALUES (1)"), "1");
  EXPECT_EQ(Exec("ROLLBACK"), "0");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c"), (TRows{{"0"}}));
  // The total counts rows changed, so START TRANSACTION and COMMIT add nothing and the text
  // reports "1".
  EXPECT_EQ(Exec("START TRANSACTION; INSERT INTO c VALUES (2); COMMIT"), "1");
  EXPECT_FALSE(dir_->InTransaction());
  EXPECT_EQ(Run("SELECT a FROM c"), (TRows{{"2"}}));
}

}  // namespace
}  // namespace ostrel::test
