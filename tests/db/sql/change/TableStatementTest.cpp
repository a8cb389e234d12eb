// CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX, and the transaction
// statements.
#include <gtest/gtest.h>

#include "tests/db/sql/change/ChangeSupport.h"

namespace ostrel::test {
namespace {

class TTableStatementTest : public TSqlChangeTest {};

TEST_F(TTableStatementTest, TransactionStatements) {
  ASSERT_EQ(Exec("CREATE TABLE c (a INTEGER)"), "0");
  EXPECT_EQ(Exec("COMMIT"), "!Transaction not in progress for database '" + dir_->GetDatabaseName() + "'");
  EXPECT_EQ(Exec("ROLLBACK"), "!Transaction not in progress for database '" + dir_->GetDatabaseName() + "'");
  EXPECT_EQ(Exec("START TRANSACTION"), "0");
  EXPECT_EQ(Exec("START TRANSACTION"), "!Transaction already in progress for database '" + dir_->GetDatabaseName() + "'");
  EXPECT_TRUE(dir_->InTransaction());
  EXPECT_EQ(Exec("INSERT INTO c VALUES (1)"), "1");
  EXPECT_EQ(Exec("ROLLBACK"), "0");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c"), (TRows{{"0"}}));
}

}  // namespace
}  // namespace ostrel::test
