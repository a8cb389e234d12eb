// Dataset filters, FindRecord, Locate and Lookup on the table component.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "db/components/ComponentExceptions.h"
#include "tests/db/components/dataset/DataSetFixture.h"
#include "tests/db/components/table/TableFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

// People holds four rows whose Team values are 2, 1, 1 and 3 for IDs 1 to 4.
class FilterTest : public TTableTest {
 protected:
  void SetUp() override {
    TTableTest::SetUp();
    if (HasFatalFailure()) return;
    CreatePeople();
    t_ = &NewTable("People");
    AddPeople(*t_, {{1, "Mills", 100, 2}, {2, "Adams", 200, 1}, {3, "Zorn", 50, 1}, {4, "Adler", 70, 3}});
    // Component exceptions go to errors_ instead of the previous handler, which TearDown puts
    // back.
    previous_ = SetComponentExceptionHandler([this](std::exception_ptr e) {
      errors_.push_back(ComponentExceptionMessage(e));
    });
  }
  void TearDown() override {
    SetComponentExceptionHandler(previous_);
    TTableTest::TearDown();
  }
  TOstrelTable* t_ = nullptr;
  std::vector<std::string> errors_;
  TComponentExceptionHandler previous_;
};

TEST_F(FilterTest, FilterTextAndFilteredFollowTheCursor) {
  TOstrelTable& t = *t_;
  t.Open();
  // Setting the text alone filters nothing; SetFilteredValue(true) applies it.
  t.SetFilter("Team = 1");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4})) << "not yet filtered";
  t.SetFilteredValue(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 3}));
  EXPECT_EQ(t.RecordCount(), 2);
  // A filter text that does not parse raises and leaves the old text in force.
  EXPECT_NE(CodeOf([&] { t.SetFilter("Team = = 1"); }), OSTREL_NONE);
  EXPECT_EQ(t.Filter(), "Team = 1");
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 3})) << "the old filter stays in force";
  t.Last();
  // Setting Filtered to true again takes effect even though it is already true.
  t.SetFilteredValue(true);  // again: back to the first record
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  // With foCaseInsensitive, the pattern 'ad*' matches "Adams" and "Adler" by prefix.
  t.SetFilterOptionsValue(platform::data::TFilterOptions{foCaseInsensitive});
  t.SetFilter("Surname = 'ad*'");
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 4}));
  t.SetFilter("");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4}));
  t.Close();
  t.SetFilter("Team = 3");
  t.Open();  // made at open, active while Filtered
  EXPECT_EQ(Ids(t), (std::vector<int>{4}));
  t.Close();
  // A bad text stored while the table is closed raises only at Open, which then leaves the table
  // closed.
  t.SetFilter("Team = = 3");
  EXPECT_NE(CodeOf([&] { t.Open(); }), OSTREL_NONE);
  EXPECT_FALSE(t.Active());
}

TEST_F(FilterTest, CallbackSeesOnlyWhatTheExpressionPasses) {
  TOstrelTable& t = *t_;
  std::vector<int> seen;
  t.SetOnFilterRecordValue([&](TDataSet* ds, bool& accept) {
    const int id = ds->FieldByName("ID")->AsInteger();
    seen.push_back(id);
    // The expression runs before the callback, so the callback sees only IDs 2 and 3. It rejects
    // Zorn (ID 3), leaving ID 2.
    accept = ds->FieldByName("Surname")->AsString() != "Zorn";
  });
  t.SetFilter("Team = 1");
  t.SetFilteredValue(true);
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{2}));
  for (int id : seen) EXPECT_TRUE(id == 2 || id == 3) << id;
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FilterTest, FailingCallbacksRejectAndReportOncePerPass) {
  TOstrelTable& t = *t_;
  t.Open();
  t.Close();
  // The bytes are taken after a first open and close, so the later comparison covers only the
  // filtered pass.
  const std::string before = FileBytes(Path("People.DAT"));
  t.SetOnFilterRecordValue([&](TDataSet* ds, bool& accept) {
    const int id = ds->FieldByName("ID")->AsInteger();
    if (id == 1) ds->FieldByName("Surname")->SetAsString("Changed");  // the engine's image: refused
    if (id >= 3) throw std::runtime_error("log failed");
    accept = true;
  });
  // ID 1 fails because its write is refused, and IDs 3 and 4 fail because the callback throws;
  // only ID 2 passes. All these failures reach the handler as a single message that includes the
  // edit-mode refusal.
  t.SetFilteredValue(true);
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{2}));
  ASSERT_EQ(errors_.size(), 1u) << "one message for the pass";
  EXPECT_NE(errors_[0].find("Table is not in edit or insert mode."), std::string::npos) << errors_[0];
  t.Close();
  // The refused write leaves the table file unchanged.
  EXPECT_EQ(FileBytes(Path("People.DAT")), before);
}

