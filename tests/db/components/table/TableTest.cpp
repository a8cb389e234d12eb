// The table component: names, index choice, key search, lookup cursors,
// master/detail, usage flags and session names.
#include <gtest/gtest.h>

#include "platform/data/DataSource.h"
#include "tests/db/components/table/TableFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

class TableTest : public TTableTest {};

// With an empty database name, the table name splits at its last separator into folder and file;
// backslashes come back as forward slashes, and a lone drive prefix counts as the folder.
TEST_F(TableTest, TableNamesSplitIntoFolderAndFile) {
  struct TCase {
    std::string database, name, wantDatabase, wantTable;
  };
  const std::vector<TCase> cases = {
      {"", "/data/q/Diary.DAT", "/data/q/", "Diary.DAT"},
      {"", "C:\\Data\\Diary.DAT", "C:/Data/", "Diary.DAT"},
      {"", "C:Diary.DAT", "C:", "Diary.DAT"},
      {"Base", "Diary", "Base", "Diary"},
      {"Memory", "a/b", "Memory", "a/b"},
      {"Base", "", "Base", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOstrelTable t(form_.get());
    t.SetDatabaseName(c.database);
    t.SetTableName(c.name);
    // With a database name set, the table name is kept as given, a slash included, as the Memory
    // case shows.
    EXPECT_EQ(t.DatabaseName(), c.wantDatabase);
    EXPECT_EQ(t.TableName(), c.wantTable);
  }
  TOstrelTable memory(form_.get());
  memory.SetDatabaseName("memory");
  EXPECT_TRUE(memory.InMemory());
}

TEST_F(TableTest, IndexChoiceByNameOrFields) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  // Rows: 1 Mills team 2 born 100, 2 Adams team 1 born 200, 3 Zorn team 1 born 50.
  AddPeople(t, {{1, "Mills", 100, 2}, {2, "Adams", 200, 1}, {3, "Zorn", 50, 1}});
  t.SetIndexName("ByName");
  t.Open();
  // ByName order: Adams (2), Mills (1), Zorn (3).
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 1, 3}));
  t.SetIndexFieldNames("Team");  // a prefix of Team;Surname
  // Choosing by field names clears the index name.
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "Team");
  // ByTeam sorts by Team, then Surname: team 1 gives Adams (2), Zorn (3), then team 2 gives Mills
  // (1).
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 3, 1}));
  t.SetIndexFieldNames("");  // the primary order
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3}));
  // No index starts with Born then Team (ByBorn has only Born, ByTeam starts with Team), so the
  // choice is refused.
  EXPECT_NE(MessageOf([&] { t.SetIndexFieldNames("Born;Team"); }).find("No index for fields"), std::string::npos);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3})) << "the order stays";
  t.Close();
  t.SetIndexFieldNames("Born");
  t.Open();
  // Born order: 50 (3), 100 (1), 200 (2).
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 2}));
}

TEST_F(TableTest, SeekNearestKeyOnADateIndex) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  // In ByBorn order the rows are 1 (100), 3 (200), 2 (300).
  AddPeople(t, {{1, "A", 100, 1}, {2, "B", 300, 1}, {3, "C", 200, 1}});
  t.SetIndexName("ByBorn");
  t.Open();
  int scrolls = 0;
  t.SetAfterScroll([&](TDataSet*) { ++scrolls; });
  struct TCase {
    double day;
    int wantId;
  };
  // The seek lands on the first key at or above the value: 200 finds 3 exactly, 150 also finds 3,
  // 50 finds 1 (the first key, 100), and 300 finds 2.
  for (const TCase& c : std::vector<TCase>{{200, 3}, {150, 3}, {50, 1}, {300, 2}}) {
    SCOPED_TRACE(c.day);
    t.BeginKeyEntry();
    t.FieldByName("Born")->SetAsDateTime(c.day);
    t.SeekNearestKey();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.wantId);
  }
  // Each of the four seeks scrolls once.
  EXPECT_EQ(scrolls, 4);
  t.BeginKeyEntry();
  t.FieldByName("Born")->SetAsDateTime(999);
  EXPECT_NO_THROW(t.SeekNearestKey());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2) << "past the last key: the end";
  t.Next();
  EXPECT_TRUE(t.Eof());
}

