// A WHERE equality on the first field of an index is answered through the
// index whatever form the compared value takes: a literal, a parameter
// marker, a value of a narrower or wider whole-number
// type than the column's. The table has 300 records; a statement served by
// the index reads none of them to test the condition.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

// n(ref smallint primary, id string(10), name string(12), level smallint,
//   site string(20), big integer) with ByID (id, name) and ByLevel
// (level, name): the shape of the program's contacts table.
class TIndexedWhereTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TTableDefinition n =
        Definition({Field("ref", fldSmallInt), Field("id", fldString, 10), Field("name", fldString, 12),
                    Field("level", fldSmallInt), Field("site", fldString, 20), Field("big", fldInteger)});
    n.Indexes[0] = KeyOn(n, "", {1}, true);
    n.Indexes.push_back(KeyOn(n, "ByID", {2, 3}, false));
    n.Indexes.push_back(KeyOn(n, "ByLevel", {4, 3}, false));
    n.Indexes.push_back(KeyOn(n, "ByBig", {6}, false));
    CreateTable("n", n);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 300; ++i) {
      const std::string id = "u" + std::to_string(i);
      rows.push_back({i, id.c_str(), ("N" + std::to_string(i)).c_str(), i == 300 ? 2 : 4,
                      ("S" + std::to_string(i)).c_str(), i * 1000});
    }
    auto c = OpenCursor(*dir_, "n", false);
    AppendRows(*c, rows);
    c->CloseCursor();
  }
};

struct TCase {
  const char* sql;
  std::function<void(TParamBlock&)> bind;
  TRows rows;
};

TEST_F(TIndexedWhereTest, EqualityOnAnIndexedFieldReadsNoRecord) {
  const std::vector<TCase> cases = {
      {"SELECT site FROM n WHERE id = 'u7'", nullptr, {{"S7"}}},
      {"SELECT site FROM n WHERE id = \"u8\"", nullptr, {{"S8"}}},
      {"SELECT site FROM n WHERE id = ?", [](TParamBlock& b) { b.AddString("u7"); }, {{"S7"}}},
      {"SELECT site FROM n WHERE ? = id", [](TParamBlock& b) { b.AddString("u9"); }, {{"S9"}}},
      // A whole number of another width than the column's.
      {"SELECT site, name FROM n WHERE level = 2 ORDER BY name", nullptr, {{"S300", "N300"}}},
      {"SELECT site FROM n WHERE ref = ?", [](TParamBlock& b) { b.AddInteger(12); }, {{"S12"}}},
      {"SELECT site FROM n WHERE ref IN (3, 5)", nullptr, {{"S3"}, {"S5"}}},
      {"SELECT site FROM n WHERE ref > 298", nullptr, {{"S299"}, {"S300"}}},
      {"SELECT site FROM n WHERE 298 < ref", nullptr, {{"S299"}, {"S300"}}},
      {"SELECT site FROM n WHERE 3 >= ref", nullptr, {{"S1"}, {"S2"}, {"S3"}}},
      {"SELECT site FROM n WHERE big = ?",
       [](TParamBlock& b) {
         const int16_t v = 4000;
         b.Add(fldSmallInt, 0, &v, 2);
       },
       {{"S4"}}},
  };
  for (const auto& c : cases) {
    try {
      auto s = Statement(c.sql);
      TParamBlock block;
      if (c.bind) c.bind(block);
      TDataCursor* result = s->Execute(c.bind ? &block : nullptr);
      ASSERT_NE(result, nullptr) << c.sql;
      EXPECT_EQ(ReadRows(*result), c.rows) << c.sql;
      EXPECT_EQ(s->MasterQuery()->FirstSourceTable()->Cursor->FilterRecordReads(), 0u) << c.sql;
    } catch (const EOstrelEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.ErrorText;
    }
  }
}

// Values the column's type cannot hold are left to evaluation, which still
// gives the right answer.
TEST_F(TIndexedWhereTest, ValuesBeyondTheColumnsTypeAreEvaluated) {
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE ref = 70000"), (TRows{{"0"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE ref IN (3, 70000)"), (TRows{{"1"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE ref < 70000"), (TRows{{"300"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE ref > -70000"), (TRows{{"300"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE ref <> 70000"), (TRows{{"300"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n WHERE level = 2.5"), (TRows{{"0"}}));
}

}  // namespace
}  // namespace ostrel::test
