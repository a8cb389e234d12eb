// Live results: an ORDER BY that an index serves keeps the result the source
// table's own cursor, in that index's order, so the application can edit a
// register it reopened with "SELECT * FROM t ORDER BY f".
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "db/sql/ParamBlock.h"
#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

class TLiveResultTest : public TSqlExecTest {
 protected:
  // reg(no integer primary, title string(10), kind string(1)) with indexes
  // ByTitle (title, no case), ByKindTitle (kind, title) and ByNoDown (no
  // descending).
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
    TTableDefinition reg =
        Definition({Field("no", fldInteger), Field("title", fldString, 10), Field("kind", fldString, 1)});
    reg.Indexes[0] = KeyOn(reg, "", {1}, true);
    reg.Indexes.push_back(KeyOn(reg, "ByTitle", {2}, false, true));
    reg.Indexes.push_back(KeyOn(reg, "ByKindTitle", {3, 2}, false));
    reg.Indexes.push_back(KeyOn(reg, "ByNoDown", {1}, false, false, {true}));
    CreateTable("reg", reg);
    auto c = OpenCursor(*dir_, "reg", false);
    AppendRows(*c, {{3, "delta", "B"}, {1, "Bravo", "A"}, {4, "alpha", "B"}, {2, "Charlie", "A"}});
    c->CloseCursor();
  }
};

std::string ReadFieldOrigin(TDataCursor& cursor, uint16_t n) {
  const TFieldDesc desc = cursor.GetFieldDesc(n);
  const uint8_t* origin = desc.Data() + TFieldDesc::kQualifiedName;
  return std::string(reinterpret_cast<const char*>(origin + 1), origin[0]);
}

struct TLiveCase {
  const char* sql;
  bool live;
  TRows rows;
};

TEST_F(TLiveResultTest, AnOrderAnIndexServesStaysLive) {
  const std::vector<TLiveCase> cases = {
      {"SELECT no FROM reg ORDER BY no", true, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT * FROM emp WHERE sal > 100 ORDER BY id DESC",
       false,
       {{"5", "Bob", "B", "120"}, {"3", "Cid", "A", "150"}, {"2", "bob", "B", "200"}}},
      {"SELECT name, id FROM emp WHERE sal > 100 ORDER BY id",
       true,
       {{"bob", "2"}, {"Cid", "3"}, {"Bob", "5"}}},
      {"SELECT no FROM reg ORDER BY no DESC", true, {{"4"}, {"3"}, {"2"}, {"1"}}},
      {"SELECT title FROM reg ORDER BY title NOCASE", true, {{"alpha"}, {"Bravo"}, {"Charlie"}, {"delta"}}},
      {"SELECT * FROM reg WHERE no > 1 ORDER BY kind, title",
       true,
       {{"2", "Charlie", "A"}, {"4", "alpha", "B"}, {"3", "delta", "B"}}},
      {"SELECT title, kind FROM reg ORDER BY 2, 1",
       true,
       {{"Bravo", "A"}, {"Charlie", "A"}, {"alpha", "B"}, {"delta", "B"}}},
      {"SELECT no, UPPER(title) AS big, no * 2 FROM reg WHERE kind = 'A' ORDER BY no",
       true,
       {{"1", "BRAVO", "2"}, {"2", "CHARLIE", "4"}}},
      {"SELECT kind || '-' || title FROM reg WHERE no = 3", true, {{"B-delta"}}},
      // No index serves these: the result is a sorted copy.
      {"SELECT title FROM reg ORDER BY title", false, {{"Bravo"}, {"Charlie"}, {"alpha"}, {"delta"}}},
      {"SELECT title FROM reg ORDER BY title DESC NOCASE",
       false,
       {{"delta"}, {"Charlie"}, {"Bravo"}, {"alpha"}}},
      {"SELECT * FROM reg ORDER BY title, kind",
       false,
       {{"1", "Bravo", "A"}, {"2", "Charlie", "A"}, {"4", "alpha", "B"}, {"3", "delta", "B"}}},
      {"SELECT no FROM reg ORDER BY no TOP 2", false, {{"1"}, {"2"}}},
      {"SELECT DISTINCT kind FROM reg ORDER BY kind", false, {{"A"}, {"B"}}},
      {"SELECT no * 2 AS twice FROM reg ORDER BY twice", false, {{"2"}, {"4"}, {"6"}, {"8"}}},
      {"SELECT no FROM reg ORDER BY kind",
       true,
       {{"!Invalid column name 'kind' or table correlation name '' specified in ORDER BY clause"}}},
      {"SELECT no FROM reg ORDER BY 2", true, {{"!Invalid column number '2' specified in ORDER BY clause"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.sql, true), c.rows) << c.sql;
    if (c.rows.size() == 1 && c.rows[0][0][0] == '!') continue;
    EXPECT_EQ(Statement(c.sql, true)->LiveResult(), c.live) << c.sql;
    // Without a live request every result is a copy, in the same order.
    EXPECT_EQ(Run(c.sql, false), c.rows) << c.sql << " (copied)";
  }
}

// A prepared statement run again refreshes its source cursor, without the
// read lock while the header watches show nothing moved: a change another
// process made in between (the row edited, deleted, added again, and a
// second edit of the same row) shows at the next execution.
TEST_F(TLiveResultTest, AnotherProcesssChangeShowsAtTheNextExecution) {
  struct TCase {
    const char* change;
    TRows rows;
  };
  const std::vector<TCase> cases = {
      {"UPDATE reg SET title = 'echo' WHERE no = 2", {{"2", "echo"}}},
      {"UPDATE reg SET title = 'golf' WHERE no = 2", {{"2", "golf"}}},
      {"DELETE FROM reg WHERE no = 2", {}},
      {"INSERT INTO reg (no, title, kind) VALUES (2, 'foxtrot', 'C')", {{"2", "foxtrot"}}},
  };
  for (const bool live : {true, false}) {
    Statement("UPDATE reg SET title = 'Charlie' WHERE no = 2")->Execute(nullptr);
    auto statement = Statement("SELECT no, title FROM reg WHERE no = ?", live);
    TParamBlock params;
    params.AddInteger(2);
    // Twice first: the second run is one whose watches are stamped.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadRows(*statement->Execute(&params)), (TRows{{"2", "Charlie"}}));
    for (const TCase& c : cases) {
      mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
        return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
          TQueryStatement change(dir);
          change.Prepare(c.change);
          change.Execute(nullptr);
          return 0;
        });
      });
      ASSERT_TRUE(child.Send('g'));
      ASSERT_EQ(child.Receive(), '0') << c.change;
      child.Wait();
      EXPECT_EQ(ReadRows(*statement->Execute(&params)), c.rows) << c.change << (live ? " (live)" : " (copied)");
    }
  }
}

