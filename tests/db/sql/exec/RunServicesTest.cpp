// What a SELECT run relies on besides its rows: LASTAUTOINC and
// IDENT_CURRENT tables, WITH LOCKS, the INTO rule, and progress reports
// while another session changes the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TRunServicesTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
  }

  // A second session on the same folder, as another workstation would be.
  struct TOtherUser {
    std::unique_ptr<TDataSession> session = NewStorageSession();
    TDataDirectory* dir = nullptr;
    std::unique_ptr<TDataCursor> emp;
    explicit TOtherUser(const std::string& folder) {
      dir = session->OpenDataDir("Other", folder);
      emp = OpenCursor(*dir, "emp", false);
    }
    ~TOtherUser() { emp->CloseCursor(); }
    // The engine error code of appending one emp row; 0 when it went in.
    TEngineErrorCode Append(int32_t id) {
      return CodeOf([&] { AppendRows(*emp, {{id, "New", "N", 1}}); });
    }
  };

  // A progress log that has the other user append on the first reports.
  struct TAppendWhileRunning {
    TOtherUser* other = nullptr;
    int32_t firstId = 100;
    std::vector<uint16_t> reports;
    std::vector<TEngineErrorCode> appends;
    static bool Report(void* self, TQueryStatement&, uint16_t percent, uint8_t&) {
      auto& me = *static_cast<TAppendWhileRunning*>(self);
      me.reports.push_back(percent);
      if (me.other != nullptr && me.appends.size() < 3)
        me.appends.push_back(me.other->Append(me.firstId + static_cast<int32_t>(me.appends.size())));
      return true;
    }
  };

  // The bytes of every file of a table (any case of its name).
  std::string TableBytes(const std::string& table) const {
    std::string bytes;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::string stem = entry.path().stem().string();
      std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
      if (stem == table) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }
};

TEST_F(TRunServicesTest, LastAutoIncReadsTheTablesCurrentCounter) {
  const std::vector<std::pair<std::string, TRows>> cases = {
      {"SELECT LASTAUTOINC('emp'), IDENT_CURRENT('dept') FROM dept WHERE code = 'A'", {{"5", "3"}}},
      {"SELECT id, LASTAUTOINC('emp') FROM emp WHERE id = LASTAUTOINC('emp')", {{"5", "5"}}},
      // A table named first in WHERE was not opened by preparation.
      {"SELECT id FROM emp WHERE id = IDENT_CURRENT('emp')",
       {{"!Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"}}},
  };
  for (const auto& [sql, rows] : cases) {
    EXPECT_EQ(Run(sql), rows) << sql;
    EXPECT_EQ(Run(sql, true), rows) << sql << " (live)";
  }
  EXPECT_EQ(CodeOf([&] { Statement("SELECT LASTAUTOINC('..\\emp') FROM dept"); }), OSTREL_OSEACCES);
  EXPECT_NE(CodeOf([&] { Statement("SELECT LASTAUTOINC('nosuch') FROM dept"); }), 0);

  // Each run sees what other users appended since the last one.
  auto s = Statement("SELECT code, LASTAUTOINC('emp') FROM dept WHERE code = 'X'", true);
  EXPECT_TRUE(s->LiveResult());
  EXPECT_EQ(ReadRows(*s->Execute(nullptr)), (TRows{{"X", "5"}}));
  {
    TOtherUser other(folder_);
    ASSERT_EQ(other.Append(6), 0);
  }
  EXPECT_EQ(ReadRows(*s->Execute(nullptr)), (TRows{{"X", "6"}}));
}

TEST_F(TRunServicesTest, WithLocksKeepsWritersOutWhileTheCopyIsMade) {
  TOtherUser other(folder_);
  for (const bool withLocks : {true, false}) {
    TAppendWhileRunning run;
    run.other = &other;
    auto s = Statement(std::string("SELECT name FROM emp ORDER BY name") + (withLocks ? " WITH LOCKS" : ""));
    s->SetProgressCallback(&run, &TAppendWhileRunning::Report);
    s->Execute(nullptr);
    ASSERT_FALSE(run.appends.empty());
    for (const TEngineErrorCode code : run.appends) EXPECT_EQ(code != 0, withLocks) << withLocks;
    // The locks are gone with the run.
    EXPECT_EQ(other.Append(200 + withLocks), 0);
  }
}

