// The fourteen tables as created on disk, against a golden list typed from
// the record layouts the program works with; the keys; and the check that
// refuses a folder whose tables differ.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/app/schema/SchemaFixture.h"

namespace mavrel::test {
namespace {

// "S<n>" string, "!" required, "I" smallint, "F" float, "D" date, "T" time,
// "M" memo, "R" formatted memo, "G" graphic; fields separated by "|".
const std::map<std::string, std::string>& Golden() {
  // Built once on first call and shared by every test. Each value lists the fields in the order
  // the engine reads them back, and the comparison is on the whole joined string, so reordering a
  // field in either place fails. For example, Diary's three fields join to "DATE D|Day M|Tag S1".
  static const std::map<std::string, std::string> golden = {
      {"Diary", "DATE D|Day M|Tag S1"},
      {"Pres", "DATE D|Day M|Tag S1"},
      {"Grade", "Grade S1|Read S1|Edit S1|Approve S1|Print S1|Delete S1|Explanation S50"},
      {"Level", "Level S1|Gen_Doc S1|Own_Dept S1|Other_Dept S1|Admin S1|Pres S1|Assigned_To S50"},
      {"Names",
       "Surname S30!|FirstName S12!|AccountNo S20|Alph S50|Cat S6|Code S12|Company S40|DateAccredited D|DOB D|"
       "Dept S10|Email S30|EntryDate D|Fax S14|Grade I|Group S6|Haddress S50|Hcity S50|Hphone S14|Hstate S50|"
       "Hsuburb S50|Hzip S50|ID S10|Integr I|Level I|Memry M|Mobile S14|Msg I|M0 M|M1 M|M2 M|M3 M|M4 M|M5 M|M6 M|"
       "M7 M|M8 M|M9 M|Notes M|Numbr F|Password S10|Pix G|Ref I|Sent0 D|Sent1 D|Sent2 D|Sent3 D|Sent4 D|Sent5 D|"
       "Sent6 D|Sent7 D|Sent8 D|Sent9 D|SentBy0 S35|SentBy1 S35|SentBy2 S35|SentBy3 S35|SentBy4 S35|SentBy5 S35|"
       "SentBy6 S35|SentBy7 S35|SentBy8 S35|SentBy9 S35|Site S20|Tag S1|Time0 T|Time1 T|Time2 T|Time3 T|Time4 T|"
       "Time5 T|Time6 T|Time7 T|Time8 T|Time9 T|TIN S25|Title S30|Type0 S25|Type1 S25|Type2 S25|Type3 S25|"
       "Type4 S25|Type5 S25|Type6 S25|Type7 S25|Type8 S25|Type9 S25|Waddress S50|Wcity S50|Wphone S14|Wstate S50|"
       "Wsuburb S50|Wzip S50|Web S100"},
      {"QM",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Dept I|Doc R|Figure1 S15|"
       "Figure2 S15|Grade I|Integr I|Level I|Memry M|Numbr F|Period S4|PreparedBy S35|Title S60|Reviewer S110|"
       "Reviewed S110|Need I|Done I"},
      {"Proc",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Dept I|Doc R|Figure1 S15|"
       "Figure2 S15|Figure3 S15|Figure4 S15|Grade I|Integr I|Level I|Memry M|MO S1|Numbr F|Period S4|"
       "PreparedBy S35|Title S60|Reviewer S110|Reviewed S110|Need I|Done I"},
      {"WI",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Dept I|Doc R|Figure1 S15|"
       "Figure2 S15|Figure3 S15|Figure4 S15|Figure5 S15|Figure6 S15|Figure7 S15|Figure8 S15|Grade I|Integr I|"
       "Level I|Memry M|MO S1|Numbr F|Period S4|PreparedBy S35|Title S60|Reviewer S110|Reviewed S110|Need I|Done I"},
      {"QP",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Dept I|Doc R|Figure1 S15|"
       "Figure2 S15|Figure3 S15|Figure4 S15|Figure5 S15|Figure6 S15|Figure7 S15|Figure8 S15|Grade I|Integr I|"
       "Level I|Memry M|MO S1|Numbr F|Period S4|PreparedBy S35|Title S60|Reviewer S110|Reviewed S110|Need I|Done I"},
      {"Forms",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Custodian S35|Dept I|Doc R|"
       "Grade I|Integr I|Level I|Memry M|MO S1|Numbr F|Period S4|PreparedBy S35|Retention S10|Title S60|Tipe S4|"
       "Reviewer S110|Reviewed S110|Need I|Done I"},
      {"OTP",
       "DocCode S15|RevNo I|Status S10|Alph S50|Approved D|ApprovedBy S35|Created D|Dept I|Doc M|Figure1 S15|"
       "Figure2 S15|Figure3 S15|Figure4 S15|Figure5 S15|Figure6 S15|Figure7 S15|Figure8 S15|Grade I|Integr I|"
       "Level I|Memry M|MO S1|Numbr F|Period S4|PreparedBy S75|Programme M|Responsibility M|Status2 M|Target M|"
       "Title S60|Reviewer S110|Reviewed S110|Need I|Done I"},
      {"CI",
       "DocCode S10|A1 S35|A2 S35|A3 S35|Adb S35|Alph S50|Approved D|ApprovedBy S35|CA M|Clause S15|Created D|"
       "DateCA D|DateRaised D|Dept I|Doc R|E1 S150|E2 S150|E3 S150|FollowUp1 D|FollowUp2 D|FollowUp3 D|ICA M|"
       "ICAd D|InfoSource S50|Integr I|ManResp S35|Memry M|MR D|Numbr F|Period S4|PO S35|POd D|PreparedBy S35|"
       "RaisedBy S35|RCA M|RCAD D|RD S20|Remarks S150|ResponsibleCA S35|RS S35|Status S7"},
      {"IE",
       "Title S50|DocCode S15|Holder S35|Alph S50|AppDist S35|CopyNo I|Dept I|Distributed D|Integr I|"
       "IssueStatus S30|Memry M|Numbr F|PreparedBy S35|RevNo I|Srce S35|Status S10|Type S1"},
      {"MR",
       "Date D|Meeting_Type S30|Alph S50|Description S150|Doc M|Integr I|Memry M|Numbr F|Present S100|Status S10"},
  };
  return golden;
}

// Puts "|" between parts to match the golden notation: {"a","b"} gives "a|b", and an empty list
// gives "". The separator depends on out.empty(), so a leading empty part gets none after it:
// {"","b"} gives "b".
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

// Adds nothing to the fixture; each test gets its own temporary program folder.
class AppTablesTest : public TProgramFolderTest {};

TEST_F(AppTablesTest, CreatedTablesMatchTheGoldenLayouts) {
  // Creates every table on disk with the fixture's default options before any is read back.
  schema::InitDataFolder(Options());
  // The loop below only visits declared tables, so a golden table that is no longer declared is
  // caught only by this count.
  ASSERT_EQ(schema::AppTables().size(), Golden().size());
  for (const schema::TAppTable& table : schema::AppTables()) {
    // Stops the test here, because Golden().at would throw for a name the golden list lacks.
    ASSERT_TRUE(Golden().count(table.Name)) << table.Name;
    // Reads the fields from the engine rather than from the declaration, so a mistake in turning
    // definitions into engine fields shows here.
    EXPECT_EQ(Joined(EngineFields(Data(), table.Name)), Golden().at(table.Name)) << table.Name;
  }
}

// Each offered sort order has an index over exactly its fields (the primary
// one included), so an ORDER BY in that order can stay live.
TEST_F(AppTablesTest, EverySortOrderHasAnIndexOfItsOwn) {
  // Matches by exact string comparison of the comma-joined field list. "DocCode,RevNo" does not
  // match an index on "DocCode,RevNo,Status", and field order and spacing must agree.
  auto indexed = [](const schema::TAppTable& t, const std::string& order) {
    for (const schema::TAppIndex& i : t.Indexes)
      if (i.Fields == order) return true;
    return false;
  };
  // The test expects the lower-case "names" to find the Names table.
  const schema::TAppTable* names = schema::FindAppTable("names");
  ASSERT_NE(names, nullptr);
  // The first index is taken as the primary one: unique and over Ref alone.
  EXPECT_EQ(names->Indexes.front().Fields, "Ref");
  EXPECT_TRUE(names->Indexes.front().Unique);
  for (const std::string& order : schema::NamesSortOrders()) EXPECT_TRUE(indexed(*names, order)) << order;
  // These fields must each have a single-field index, beyond the offered sort orders.
  for (const char* f : {"Title", "Site", "TIN", "AccountNo", "DateAccredited", "Email"})
    EXPECT_TRUE(indexed(*names, f)) << f;
  for (const char* reg : {"QM", "Proc", "WI", "QP", "Forms", "OTP", "CI", "IE", "MR"}) {
    const schema::TAppTable* t = schema::FindAppTable(reg);
    ASSERT_NE(t, nullptr);
    // Without this, a register with no sort orders would pass the loop below with nothing checked.
    ASSERT_FALSE(schema::RegisterSortOrders(reg).empty()) << reg;
    for (const std::string& order : schema::RegisterSortOrders(reg)) EXPECT_TRUE(indexed(*t, order)) << reg << " " << order;
  }
  // Unlike the other registers, IE's primary key starts with Title.
  EXPECT_EQ(schema::FindAppTable("IE")->Indexes.front().Fields, "Title,RevNo,CopyNo");
  EXPECT_EQ(schema::FindAppTable("Forms")->Indexes.front().Fields, "DocCode,RevNo,Status");
  // Forms' fourth sort order equals its primary fields, so that order is served by the primary
  // index.
  EXPECT_EQ(schema::RegisterSortOrders("Forms").at(3), "DocCode,RevNo,Status");
  EXPECT_EQ(schema::RegisterSortOrders("OTP").at(4), "DocCode,RevNo,Status");
  EXPECT_EQ(schema::FindAppTable("Diary")->Indexes.at(1).Name, "Dates");
}

// A fresh folder passes the check; a table that lost a field, changed a
// size, or is missing is named.
TEST_F(AppTablesTest, CheckNamesEveryTableThatDiffers) {
  schema::InitDataFolder(Options());
  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  // The created tables are scrambled with the default table password, so the session needs it
  // before the check can open them.
  session.AddTablePassword(schema::kDefaultTablePassword);
  // Acquires and releases the database on each call, so no handle stays open while replace
  // rewrites a table exclusively.
  auto check = [&] {
    ostrel::TOstrelDatabase& database = session.AcquireDatabase(Data());
    auto faults = schema::CheckDataFolder(*database.DataDirectory());
    session.ReleaseDatabase(&database);
    return faults;
  };
  // A freshly initialised folder must give no faults.
  EXPECT_EQ(check(), std::vector<std::string>{});

  // Rebuilds a table from its own declaration, lets `change` alter it, and overwrites the file.
  // The cursor sits in an inner scope, so it is destroyed before the database is released.
  auto replace = [&](const std::string& name, const std::function<void(ostrel::TTableDefinition&)>& change) {
    ostrel::TTableDefinition d = schema::EngineDefinition(*schema::FindAppTable(name), schema::kDefaultTablePassword);
    change(d);
    d.Overwrite = true;
    ostrel::TOstrelDatabase& database = session.AcquireDatabase(Data());
    {
      ostrel::TDataCursor cursor(*database.DataDirectory());
      cursor.SetTableName(name);
      cursor.SetExclusive(true);
      cursor.CreateTable(d);
    }
    session.ReleaseDatabase(&database);
  };
  // Tag is Pres' last field, so dropping the last field removes it.
  replace("Pres", [](ostrel::TTableDefinition& d) {
    d.Fields.pop_back();  // no Tag
  });
  // Grade's last field is Explanation, declared S50; 40 gives a size mismatch.
  replace("Grade", [](ostrel::TTableDefinition& d) { d.Fields.back().SetSize(40); });
  // Removing the data file makes MR a missing table.
  std::filesystem::remove(Data() + "/MR.DAT");
  const std::vector<std::string> faults = check();
  // On failure, prints every fault found. The expected order is Pres, Grade, MR.
  ASSERT_EQ(faults.size(), 3u) << Joined(faults);
  EXPECT_EQ(faults[0], "Pres: field Tag missing");
  EXPECT_EQ(faults[1], "Grade: field Explanation differs from its definition");
  // Only the "MR: " prefix is fixed; the wording for a missing table is left open.
  EXPECT_EQ(faults[2].rfind("MR: ", 0), 0u) << faults[2];
}

}  // namespace
}  // namespace mavrel::test
