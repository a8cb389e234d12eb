// Blob values of a remote session over a real server: memos written through
// the server read back the same over the folder and through the server,
// whatever their size, and emptying or changing one touches only its record.
// A server restarted under them fails each memo call as the server's own
// "session has expired", naming it.
#include <functional>
#include <string>
#include <vector>

#include "tests/server/RemoteTableFixture.h"

namespace ostrel::test {
namespace {

class RemoteBlobsTest : public TRemoteTableTest {
 protected:
  // Notes: ID integer (primary), Body memo.
  void CreateNotes() {
    TOstrelTable& t = NewTable("Notes");
    t.FieldDefs().Add("ID", platform::data::ftInteger, 0, true);
    t.FieldDefs().Add("Body", platform::data::ftMemo);
    t.IndexDefs().Add("", "ID", TIndexOptions{platform::data::ixPrimary, platform::data::ixUnique});
    t.CreateTableFromDefs();
  }
  // ID to body, in key order.
  static std::vector<std::pair<int, std::string>> Bodies(TOstrelTable& t) {
    std::vector<std::pair<int, std::string>> out;
    t.First();
    for (int i = 0; i < 100 && !t.Eof(); ++i) {
      out.emplace_back(t.FieldByName("ID")->AsInteger(), t.FieldByName("Body")->AsString());
      t.Next();
    }
    return out;
  }
};

TEST_F(RemoteBlobsTest, MemosWrittenThroughTheServerReadTheSameOverTheFolder) {
  CreateNotes();
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& remote = RemoteTable("Notes");
  remote.Open();
  // Empty, short, and longer than one frame's worth of small blocks.
  std::string large;
  for (int i = 0; large.size() < 200'000; ++i) large += "line " + std::to_string(i) + "\n";
  const std::vector<std::pair<int, std::string>> written = {{1, ""}, {2, "short memo"}, {3, large}, {4, "fourth"}};
  for (const auto& [id, body] : written) {
    remote.Append();
    remote.FieldByName("ID")->SetAsInteger(id);
    if (!body.empty()) remote.FieldByName("Body")->SetAsString(body);
    remote.Post();
  }
  // A change (read back below, before its record goes), and a memo
  // emptied: each only in its own record.
  ASSERT_TRUE(remote.Locate("ID", 2, {}));
  remote.Edit();
  remote.FieldByName("Body")->SetAsString("changed memo");
  remote.Post();
  EXPECT_EQ(remote.FieldByName("Body")->AsString(), "changed memo");
  ASSERT_TRUE(remote.Locate("ID", 4, {}));
  remote.Edit();
  remote.FieldByName("Body")->SetAsString("");
  remote.Post();
  // A deleted record's memo goes with it; a new one takes its place.
  ASSERT_TRUE(remote.Locate("ID", 2, {}));
  remote.Delete();
  remote.Append();
  remote.FieldByName("ID")->SetAsInteger(5);
  remote.FieldByName("Body")->SetAsString("fifth");
  remote.Post();
  const std::vector<std::pair<int, std::string>> expected = {{1, ""}, {3, large}, {4, ""}, {5, "fifth"}};
  EXPECT_EQ(Bodies(remote), expected);
  remote.Close();

  TOstrelTable& local = NewTable("Notes");
  local.Open();
  EXPECT_EQ(Bodies(local), expected);
  local.Close();
  remote.Open();
  EXPECT_EQ(Bodies(remote), expected);
  remote.Close();
}

TEST_F(RemoteBlobsTest, AMemoWrittenOverTheFolderReadsThroughTheServerAndACancelledEditLeavesIt) {
  CreateNotes();
  {
    TOstrelTable& local = NewTable("Notes");
    local.Open();
    local.Append();
    local.FieldByName("ID")->SetAsInteger(7);
    local.FieldByName("Body")->SetAsString("kept as it was");
    local.Post();
    local.Close();
  }
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& remote = RemoteTable("Notes");
  remote.Open();
  EXPECT_EQ(remote.FieldByName("Body")->AsString(), "kept as it was");
  remote.Edit();
  remote.FieldByName("Body")->SetAsString("never posted");
  remote.Cancel();
  EXPECT_EQ(remote.FieldByName("Body")->AsString(), "kept as it was");
  remote.Close();
  TOstrelTable& local = NewTable("Notes");
  local.Open();
  EXPECT_EQ(local.FieldByName("Body")->AsString(), "kept as it was");
  local.Close();
}

// A server restarted under an open memo table (it forgot the session): each
// memo call and record change fails with the server's "session ... has
// expired" naming that server (the program's offer to log in again names
// it), and the table still closes, so that a new session can take over.
TEST_F(RemoteBlobsTest, AfterARestartEveryMemoCallNamesTheServerAndTheTableStillCloses) {
  CreateNotes();
  {
    TOstrelTable& local = NewTable("Notes");
    local.Open();
    for (int id : {1, 2}) {
      local.Append();
      local.FieldByName("ID")->SetAsInteger(id);
      local.FieldByName("Body")->SetAsString("memo " + std::to_string(id));
      local.Post();
    }
    local.Close();
  }
  TServerFixture fx(60'000, 64, folder_);
  const std::string server = "127.0.0.1:" + std::to_string(fx.Port());
  using TCall = std::function<void(TOstrelTable&)>;
  const auto body = [](TOstrelTable& t) { return t.FieldByName("Body"); };
  struct TCase {
    const char* name;
    TCall before;  // with the session alive
    TCall act;     // after the restart
  };
  const TCase cases[] = {
      {"a memo read", [](TOstrelTable&) {}, [&](TOstrelTable& t) { (void)body(t)->AsString(); }},
      {"a memo written in an edit", [](TOstrelTable& t) { t.Edit(); },
       [&](TOstrelTable& t) { body(t)->SetAsString("changed"); }},
      {"an edit with a changed memo posted",
       [&](TOstrelTable& t) {
         t.Edit();
         body(t)->SetAsString("changed");
       },
       [](TOstrelTable& t) { t.Post(); }},
      {"a new record with a memo posted",
       [&](TOstrelTable& t) {
         t.Append();
         t.FieldByName("ID")->SetAsInteger(9);
         body(t)->SetAsString("new");
       },
       [](TOstrelTable& t) { t.Post(); }},
      {"a record deleted", [](TOstrelTable&) {}, [](TOstrelTable& t) { t.Delete(); }},
  };
  TOstrelTable* remote = nullptr;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (remote_ == nullptr) {
      Connect(fx.Port());
      remote = &RemoteTable("Notes");
    } else {
      remote_->SetActive(true);
      Served().Open();
    }
    remote->Open();
    ASSERT_TRUE(remote->Locate("ID", 2, {}));
    c.before(*remote);
    fx.Restart();
    try {
      c.act(*remote);
      ADD_FAILURE() << "no failure after the restart";
    } catch (const EOstrelEngineError& e) {
      EXPECT_EQ(e.ErrorCode, OSTREL_REMOTESESSIONEXPIRED) << e.what();
      EXPECT_EQ(e.ErrorServer, server) << e.what();
      EXPECT_NE(std::string(e.what()).find("'" + server + "'"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(remote->Close());
    EXPECT_FALSE(remote->Active());
    EXPECT_NO_THROW(remote_->SetActive(false));
  }
  // Nothing of the failed changes reached the table.
  TOstrelTable& local = NewTable("Notes");
  local.Open();
  EXPECT_EQ(Bodies(local), (std::vector<std::pair<int, std::string>>{{1, "memo 1"}, {2, "memo 2"}}));
  local.Close();
}

}  // namespace
}  // namespace ostrel::test