// FindFirst, FindNext and FindLast search with the filter text, here Team = 1, without turning
// Filtered on.
TEST_F(FilterTest, FindFirstUsesTheFilterTextWithoutFiltering) {
  TOstrelTable& t = *t_;
  t.SetFilter("Team = 1");
  t.Open();
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(FilterTest, LookupKeepsTheRecordAndFiresNoScroll) {
  TOstrelTable& t = *t_;
  t.Open();
  t.Next();
  int scrolls = 0;
  t.SetBeforeScroll([&](TDataSet*) { ++scrolls; });
  t.SetAfterScroll([&](TDataSet*) { ++scrolls; });
  // Lookup returns the listed fields as one variant: 3 and 1 for Zorn's ID and Team. It returns a
  // null variant when nothing matches, and it keeps the current record without firing scroll
  // events.
  EXPECT_EQ(t.Lookup("Surname", "Zorn", "ID;Team"), (TVariant{3, 1}));
  EXPECT_TRUE(t.Lookup("Surname", "Nobody", "ID").IsNull());
  EXPECT_EQ(t.Lookup("ID", 4, "Surname"), TVariant("Adler"));
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  t.Next();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3) << "the cursor follows the record shown";
  scrolls = 0;
  // Unlike Lookup, Locate moves the record and fires BeforeScroll and AfterScroll once each. The
  // case-insensitive partial key "zo" finds Zorn.
  EXPECT_TRUE(t.Locate("Surname", "zo", TLocateOptions{loCaseInsensitive, loPartialKey}));
  EXPECT_EQ(scrolls, 2);
  // An unknown field name raises an error whose message carries the name.
  EXPECT_NE(MessageOf([&] { t.Locate("Nope", 1, {}); }).find("Nope"), std::string::npos);
}

// ---- Locate property test --------------------------------------------------

// Loc: ID (primary), Name string(8), Code integer; indexes on Name (case
// sensitive and not) and on Name;Code.
class LocateTest : public TTableTest {
 protected:
  // The expected contents of one row, where an empty name means the field was left null.
  struct TRow {
    int id;
    std::optional<std::string> name;
    int code;
  };

  void SetUp() override {
    TTableTest::SetUp();
    if (HasFatalFailure()) return;
    TOstrelTable& d = NewTable("Loc");
    d.FieldDefs().Add("ID", ftInteger);
    d.FieldDefs().Add("Name", ftString, 8);
    d.FieldDefs().Add("Code", ftInteger);
    d.IndexDefs().Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
    d.IndexDefs().Add("ByName", "Name", TIndexOptions{});
    d.IndexDefs().Add("ByNameCi", "Name", TIndexOptions{ixCaseInsensitive});
    d.IndexDefs().Add("ByNameCode", "Name;Code", TIndexOptions{});
    d.CreateTableFromDefs();
    d.Open();
    // A fixed seed makes the 80 rows the same on every run, with codes from 0 to 3.
    std::mt19937 random(23);
    for (int id = 1; id <= 80; ++id) {
      TRow row{id, Pick(random, kNames), static_cast<int>(random() % 4)};
      d.Append();
      d.FieldByName("ID")->SetAsInteger(id);
      if (row.name) d.FieldByName("Name")->SetAsString(*row.name);
      d.FieldByName("Code")->SetAsInteger(row.code);
      d.Post();
      rows_.push_back(row);
    }
    d.Close();
  }

  // A null entry in the list stands for a null value.
  static std::optional<std::string> Pick(std::mt19937& random, const std::vector<const char*>& from) {
    const char* s = from[random() % from.size()];
    if (s == nullptr) return std::nullopt;
    return std::string(s);
  }

