// SQL statements of a remote session run on a real server over 127.0.0.1:
// texts of several statements sum their rows (START TRANSACTION ... ROLLBACK
// takes them back, and the client's directory follows the transaction),
// SELECT results come back as live cursors on the table or as copied
// results in "Remote_Query", and what a client may not do is refused: table
// names outside the database's folder (or led out of it by a symbolic
// link), BLOB bytes that do not match their stated length, another
// session's statement handle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/sql/ParamBlock.h"
#include "db/sql/ParamBlockWire.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "db/engine/tables/TablePathGuard.h"
#include "platform/os/ConfinedOpens.h"
#include "platform/os/File.h"
#include "server/ServerPaths.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/IndexPage.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/server/RemoteTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// Each file of `folder` by name, with its size and a digest of its bytes.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = FileBytes(entry.path().string());
    files[entry.path().filename().string()] =
        std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
  }
  return files;
}

// A client session on a server of its own, with T (ID, Name, Memo; six rows)
// and U (same columns, no key, empty) made through the server.
class RemoteStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    SignInRemote(session_, server_.Port());
    dir_ = session_.OpenDataDir("Mavrel", "");
    Run("CREATE TABLE T (ID INTEGER, Name CHAR(20), Memo BLOB, PRIMARY KEY (ID))");
    Run("CREATE TABLE U (ID INTEGER, Name CHAR(20), Memo BLOB)");
    EXPECT_EQ(Run("INSERT INTO T (ID, Name) VALUES (1, 'fig'); INSERT INTO T (ID, Name) VALUES (2, 'apple');"
                  "INSERT INTO T (ID, Name) VALUES (3, 'kiwi'); INSERT INTO T (ID, Name) VALUES (4, 'date');"
                  "INSERT INTO T (ID, Name) VALUES (5, 'lime'); INSERT INTO T (ID, Name) VALUES (6, 'pear')")
                  ->RowsAffected(),
              6);
  }
  void TearDown() override { session_.Logout(); }

  std::unique_ptr<TQueryStatement> Statement(const std::string& text, bool live = false) {
    auto s = std::make_unique<TQueryStatement>(*dir_);
    s->SetRequestLive(live);
    s->Prepare(text);
    return s;
  }
  std::unique_ptr<TQueryStatement> Run(const std::string& text, const TParamBlock* params = nullptr) {
    auto s = Statement(text);
    s->Execute(params);
    return s;
  }
  // The result's rows, each field's value joined by "|".
  static std::vector<std::string> Rows(TDataCursor& c) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(c.RecordSize());
    c.SetToBegin();
    for (int guard = 0; guard < 100'000 && c.GetNextRecord(record.data()) == 0; ++guard) {
      std::string row;
      for (uint16_t n = 1; n <= c.CursorFieldCount(); ++n) {
        bool isNull = false;
        uint8_t value[kValueBufferSize] = {};
        c.GetFieldValue(n, record.data(), isNull, value);
        if (n > 1) row += "|";
        if (isNull) row += "-";
        else if (c.FieldDescs()[n - 1].Type() == fldInteger) row += std::to_string(LoadValue<int32_t>(value));
        else row += reinterpret_cast<const char*>(value);
      }
      rows.push_back(row);
    }
    return rows;
  }
  int32_t Count(const std::string& table) {
    auto s = Statement("SELECT COUNT(*) FROM " + table);
    const std::vector<std::string> rows = Rows(*s->Execute(nullptr));
    return rows.size() == 1 ? std::stoi(rows[0]) : -1;
  }
  static uint16_t ErrorOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  TServerFixture server_;
  TDataSession session_;
  TDataDirectory* dir_ = nullptr;
};

TEST_F(RemoteStatements, TextsSumTheirRowsAndTransactionsFollowTheServer) {
  struct TCase {
    const char* text;
    int32_t rows;
    int32_t added;  // rows that stay in U
    bool inTransaction;
  };
  const TCase cases[] = {
      {"INSERT INTO U SELECT * FROM T WHERE ID <= 2; INSERT INTO U SELECT * FROM T WHERE ID > 2 AND ID <= 5", 5, 5,
       false},
      {"START TRANSACTION; INSERT INTO U SELECT * FROM T WHERE ID <= 3; ROLLBACK", 0, 0, false},
      {"INSERT INTO U SELECT * FROM T WHERE ID <= 2; START TRANSACTION; INSERT INTO U SELECT * FROM T; ROLLBACK;", 2,
       2, false},
      {"START TRANSACTION; DELETE FROM U", 7, -7, true},
      {"ROLLBACK", 0, 7, false},
      {"START TRANSACTION; UPDATE U SET Name = 'x' WHERE ID = 1; COMMIT", 2, 0, false},
  };
  int32_t expected = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run(c.text)->RowsAffected(), c.rows);
    EXPECT_EQ(dir_->InTransaction(), c.inTransaction);
    expected += c.added;
    EXPECT_EQ(Count("U"), expected);
  }
}

TEST_F(RemoteStatements, LiveAndCopiedResultsReadThroughRemoteCursors) {
  // A live result is a cursor on T in the client's own directory.
  auto live = Statement("SELECT * FROM T", true);
  EXPECT_EQ(live->Kind(), skSelect);
  TDataCursor* result = live->Execute(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(live->LiveResult());
  EXPECT_EQ(&result->Directory(), dir_);
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"1|fig|-", "2|apple|-", "3|kiwi|-", "4|date|-", "5|lime|-",
                                                      "6|pear|-"}));

  // A live result of some columns: its field list comes from the server,
  // and a clone (as a report takes) shows the same columns.
  auto columns = Statement("SELECT Name, ID FROM T WHERE ID < 3", true);
  result = columns->Execute(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(columns->LiveResult());
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"fig|1", "apple|2"}));
  EXPECT_EQ(Rows(*result->CloneCursor()), (std::vector<std::string>{"fig|1", "apple|2"}));

  // A copied result with a parameter, in "Remote_Query", with only the
  // columns asked for; running it again gives the same rows.
  auto copied = Statement("SELECT Name, ID FROM T WHERE ID > ? ORDER BY Name DESC");
  EXPECT_EQ(copied->ParamCount(), 1u);
  TParamBlock low;
  low.AddInteger(3);
  for (int run = 0; run < 2; ++run) {
    result = copied->Execute(&low);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(copied->LiveResult());
    EXPECT_EQ(result->Directory().Name(), kRemoteQueryDirectory);
    EXPECT_EQ(Rows(*result), (std::vector<std::string>{"pear|6", "lime|5", "date|4"}));
    // A clone (as a report takes) has the result's columns and rows.
    std::unique_ptr<TDataCursor> clone = result->CloneCursor();
    EXPECT_EQ(Rows(*clone), Rows(*result));
  }

  // The text's last statement decides: a SELECT followed by an INSERT gives
  // no result.
  auto mixed = Statement("SELECT * FROM T; INSERT INTO U (ID) VALUES (7)");
  EXPECT_EQ(mixed->Execute(nullptr), nullptr);
  EXPECT_EQ(mixed->RowsAffected(), 7);
}