// An edit of a record that another cursor changed since this dataset read
// it: Edit refuses it (8708); EditFresh reads the record again and edits
// what is stored, and still refuses a record that is gone.
TEST_F(TableTest, EditFreshEditsTheStoredRecordAndRefusesAGoneOne) {
  TOstrelTable& t = CreatePeople();
  AddPeople(t, {{1, "Mills", 300, 2}, {2, "Adams", 100, 1}});
  TOstrelTable& other = NewTable("People");
  t.Open();
  other.Open();
  // Both cursors start on record 1 (Mills), the first in primary order; other changes its Team
  // while t still holds the version it read.
  t.First();
  other.First();
  other.Edit();
  other.FieldByName("Team")->SetAsInteger(7);
  other.Post();
  try {
    t.Edit();
    ADD_FAILURE() << "the stale edit was taken";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_KEYORRECDELETED);
  }
  // The refused Edit leaves t browsing, not half in edit.
  EXPECT_EQ(t.State(), dsBrowse);
  t.EditFresh();
  EXPECT_EQ(t.State(), dsEdit);
  // EditFresh read the stored record again, so t sees other's Team 7.
  EXPECT_EQ(t.FieldByName("Team")->AsInteger(), 7);
  t.FieldByName("Surname")->SetAsString("Miller");
  t.Post();
  other.Refresh();
  EXPECT_EQ(other.FieldByName("Surname")->AsString(), "Miller");
  EXPECT_EQ(other.FieldByName("Team")->AsInteger(), 7);
  // Gone: the refresh lands on another record, which is not the one meant.
  other.Delete();
  try {
    // t still points at the record other just deleted.
    t.EditFresh();
    ADD_FAILURE() << "an edit of a deleted record was taken";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_KEYORRECDELETED);
  }
  EXPECT_EQ(t.State(), dsBrowse);
  other.Close();
  t.Close();
}

TEST_F(TableTest, LookupCursorsFollowTheIndexRules) {
  TOstrelTable& d = NewTable("Pairs");
  d.FieldDefs().Add("A", ftString, 10);
  d.FieldDefs().Add("B", ftInteger);
  d.FieldDefs().Add("N", ftInteger);
  d.IndexDefs().Add("", "N", TIndexOptions{ixPrimary});
  d.IndexDefs().Add("ByAB", "A;B", TIndexOptions{});
  d.IndexDefs().Add("ByA", "A", TIndexOptions{});
  d.IndexDefs().Add("ByAci", "A", TIndexOptions{ixCaseInsensitive});
  d.IndexDefs().Add("ByBdesc", "B", TIndexOptions{ixDescending});
  d.CreateTableFromDefs();
  TOstrelTable& t = NewTable("Pairs");
  struct TCase {
    std::string fields;
    bool caseInsensitive;
    const char* want;  // null: none
  };
  const std::vector<TCase> cases = {
      {"A", false, "ByA"},        // the exact match wins over the earlier A;B
      {"a", false, "ByA"},        // names compare without case
      {"A", true, "ByAci"},       // the case rule for text fields
      {"A;B", false, "ByAB"},     //
      {"B", false, nullptr},      // only a descending index
      {"N", true, ""},            // no text field: any case flag; the primary
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fields);
    // t is a second component on Pairs that is never opened, yet the lookup still finds the
    // indexes made by d.
    TIndexDef* def = t.IndexForLookup(c.fields, c.caseInsensitive);
    if (c.want == nullptr) {
      EXPECT_EQ(def, nullptr);
    } else {
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Name, c.want);
    }
  }
  // A field name that only begins another finds neither index.
  TOstrelTable& p = NewTable("Prefix");
  p.FieldDefs().Add("Alpha", ftString, 10);
  p.FieldDefs().Add("Al", ftString, 10);
  p.IndexDefs().Add("ByAlpha", "Alpha", TIndexOptions{});
  p.CreateTableFromDefs();
  EXPECT_EQ(NewTable("Prefix").IndexForLookup("Al", false), nullptr);
}

TEST_F(TableTest, LookupCursorIsACloneOnTheIndexAndNoneUnderARange) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  AddPeople(t, {{1, "Mills", 100, 2}, {2, "Adams", 200, 1}});
  t.Open();
  struct TProbe : TOstrelTable {
    using TOstrelTable::GetLookupCursor;
  };
  // TProbe only makes the protected GetLookupCursor callable and adds no fields of its own.
  auto& probe = static_cast<TProbe&>(t);
  TDataCursor* clone = probe.GetLookupCursor("Surname", true);
  ASSERT_NE(clone, nullptr);
  // The clone uses ByName, the case-insensitive index on Surname.
  EXPECT_EQ(clone->CurrentIndexName(), "ByName");
  EXPECT_EQ(probe.GetLookupCursor("Surname", true), clone) << "kept for the same fields";
  EXPECT_EQ(probe.GetLookupCursor("Surname", false), nullptr) << "no case-sensitive index on Surname";
  t.SetIndexName("ByTeam");
  t.SetMasterFields("");
  // Sets a range start of Team = 1 on ByTeam; a key field count of 1 uses only Team of
  // Team;Surname.
  t.BeginKeyEdit(TOstrelDataSet::kiRangeStart, true);
  t.FieldByName("Team")->SetAsInteger(1);
  t.KeyBuffer(TOstrelDataSet::kiRangeStart).FieldCount = 1;
  t.Post();
  // The end is copied from the start, so the range covers Team 1 only.
  t.KeyBuffer(TOstrelDataSet::kiRangeEnd) = t.KeyBuffer(TOstrelDataSet::kiRangeStart);
  ASSERT_TRUE(t.ApplyKeyRange());
  // While a key range is applied, no lookup cursor is handed out.
  EXPECT_EQ(probe.GetLookupCursor("Surname", true), nullptr);
}

