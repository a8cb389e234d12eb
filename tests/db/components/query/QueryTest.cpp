// The query component: live and copied results, the SQL text and its
// parameters, preparation and its failures, master parameters.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/sql/QueryStatement.h"
#include "platform/data/DataSource.h"
#include "tests/db/components/query/QueryFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;
using TStrings = std::vector<std::string>;

// Runs the tests under the query fixture, with its folder, form and People helpers.
class QueryTest : public TQueryTest {};

// Edits, appends and deletes made through a live SELECT * must show in the table afterwards: ID 3
// is renamed Zeta, ID 6 Ford is appended, and ID 1 is removed.
TEST_F(QueryTest, SelectStarIsLiveAndItsChangesReachTheTable) {
  FilledPeople();
  TOstrelQuery& q = NewQuery("SELECT * FROM People");
  q.Open();
  ASSERT_TRUE(q.IsResultLive());
  EXPECT_TRUE(q.CanModify());
  // Rows come back in ID order, the order in which FilledPeople added them.
  EXPECT_EQ(Column(q, "Surname"), (TStrings{"Mills", "Adams", "Zorn", "Baker", "Cole"}));
  ASSERT_TRUE(q.Locate("ID", TVariant(3), {}));
  q.Edit();
  q.FieldByName("Surname")->SetAsString("Zeta");
  q.Post();
  // Born is left unset on the appended record; only ID, Surname and Team are given.
  q.Append();
  q.FieldByName("ID")->SetAsInteger(6);
  q.FieldByName("Surname")->SetAsString("Ford");
  q.FieldByName("Team")->SetAsInteger(4);
  q.Post();
  ASSERT_TRUE(q.Locate("ID", TVariant(1), {}));
  q.Delete();
  q.Close();

  TOstrelTable& t = NewTable("People");
  t.Open();
  // ID 1 is gone and the rest stay in ID order: Adams (2), Zeta (3), Baker (4), Cole (5), Ford
  // (6).
  EXPECT_EQ(Column(t, "Surname"), (TStrings{"Adams", "Zeta", "Baker", "Cole", "Ford"}));
}

// The born days 100, 200, 300, 400 and 500 belong to IDs 2, 4, 1, 5 and 3, which gives the
// expected order.
TEST_F(QueryTest, OrderByAnIndexedFieldIsLive) {
  FilledPeople();
  TOstrelQuery& byBorn = NewQuery("SELECT * FROM People ORDER BY Born");
  byBorn.Open();
  EXPECT_EQ(Column(byBorn, "ID"), (TStrings{"2", "4", "1", "5", "3"}));
  ASSERT_TRUE(byBorn.IsResultLive());
  // The first record is the earliest born, ID 2 Adams, so the table's second row shows Abbot
  // afterwards.
  byBorn.First();
  byBorn.Edit();
  byBorn.FieldByName("Surname")->SetAsString("Abbot");
  byBorn.Post();
  byBorn.Close();
  TOstrelTable& t = NewTable("People");
  t.Open();
  EXPECT_EQ(Column(t, "Surname"), (TStrings{"Mills", "Abbot", "Zorn", "Baker", "Cole"}));
}

// A descending ID order gives a copied result, and so does a query whose live request is turned
// off; neither can be modified.
TEST_F(QueryTest, CopiedResultsAreReadOnly) {
  FilledPeople();
  TOstrelQuery& copied = NewQuery("SELECT * FROM People ORDER BY ID DESC");
  copied.Open();
  EXPECT_FALSE(copied.IsResultLive());
  EXPECT_FALSE(copied.CanModify());
  EXPECT_EQ(Column(copied, "Surname"), (TStrings{"Cole", "Baker", "Zorn", "Adams", "Mills"}));
  EXPECT_THROW(copied.Edit(), EDatabaseError);

  TOstrelQuery& notLive = NewQuery("SELECT * FROM People", false);
  notLive.Open();
  EXPECT_FALSE(notLive.IsResultLive());
  EXPECT_FALSE(notLive.CanModify());
}

