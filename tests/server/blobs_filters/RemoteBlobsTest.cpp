// Blob values of a remote session over a real server: memos written through
// the server read back the same over the folder and through the server,
// whatever their size, and emptying or changing one touches only its record.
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
  // A change, and a memo emptied: each only in its own record.
  ASSERT_TRUE(remote.Locate("ID", 2, {}));
  remote.Edit();
  remote.FieldByName("Body")->SetAsString("changed memo");
  remote.Post();
  ASSERT_TRUE(remote.Locate("ID", 4, {}));
  remote.Edit();
  remote.FieldByName("Body")->SetAsString("");
  remote.Post();
  const std::vector<std::pair<int, std::string>> expected = {{1, ""}, {2, "changed memo"}, {3, large}, {4, ""}};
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

}  // namespace
}  // namespace ostrel::test