TEST_F(TableTest, DetailFollowsItsMaster) {
  CreatePeople();
  TOstrelTable& teams = NewTable("Teams");
  teams.FieldDefs().Add("Team", ftInteger);
  teams.IndexDefs().Add("", "Team", TIndexOptions{ixPrimary});
  teams.CreateTableFromDefs();
  teams.Open();
  for (int team : {1, 2, 3}) {
    teams.Append();
    teams.FieldByName("Team")->SetAsInteger(team);
    teams.Post();
  }
  TOstrelTable& people = NewTable("People");
  AddPeople(people, {{1, "Mills", 100, 2}, {2, "Adams", 200, 1}, {3, "Zorn", 50, 1}});
  TDataSource source(form_.get());
  source.SetDataSet(&teams);
  people.SetIndexName("ByTeam");
  people.SetMasterSource(&source);
  people.SetMasterFields("Team");
  teams.First();
  people.Open();
  // Team 1 selects Adams (2) and Zorn (3), in ByTeam's surname order.
  EXPECT_EQ(Ids(people), (std::vector<int>{2, 3}));
  teams.Next();
  EXPECT_EQ(Ids(people), (std::vector<int>{1}));
  teams.Next();
  // Team 3 has no people yet.
  EXPECT_TRUE(Ids(people).empty());
  people.Append();  // a new detail takes the master's key
  people.FieldByName("ID")->SetAsInteger(4);
  EXPECT_EQ(people.FieldByName("Team")->AsInteger(), 3);
  people.Post();
  EXPECT_EQ(Ids(people), (std::vector<int>{4}));
  teams.Close();
  // With the master closed the range is dropped: team 1 gives 2 and 3, team 2 gives 1, and team 3
  // gives the new 4.
  EXPECT_EQ(Ids(people), (std::vector<int>{2, 3, 1, 4})) << "the range goes with the master";
  TDataSource own(form_.get());
  own.SetDataSet(&people);
  // Making people the master of teams closes a loop with the existing teams-to-people link; the
  // check needs only "Circular" in the message of whichever call refuses.
  EXPECT_NE(MessageOf([&] { teams.SetMasterSource(&own), people.SetMasterSource(&own); }).find("Circular"),
            std::string::npos);
}

TEST_F(TableTest, UsageFlagsHoldTheDatabaseOnce) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  // Setting the flag opens a database for the table and takes one use of it; setting it again
  // takes no second use.
  t.SetDataSetFlag(dfTableLevel, true);
  TOstrelDatabase* database = t.Database();
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->RefCount(), 1);
  t.SetDataSetFlag(dfTableLevel, true);
  EXPECT_EQ(database->RefCount(), 1);
  t.SetDataSetFlag(99, true);  // ignored
  // Clearing the flag gives the use back and detaches the database.
  t.SetDataSetFlag(dfTableLevel, false);
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.DataSetFlags(), 0);
  EXPECT_EQ(database->RefCount(), 0) << "the use is given back";

  t.Open();
  // The database name cannot change while the table is open.
  EXPECT_NE(MessageOf([&] { t.SetDatabaseName("/elsewhere"); }), "");
  EXPECT_TRUE(t.TableExists());
  t.Close();
  EXPECT_TRUE(t.TableExists());
  t.DeleteTable();
  EXPECT_FALSE(t.TableExists());
  // DeleteTable removes every file the table had in the folder.
  EXPECT_TRUE(FolderFiles().empty());
  t.SetTableName("");
  EXPECT_FALSE(t.TableExists());
  EXPECT_NE(MessageOf([&] { t.Open(); }).find("Missing table name."), std::string::npos);
}

TEST_F(TableTest, TableExistsOnAnOpenTableAsksNoEngine) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  t.Open();
  std::filesystem::remove_all(folder_);  // the engine would now say no
  // An open table answers from its own state, true even with its folder gone.
  EXPECT_TRUE(t.TableExists());
  t.Close();
  // Puts the test folder back after removing it.
  std::filesystem::create_directories(folder_);
}

TEST_F(TableTest, AutoSessionNamesReachTheOwnersDatasets) {
  CreatePeople();
  TComponent owner;
  owner.SetName("Main");
  owner.BeginLoading();
  auto* session = new TOstrelSession(&owner);
  session->SetName("Session");
  auto* table = new TOstrelTable(&owner);
  table->SetTableName("People");
  session->SetAutoSessionName(true);
  // When loading ends, the auto-named session becomes Session_1, and the owner's tables take that
  // name, as does a table created afterwards.
  owner.EndLoading();
  EXPECT_EQ(session->SessionName(), "Session_1");
  EXPECT_EQ(table->SessionName(), "Session_1");
  auto* later = new TOstrelTable(&owner);
  EXPECT_EQ(later->SessionName(), "Session_1");
  table->SetDatabaseName(folder_);
  table->Open();
  // Opening reaches the database through that session.
  EXPECT_EQ(table->Database()->Session(), session);
  table->Close();
}

}  // namespace
}  // namespace ostrel::test