TEST_F(QueryTest, ParametersFollowTheTextAndKeepTheirValues) {
  FilledPeople();
  // Each named parameter becomes a ? placeholder in Text(), and the parameters are counted in the
  // order they appear.
  TOstrelQuery& q = NewQuery("SELECT * FROM People WHERE Team = :team AND Born > :born");
  ASSERT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.Text(), "SELECT * FROM People WHERE Team = ? AND Born > ?");
  q.ParamByName("team").SetAsInteger(2);
  // ParamByName and QueryParamByName reach the same list; team 2 holds IDs 1 (born 300) and 5
  // (born 400), and born > 350 leaves only 5.
  q.QueryParamByName("born").SetAsDate(350);
  q.Open();
  EXPECT_EQ(Column(q, "ID"), (TStrings{"5"}));

  // A new text closes the query; the same-named parameter keeps its value.
  q.SetSQLText("SELECT * FROM People WHERE Team = :team ORDER BY ID DESC");
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  ASSERT_EQ(q.ParamCount(), 1);
  EXPECT_EQ(q.ParamByName("team").AsInteger(), 2);
  q.Open();
  // Team 2 in descending ID order is 5, then 1.
  EXPECT_EQ(Column(q, "ID"), (TStrings{"5", "1"}));
  // A parameter dropped from the text is gone from the list; MessageOf returns the text of the
  // exception its call raises.
  EXPECT_NE(MessageOf([&] { q.ParamByName("born"); }).find("Parameter 'born' not found"), std::string::npos);

  // The same text again leaves the query open.
  q.SetSQLText("SELECT * FROM People WHERE Team = :team ORDER BY ID DESC");
  // Setting the same text again does not close the query.
  EXPECT_TRUE(q.Active());
}

// Each surname holds a quote, a semicolon, a colon, a double quote, a comment marker or a LIKE
// wildcard; the parameter must match only the record with exactly that text.
TEST_F(QueryTest, AParameterMatchesItsTextLiterally) {
  TOstrelTable& t = CreatePeople();
  const std::vector<std::string> names = {"O'Hara; DROP", "a:b", "x\"y", "--", "%", "_"};
  std::vector<std::tuple<int, std::string, double, int>> rows;
  // IDs are given in order from 1, with born 1.0 and team 1, so the expected ID is the name's
  // position plus one.
  for (size_t i = 0; i < names.size(); ++i) rows.emplace_back(static_cast<int>(i + 1), names[i], 1.0, 1);
  AddPeople(t, rows);
  TOstrelQuery& q = NewQuery("SELECT ID FROM People WHERE Surname = :name");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Closes before the parameter changes, so that the next Open runs with the new value.
    q.Close();
    q.ParamByName("name").SetAsString(names[i]);
    q.Open();
    EXPECT_EQ(Column(q, "ID"), (TStrings{std::to_string(i + 1)}));
  }
}

TEST_F(QueryTest, PreparationFailures) {
  FilledPeople();
  // One character is no statement.
  TOstrelQuery& one = NewQuery("X");
  // A one-character text is refused at Open, and the query is left unprepared with no dataset
  // flags.
  EXPECT_NE(MessageOf([&] { one.Open(); }).find("No SQL statement available"), std::string::npos);
  EXPECT_FALSE(one.Prepared());
  EXPECT_EQ(one.DataSetFlags(), 0);

  TOstrelQuery& empty = NewQuery("");
  EXPECT_NE(MessageOf([&] { empty.Open(); }).find("No SQL statement available"), std::string::npos);

  // A syntax error at open leaves the query unprepared; a corrected text opens.
  TOstrelQuery& bad = NewQuery("SELECT * FORM People");
  // The engine reports the syntax error as EOstrelEngineError.
  EXPECT_THROW(bad.Open(), EOstrelEngineError);
  EXPECT_FALSE(bad.Prepared());
  EXPECT_EQ(bad.DataSetFlags(), 0);
  // A failed query needs only new text to open; the corrected text returns all five rows.
  bad.SetSQLText("SELECT * FROM People");
  bad.Open();
  EXPECT_EQ(bad.RecordCount(), 5);

  // An unset parameter.
  TOstrelQuery& unset = NewQuery("SELECT * FROM People WHERE ID = :id");
  // A missing parameter value is refused at Open with the same text that BuildQueryParamBlock
  // raises.
  EXPECT_NE(MessageOf([&] { unset.Open(); }).find("No value for parameter 'id'"), std::string::npos);
  EXPECT_FALSE(unset.Active());
  EXPECT_EQ(unset.DataSetFlags(), 0);
}