// A key lookup prepared once and run again and again with new values, as a
// program looks up one row after another: the server keeps its WHERE filter
// between runs, and each run answers what the table holds then (a hit, a
// miss, NULL, the row changed, deleted and added again in between).
TEST_F(RemoteStatements, AKeyLookupRunAgainAnswersWhatTheTableHoldsAtEachRun) {
  auto lookup = Statement("SELECT ID, Name FROM T WHERE ID = ?", true);
  const auto key = [](int32_t id) {
    TParamBlock p;
    p.AddInteger(id);
    return p;
  };
  TParamBlock none;
  none.AddNull(fldInteger, 4);
  struct TCase {
    const char* change;  // run before the lookup ("" none)
    TParamBlock params;
    std::vector<std::string> rows;
  };
  const std::vector<TCase> cases = {
      {"", key(3), {"3|kiwi"}},
      {"", key(6), {"6|pear"}},
      {"", key(9), {}},
      {"", none, {}},
      {"", key(3), {"3|kiwi"}},
      {"UPDATE T SET Name = 'plum' WHERE ID = 3", key(3), {"3|plum"}},
      {"DELETE FROM T WHERE ID = 3", key(3), {}},
      {"", key(2), {"2|apple"}},
      {"INSERT INTO T (ID, Name) VALUES (3, 'quince')", key(3), {"3|quince"}},
      {"INSERT INTO T (ID, Name) VALUES (9, 'sloe')", key(9), {"9|sloe"}},
  };
  for (const TCase& c : cases) {
    if (*c.change != 0) Run(c.change);
    TDataCursor* result = lookup->Execute(&c.params);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Rows(*result), c.rows) << c.change;
  }
}

TEST_F(RemoteStatements, ABlobParameterTravelsWithItsBytes) {
  const std::string memo = "a memo of some length";
  TParamBlock params;
  params.AddInteger(9);
  params.Add(fldBlob, fsubMemo, memo.data(), static_cast<uint32_t>(memo.size()));
  EXPECT_EQ(Run("INSERT INTO U (ID, Memo) VALUES (?, ?)", &params)->RowsAffected(), 1);
  // Read back from the folder by a local session.
  TStation local(server_.Data.string());
  auto c = local.Open("U");
  std::vector<uint8_t> record(c->RecordSize());
  ASSERT_EQ(c->GetNextRecord(record.data()), 0);
  uint32_t size = 0;
  ASSERT_EQ(c->OpenBlob(3, record.data(), false, size, true, false, 0), 0);
  std::string stored(size, '\0');
  uint32_t got = 0;
  EXPECT_EQ(c->GetBlob(3, record.data(), false, got, size, reinterpret_cast<uint8_t*>(stored.data()), 0), 0);
  c->FreeBlob(3, record.data(), true, false);
  EXPECT_EQ(stored, memo);
}

TEST_F(RemoteStatements, TableNamesOutsideTheFolderAreRefused) {
  const std::filesystem::path outside = server_.Folder.Path / "outside";
  std::filesystem::create_directories(outside);
  const std::string other = (outside / "T").string();
  const std::vector<std::string> texts = {
      "SELECT * FROM \"../outside/T\"",           "SELECT * FROM \"" + other + "\"",
      "SELECT * FROM \"c:\\x\\T.DAT\"",         "SELECT * INTO \"../outside/Copy\" FROM T",
      "INSERT INTO \"../outside/T\" SELECT * FROM T", "CREATE TABLE \"../outside/New\" (ID INTEGER)"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Run(text); }), OSTREL_OSEACCES);
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // The session goes on.
  EXPECT_EQ(Count("T"), 6);
}

// A symbolic link inside the served folder (a folder "sub", a table
// "Linked", a table file pointing nowhere yet) must not take any kind of
// statement outside it; a real folder inside it stays usable.
TEST_F(RemoteStatements, LinksInsideTheFolderLeadingOutAreRefused) {
  namespace fs = std::filesystem;
  const fs::path outside = server_.Folder.Path / "outside";
  fs::create_directories(outside);
  {
    TStation local(outside.string());
    for (const char* text : {"CREATE TABLE Victim (ID INTEGER, Name CHAR(20), PRIMARY KEY (ID))",
                             "INSERT INTO Victim (ID, Name) VALUES (1, 'kept')"}) {
      TQueryStatement s(*local.dir);
      s.Prepare(text);
      s.Execute(nullptr);
    }
  }
  // Each file outside by name, with its size and a digest of its bytes.
  const auto snapshot = [&] { return FolderSnapshot(outside); };
  const auto before = snapshot();
  ASSERT_EQ(before.count("Victim.DAT"), 1u);
  fs::create_directory_symlink(outside, server_.Data / "sub");
  for (const char* extension : {".DAT", ".IDX"}) {
    fs::create_symlink(outside / (std::string("Victim") + extension), server_.Data / (std::string("Linked") + extension));
  }
  fs::create_symlink(outside / "Made.DAT", server_.Data / "Dangling.DAT");

  const std::vector<std::string> texts = {
      "SELECT * FROM \"sub/Victim\"",
      "SELECT T.ID FROM T, \"sub/Victim\" V WHERE T.ID = V.ID",
      "INSERT INTO \"sub/Victim\" (ID, Name) VALUES (9, 'x')",
      "INSERT INTO \"sub/Victim\" SELECT ID, Name FROM T",
      "UPDATE \"sub/Victim\" SET Name = 'x'",
      "DELETE FROM \"sub/Victim\"",
      "CREATE TABLE \"sub/Made\" (ID INTEGER)",
      "CREATE INDEX ByName ON \"sub/Victim\" (Name)",
      "ALTER TABLE \"sub/Victim\" ADD Extra INTEGER",
      "DROP TABLE \"sub/Victim\"",
      "SELECT * INTO \"sub/Copy\" FROM T",
      "SELECT * FROM Linked",
      "INSERT INTO Linked (ID, Name) VALUES (9, 'x')",
      "UPDATE Linked SET Name = 'x'",
      "DELETE FROM Linked",
      "ALTER TABLE Linked ADD Extra INTEGER",
      "DROP TABLE Linked",
      "CREATE TABLE Dangling (ID INTEGER)",
      "SELECT * INTO Dangling FROM T",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Run(text); }), OSTREL_OSEACCES);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_TRUE(fs::is_symlink(server_.Data / "Linked.DAT"));

  // A real folder inside the served one is still the statement's to use.
  fs::create_directory(server_.Data / "real");
  EXPECT_EQ(ErrorOf([&] { Run("CREATE TABLE \"real/Made\" (ID INTEGER)"); }), 0);
  EXPECT_EQ(ErrorOf([&] { Run("INSERT INTO \"real/Made\" (ID) VALUES (3)"); }), 0);
  EXPECT_EQ(Count("\"real/Made\""), 1);
  EXPECT_EQ(Count("T"), 6);
}

