// The own transaction of a changing statement: it commits every
// CommitInterval rows, so a failure undoes only the rows since the last
// commit; inside the user's transaction nothing is committed by itself.
#include <gtest/gtest.h>

#include "tests/db/sql/change/ChangeSupport.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRows = 1000;

class TCommitTest : public TSqlChangeTest {
 protected:
  // t(a INTEGER MAX 1499, pad VARCHAR(84)): 100-byte records, a = 1..1000.
  // UPDATE t SET a = a + 1000 then fails at the 500th row.
  void SetUp() override {
    TSqlChangeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER MAX 1499, pad VARCHAR(84))"), "0");
    auto cursor = OpenCursor(*dir_, "t", false);
    recordSize_ = cursor->GetRecordSize();
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= kRows; ++i) rows.push_back({i, "x"});
    AppendRows(*cursor, rows);
    cursor->CloseCursor();
  }
  // How many rows of 1..1000 hold a + 1000.
  int32_t ChangedRows() {
    const TRows rows = Run("SELECT COUNT(*) FROM t WHERE a > 1000");
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  uint16_t recordSize_ = 0;
};

TEST_F(TCommitTest, AFailureKeepsTheRowsUpToTheLastIntermediateCommit) {
  ASSERT_EQ(recordSize_, 100);
  const std::string failure = "!";
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1000").substr(0, 1), failure);
  // ⌊2 × 16384 / 100⌋ = 327 rows per commit.
  EXPECT_EQ(ChangedRows(), 327);
  EXPECT_EQ(Exec("UPDATE t SET a = a - 1000 WHERE a > 1000"), "327");
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1000 COMMIT INTERVAL 100").substr(0, 1), failure);
  EXPECT_EQ(ChangedRows(), 400);
  EXPECT_EQ(Exec("UPDATE t SET a = a - 1000 WHERE a > 1000 COMMIT INTERVAL 7 FLUSH"), "400");
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1 WHERE a < 1000"), "999");
  EXPECT_EQ(Exec("DELETE FROM t WHERE a > 500 COMMIT INTERVAL 33"), "501");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM t"), (TRows{{"499", "125249"}}));
}

TEST_F(TCommitTest, ADataBufferUnderHalfARecordCommitsEveryRow) {
  TDataSession& session = dir_->Session();
  session.SetBufferSettings(recordSize_ / 2 - 1, session.MaxBufferedRecords(), session.IndexBufferBytes(),
                            session.BlobBufferBytes(), session.MaxBufferedBlobBlocks());
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1000").substr(0, 1), "!");
  EXPECT_EQ(ChangedRows(), 499);
}

TEST_F(TCommitTest, InsideTheUsersTransactionRollbackUndoesEverything) {
  const TRows before = Run("SELECT COUNT(*), SUM(a) FROM t");
  ASSERT_EQ(Exec("START TRANSACTION"), "0");
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1000").substr(0, 1), "!");
  EXPECT_EQ(Exec("DELETE FROM t WHERE a > 1400"), "99");
  EXPECT_EQ(Exec("ROLLBACK"), "0");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM t"), before);
  // With an interval the user's transaction commits as it goes.
  ASSERT_EQ(Exec("START TRANSACTION"), "0");
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1000 COMMIT INTERVAL 200").substr(0, 1), "!");
  EXPECT_EQ(Exec("ROLLBACK"), "0");
  EXPECT_EQ(ChangedRows(), 400);
}

TEST_F(TCommitTest, RowTotalsOfATextWithTransactions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DELETE FROM t WHERE a <= 10; START TRANSACTION; DELETE FROM t WHERE a <= 20; ROLLBACK", "10"},
      {"START TRANSACTION; DELETE FROM t WHERE a <= 20; COMMIT; DELETE FROM t WHERE a <= 25", "15"},
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)", "2"},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Exec(sql), rows) << sql;
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t"), (TRows{{"977"}}));
}

}  // namespace
}  // namespace ostrel::test
