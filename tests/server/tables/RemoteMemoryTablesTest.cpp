// In-memory tables through the server: each client session has its own
// in-memory database, so clients never see or replace each other's tables
// (both may use one name), and a session's tables go with it. The server's
// "Memory" directory has no folder, so nothing in it may reach a disk file.
#include <filesystem>
#include <memory>
#include <string>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/FileList.h"
#include "platform/os/Process.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// A table of `fields` integer fields keyed on the first.
TTableDefinition IntegerTable(int fields) {
  std::vector<TFieldDesc> descs;
  for (int i = 1; i <= fields; ++i) descs.push_back(Field(std::string(1, 'F').append(std::to_string(i)), fldInteger));
  TTableDefinition definition = Definition(descs);
  definition.Indexes = {IndexOn("", {1}, true, 5)};
  return definition;
}

// A signed-in session with the server's in-memory database and its
// database "Mavrel".
struct TMemoryClient {
  explicit TMemoryClient(uint16_t port) {
    SignInRemote(session, port);
    memory = session.OpenDataDir("Memory", "");
    data = session.OpenDataDir("Mavrel", "");
  }
  ~TMemoryClient() { LogOut(); }
  void LogOut() {
    if (memory == nullptr) return;
    session.CloseDataDir(memory);
    session.CloseDataDir(data);
    memory = nullptr;
    session.Logout();
  }
  // An in-memory table of `fields` integer fields.
  void Create(const std::string& name, int fields) {
    TDataCursor c(*memory);
    c.SetTableName(name);
    c.SetInMemory(true);
    c.SetExclusive(true);
    c.CreateTable(IntegerTable(fields));
  }
  // The field count of the in-memory table, or -1 when it does not open.
  int Fields(const std::string& name) {
    TDataCursor c(*memory);
    c.SetTableName(name);
    c.SetInMemory(true);
    if (CodeOf([&] { c.OpenCursor(); }) != OSTREL_NONE) return -1;
    const int count = static_cast<int>(c.FieldDescs().size());
    c.CloseCursor();
    return count;
  }
  TEngineErrorCode Sql(const std::string& text) {
    return CodeOf([&] {
      TQueryStatement s(*data);
      s.Prepare(text);
      s.Execute(nullptr);
    });
  }
  TDataSession session;
  TDataDirectory* memory = nullptr;
  TDataDirectory* data = nullptr;
};

TEST(RemoteMemoryTables, EachSessionHasItsOwnAndTheyGoWithIt) {
  TServerFixture fx;
  TMemoryClient a(fx.Port());
  TMemoryClient b(fx.Port());
  b.Create("T", 2);
  const size_t withoutA = TFileList::Global().Count();

  // One name in two sessions: two tables, neither replaced.
  a.Create("T", 1);
  EXPECT_EQ(a.Fields("T"), 1);
  EXPECT_EQ(b.Fields("T"), 2);
  a.Create("OnlyA", 3);
  EXPECT_TRUE(a.memory->TableExists("OnlyA", true));
  EXPECT_FALSE(b.memory->TableExists("OnlyA", true));
  EXPECT_EQ(b.Fields("OnlyA"), -1);
  TDataCursor drop(*b.memory);
  drop.SetTableName("OnlyA");
  drop.SetInMemory(true);
  EXPECT_NE(CodeOf([&] { drop.DeleteTable(); }), OSTREL_NONE);
  EXPECT_EQ(a.Fields("OnlyA"), 3);

  // SQL names in-memory tables itself; they are the session's too.
  EXPECT_EQ(a.Sql("CREATE TABLE MEMORY M (ID INTEGER)"), OSTREL_NONE);
  EXPECT_EQ(a.Sql("INSERT INTO MEMORY M (ID) VALUES (1)"), OSTREL_NONE);
  EXPECT_NE(b.Sql("INSERT INTO MEMORY M (ID) VALUES (2)"), OSTREL_NONE);
  EXPECT_TRUE(a.memory->TableExists("M", true));
  EXPECT_FALSE(b.memory->TableExists("M", true));

  // A's tables vanish with its session; B's stay.
  ASSERT_GT(TFileList::Global().Count(), withoutA);
  a.LogOut();
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + 60'000;
  while (TFileList::Global().Count() > withoutA && platform::os::MonotonicMilliseconds() < deadline) {
    platform::os::SleepMilliseconds(20);
  }
  EXPECT_EQ(TFileList::Global().Count(), withoutA);
  EXPECT_EQ(b.Fields("T"), 2);
}

TEST(RemoteMemoryTables, TheMemoryDatabaseReachesNoDiskFile) {
  TServerFixture fx;
  TMemoryClient client(fx.Port());
  // Without a folder a disk table would be named from the server's working
  // folder.
  const fs::path stray = fs::current_path() / "Disk.DAT";
  ASSERT_FALSE(fs::exists(stray));
  TDataCursor c(*client.memory);
  c.SetTableName("Disk");
  c.SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { c.CreateTable(IntegerTable(1)); }), OSTREL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { c.OpenCursor(); }), OSTREL_OSEACCES);
  EXPECT_FALSE(client.memory->TableExists("Disk", false));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(CodeOf([&] {
              TQueryStatement s(*client.memory);
              s.Prepare("SELECT * FROM Disk");
            }),
            OSTREL_OSEACCES);
  // The same table in memory is fine.
  c.SetInMemory(true);
  c.CreateTable(IntegerTable(1));
  EXPECT_TRUE(client.memory->TableExists("Disk", true));
}

TEST(RemoteMemoryTables, NoFolderIsServedUnderTheInMemoryDatabasesName) {
  TTempFolder folder;
  server::TServerConfig config;
  config.Port = 0;
  config.Databases[" memory"] = folder.Path.string();
  server::TRemoteServer server(std::move(config), server::TUsersFile());
  std::string error;
  EXPECT_FALSE(server.Start(error));
  EXPECT_NE(error.find("in-memory"), std::string::npos) << error;
}

}  // namespace
}  // namespace ostrel::test