TEST_F(TLiveResultTest, ARegisterReopenedInIndexOrderCanBeEdited) {
  auto s = Statement("SELECT * FROM reg ORDER BY kind, title", true);
  ASSERT_TRUE(s->LiveResult());
  TDataCursor* result = s->Execute(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(s->SourceCursor());
  std::vector<uint8_t> buffer(result->RecordSize(), 0);
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
  result->SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>("Zulu"));
  result->ModifyRecord(buffer.data(), true, false);
  EXPECT_EQ(ReadRows(*result),
            (TRows{{"2", "Charlie", "A"}, {"1", "Zulu", "A"}, {"4", "alpha", "B"}, {"3", "delta", "B"}}));
  auto check = OpenCursor(*dir_, "reg", false);
  check->SetIndexNo(0);
  EXPECT_EQ(ReadRows(*check)[0], (std::vector<std::string>{"1", "Zulu", "A"}));
  check->CloseCursor();
}

TEST_F(TLiveResultTest, ComputedFieldsFollowTheRowTheyAreReadFrom) {
  auto s = Statement("SELECT title, UPPER(title) AS big, no + 100 FROM reg WHERE no < 3", true);
  ASSERT_TRUE(s->LiveResult());
  TDataCursor* result = s->Execute(nullptr);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"title", "big", "Expression"}));
  EXPECT_EQ(ReadFieldOrigin(*result, 1), "reg.title");
  EXPECT_EQ(ReadFieldOrigin(*result, 2), "");
  std::vector<uint8_t> buffer(result->RecordSize(), 0);
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
  result->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>("echo"));
  result->ModifyRecord(buffer.data(), true, false);
  EXPECT_EQ(ReadRows(*result), (TRows{{"echo", "ECHO", "101"}, {"Charlie", "CHARLIE", "102"}}));
}

