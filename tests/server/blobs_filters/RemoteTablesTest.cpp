// Tables created through a remote session: the server makes them in its
// folder from the definition the client sends, after checking it as its own
// engine checks a local caller's, and keeps every name inside the folder.
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "tests/server/RemoteTableFixture.h"

namespace ostrel::test {
namespace {

class RemoteTablesTest : public TRemoteTableTest {
 protected:
  // A remote Notes table: ID integer (primary), Title string(30), Body memo,
  // index ByTitle.
  TOstrelTable& DefineNotes(const std::string& name) {
    TOstrelTable& t = RemoteTable(name);
    t.FieldDefs().Add("ID", platform::data::ftInteger, 0, true);
    t.FieldDefs().Add("Title", platform::data::ftString, 30);
    t.FieldDefs().Add("Body", platform::data::ftMemo);
    t.IndexDefs().Add("", "ID", TIndexOptions{platform::data::ixPrimary, platform::data::ixUnique});
    t.IndexDefs().Add("ByTitle", "Title", TIndexOptions{});
    return t;
  }
};

TEST_F(RemoteTablesTest, ATableCreatedThroughTheServerOpensOverTheFolderAndTakesRecords) {
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& remote = DefineNotes("Notes");
  remote.CreateTableFromDefs();
  remote.Open();
  remote.Append();
  remote.FieldByName("ID")->SetAsInteger(1);
  remote.FieldByName("Title")->SetAsString("first");
  remote.FieldByName("Body")->SetAsString("a memo");
  remote.Post();
  remote.Close();

  TOstrelTable& local = NewTable("Notes");
  local.Open();
  EXPECT_EQ(local.Fields().Count(), 3);
  local.UpdateIndexDefs();
  EXPECT_EQ(local.IndexDefs().Count(), 2);
  EXPECT_EQ(local.FieldByName("Title")->AsString(), "first");
  EXPECT_EQ(local.FieldByName("Body")->AsString(), "a memo");
  local.Close();
}

TEST_F(RemoteTablesTest, ACreationStaysInsideTheFolderAndLeavesAnExistingTableAlone) {
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  DefineNotes("Notes").CreateTableFromDefs();
  struct TCase {
    const char* name;
    TEngineErrorCode code;
  };
  // A name with folders keeps only its last part: the table lands inside.
  const TCase cases[] = {
      {"Notes", OSTREL_TABLEEXISTS},
      {"../Outside", OSTREL_NONE},
      {"/tmp/Outside", OSTREL_TABLEEXISTS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDataCursor cursor(*Served().DataDirectory());
    cursor.SetTableName(c.name);
    cursor.SetExclusive(true);
    TTableDefinition definition = Definition({Field("ID", fldInteger)});
    definition.Indexes[0] = IndexOn("", {1}, true);
    EXPECT_EQ(CodeOf([&] { cursor.CreateTable(definition); }), c.code);
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder_) / "Outside.DAT"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_).parent_path() / "Outside.DAT"));
  TOstrelTable& notes = NewTable("Notes");
  notes.Open();
  EXPECT_EQ(notes.Fields().Count(), 3);  // not replaced
  notes.Close();
}

}  // namespace
}  // namespace ostrel::test