// The served folder holds a real table and, beside it, names that differ
// only in case (or a file of a table, or a folder) linked to a table
// outside: whatever a client names, it reaches only what the folder holds.
TEST_F(RemoteStatements, CaseTwinsAndLinksAtEachLevelStayInside) {
  namespace fs = std::filesystem;
  const fs::path outside = server_.Folder.Path / "outside";
  fs::create_directories(outside);
  const char* const kMake = "CREATE TABLE Victim (ID INTEGER, Name CHAR(20), Memo BLOB, PRIMARY KEY (ID))";
  const auto fill = [&](TDataDirectory& dir, const std::string& table, int id) {
    for (const std::string& text :
         {std::string(kMake).replace(13, 6, "\"" + table + "\""),
          "INSERT INTO \"" + table + "\" (ID, Name) VALUES (" + std::to_string(id) + ", 'n')"}) {
      TQueryStatement s(dir);
      s.Prepare(text);
      s.Execute(nullptr);
    }
  };
  {
    TStation far(outside.string());
    fill(*far.dir, "Victim", 777);
    fs::create_directories(server_.Data / "box");
    TStation near(server_.Data.string());
    for (const char* table : {"key", "half", "blob", "box/Victim"}) fill(*near.dir, table, 1);
  }
  const auto snapshot = [&] { return FolderSnapshot(outside); };
  const auto before = snapshot();
  ASSERT_EQ(before.count("Victim.BLB"), 1u);
  const auto link = [&](const std::string& file, const std::string& target) {
    fs::remove(server_.Data / file);
    fs::create_symlink(outside / target, server_.Data / file);
  };
  // Case twins of every file; one file of a real table; a case twin of a
  // real folder.
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) link(std::string("KEY") + extension, std::string("Victim") + extension);
  link("half.IDX", "Victim.IDX");
  link("blob.BLB", "Victim.BLB");
  fs::create_directory_symlink(outside, server_.Data / "BOX");

  for (const std::string table : {"KEY", "Key", "half", "blob", "\"BOX/Victim\"", "\"Box/Victim\""}) {
    SCOPED_TRACE(table);
    for (const std::string& text : {"SELECT COUNT(*) FROM " + table + " WHERE ID = 777",
                                    "INSERT INTO " + table + " (ID, Name) VALUES (9, 'x')",
                                    "DELETE FROM " + table, "UPDATE " + table + " SET Memo = 'x'"}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(ErrorOf([&] { Run(text); }), OSTREL_OSEACCES);
    }
    const bool folder = table.front() == '"';
    const std::string bare = folder ? table.substr(1, table.size() - 2) : table;
    // A folder leading out is refused, or not even found by the client.
    const uint16_t opened = ErrorOf([&] { OpenCursor(*dir_, bare, false); });
    EXPECT_TRUE(opened == OSTREL_OSEACCES || (folder && opened == OSTREL_OSENOENT)) << "a cursor open: " << opened;
    EXPECT_EQ(snapshot(), before);
  }
  // The real tables beside the twins are still the client's.
  EXPECT_EQ(Count("key"), 1);
  EXPECT_EQ(Count("\"box/Victim\""), 1);
}

// One rule answers every spelling of a table name, whichever route it comes
// by: the table-exists check, a cursor and SQL, on the folder itself and
// through the server. A table the check finds is the one a cursor and SQL
// open (the subfolder's, never the folder's own table of the same base
// name); a name refused is refused with the same error everywhere.
TEST_F(RemoteStatements, EverySpellingOfATableNameIsAnsweredAlikeByEveryRoute) {
  std::filesystem::create_directories(server_.Data / "sub");
  Run("CREATE TABLE Items (ID INTEGER, PRIMARY KEY (ID))");
  Run("CREATE TABLE \"sub/Items\" (ID INTEGER, PRIMARY KEY (ID))");
  Run("INSERT INTO Items (ID) VALUES (1); INSERT INTO Items (ID) VALUES (2); INSERT INTO Items (ID) VALUES (3);"
      "INSERT INTO Items (ID) VALUES (4); INSERT INTO Items (ID) VALUES (5)");
  Run("INSERT INTO \"sub/Items\" (ID) VALUES (1); INSERT INTO \"sub/Items\" (ID) VALUES (2)");
  TStation local(server_.Data.string());
  struct TCase {
    const char* name;
    uint16_t code;  // 0: the table of `rows` rows exists and opens
    int rows;
  };
  constexpr int kSub = 2;
  const TCase cases[] = {
      {"sub/Items", 0, kSub},           {"Items", 0, 5},
      {"./sub/Items", 0, kSub},         {"sub/./Items", 0, kSub},
      {"sub//Items", 0, kSub},          {"SUB/ITEMS", 0, kSub},
      {"Sub/items", 0, kSub},           {"sub\\Items", 0, kSub},
      {".\\sub\\Items", 0, kSub},       {"sub/Items.DAT", 0, kSub},
      {"sub/Items.dat", 0, kSub},       {"sub/In", OSTREL_OSENOENT, 0},
      {"sub/Item", OSTREL_OSENOENT, 0}, {"sub/Items.IDX", OSTREL_OSENOENT, 0},
      {"sub/Items/", OSTREL_OSEACCES, 0}, {"sub", OSTREL_OSENOENT, 0},
      {"other/Items", OSTREL_OSENOENT, 0}, {"/sub/Items", OSTREL_OSEACCES, 0},
      {"//sub/Items", OSTREL_OSEACCES, 0}, {"\\sub\\Items", OSTREL_OSEACCES, 0},
      {"/Items", OSTREL_OSEACCES, 0},    {"sub/../sub/Items", OSTREL_OSEACCES, 0},
      {"../data/Items", OSTREL_OSEACCES, 0}, {"sub/..", OSTREL_OSEACCES, 0},
      {"c:sub/Items", OSTREL_OSEACCES, 0},
  };
  // "found:<rows>", "none" (not there), or the error's code.
  const auto answer = [](const std::function<int()>& work) -> std::string {
    try {
      const int rows = work();
      return rows < 0 ? "none" : "found:" + std::to_string(rows);
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode == OSTREL_OSENOENT ? "none" : std::to_string(e.ErrorCode);
    }
  };
  const auto sqlCount = [](TDataDirectory& dir, const std::string& name) {
    TQueryStatement s(dir);
    s.Prepare("SELECT COUNT(*) FROM \"" + name + "\"");
    const std::vector<std::string> rows = Rows(*s.Execute(nullptr));
    return rows.size() == 1 ? std::stoi(rows[0]) : -2;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.code == 0 ? "found:" + std::to_string(c.rows)
                                 : c.code == OSTREL_OSENOENT ? "none"
                                                             : std::to_string(c.code);
    for (TDataDirectory* dir : {local.dir, dir_}) {
      SCOPED_TRACE(dir == dir_ ? "through the server" : "on the folder");
      const std::string name = c.name;
      const std::string exists = answer([&] { return dir->TableExists(name, false) ? c.rows : -1; });
      EXPECT_EQ(exists, expected) << "table exists";
      EXPECT_EQ(answer([&] { return static_cast<int>(Rows(*OpenCursor(*dir, name, false)).size()); }), expected)
          << "cursor open";
      EXPECT_EQ(answer([&] { return sqlCount(*dir, name); }), expected) << "SQL";
    }
  }
}