// A prepared equality on a unique key keeps its WHERE filter from one run
// to the next and only takes the new value: each run must answer what the
// statement prepared afresh answers, whatever value, type or NULL comes,
// on the primary index and on a unique secondary one.
TEST_F(TLiveResultTest, AKeyLookupRunAgainAnswersEachValueAsAFreshOne) {
  TTableDefinition codes = Definition({Field("id", fldInteger), Field("code", fldString, 6)});
  codes.Indexes[0] = KeyOn(codes, "", {1}, true);
  codes.Indexes.push_back(KeyOn(codes, "ByCode", {2}, true));
  CreateTable("codes", codes);
  {
    auto c = OpenCursor(*dir_, "codes", false);
    AppendRows(*c, {{1, "a1"}, {2, "b2"}, {3, TCell()}, {40000, "d4"}});
  }
  const auto integer = [](int32_t v) {
    TParamBlock p;
    p.AddInteger(v);
    return p;
  };
  const auto small = [](int16_t v) {
    TParamBlock p;
    p.Add(fldSmallInt, 0, &v, 2);
    return p;
  };
  const auto real = [](double v) {
    TParamBlock p;
    p.Add(fldFloat, 0, &v, 8);
    return p;
  };
  const auto text = [](const char* v) {
    TParamBlock p;
    p.AddString(v);
    return p;
  };
  const auto null = [](uint8_t type, uint8_t size) {
    TParamBlock p;
    p.AddNull(type, size);
    return p;
  };
  struct TCase {
    const char* sql;
    TParamBlock params;
    TRows rows;
  };
  const char* byId = "SELECT id, code FROM codes WHERE id = ?";
  const char* mismatch = "!Type mismatch between column 'id' and constant '?' in WHERE or JOIN clause";
  const char* byCode = "SELECT code, id FROM codes WHERE code = ?";
  const std::vector<TCase> cases = {
      {byId, integer(2), {{"2", "b2"}}},
      {byId, integer(40000), {{"40000", "d4"}}},
      {byId, integer(7), {}},
      {byId, integer(1), {{"1", "a1"}}},
      {byId, null(fldInteger, 4), {}},
      {byId, integer(3), {{"3", "NULL"}}},
      {byId, small(2), {{"2", "b2"}}},
      {byId, small(-1), {}},
      {byId, real(40000.0), {{"40000", "d4"}}},
      {byId, real(1.5), {}},
      {byId, text("40000"), {{mismatch}}},
      {byId, null(fldString, 7), {{mismatch}}},
      {byId, integer(2), {{"2", "b2"}}},
      {byCode, text("b2"), {{"b2", "2"}}},
      {byCode, text("zz"), {}},
      {byCode, text("B2"), {}},
      {byCode, null(fldString, 7), {{"NULL", "3"}}},
      {byCode, text("d4"), {{"d4", "40000"}}},
  };
  std::map<std::string, std::unique_ptr<TQueryStatement>> kept;
  for (const TCase& c : cases) {
    auto& statement = kept[c.sql];
    if (!statement) statement = Statement(c.sql, true);
    // A value the column cannot be compared with fails as in a fresh
    // statement, and the next run answers again.
    TRows rows;
    try {
      rows = ReadRows(*statement->Execute(&c.params));
    } catch (const EOstrelEngineError& e) {
      rows = {{"!" + e.ErrorText}};
    }
    EXPECT_EQ(rows, c.rows) << c.sql << " " << c.rows.size();
    EXPECT_EQ(Run(c.sql, true, &c.params), c.rows) << c.sql << " (prepared afresh)";
  }
}

// The kept filter sees what happened to the table between two runs: a row
// changed or deleted through another cursor of this process, a row edited
// through the result cursor itself, and a filter the caller put on it.
TEST_F(TLiveResultTest, AKeyLookupRunAgainSeesChangesMadeBetweenRuns) {
  auto statement = Statement("SELECT no, title FROM reg WHERE no = ?", true);
  TParamBlock two;
  two.AddInteger(2);
  TDataCursor* result = statement->Execute(&two);
  EXPECT_EQ(ReadRows(*result), (TRows{{"2", "Charlie"}}));
  Statement("UPDATE reg SET title = 'hotel' WHERE no = 2")->Execute(nullptr);
  result = statement->Execute(&two);
  EXPECT_EQ(ReadRows(*result), (TRows{{"2", "hotel"}}));
  // Through the result cursor: the row moves to another key.
  {
    std::vector<uint8_t> buffer(result->RecordSize(), 0);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
    const int32_t five = 5;
    result->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&five));
    result->ModifyRecord(buffer.data(), true, false);
  }
  EXPECT_EQ(ReadRows(*statement->Execute(&two)), TRows{});
  TParamBlock five;
  five.AddInteger(5);
  EXPECT_EQ(ReadRows(*statement->Execute(&five)), (TRows{{"5", "hotel"}}));
  Statement("DELETE FROM reg WHERE no = 5")->Execute(nullptr);
  EXPECT_EQ(ReadRows(*statement->Execute(&five)), TRows{});
  // A filter of the caller's on the result goes, as in every run.
  TParamBlock one;
  one.AddInteger(1);
  result = statement->Execute(&one);
  TFilter* none = result->AddFilter("no > 100", TFilterOptions{});
  result->ActivateFilter(none);
  EXPECT_EQ(ReadRows(*result), TRows{});
  EXPECT_EQ(ReadRows(*statement->Execute(&one)), (TRows{{"1", "Bravo"}}));
}

