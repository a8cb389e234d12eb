// Tables created through a remote session: the server makes them in its
// folder from the definition the client sends, after checking it as its own
// engine checks a local caller's, and keeps every name inside the folder.
#include <algorithm>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/TableRestructure.h"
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
  // A name leading out of the folder is refused, as every route refuses it
  // (neither made outside nor, under its base name, inside).
  const TCase cases[] = {
      {"Notes", OSTREL_TABLEEXISTS},
      {"../Outside", OSTREL_OSEACCES},
      {"/tmp/Outside", OSTREL_OSEACCES},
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
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_) / "Outside.DAT"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_).parent_path() / "Outside.DAT"));
  TOstrelTable& notes = NewTable("Notes");
  notes.Open();
  EXPECT_EQ(notes.Fields().Count(), 3);  // not replaced
  notes.Close();
}

// People(ID integer primary, Team integer) over the folder: IDs 1 to 6,
// teams 1, 2, 3, 1, 2, 3.
TTableDefinition PeopleDefinition() {
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Team", fldInteger)});
  definition.Indexes[0] = IndexOn("", {1}, true);
  return definition;
}

void FillPeople(TDataDirectory& directory) {
  TDataCursor cursor(directory);
  cursor.SetTableName("People");
  cursor.SetExclusive(true);
  cursor.CreateTable(PeopleDefinition());
  cursor.OpenCursor();
  for (int32_t id = 1; id <= 6; ++id) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.ClearRecordBuffer(record.data());
    const int32_t team = (id - 1) % 3 + 1;
    cursor.SetFieldValue(1, record.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
    cursor.SetFieldValue(2, record.data(), false, false, reinterpret_cast<const uint8_t*>(&team));
    cursor.AppendRecord(record.data(), false);
  }
  cursor.CloseCursor();
}

TEST_F(RemoteTablesTest, ARestructureRunsOnTheServerWithItsProgressAndQuestionsAtTheClient) {
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  {
    TOstrelDatabase& database = Default().AcquireDatabase(folder_);
    FillPeople(*database.DataDirectory());
    Default().ReleaseDatabase(&database);
  }
  // A unique index on Team: three records break it. The first question
  // stops the restructure; then the records are left out.
  TTableDefinition unique = PeopleDefinition();
  unique.Indexes.push_back(IndexOn("ByTeam", {2}, true));
  struct TCase {
    bool proceed;
    bool stopped;
    uint32_t discarded;
    int32_t records;
  };
  for (const TCase& c : {TCase{false, true, 0, 6}, TCase{true, false, 3, 3}}) {
    SCOPED_TRACE(c.proceed ? "proceeding" : "stopping");
    TDataCursor cursor(*Served().DataDirectory());
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    std::vector<int32_t> progress;
    std::vector<std::string> asked;
    TRestructureOptions options;
    options.Progress = [&](TDataCursor&, int32_t percent) { progress.push_back(percent); };
    options.Question = [&](TDataCursor&, TRestructureReason reason, bool&, bool& proceed, std::string_view text) {
      EXPECT_EQ(reason, TRestructureReason::KeyViolation);
      asked.emplace_back(text);
      proceed = c.proceed;
    };
    const TRestructureResult result = cursor.RestructureTable(unique, options);
    EXPECT_EQ(result.Path, TRestructurePath::RebuildIndexes);
    EXPECT_EQ(result.Stopped, c.stopped);
    EXPECT_EQ(result.DiscardedRecords, c.discarded);
    EXPECT_EQ(asked, std::vector<std::string>(c.discarded == 0 ? 1 : c.discarded, "ByTeam"));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetRecordCount(), c.records);
    cursor.CloseCursor();
  }
}

}  // namespace
}  // namespace ostrel::test
