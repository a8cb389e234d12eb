// What the changing runs rely on besides their rows: LASTAUTOINC and
// IDENT_CURRENT in INSERT values and UPDATE assignments, read afresh at
// every run, and progress reports that cover the whole run of UPDATE and
// DELETE (the snapshot walk and the changes), abortable in either part.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/db/sql/change/ChangeSupport.h"

namespace ostrel::test {
namespace {

class TChangeServicesTest : public TSqlChangeTest {
 protected:
  void SetUp() override {
    TSqlChangeTest::SetUp();
    if (HasFatalFailure()) return;
    MakeTablesBySql();
    ASSERT_EQ(Exec("CREATE TABLE p (id AUTOINC, v INTEGER, PRIMARY KEY (id))"), "0");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Exec("INSERT INTO p (v) VALUES (7)"), "1");
  }

  // Every percentage reported; aborts once a report reaches `abortAt`.
  struct TProgressLog {
    std::vector<uint16_t> reports;
    uint16_t abortAt = 101;
    static bool Record(void* self, TQueryStatement&, uint16_t percent, uint8_t& abort) {
      auto& me = *static_cast<TProgressLog*>(self);
      me.reports.push_back(percent);
      if (percent >= me.abortAt) abort = 1;
      return true;
    }
  };

  // Fills c with a = 1..count (it holds 1..5 already).
  void FillC(int count) {
    for (int i = 6; i <= count; i += 50) {
      std::string text;
      for (int k = i; k < std::min(i + 50, count + 1); ++k)
        text += (text.empty() ? "" : "; ") + std::string("INSERT INTO c VALUES (") + std::to_string(k) + ")";
      Exec(text);
    }
    ASSERT_EQ(Column("SELECT COUNT(*) FROM c"), std::vector<std::string>{std::to_string(count)});
  }
};

TEST_F(TChangeServicesTest, LastAutoIncInValuesAndAssignments) {
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"INSERT INTO c VALUES (LASTAUTOINC('p'))", "1"},
      {"INSERT INTO c (a) VALUES (IDENT_CURRENT('p') * 10)", "1"},
      {"UPDATE c SET a = a + LASTAUTOINC('p') WHERE a < 3", "2"},
      {"UPDATE c SET a = LASTAUTOINC('p') + 100 FROM c, p WHERE c.a = p.id", "2"},
  };
  for (const auto& [sql, rows] : steps) EXPECT_EQ(Exec(sql), rows) << sql;
  EXPECT_EQ(Column("SELECT a FROM c ORDER BY a"),
            (std::vector<std::string>{"4", "4", "5", "5", "30", "103", "103"}));
  EXPECT_EQ(ExecCode("INSERT INTO c VALUES (LASTAUTOINC('..\\p'))"), OSTREL_OSEACCES);

  // A statement prepared once reads the counter as it stands at each run,
  // also after another statement appended to the table.
  auto insert = Statement("INSERT INTO c VALUES (LASTAUTOINC('p'))");
  auto update = Statement("UPDATE c SET a = LASTAUTOINC('p') + 1000 WHERE a = 30");
  insert->Execute(nullptr);
  ASSERT_EQ(Exec("INSERT INTO p (v) VALUES (8)"), "1");
  insert->Execute(nullptr);
  update->Execute(nullptr);
  EXPECT_EQ(update->RowsAffected(), 1);
  EXPECT_EQ(Column("SELECT a FROM c WHERE a >= 3 AND a <= 4 OR a > 1000 ORDER BY a"),
            (std::vector<std::string>{"3", "4", "4", "4", "1004"}));
}

TEST_F(TChangeServicesTest, ProgressCoversTheSnapshotAndTheChanges) {
  FillC(400);
  session_->SetProgressSteps(100);
  for (const char* sql : {"UPDATE c SET a = a + 1000 WHERE a > 200", "UPDATE c SET a = a - 1000 FROM c, dept",
                          "DELETE FROM c WHERE a > 300"}) {
    TProgressLog log;
    auto s = Statement(sql);
    s->SetProgressCallback(&log, &TProgressLog::Record);
    s->Execute(nullptr);
    ASSERT_FALSE(log.reports.empty()) << sql;
    EXPECT_TRUE(std::is_sorted(log.reports.begin(), log.reports.end())) << sql;
    EXPECT_EQ(log.reports.back(), 100) << sql;
    // Reports between the halves and before the end: the changes report too.
    EXPECT_GE(
        std::count_if(log.reports.begin(), log.reports.end(), [](uint16_t p) { return p > 50 && p < 100; }),
        10)
        << sql;
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM c WHERE a > 300"), std::vector<std::string>{"0"});
  EXPECT_EQ(Column("SELECT COUNT(*) FROM c"), std::vector<std::string>{"300"});
}

TEST_F(TChangeServicesTest, AbortEndsEitherPartAndKeepsWhatWasDone) {
  FillC(400);
  session_->SetProgressSteps(100);
  struct TCase {
    uint16_t abortAt;
    bool changesSome;
  };
  // Aborted in the snapshot walk nothing changes; in the second half the
  // records changed so far stay changed and are counted.
  for (const TCase c : {TCase{10, false}, TCase{75, true}}) {
    TProgressLog log;
    log.abortAt = c.abortAt;
    auto s = Statement("UPDATE c SET a = a + 1000");
    s->SetProgressCallback(&log, &TProgressLog::Record);
    s->Execute(nullptr);
    const int32_t changed = std::stoi(Column("SELECT COUNT(*) FROM c WHERE a > 1000").front());
    EXPECT_EQ(s->RowsAffected(), changed) << c.abortAt;
    if (c.changesSome) {
      EXPECT_GT(changed, 0);
      EXPECT_LT(changed, 400);
    } else {
      EXPECT_EQ(changed, 0);
    }
    ASSERT_EQ(Exec("UPDATE c SET a = a - 1000 WHERE a > 1000"), std::to_string(changed));
  }
}

}  // namespace
}  // namespace ostrel::test