TEST_F(QueryTest, PrepareHoldsTheStatementAcrossCloseAndOpen) {
  FilledPeople();
  TOstrelQuery& q = NewQuery("SELECT * FROM People WHERE Team = :t", false);
  q.ParamByName("t").SetAsInteger(1);
  q.Open();
  EXPECT_TRUE(q.Prepared());
  q.Close();
  EXPECT_FALSE(q.Prepared()) << "a query prepared by opening is unprepared when it closes";
  EXPECT_EQ(q.DataSetFlags(), 0);

  // Prepares explicitly and keeps the statement pointer to check that it survives Close and a
  // later Open.
  q.Prepare();
  TQueryStatement* statement = q.Statement();
  ASSERT_NE(statement, nullptr);
  q.Open();
  // Team 1 holds IDs 2 and 3.
  EXPECT_EQ(Column(q, "ID"), (TStrings{"2", "3"}));
  // Unprepare is refused while the query is open.
  EXPECT_NE(MessageOf([&] { q.Unprepare(); }).find("Cannot perform this operation on an open dataset"),
            std::string::npos);
  q.Close();
  EXPECT_EQ(q.Statement(), statement) << "closing keeps an explicitly prepared statement";
  q.ParamByName("t").SetAsInteger(2);
  // The row limit reaches the prepared statement and applies to its next run.
  q.SetMaxRowCount(1);
  q.Open();
  EXPECT_EQ(q.Statement(), statement);
  // Team 2 holds IDs 1 and 5; with a limit of 1 only the first of them, ID 1, comes back.
  EXPECT_EQ(Column(q, "ID"), (TStrings{"1"}));
  q.Close();
  // -1 lifts the limit, so both rows come back.
  q.SetMaxRowCount(-1);
  q.Open();
  EXPECT_EQ(Column(q, "ID"), (TStrings{"1", "5"}));
  q.Close();
  q.Unprepare();
  // Unprepare drops the statement and clears the dataset flags.
  EXPECT_EQ(q.Statement(), nullptr);
  EXPECT_EQ(q.DataSetFlags(), 0);
}

// The detail's :Team and :ID parameters take their values from the master's current record, from
// the fields with the same names.
TEST_F(QueryTest, ADetailQueryFollowsItsMaster) {
  FilledPeople();
  TOstrelQuery& master = NewQuery("SELECT * FROM People WHERE ID < 4");
  TDataSource source(form_.get());
  source.SetDataSet(&master);
  TOstrelQuery& detail = NewQuery("SELECT ID FROM People WHERE Team = :Team AND ID <> :ID", false);
  detail.SetDataSource(&source);
  master.Open();
  detail.Open();
  EXPECT_EQ(Column(detail, "ID"), (TStrings{"5"}));  // master on ID 1, team 2
  master.Next();                                      // ID 2, team 1
  // With team 1, the IDs other than 2 leave only ID 3.
  EXPECT_EQ(Column(detail, "ID"), (TStrings{"3"}));
  std::vector<TField*> masterFields, detailFields;
  // Checks that the master list holds two fields with Team first, and that the detail list holds
  // one field, ID.
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 2u);
  EXPECT_EQ(masterFields[0]->FieldName(), "Team");
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0]->FieldName(), "ID");

  // A circle of links is refused.
  TDataSource back(form_.get());
  back.SetDataSet(&detail);
  EXPECT_NE(MessageOf([&] { master.SetDataSource(&back); }).find("Circular data links are not allowed."),
            std::string::npos);
}

