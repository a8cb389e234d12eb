// Every order the program offers opens a live result: the contacts' sort
// orders, each register's sort orders under its status statements, and the
// day tables by date. A copied result could not be edited and cannot carry
// the tables' memo fields.
#include <gtest/gtest.h>

#include "db/components/OstrelQuery.h"
#include "tests/app/schema/SchemaFixture.h"

namespace mavrel::test {
namespace {

class LiveOrderTest : public TProgramFolderTest {};

TEST_F(LiveOrderTest, EveryOfferedOrderOpensLive) {
  schema::TInitOptions options = Options();
  options.Demo = true;
  schema::InitDataFolder(options);
  ostrel::GetDefaultSession()->AddTablePassword(schema::kDefaultTablePassword);
  ostrel::TOstrelQuery q;
  q.SetDatabaseName(Data());
  q.SetRequestLive(true);
  auto live = [&](const std::string& sql) {
    q.Close();
    q.SetSQLText(sql);
    q.Open();
    const bool result = q.IsResultLive() && !q.IsEmpty();
    q.Close();
    return result;
  };
  for (const std::string& order : schema::NamesSortOrders())
    EXPECT_TRUE(live("SELECT * FROM Names\nORDER by " + order)) << order;
  for (const char* reg : {"QM", "Proc", "WI", "QP", "Forms", "OTP", "CI", "IE", "MR"}) {
    for (const std::string& order : schema::RegisterSortOrders(reg)) {
      EXPECT_TRUE(live(std::string("SELECT * FROM ") + reg + "\nORDER by " + order)) << reg << ": " << order;
    }
  }
  EXPECT_TRUE(live("SELECT * FROM QM WHERE Status = \"Current\"\nORDER by DocCode,RevNo,Status"));
  EXPECT_TRUE(live("SELECT * FROM Diary\nORDER by DATE"));
  EXPECT_TRUE(live("SELECT * FROM MR\nORDER by Date"));
  // An order no index gives is copied (and the memo fields refuse that).
  q.SetSQLText("SELECT DocCode, Title, Dept FROM QM\nORDER by Title,Dept");
  q.Open();
  EXPECT_FALSE(q.IsResultLive());
  q.Close();
}

}  // namespace
}  // namespace mavrel::test