  // Compares two texts byte by byte, folding case through std::tolower when ci is set.
  static bool Same(const std::string& a, const std::string& b, bool ci) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (ci ? std::tolower(x) != std::tolower(y) : x != y) return false;
    }
    return true;
  }

  // The lookup filter's rule for one text field.
  static bool NameMatches(const std::optional<std::string>& field, const std::optional<std::string>& value,
                          bool ci, bool partial) {
    // For example, "ab*" with partial becomes "ab" and matches "abc", and with ci also "ABCDEFGH".
    // "abcdefghij" is cut to the field's 8 characters. An empty text, from null, "" or a lone "*"
    // under partial, matches only a null field.
    std::string t = value.value_or("");
    if (partial && !t.empty() && t.back() == '*') t.pop_back();
    if (t.size() > 8) t.resize(8);
    if (t.empty()) return !field.has_value();
    if (!field) return false;
    if (partial) return field->size() >= t.size() && Same(field->substr(0, t.size()), t, ci);
    return Same(*field, t, ci);
  }

  // The names include a null, texts that differ only in case, and "a*" to test '*' as a literal
  // character.
  static inline const std::vector<const char*> kNames = {nullptr, "a", "A", "ab", "Ab", "aB", "abc", "abcdefgh",
                                                         "ABCDEFGH", "b", "ba", "a*"};
  // The queries add texts longer than the 8-character field, a lone "*" and "zz", which no row
  // holds.
  static inline const std::vector<const char*> kQueries = {
      nullptr, "", "a", "A", "ab", "AB", "abc", "abcdefgh", "abcdefghij", "ABCDEFGHXY", "a*", "ab*", "*", "b", "zz"};
  std::vector<TRow> rows_;
};

TEST_F(LocateTest, AllPathsAgreeWithTheFilterRules) {
  enum TMode { mOwnIndex, mClone, mFilter };
  std::mt19937 random(2323);
  TOstrelTable& t = NewTable("Loc");
  t.Open();
  int found = 0;
  for (int round = 0; round < 1500; ++round) {
    const bool twoFields = random() % 3 == 0;
    const bool ci = random() % 2 == 0;
    const bool partial = random() % 2 == 0;
    const std::optional<std::string> name = Pick(random, kQueries);
    const int code = static_cast<int>(random() % 5);  // 4 matches nothing
    const TVariant nameValue = name ? TVariant(*name) : TVariant::Null();
    const std::string keyFields = twoFields ? "Name;Code" : "Name";
    const TVariant values = twoFields ? TVariant{nameValue, code} : nameValue;
    TLocateOptions options;
    if (ci) options.Include(loCaseInsensitive);
    if (partial) options.Include(loPartialKey);
    SCOPED_TRACE(keyFields + " " + name.value_or("<null>") + " code " + std::to_string(code) +
                 (ci ? " ci" : "") + (partial ? " partial" : ""));

    std::optional<bool> answer;
    // Each query runs through an index on the key fields, then with no index set, then under a key
    // range. All three must give the same answer.
    for (TMode mode : {mOwnIndex, mClone, mFilter}) {
      SCOPED_TRACE(mode);
      t.SetIndexName(mode == mOwnIndex ? (twoFields ? "ByNameCode" : (ci ? "ByNameCi" : "ByName")) : "");
      if (mode == mFilter) {  // under a range no second cursor is made
        // The range from ID 0 to 1000 covers every row, so it changes how Locate searches but not
        // what it can find.
        t.BeginKeyEdit(TOstrelDataSet::kiRangeStart, true);
        t.FieldByName("ID")->SetAsInteger(0);
        t.Post();
        t.KeyBuffer(TOstrelDataSet::kiRangeStart).FieldCount = 1;
        t.BeginKeyEdit(TOstrelDataSet::kiRangeEnd, true);
        t.FieldByName("ID")->SetAsInteger(1000);
        t.Post();
        t.KeyBuffer(TOstrelDataSet::kiRangeEnd).FieldCount = 1;
        t.ApplyKeyRange();
      }
      const bool hit = t.Locate(keyFields, values, options);
      // The first mode's answer is the one the other modes must match.
      if (!answer) answer = hit;
      EXPECT_EQ(hit, *answer);
      if (hit) {
        // A hit must land on a row that meets the rule; rows_ is indexed by ID minus 1.
        const TRow& row = rows_.at(static_cast<size_t>(t.FieldByName("ID")->AsInteger() - 1));
        EXPECT_TRUE(NameMatches(row.name, name, ci, partial)) << row.id;
        if (twoFields) {
          EXPECT_EQ(row.code, code);
        }
      }
      if (mode == mFilter) t.CancelKeyRange();
    }
    // A brute-force scan of rows_ gives the answer Locate must agree with.
    bool expected = false;
    for (const TRow& row : rows_) {
      if (NameMatches(row.name, name, ci, partial) && (!twoFields || row.code == code)) expected = true;
    }
    EXPECT_EQ(*answer, expected);
    found += expected ? 1 : 0;
  }
  // The bounds check that the random queries hit neither almost never nor almost always.
  EXPECT_GT(found, 300);
  EXPECT_LT(found, 1400);
}

}  // namespace
}  // namespace ostrel::test