// The handler asks to abort on its first call, so the run ends early and fewer than five rows
// arrive.
TEST_F(QueryTest, ProgressRelayCanEndTheRun) {
  FilledPeople();
  TOstrelQuery& q = NewQuery("SELECT * FROM People ORDER BY ID DESC");
  std::vector<uint16_t> seen;
  q.SetOnQueryProgress([&](TOstrelQuery* sender, uint16_t percent, bool& abort) {
    EXPECT_EQ(sender, &q);
    seen.push_back(percent);
    abort = true;
  });
  q.Open();
  EXPECT_FALSE(seen.empty());
  EXPECT_LT(q.RecordCount(), 5);
}

// ExecSQL runs a SELECT without opening a result; afterwards the query is unprepared and
// RowsAffected counts the five rows.
TEST_F(QueryTest, ExecSQLOfAStatementWithoutRows) {
  FilledPeople();
  TOstrelQuery& q = NewQuery("SELECT * FROM People");
  q.ExecSQL();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DataSetFlags(), 0);
  EXPECT_EQ(q.RowsAffected(), 5);
}

// A live result has no key of its own: Locate on it runs as a filter, which
// the table's index must answer for a field of any type, as it does for a
// WHERE equality. The table has the contacts' shape and 300 records; an
// answered lookup of one field reads no record to test it, one of two fields
// reads only the records the first field's key selects.
TEST_F(QueryTest, LocateOnALiveResultIsAnsweredByAnIndex) {
  TOstrelTable& t = NewTable("Contacts");
  t.FieldDefs().Add("Ref", ftSmallint, 0, true);
  t.FieldDefs().Add("ID", ftString, 10);
  t.FieldDefs().Add("Surname", ftString, 20);
  t.FieldDefs().Add("Born", ftDate);
  t.FieldDefs().Add("Level", ftSmallint);
  t.IndexDefs().Add("", "Ref", TIndexOptions{ixPrimary, ixUnique});
  t.IndexDefs().Add("ByID", "ID;Surname", TIndexOptions{});
  t.IndexDefs().Add("ByName", "Surname", TIndexOptions{ixCaseInsensitive});
  t.IndexDefs().Add("ByBorn", "Born", TIndexOptions{});
  t.IndexDefs().Add("ByLevel", "Level;Surname", TIndexOptions{});
  t.CreateTableFromDefs();
  t.Open();
  // Record i gets Ref i, ID "u" + i % 150, Surname "P" + i, Born 40000 + i and Level i % 50, so ID
  // u12 is shared by records 12 and 162.
  for (int i = 1; i <= 300; ++i) {
    t.Append();
    t.FieldByName("Ref")->SetAsInteger(i);
    t.FieldByName("ID")->SetAsString("u" + std::to_string(i % 150));
    t.FieldByName("Surname")->SetAsString("P" + std::to_string(i));
    t.FieldByName("Born")->SetAsDateTime(40000 + i);
    t.FieldByName("Level")->SetAsInteger(i % 50);
    t.Post();
  }
  t.Close();
  TOstrelQuery& q = NewQuery("SELECT * FROM Contacts ORDER BY Ref");
  q.Open();
  ASSERT_TRUE(q.IsResultLive());
  struct TLookup {
    const char* fields;
    TVariant values;
    TLocateOptions options;
    int ref;  // the record found
    uint64_t reads;
  };
  // Each lookup finds the first record in Ref order: Level 7 gives Ref 7 and ID u12 gives 12;
  // "p77" matches "P77" only through loCaseInsensitive; "ID;Surname" may read the two u12 records,
  // 12 and 162.
  const std::vector<TLookup> lookups = {
      {"Ref", TVariant(150), {}, 150, 0},
      {"Level", TVariant(7), {}, 7, 0},
      {"Born", TVariant(40000.0 + 222), {}, 222, 0},
      {"ID", TVariant("u12"), {}, 12, 0},
      {"Surname", TVariant("p77"), TLocateOptions{loCaseInsensitive}, 77, 0},
      {"ID;Surname", TVariant::Array({TVariant("u12"), TVariant("P162")}), {}, 162, 2},
  };
  for (const TLookup& l : lookups) {
    // FilterRecordReads counts the records read to test the filter, so the difference measured
    // around one Locate is that lookup's cost.
    const uint64_t before = q.Cursor()->FilterRecordReads();
    ASSERT_TRUE(q.Locate(l.fields, l.values, l.options)) << l.fields;
    EXPECT_EQ(q.FieldByName("Ref")->AsInteger(), l.ref) << l.fields;
    EXPECT_LE(q.Cursor()->FilterRecordReads() - before, l.reads) << l.fields;
  }
  // Levels run from 0 to 49, so 70 is not found.
  EXPECT_FALSE(q.Locate("Level", TVariant(70), {}));
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

using namespace platform::data;

class LongParameterTest : public TQueryTest {};

TEST_F(LongParameterTest, LongTextsAgainstStringAndMemoColumns) {
  TOstrelTable& t = NewTable("Notes");
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("Title", ftString, 20);
  t.FieldDefs().Add("Body", ftMemo);
  t.IndexDefs().Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t.CreateTableFromDefs();
  // Titles are the first 20 characters of each body, so record 2's title is 20 'r's, which
  // s1000.substr(0, 20) matches.
  const std::string s251(251, 'q'), s1000 = std::string(999, 'r') + "s";
  t.Open();
  int id = 0;
  // IDs 1, 2 and 3 go to s251, s1000 and "short" in that order.
  for (const std::string& body : {s251, s1000, std::string("short")}) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(++id);
    t.FieldByName("Title")->SetAsString(body.substr(0, 20));
    t.FieldByName("Body")->SetAsString(body);
    t.Post();
  }
  t.Close();

  // A text over 250 characters travels as a binary BLOB: against a string or
  // memo column it is a type mismatch, refused with a clear error; a memo
  // parameter compares with a memo column.
  struct TCase {
    const char* sql;
    std::function<void(TParam&)> set;
    std::vector<std::string> ids;
    const char* error;
  };
  // Mismatch errors are matched by this leading text, found anywhere in the message.
  const char* mismatch = "Type mismatch between column";
  const std::vector<TCase> cases = {
      {"SELECT ID FROM Notes WHERE Title = :p", [&](TParam& p) { p.SetAsString(s251); }, {}, mismatch},
      {"SELECT ID FROM Notes WHERE Title = :p", [&](TParam& p) { p.SetAsString(s1000); }, {}, mismatch},
      {"SELECT ID FROM Notes WHERE Title = :p", [&](TParam& p) { p.SetAsString(s1000.substr(0, 20)); }, {"2"}, ""},
      {"SELECT ID FROM Notes WHERE Body = :p", [&](TParam& p) { p.SetAsString(s251); }, {}, mismatch},
      {"SELECT ID FROM Notes WHERE Body = :p", [&](TParam& p) { p.SetAsFixedChar(s1000); }, {}, mismatch},
      {"SELECT ID FROM Notes WHERE Body = :p", [&](TParam& p) { p.SetAsMemo(s251); }, {"1"}, ""},
      {"SELECT ID FROM Notes WHERE Body = :p", [&](TParam& p) { p.SetAsMemo(s1000); }, {"2"}, ""},
      {"SELECT ID FROM Notes WHERE Body <> :p ORDER BY ID DESC", [&](TParam& p) { p.SetAsMemo("short"); },
       {"2", "1"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case uses a fresh query that does not request a live result.
    TOstrelQuery& q = NewQuery(c.sql, false);
    c.set(q.ParamByName("p"));
    const std::string error = MessageOf([&] { q.Open(); });
    // A non-empty expected error needs that text and an inactive query; an empty one needs no
    // error and the listed IDs.
    if (*c.error != '\0') {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_FALSE(q.Active());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Column(q, "ID"), c.ids);
    }
  }
}

}  // namespace
}  // namespace ostrel::test