// The same from another process: its insert and its delete of the key
// looked up show at the next run, whose kept filter is answered afresh.
TEST_F(TLiveResultTest, AKeyLookupRunAgainSeesAnotherProcesssInsertAndDelete) {
  auto statement = Statement("SELECT no, title FROM reg WHERE no = ?", true);
  TParamBlock two;
  two.AddInteger(2);
  TParamBlock nine;
  nine.AddInteger(9);
  EXPECT_EQ(ReadRows(*statement->Execute(&two)), (TRows{{"2", "Charlie"}}));
  EXPECT_EQ(ReadRows(*statement->Execute(&nine)), TRows{});
  const auto inChild = [&](const std::string& sql) { return RunSqlInChild({sql}); };
  ASSERT_EQ(inChild("INSERT INTO reg (no, title, kind) VALUES (9, 'india', 'C')"), 0);
  EXPECT_EQ(ReadRows(*statement->Execute(&nine)), (TRows{{"9", "india"}}));
  ASSERT_EQ(inChild("DELETE FROM reg WHERE no = 2"), 0);
  EXPECT_EQ(ReadRows(*statement->Execute(&two)), TRows{});
  EXPECT_EQ(ReadRows(*statement->Execute(&nine)), (TRows{{"9", "india"}}));
  ASSERT_EQ(inChild("UPDATE reg SET title = 'juliet' WHERE no = 9"), 0);
  EXPECT_EQ(ReadRows(*statement->Execute(&nine)), (TRows{{"9", "juliet"}}));
}

// The kept filter of the next run stands on the sets the result cursor
// keeps up itself: a row appended through it is found by its key at the
// next run, rows deleted through it are gone, and the other keys answer as
// before.
TEST_F(TLiveResultTest, AKeyLookupRunAgainFollowsRowsWrittenThroughItsOwnResult) {
  auto statement = Statement("SELECT * FROM reg WHERE no = ?", true);
  const auto key = [](int32_t v) {
    TParamBlock p;
    p.AddInteger(v);
    return p;
  };
  const TParamBlock two = key(2), three = key(3), seven = key(7);
  EXPECT_EQ(ReadRows(*statement->Execute(&two)), (TRows{{"2", "Charlie", "A"}}));
  TDataCursor* result = statement->Execute(&seven);
  EXPECT_EQ(ReadRows(*result), TRows{});
  std::vector<uint8_t> buffer(result->RecordSize(), 0);
  result->InitRecord(buffer.data());
  const int32_t no = 7;
  result->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&no));
  result->AppendRecord(buffer.data(), false);
  EXPECT_EQ(ReadRows(*statement->Execute(&seven)), (TRows{{"7", "NULL", "NULL"}}));
  EXPECT_EQ(ReadRows(*statement->Execute(&three)), (TRows{{"3", "delta", "B"}}));
  // Deleted through the result: the row the run found, then the appended one.
  for (const TParamBlock* gone : {&three, &seven}) {
    result = statement->Execute(gone);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
    result->DeleteRecord(buffer.data(), false);
    EXPECT_EQ(ReadRows(*statement->Execute(gone)), TRows{});
    EXPECT_EQ(ReadRows(*statement->Execute(&two)), (TRows{{"2", "Charlie", "A"}}));
  }
  EXPECT_EQ(Run("SELECT no FROM reg ORDER BY no", false), (TRows{{"1"}, {"2"}, {"4"}}));
}

