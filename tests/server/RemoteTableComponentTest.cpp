// A table component of a remote session over a real server that serves the
// test folder: opening, scanning both ways, changing index, searching and
// Locate (through a server-side clone) show what the same component shows
// over the folder itself.
#include <string>
#include <vector>

#include "db/engine/cursor/RemoteCursor.h"
#include "tests/server/RemoteTableFixture.h"

namespace ostrel::test {
namespace {

class RemoteTableComponentTest : public TRemoteTableTest {
 protected:
  static std::vector<int> IdsBackward(TOstrelTable& t) {
    std::vector<int> ids;
    t.Last();
    while (!t.Bof()) {
      ids.push_back(t.FieldByName("ID")->AsInteger());
      t.Prior();
    }
    return ids;
  }
};

TEST_F(RemoteTableComponentTest, ATableOpensScansSearchesAndLocatesThroughTheServer) {
  TOstrelTable& local = CreatePeople();
  std::vector<std::tuple<int, std::string, double, int>> rows;
  for (int i = 1; i <= 40; ++i) {
    rows.emplace_back((i * 17) % 41, "Person" + std::to_string((i * 13) % 29), 30000.0 + i, i % 4);
  }
  AddPeople(local, rows);
  local.Open();
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());

  TOstrelTable& remote = RemoteTable("People");
  remote.Open();
  ASSERT_NE(remote.Cursor()->Remote(), nullptr);
  EXPECT_EQ(remote.RecordCount(), 40);
  remote.UpdateIndexDefs();
  local.UpdateIndexDefs();
  EXPECT_EQ(remote.IndexDefs().Count(), local.IndexDefs().Count());
  for (const char* index : {"", "ByName", "ByTeam"}) {
    SCOPED_TRACE(std::string("index '") + index + "'");
    local.SetIndexName(index);
    remote.SetIndexName(index);
    const std::vector<int> ids = Ids(local);
    ASSERT_EQ(ids.size(), 40u);
    EXPECT_EQ(Ids(remote), ids);
    EXPECT_EQ(IdsBackward(remote), IdsBackward(local));
  }

  // Locate by a field of another index: a clone made by the server searches
  // that index.
  remote.SetIndexName("ByTeam");
  ASSERT_TRUE(remote.Locate("ID", 23, {}));
  EXPECT_EQ(remote.FieldByName("ID")->AsInteger(), 23);
  EXPECT_EQ(remote.FieldByName("Born")->AsDateTime(), local.Locate("ID", 23, {}) ? local.FieldByName("Born")->AsDateTime() : 0);
  remote.Close();
  local.Close();
}

}  // namespace
}  // namespace ostrel::test