// A writer on the server's machine died in the middle of a change (the mark
// set, half a record past the count). The server's sessions run the same
// cursors as a local program: the first operation a client asks of the
// table, an SQL statement or a cursor's walk, repairs it at its start and
// answers every row; the mark is cleared and both indexes read whole.
TEST_F(RemoteStatements, ADeadWritersTableIsRepairedByTheFirstOperationAClientAsks) {
  constexpr int kRows = 40;
  for (const bool sqlFirst : {true, false}) {
    SCOPED_TRACE(sqlFirst ? "SQL first" : "a cursor first");
    const std::string table = sqlFirst ? "K1" : "K2";
    {
      TStation local(server_.Data.string());
      std::string inserts;
      for (int a = 1; a <= kRows; ++a)
        inserts += "INSERT INTO " + table + " (A, B) VALUES (" + std::to_string(a) + ", " +
                   std::to_string(kRows - a) + ");";
      for (const std::string& sql : {"CREATE TABLE " + table + " (A INTEGER, B INTEGER, PRIMARY KEY (A))",
                                     "CREATE INDEX " + table + "B ON " + table + " (B)", inserts}) {
        TQueryStatement statement(*local.dir);
        statement.Prepare(sql);
        statement.Execute(nullptr);
      }
    }
    const std::string data = (server_.Data / (table + ".DAT")).string();
    ASSERT_TRUE(std::filesystem::exists(data));
    {
      std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(126);
      file.put(1);
      file.seekp(0, std::ios::end);
      file << std::string(5, 'x');
    }
    const auto sqlRows = [&] {
      auto select = Statement("SELECT A FROM " + table);
      return Rows(*select->Execute(nullptr)).size();
    };
    const auto walk = [&](const std::string& index) {
      auto cursor = OpenCursor(*dir_, table, false);
      cursor->SetIndexName(index);
      const size_t rows = Rows(*cursor).size();
      cursor->CloseCursor();
      return rows;
    };
    try {
      if (sqlFirst) {
        EXPECT_EQ(sqlRows(), static_cast<size_t>(kRows));
      }
      EXPECT_EQ(walk(""), static_cast<size_t>(kRows)) << "primary order";
      EXPECT_EQ(walk(table + "B"), static_cast<size_t>(kRows)) << "secondary order";
      EXPECT_EQ(sqlRows(), static_cast<size_t>(kRows));
    } catch (const EOstrelEngineError& e) {
      FAIL() << e.ErrorCode << " " << e.ErrorText;
    }
    std::ifstream in(data, std::ios::binary);
    in.seekg(126);
    EXPECT_EQ(in.get(), 0) << "the mark is cleared";
  }
}