// Statements prepared afresh for each lookup take the record sets and the
// filter bitmaps the last statement's cursor gave back, with their storage
// and whatever bits it held. Another process changes the table between the
// statements (grows it past the sets' storage, deletes, restructures it to
// fewer slots, adds and drops fields and indexes): each fresh lookup finds
// its own row alone, never one a set kept from the lookup before, with the
// table's fields of that moment and their origins.
TEST_F(TLiveResultTest, AFreshLookupAfterAnotherProcesssChangeFindsItsRowAlone) {
  struct TStep {
    std::vector<std::string> changes;  // run in the other process; "append" adds rows 1000 to 3999
    int32_t before;                    // looked up (and found) before the change
    int32_t key;
    TRows rows;
    std::vector<std::string> names;
  };
  const std::vector<std::string> three = {"no", "title", "kind"};
  const std::vector<std::string> four = {"no", "title", "kind", "extra"};
  const std::vector<TStep> steps = {
      {{"append"}, 2, 3999, {{"3999", "t3999", "C"}}, three},
      {{}, 3999, 1000, {{"1000", "t1000", "C"}}, three},
      {{"DELETE FROM reg WHERE no >= 1000"}, 3999, 3999, {}, three},
      {{}, 3, 2, {{"2", "Charlie", "A"}}, three},
      // Rebuilt without the deleted records: four slots where 3,004 were.
      {{"ALTER TABLE reg ADD extra INTEGER"}, 2, 3999, {}, four},
      {{"UPDATE reg SET extra = 7 WHERE no = 4"}, 3, 4, {{"4", "alpha", "B", "7"}}, four},
      {{"CREATE INDEX ByExtra ON reg (extra)", "DROP INDEX reg.ByTitle"}, 4, 1, {{"1", "Bravo", "A", "NULL"}}, four},
      {{"DROP INDEX reg.ByExtra", "ALTER TABLE reg DROP extra"}, 4, 4, {{"4", "alpha", "B"}}, three},
      {{"DELETE FROM reg WHERE no = 4", "INSERT INTO reg (no, title, kind) VALUES (5, 'echo', 'C')"},
       4, 4, {}, three},
      {{}, 3, 5, {{"5", "echo", "C"}}, three},
  };
  const std::string folder = folder_;
  const auto inChild = [&](const std::vector<std::string>& changes) {
    return mavrel::test::RunInChild([&] {
      auto session = MainSession();
      TDataDirectory* dir = session->OpenDataDir("Child", folder);
      for (const std::string& change : changes) {
        if (change.starts_with("append")) {
          auto cursor = OpenCursor(*dir, "reg", false);
          std::vector<std::vector<TCell>> rows;
          if (change == "append")
            for (int32_t no = 1000; no < 4000; ++no) rows.push_back({no, ("t" + std::to_string(no)).c_str(), "C"});
          AppendRows(*cursor, rows);
          cursor->CloseCursor();
          continue;
        }
        TQueryStatement statement(*dir);
        statement.Prepare(change);
        statement.Execute(nullptr, false);
      }
      session->CloseDataDir(dir);
      return 0;
    });
  };
  const auto key = [](int32_t v) {
    TParamBlock p;
    p.AddInteger(v);
    return p;
  };
  for (const TStep& step : steps) {
    const TParamBlock before = key(step.before), wanted = key(step.key);
    for (const bool live : {true, false})
      EXPECT_EQ(Run("SELECT * FROM reg WHERE no = ?", live, &before).size(), 1u) << step.before;
    ASSERT_EQ(inChild(step.changes), 0) << (step.changes.empty() ? "" : step.changes[0]);
    for (const bool live : {true, false}) {
      const std::string where = std::to_string(step.key) + (live ? " (live)" : " (copied)");
      auto statement = Statement("SELECT * FROM reg WHERE no = ?", live);
      TDataCursor* result = statement->Execute(&wanted);
      ASSERT_NE(result, nullptr) << where;
      EXPECT_EQ(ReadRows(*result), step.rows) << where;
      EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(step.rows.size())) << where;
      EXPECT_EQ(Names(*result), step.names) << where;
      if (!live) continue;
      for (uint16_t n = 1; n <= step.names.size(); ++n)
        EXPECT_EQ(ReadFieldOrigin(*result, n), "reg." + step.names[n - 1]) << where;
    }
  }
}

// A writer of another process that died in the middle of a change leaves
// the unfinished-write byte set: the next run of a kept lookup must see it
// under its lock, repair the table and answer from it, however many runs
// before went without a lock or read the byte through the header watch.
TEST_F(TLiveResultTest, AKeyLookupRunAgainRepairsWhatADeadWriterLeft) {
  auto statement = Statement("SELECT no, title FROM reg WHERE no = ?", true);
  TParamBlock two;
  two.AddInteger(2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadRows(*statement->Execute(&two)), (TRows{{"2", "Charlie"}}));
  {
    std::fstream file(Path("reg.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(TDataHeader::kUnfinishedWrite);
    file.put(1);
  }
  EXPECT_EQ(ReadRows(*statement->Execute(&two)), (TRows{{"2", "Charlie"}}));
  std::ifstream file(Path("reg.DAT"), std::ios::binary);
  file.seekg(TDataHeader::kUnfinishedWrite);
  EXPECT_EQ(file.get(), 0) << "the mark stays: nobody repaired the table";
}

}  // namespace
}  // namespace ostrel::test