// A join holds its tables' read locks across batches of rows, but never
// while the progress callback runs (which may write to them, as here from
// another session of the same thread), nor after its end; and the next run
// sees what the other user wrote. A self-join holds its one table once.
TEST_F(TRunServicesTest, AJoinLetsWritersInAtReportsAndAfterItsRun) {
  OSTREL_LOCAL_ONLY("the locks of a remote run are the server's");
  TOtherUser other(folder_);
  const char* const statements[] = {
      "SELECT e.name, d.title FROM emp e JOIN dept d ON d.code = e.dept",
      "SELECT a.id FROM emp a JOIN emp b ON b.id = a.id",
      "SELECT SUM(e.sal), COUNT(*) FROM emp e JOIN dept d ON d.code = e.dept",
  };
  int32_t nextId = 100;
  for (const char* sql : statements) {
    TAppendWhileRunning run;
    run.other = &other;
    run.firstId = nextId;
    auto s = Statement(sql);
    s->SetProgressCallback(&run, &TAppendWhileRunning::Report);
    s->Execute(nullptr);
    ASSERT_FALSE(run.reports.empty()) << sql;
    EXPECT_LT(run.reports.front(), 100) << sql << ": no report inside the walk";
    EXPECT_EQ(run.appends, (std::vector<TEngineErrorCode>{0, 0, 0})) << sql;
    nextId += 3;
    EXPECT_EQ(other.Append(nextId++), 0) << sql << ": a lock outlived the run";
    const std::string rows = std::to_string(nextId - 100 + 5);
    EXPECT_EQ(Run("SELECT COUNT(*) FROM emp a JOIN emp b ON b.id = a.id"), (TRows{{rows}})) << sql;
  }
}

TEST_F(TRunServicesTest, ProgressNeverFallsNorPassesOneHundred) {
  TTableDefinition none = Definition({Field("a", fldInteger)});
  none.AllowNoPrimaryKey = true;
  CreateTable("none", none);
  for (const char* sql :
       {"SELECT a FROM none", "SELECT a FROM none ORDER BY a", "SELECT COUNT(*) FROM none"}) {
    TAppendWhileRunning run;
    auto s = Statement(sql);
    s->SetProgressCallback(&run, &TAppendWhileRunning::Report);
    s->Execute(nullptr);
    EXPECT_EQ(run.reports, std::vector<uint16_t>{100}) << sql;
  }
  // Rows another session appends during the walk are read too; the count
  // taken at the start is then passed, and the percentage stays at 100.
  TOtherUser other(folder_);
  TAppendWhileRunning run;
  run.other = &other;
  auto s = Statement("SELECT id FROM emp");
  s->SetProgressCallback(&run, &TAppendWhileRunning::Report);
  s->Execute(nullptr);
  EXPECT_EQ(run.appends, (std::vector<TEngineErrorCode>{0, 0, 0}));
  ASSERT_FALSE(run.reports.empty());
  EXPECT_TRUE(std::is_sorted(run.reports.begin(), run.reports.end()));
  EXPECT_LE(*std::max_element(run.reports.begin(), run.reports.end()), 100);
  EXPECT_EQ(run.reports.back(), 100);
}

// The reports of a walk over 137 rows for several progress settings: each
// is the rows read x 100 / 137, made when it has risen by the step since
// the last, then the closing 100.
TEST_F(TRunServicesTest, ProgressIsReportedAtEachStepOfTheSetting) {
  TTableDefinition many = Definition({Field("a", fldInteger)});
  many.AllowNoPrimaryKey = true;
  CreateTable("many", many);
  {
    auto c = OpenCursor(*dir_, "many", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 0; i < 137; ++i) rows.push_back({i});
    AppendRows(*c, rows);
    c->CloseCursor();
  }
  const uint16_t setting = session_->ProgressSteps();
  for (const uint16_t steps : {0, 1, 3, 7, 40, 100}) {
    SCOPED_TRACE(steps);
    session_->SetProgressSteps(steps);
    const int32_t step = std::max<int32_t>(session_->GetProgressStep(), 1);
    std::vector<uint16_t> expected;
    int32_t last = 0;
    for (int32_t done = 1; done <= 137; ++done) {
      const int32_t percent = done * 100 / 137;
      if (percent >= last + step && percent > last) expected.push_back(static_cast<uint16_t>(last = percent));
    }
    if (last != 100) expected.push_back(100);
    TAppendWhileRunning run;
    auto s = Statement("SELECT a FROM many");
    s->SetProgressCallback(&run, &TAppendWhileRunning::Report);
    s->Execute(nullptr);
    EXPECT_EQ(run.reports, expected);
  }
  session_->SetProgressSteps(setting);
}

TEST_F(TRunServicesTest, IntoAnExistingTableLeavesItUntouched) {
  const std::string before = TableBytes("dept");
  ASSERT_FALSE(before.empty());
  const TRaised raised = Raised([&] { Statement("SELECT name, dept INTO dept FROM emp"); });
  EXPECT_EQ(raised.code, OSTREL_TABLEEXISTS);
  EXPECT_EQ(TableBytes("dept"), before);
  // With the replace option the table is made anew from the rows.
  auto s = std::make_unique<TQueryStatement>(*dir_);
  s->SetReplaceExistingTable(true);
  s->Prepare("SELECT dept, name INTO dept FROM emp WHERE sal > 150");
  EXPECT_EQ(ReadRows(*s->Execute(nullptr)), (TRows{{"B", "bob"}}));
  s.reset();
  auto d = OpenCursor(*dir_, "dept", false);
  EXPECT_EQ(ReadRows(*d), (TRows{{"B", "bob"}}));
  d->CloseCursor();
}

}  // namespace
}  // namespace ostrel::test