// A server restarted in the middle of a client's work (it forgets every
// session): a result walked row by row, a copied result, a prepared
// statement run again, a record read and then posted through a cursor. Each
// step after the restart either answers as before it (rows the client
// already holds) or fails with the server's "session ... has expired",
// never with an early end of the rows or a change half made; a new login
// then reads the table whole and as it was.
TEST_F(RemoteStatements, AfterAServerRestartEveryStepFailsClearlyAndANewLoginReadsTheTableWhole) {
  constexpr int kRows = 400;
  std::string inserts;
  for (int id = 100; id < 100 + kRows; ++id)
    inserts += "INSERT INTO U (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "');";
  Run(inserts);
  std::vector<uint8_t> record;
  // A walk that reached the end without an error must have handed out
  // every row (the client held them all).
  bool whole = false;
  const auto walkOn = [&](TDataCursor* result) {
    int rows = 5;
    uint16_t status = 0;
    while ((status = result->GetNextRecord(record.data())) == 0) ++rows;
    whole = status == OSTREL_EOF && rows == kRows;
    EXPECT_TRUE(whole) << "the walk ended with " << status << " after " << rows << " rows";
  };
  struct TCase {
    const char* what;
    std::function<std::function<void()>()> begin;  // before the restart; gives the step after it
  };
  const TCase cases[] = {
      {"a live result walked",
       [&] {
         auto live = std::shared_ptr<TQueryStatement>(Statement("SELECT ID FROM U", true));
         TDataCursor* result = live->Execute(nullptr);
         record.assign(result->RecordSize(), 0);
         for (int i = 0; i < 5; ++i) EXPECT_EQ(result->GetNextRecord(record.data()), 0);
         return std::function<void()>([live, result, &walkOn] { walkOn(result); });
       }},
      {"a copied result walked",
       [&] {
         auto copied = std::shared_ptr<TQueryStatement>(Statement("SELECT ID, Name FROM U ORDER BY Name"));
         TDataCursor* result = copied->Execute(nullptr);
         record.assign(result->RecordSize(), 0);
         for (int i = 0; i < 5; ++i) EXPECT_EQ(result->GetNextRecord(record.data()), 0);
         return std::function<void()>([copied, result, &walkOn] { walkOn(result); });
       }},
      {"a prepared statement run again",
       [&] {
         auto update = std::shared_ptr<TQueryStatement>(Statement("UPDATE U SET Name = 'x' WHERE ID < 300"));
         return std::function<void()>([update] { update->Execute(nullptr); });
       }},
      {"a record read, then posted",
       [&] {
         auto cursor = std::shared_ptr<TDataCursor>(OpenCursor(*dir_, "U", false));
         record.assign(cursor->GetRecordSize(), 0);
         cursor->SetToBegin();
         EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
         return std::function<void()>([cursor, &record] {
           uint8_t value[kValueBufferSize] = {};
           std::memcpy(value, "posted", 7);
           cursor->SetFieldValue(2, record.data(), false, false, value);
           cursor->ModifyRecord(record.data(), true, false);
         });
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::function<void()> after = c.begin();
    server_.Restart();
    whole = false;
    const uint16_t code = ErrorOf(after);
    if (!whole) {
      EXPECT_EQ(code, OSTREL_REMOTESESSIONEXPIRED);
    }
    after = nullptr;
    // A new login takes over and finds the table as it was.
    session_.CloseDataDir(dir_);
    SignInRemote(session_, server_.Port());
    dir_ = session_.OpenDataDir("Mavrel", "");
    EXPECT_EQ(Count("U"), kRows);
    auto changed = Statement("SELECT ID FROM U WHERE Name = 'x' OR Name = 'posted'");
    EXPECT_EQ(Rows(*changed->Execute(nullptr)), std::vector<std::string>{}) << "a failed step changed rows";
  }
}

// The server's cursors hold an index against the table's files as a local
// one does: a root leaf whose key count says 1 of the table's 80 records is
// answered to the client as a corrupt index, never as one row or a count
// of 1.
TEST_F(RemoteStatements, AnIndexWhoseKeyCountBeliesTheTableIsACorruptIndexForTheClient) {
  {
    TStation local(server_.Data.string());
    std::string inserts;
    for (int a = 1; a <= 80; ++a)
      inserts += "INSERT INTO D (A, B) VALUES (" + std::to_string(a) + ", " + std::to_string(a * 10) + ");";
    for (const std::string& sql :
         {std::string("CREATE TABLE D (A INTEGER, B INTEGER, PRIMARY KEY (A))"), std::string("CREATE INDEX DB ON D (B)"),
          inserts}) {
      TQueryStatement statement(*local.dir);
      statement.Prepare(sql);
      statement.Execute(nullptr);
    }
    auto c = local.Open("D", true);
    for (const uint8_t index : {uint8_t{0}, uint8_t{1}}) {
      c->SelectIndexNo(index);
      TPage* root = nullptr;
      bool changed = false;
      ASSERT_TRUE(c->GetRootPage(root, changed));
      ASSERT_EQ(root->KeyCount(), 80u);
      root->SetKeyCount(1);
      root->SetDirty(true);
      c->ReleasePage(root);
    }
    c->FlushBuffers(TFlushFlag::IndexHeader);
    c->CloseCursor();
  }
  for (const char* sql : {"SELECT A FROM D WHERE B > 0", "SELECT COUNT(*) FROM D WHERE B > 0",
                          "SELECT A FROM D WHERE A BETWEEN 1 AND 80"}) {
    SCOPED_TRACE(sql);
    size_t rows = 0;
    EXPECT_EQ(ErrorOf([&] {
                auto select = Statement(sql);
                rows = Rows(*select->Execute(nullptr)).size();
              }),
              OSTREL_INDEXCORRUPT)
        << rows << " rows";
  }
}

// A hard link to a table outside (made by hand, or by a backup tool where
// the system lets anybody link anything) passes every check of its path:
// the server refuses a table file with more than one name, whether a
// cursor, a table-exists check or SQL names it, with an error naming the
// table, and a table made over such a file leaves the file outside as it
// was. A table of one name each beside them stays the client's.
TEST_F(RemoteStatements, HardLinkedTableFilesAreRefused) {
  namespace fs = std::filesystem;
  const fs::path outside = server_.Folder.Path / "outside";
  fs::create_directories(outside);
  {
    TStation far(outside.string());
    for (const char* text : {"CREATE TABLE Victim (ID INTEGER, Name CHAR(20), PRIMARY KEY (ID))",
                             "INSERT INTO Victim (ID, Name) VALUES (777, 'kept')"}) {
      TQueryStatement s(*far.dir);
      s.Prepare(text);
      s.Execute(nullptr);
    }
  }
  for (const char* extension : {".DAT", ".IDX"}) {
    fs::create_hard_link(outside / (std::string("Victim") + extension), server_.Data / (std::string("Linked") + extension));
  }
  // Only the index file: a new table "Made" would write over it.
  fs::create_hard_link(outside / "Victim.IDX", server_.Data / "Made.IDX");
  const auto before = FolderSnapshot(outside);

  for (const std::string text :
       {"SELECT * FROM Linked", "SELECT COUNT(*) FROM T, Linked", "INSERT INTO Linked (ID, Name) VALUES (9, 'x')",
        "UPDATE Linked SET Name = 'x'", "DELETE FROM Linked", "ALTER TABLE Linked ADD Extra INTEGER",
        "CREATE TABLE Made (ID INTEGER, PRIMARY KEY (ID))", "CREATE TABLE Linked (ID INTEGER, PRIMARY KEY (ID))",
        "SELECT * INTO Made FROM T"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { Run(text); }), OSTREL_OSEACCES);
    EXPECT_EQ(FolderSnapshot(outside), before);
  }
  for (const char* table : {"Linked", "LINKED", "Made"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(ErrorOf([&] { OpenCursor(*dir_, table, false); }), OSTREL_OSEACCES);
    try {
      dir_->TableExists(table, false);
      ADD_FAILURE() << "a hard-linked table was answered";
    } catch (const EOstrelEngineError& e) {
      EXPECT_EQ(e.ErrorCode, OSTREL_OSEACCES);
      EXPECT_EQ(e.ErrorTable, table) << "the error names the table";
      EXPECT_NE(e.ErrorText.find("hard link"), std::string::npos) << e.ErrorText;
    }
  }
  EXPECT_EQ(FolderSnapshot(outside), before);
  EXPECT_EQ(Count("T"), 6);
}

// A link swapped in after the check of a name and before its open: the
// server's confinement checks the file that is opened, so the swap leads
// nowhere, for a table file, a folder on the way and a table being made.
TEST(ServerConfinement, ALinkSwappedInBetweenCheckAndOpenIsRefused) {
  // Tables are made locally first, as a server would find them.
  CreateDefaultSession();
  StartSqlEngine();
  namespace fs = std::filesystem;
  TTempFolder root;
  const fs::path served = root.Path / "served";
  const fs::path outside = root.Path / "outside";
  const auto make = [](const fs::path& folder, const std::vector<std::string>& texts) {
    fs::create_directories(folder);
    TStation station(folder.string());
    for (const std::string& text : texts) {
      TQueryStatement s(*station.dir);
      s.Prepare(text);
      s.Execute(nullptr);
    }
  };
  fs::create_directories(served / "sub");
  make(outside, {"CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID))", "INSERT INTO T (ID) VALUES (777)"});
  make(served, {"CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID))", "CREATE TABLE \"sub/T\" (ID INTEGER, PRIMARY KEY (ID))"});
  const std::vector<std::string> folders{fs::canonical(served).string() + "/"};
  const auto outsideFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = outsideFiles();

  struct TCase {
    const char* what;
    const char* table;
    std::function<void()> swap;
    const char* sql;  // the statement that reaches the table; none: a cursor opens it
  };
  const auto linkFiles = [&] {
    for (const char* extension : {".DAT", ".IDX"}) {
      fs::remove(served / (std::string("T") + extension));
      fs::create_symlink(outside / (std::string("T") + extension), served / (std::string("T") + extension));
    }
  };
  const auto linkFolder = [&] {
    fs::remove_all(served / "sub");
    fs::create_directory_symlink(outside, served / "sub");
  };
  const TCase cases[] = {
      {"table files", "T", linkFiles, nullptr},
      {"a folder on the way", "sub/T", linkFolder, "SELECT * FROM \"sub/T\""},
      {"a table being made", "sub/New", linkFolder, "CREATE TABLE \"sub/New\" (ID INTEGER)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a real folder "sub" (an earlier one linked it).
    if (fs::is_symlink(served / "sub")) {
      fs::remove(served / "sub");
      fs::create_directories(served / "sub");
    }
    TDataSession session;
    UseStorageFiles(session);
    TDataDirectory* dir = session.OpenDataDir("Served", served.string());
    bool swapped = false;
    const TTablePathGuard guard = [&](const TDataDirectory& d, std::string_view name) {
      server::ConfineTablePath(d, name, folders, "ann");
      if (!swapped) c.swap();
      swapped = true;
    };
    const std::vector<std::string> confined = server::ConfinedFolders(folders, session.GetTempDirectory());
    TTablePathGuardScope names(&guard);
    platform::os::TConfinedOpens files(&confined);
    uint16_t error = 0;
    try {
      if (c.sql != nullptr) {
        TQueryStatement s(*dir);
        s.Prepare(c.sql);
        s.Execute(nullptr);
      } else {
        OpenCursor(*dir, c.table, false);
      }
    } catch (const EOstrelEngineError& e) {
      error = e.ErrorCode;
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(error, OSTREL_OSEACCES);
    EXPECT_EQ(outsideFiles(), before) << "nothing made outside";
  }
}

TEST_F(RemoteStatements, TheAbortFlagOfProgressGoesBackToTheServer) {
  auto s = Statement("SELECT ID FROM T");
  int reports = 0;
  s->SetProgressCallback(&reports, [](void* count, TQueryStatement&, uint16_t, uint8_t& abort) {
    ++*static_cast<int*>(count);
    abort = 1;
    return true;
  });
  TDataCursor* result = s->Execute(nullptr, true);
  ASSERT_NE(result, nullptr);
  EXPECT_GE(reports, 1);
  EXPECT_LT(Rows(*result).size(), 6u);
  // Without progress wanted the server asks nothing and the rows are whole.
  reports = 0;
  result = s->Execute(nullptr, false);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(Rows(*result).size(), 6u);
}

// A table with a password, read by a second client that does not know it:
// the server asks the client's statement, whose routine adds the password to
// its session (a request the server serves while it waits for the answer);
// a routine that only says "try again" ends after three questions.
TEST_F(RemoteStatements, ATablePasswordIsAskedFromTheClientWhileTheServerWaits) {
  Run("CREATE TABLE S (ID INTEGER, ENCRYPTED WITH 'pw')");
  session_.AddPassword("pw");
  Run("INSERT INTO S (ID) VALUES (41)");
  struct TAsker {
    TDataSession* session = nullptr;
    bool adds = false;
    int asked = 0;
    static bool Ask(void* self, TQueryStatement&) {
      auto* a = static_cast<TAsker*>(self);
      ++a->asked;
      if (a->adds) a->session->AddPassword("pw");
      return true;
    }
  };
  for (const bool adds : {false, true}) {
    SCOPED_TRACE(adds ? "adds the password" : "never adds it");
    TDataSession other;
    SignInRemote(other, server_.Port());
    TDataDirectory* dir = other.OpenDataDir("Mavrel", "");
    TAsker asker{&other, adds};
    {
      TQueryStatement s(*dir);
      s.SetPasswordCallback(&asker, &TAsker::Ask);
      const uint16_t error = ErrorOf([&] {
        s.Prepare("SELECT ID FROM S");
        EXPECT_EQ(Rows(*s.Execute(nullptr)), std::vector<std::string>{"41"});
      });
      EXPECT_EQ(error, adds ? 0 : OSTREL_NOTSUFFTABLERIGHTS);
      EXPECT_EQ(asker.asked, adds ? 1 : 3);
    }
    other.Logout();
  }
}

// Sends `frame` and returns the status of the final reply, passing over the
// statement notes the server sends while a text runs.
int CallPastCallbacks(TRawClient& raw, const std::vector<uint8_t>& frame) {
  int status = raw.Call(frame);
  for (int guard = 0; guard < 20 && status == OSTREL_REMOTECALLBACK; ++guard) {
    std::vector<uint8_t> in;
    if (ReceiveRemoteFrame(raw.Socket, in, 3000) != TFrameIo::Ok) return -1;
    raw.Reply.Load(std::move(in), false);
    status = raw.Reply.Code();
  }
  return status;
}

// Requests by hand: what the client above never sends.
TEST_F(RemoteStatements, MalformedParametersAndForeignHandlesAreRefused) {
  TRawClient raw(server_.Port());
  raw.Connect("PC2");
  ASSERT_EQ(raw.Login("ann", "secret"), 0);
  ASSERT_EQ(raw.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0);
  const int32_t directory = raw.Reply.ReadInt32();
  ASSERT_EQ(raw.Call(MakeFrame(REQUEST_CREATESTMT, [&](TRemoteWriter& w) { w.AddInt32(directory); })), 0);
  const int32_t statement = raw.Reply.ReadInt32();
  const std::string text = "INSERT INTO U (ID, Memo) VALUES (?, ?)";
  ASSERT_EQ(raw.Call(MakeFrame(REQUEST_PREPARESTMT,
                               [&](TRemoteWriter& w) {
                                 w.AddInt32(statement);
                                 w.AddInt32(static_cast<int32_t>(text.size()));
                                 w.AddItem(text.data(), text.size());
                                 w.AddBool(false);
                                 w.AddInt32(-1);
                               })),
            0);
  // A BLOB whose value says 10 bytes while its item carries `sent`.
  const auto execute = [&](int32_t handle, uint32_t stated, const std::string& sent) {
    TParamBlock block;
    block.AddInteger(11);
    block.Add(fldBlob, 0, sent.data(), static_cast<uint32_t>(sent.size()));
    StoreValue(block.Values.data() + LoadValue<uint16_t>(block.Descriptors[1].Data() + kParamValueOffsetAt) + 1,
               stated);
    return CallPastCallbacks(raw, MakeFrame(REQUEST_EXECUTESTMT, [&](TRemoteWriter& w) {
      w.AddInt32(handle);
      // Written by hand: WriteParamBlock would cut the length to the bytes.
      w.AddUInt16(2);
      for (const TFieldDesc& d : block.Descriptors) w.AddItem(d.Data(), kFieldDescSize);
      w.AddItem(block.Values.data(), 5);
      w.AddItem(block.Values.data() + 5, 9);
      w.AddItem(sent.data(), sent.size());
      w.AddBool(false);
    }));
  };
  EXPECT_EQ(execute(statement, 10, "abc"), OSTREL_OUTOFRANGE);
  EXPECT_EQ(execute(statement, 3, "abcdef"), OSTREL_OUTOFRANGE);
  EXPECT_EQ(execute(statement + 1000, 3, "abc"), OSTREL_REMOTEINVREQUEST);
  EXPECT_EQ(Count("U"), 0);
  // The connection still serves, and the right length inserts.
  EXPECT_EQ(execute(statement, 3, "abc"), 0);
  EXPECT_EQ(Count("U"), 1);

  // A handle this session was not given is not its to free.
  EXPECT_EQ(raw.Call(MakeFrame(REQUEST_FREESTMT, [&](TRemoteWriter& w) { w.AddInt32(statement + 5000); })),
            OSTREL_REMOTEINVREQUEST);
  EXPECT_EQ(raw.Call(MakeFrame(REQUEST_FREESTMT, [&](TRemoteWriter& w) { w.AddInt32(statement); })), 0);
}

// Kills the process at its n-th write (the context counts down) to the files
// of table K.
void KillAtWriteOfK(const platform::os::TFileEvent& e, void* context) {
  if (e.Kind != platform::os::TFileEvent::Write) return;
  std::string stem = std::filesystem::path(*e.Path).stem().string();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
  if (stem == "k" && --*static_cast<int*>(context) == 0) ::raise(SIGKILL);
}

// The body of a server process (below): serves `data` until told to go
// or killed, talking to the test through `in` and `out`.
int ServeInThisProcess(const std::filesystem::path& data, int killAt, int in, int out) {
  // Its users file beside the data, gone with the test's folder even when
  // the process is killed.
  const std::filesystem::path scratch = data.parent_path() / "servers";
  std::filesystem::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  {
    TServerFixture fx(60'000, 64, data);
    int left = killAt;
    if (killAt > 0) platform::os::SetFileObserver(&KillAtWriteOfK, &left);
    const uint16_t port = fx.Port();
    const char bytes[2] = {static_cast<char>(port & 0xFF), static_cast<char>(port >> 8)};
    if (::write(out, bytes, 2) != 2) return 2;
    char c = 0;
    (void)::read(in, &c, 1);
    platform::os::SetFileObserver(nullptr, nullptr);
  }
  return 0;
}

// A server in a process of its own serving `data`, as the server program
// runs: killed by the test, or by itself at its `killAt`-th write to table
// K's files (0: never). It runs until killed or let go.
//
// The forked child starts this test program afresh (exec) running only the
// server body: the parent has threads (the fixture's server, the clients),
// and a child forked while one of them held the allocator's lock would wait
// for it forever at its first allocation. Everything the exec needs is made
// before the fork; the child only moves its pipe ends and calls exec.
class TServerProcess {
 public:
  explicit TServerProcess(const std::filesystem::path& data, int killAt = 0)
      : exec_(data, killAt), child_([this](mavrel::test::TChildProcess& parent) {
          if (::dup2(parent.InFd(), kChildIn) < 0 || ::dup2(parent.OutFd(), kChildOut) < 0) return 97;
          ::execve(exec_.argv[0], exec_.argv.data(), exec_.envp.data());
          return 96;
        }) {
    char low = 0;
    char high = 0;
    EXPECT_TRUE(child_.Receive(low) && child_.Receive(high)) << "the server did not start";
    port_ = static_cast<uint16_t>(static_cast<uint8_t>(low) | (static_cast<uint8_t>(high) << 8));
  }
  uint16_t Port() const { return port_; }
  void Kill() { child_.Kill(); }
  // -1 when it was killed.
  int Stop() {
    // The pipe of a killed server is broken: no signal for that.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    child_.Send('q');
    ::sigaction(SIGPIPE, &old, nullptr);
    return child_.Wait();
  }

  // Where the started program finds its pipe ends.
  static constexpr int kChildIn = 200;
  static constexpr int kChildOut = 201;

 private:
  // This program's path, a filter that runs only the server body, and the
  // environment with what the body needs.
  struct TExec {
    TExec(const std::filesystem::path& data, int killAt) {
      self = std::filesystem::read_symlink("/proc/self/exe").string();
      strings = {self, "--gtest_filter=ServerProcessBody.DISABLED_Serve", "--gtest_also_run_disabled_tests"};
      const size_t args = strings.size();
      for (char** e = environ; *e != nullptr; ++e) strings.emplace_back(*e);
      strings.push_back("OSTREL_TEST_SERVER_DATA=" + data.string());
      strings.push_back("OSTREL_TEST_SERVER_KILL_AT=" + std::to_string(killAt));
      for (size_t i = 0; i < strings.size(); ++i) (i < args ? argv : envp).push_back(strings[i].data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
    }
    std::string self;
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
  };

  TExec exec_;
  mavrel::test::TChildProcess child_;
  uint16_t port_ = 0;
};

// Not a test of its own: the body a TServerProcess starts in its child.
TEST(ServerProcessBody, DISABLED_Serve) {
  const char* data = std::getenv("OSTREL_TEST_SERVER_DATA");
  const char* killAt = std::getenv("OSTREL_TEST_SERVER_KILL_AT");
  if (data == nullptr || killAt == nullptr) GTEST_SKIP() << "run only by a TServerProcess";
  // Ended here, as the forked child was: the killed servers' peers left
  // behind are not this process's to report.
  ::_exit(ServeInThisProcess(data, std::atoi(killAt), TServerProcess::kChildIn, TServerProcess::kChildOut));
}

// A client of such a server: a session logged in with the database open.
struct TServerClient {
  explicit TServerClient(uint16_t port) {
    SignInRemote(session, port);
    dir = session.OpenDataDir("Mavrel", "");
  }
  std::unique_ptr<TQueryStatement> Run(const std::string& text, bool live = false) {
    auto s = std::make_unique<TQueryStatement>(*dir);
    s->SetRequestLive(live);
    s->Prepare(text);
    s->Execute(nullptr);
    return s;
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

// A server process killed in the middle of a client's statement (at each of
// its writes to the table: an UPDATE over every row moving index keys, a
// DELETE of many rows, a transaction's commit; or while a client walks a
// live or a copied result): the client is told with an error (never an
// early end of the rows, never success for a change that did not finish),
// and a new login to a server started again reads the table whole, every
// row as before the statement or as the statement leaves it.
TEST_F(RemoteStatements, AServerProcessKilledMidStatementLeavesEveryRowAsBeforeOrAfterAndTellsTheClient) {
  constexpr int kRows = 300;
  const std::filesystem::path data = server_.Folder.Path / "killed";
  std::filesystem::create_directories(data);
  // ID to "Name|N"; the rows a change leaves (absent: deleted).
  using TTable = std::map<std::string, std::string>;
  TTable model;
  {
    TServerProcess server(data);
    TServerClient c(server.Port());
    c.Run("CREATE TABLE K (ID INTEGER, Name CHAR(20), N INTEGER, PRIMARY KEY (ID))");
    c.Run("CREATE INDEX ByN ON K (N)");
    std::string inserts;
    for (int id = 1; id <= kRows; ++id) {
      inserts += "INSERT INTO K VALUES (" + std::to_string(id) + ", 'b" + std::to_string(id) + "', " +
                 std::to_string(id * 10) + ");";
      model[std::to_string(id)] = "b" + std::to_string(id) + "|" + std::to_string(id * 10);
    }
    c.Run(inserts);
    c.session.Logout();
    EXPECT_EQ(server.Stop(), 0);
  }
  const auto readTable = [&](uint16_t port) {
    TServerClient c(port);
    TTable table;
    for (const std::string& row : Rows(*c.Run("SELECT ID, Name, N FROM K ORDER BY ID")->Execute(nullptr))) {
      const size_t bar = row.find('|');
      EXPECT_TRUE(table.emplace(row.substr(0, bar), row.substr(bar + 1)).second) << row << " twice";
    }
    // Every order holds the same rows.
    EXPECT_EQ(Rows(*c.Run("SELECT ID, N FROM K ORDER BY N")->Execute(nullptr)).size(), table.size());
    c.session.Logout();
    return table;
  };
  const auto clearlyLost = [](uint16_t code) {
    return code == OSTREL_REMOTECOMMLOST || code == OSTREL_REMOTECONNECT || code == OSTREL_REMOTESESSIONEXPIRED;
  };

  // Each try runs the change on the table as the try before left it.
  struct TChangeCase {
    const char* what;
    std::function<std::vector<std::string>(int)> statements;  // of the try
    bool transaction;
    std::function<void(TTable&, int)> after;  // what the whole change of the try makes of the table
  };
  const TChangeCase changes[] = {
      {"an UPDATE over every row moving its keys",
       [](int) { return std::vector<std::string>{"UPDATE K SET Name = 'a', N = 2000 - N"}; }, false,
       [](TTable& t, int) {
         for (auto& [id, row] : t) row = "a|" + std::to_string(2000 - std::stoi(row.substr(row.find('|') + 1)));
       }},
      {"a transaction's commit",
       [](int n) {
         return std::vector<std::string>{"UPDATE K SET Name = 'c' WHERE ID <= 30", "DELETE FROM K WHERE ID > 280 AND ID < 500",
                                         "INSERT INTO K VALUES (" + std::to_string(500 + n) + ", 'new', 5)"};
       },
       true,
       [](TTable& t, int n) {
         for (auto& [id, row] : t) {
           if (std::stoi(id) <= 30) row = "c" + row.substr(row.find('|'));
         }
         std::erase_if(t, [](const auto& e) { return std::stoi(e.first) > 280 && std::stoi(e.first) < 500; });
         t[std::to_string(500 + n)] = "new|5";
       }},
      {"a DELETE of many rows", [](int) { return std::vector<std::string>{"DELETE FROM K WHERE ID > 200"}; }, false,
       [](TTable& t, int) { std::erase_if(t, [](const auto& e) { return std::stoi(e.first) > 200; }); }},
  };
  for (const TChangeCase& change : changes) {
    bool finished = false;
    int killed = 0;
    for (int killAt = 1; killAt <= 100 && !finished; ++killAt) {
      SCOPED_TRACE(std::string(change.what) + ", the server killed at write " + std::to_string(killAt));
      TTable whole = model;
      change.after(whole, killAt);
      {
        TServerProcess server(data, killAt);
        TServerClient c(server.Port());
        uint16_t code = ErrorOf([&] {
          if (change.transaction) c.dir->StartTransaction();
          for (const std::string& statement : change.statements(killAt)) c.Run(statement);
          if (change.transaction) c.dir->CommitTransaction();
        });
        // Told it succeeded, the change is whole whatever the server
        // writes afterwards (it may die at a write when it stops).
        const int exit = server.Stop();
        finished = code == 0;
        if (!finished) {
          ++killed;
          EXPECT_EQ(exit, -1) << "refused by a server that lived: " << code;
          EXPECT_TRUE(clearlyLost(code)) << "told " << code << " of a server that died";
        }
      }
      TServerProcess again(data);
      const TTable now = readTable(again.Port());
      for (const auto& [id, before] : model) {
        const auto it = now.find(id);
        const auto after = whole.find(id);
        const bool asBefore = it != now.end() && it->second == before;
        const bool asAfter = after == whole.end() ? it == now.end() : it != now.end() && it->second == after->second;
        EXPECT_TRUE(asBefore || asAfter) << "row " << id << " is " << (it == now.end() ? "gone" : it->second);
      }
      for (const auto& [id, row] : now) {
        if (model.count(id) == 0) {
          EXPECT_TRUE(whole.count(id) != 0 && whole.at(id) == row) << "row " << id << " from nowhere";
        }
      }
      EXPECT_TRUE(!finished || now == whole) << "told it succeeded, the change is not whole";
      model = now;
      EXPECT_EQ(again.Stop(), 0);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killed, 1) << change.what << ": written in fewer writes than thought";
  }

  // Results walked while the server dies: the rows read are the table's, and
  // the walk ends with an error, not with the end of the rows.
  const size_t rowsNow = model.size();
  ASSERT_EQ(rowsNow, 200u);
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "a live result" : "a copied result");
    TServerProcess server(data);
    TServerClient c(server.Port());
    auto select = c.Run(live ? "SELECT ID FROM K" : "SELECT ID, Name FROM K ORDER BY Name", live);
    TDataCursor* result = select->Execute(nullptr);
    std::vector<uint8_t> record(result->RecordSize());
    std::set<int32_t> seen;
    uint16_t status = 0;
    const auto next = [&] {
      status = result->GetNextRecord(record.data());
      if (status != 0) return false;
      bool isNull = false;
      uint8_t value[kValueBufferSize] = {};
      result->GetFieldValue(1, record.data(), isNull, value);
      const int32_t id = LoadValue<int32_t>(value);
      EXPECT_TRUE(model.count(std::to_string(id)) != 0 && seen.insert(id).second) << "row " << id;
      return true;
    };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(next());
    server.Kill();
    EXPECT_EQ(server.Stop(), -1);
    const uint16_t code = ErrorOf([&] {
      while (next()) {
      }
    });
    if (code == 0) {
      EXPECT_EQ(status, OSTREL_EOF);
      EXPECT_EQ(seen.size(), rowsNow) << "the walk ended early without an error";
    } else {
      EXPECT_TRUE(clearlyLost(code)) << "told " << code;
    }
  }
  TServerProcess again(data);
  EXPECT_TRUE(readTable(again.Port()) == model) << "the walks changed the table";
  EXPECT_EQ(again.Stop(), 0);
}

}  // namespace
}  // namespace ostrel::test
