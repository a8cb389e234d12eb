// Statements over a table whose index files were damaged so that a leaf
// entry names another live record (the entry of id 4 names the record of
// id 150, in the primary index and in the index on k). The row-by-row walk
// of such an order reports a corrupt index; the reads that take records
// straight from leaf entries (a batch along the index, the join's key
// search) must say the same, never hand out id 150 for id 4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sql/QueryStatement.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

constexpr int32_t kDamagedRows = 300;
constexpr uint32_t kDamagedNamed = 150;  // the record the damaged entries name

// t(id integer primary, k integer) with ByK on k (not unique), k = id * 10;
// o(x integer) with the outer rows of a join on k.
class TDamagedIndexTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TTableDefinition t = Definition({Field("id", fldInteger), Field("k", fldInteger)});
    t.Indexes[0] = KeyOn(t, "", {1}, true);
    t.Indexes.push_back(KeyOn(t, "ByK", {2}, false));
    CreateTable("t", t);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= kDamagedRows; ++i) rows.push_back({i, i * 10});
    auto c = OpenCursor(*dir_, "t", false);
    AppendRows(*c, rows);
    // Record 4 (id 4, k 40): its entry in both indexes rewritten to name
    // record 150.
    c->SetIndexNo(kNaturalOrder);
    c->SetToBegin();
    std::vector<uint8_t> fourth(c->GetRecordSize());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c->GetNextRecord(fourth.data()), 0);
    for (const uint8_t index : {uint8_t{0}, uint8_t{1}}) {
      c->SelectIndexNo(index);
      std::vector<uint8_t> key(kMaxKeySize, 0);
      c->BuildKey(fourth.data(), key.data());
      c->DeleteKey(key.data());
      c->InsertKey(key.data(), kDamagedNamed);
    }
    c->FlushBuffers(TFlushFlag::IndexHeader);
    c->CloseCursor();
    TTableDefinition o = Definition({Field("x", fldInteger)});
    o.AllowNoPrimaryKey = true;
    CreateTable("o", o);
    auto oc = OpenCursor(*dir_, "o", false);
    std::vector<std::vector<TCell>> outer;
    for (int32_t x = 10; x <= 600; x += 10) outer.push_back({x});
    AppendRows(*oc, outer);
    oc->CloseCursor();
  }

  // The code a statement raises while its rows are read; the rows it gave.
  TEngineErrorCode CodeOf(const std::string& sql, TRows& rows) {
    try {
      auto statement = Statement(sql);
      TDataCursor* result = statement->Execute(nullptr);
      if (result != nullptr) rows = ReadRows(*result);
      return OSTREL_NONE;
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode;
    }
  }
};

TEST_F(TDamagedIndexTest, EachBatchReadOfAnEntryNamingAnotherRecordIsACorruptIndex) {
  const char* const cases[] = {
      "SELECT id, k FROM t ORDER BY k TOP 8",
      "SELECT id, k FROM t ORDER BY id TOP 8",
      "SELECT o.x, t.id FROM o JOIN t ON t.k = o.x",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    TRows rows;
    const TEngineErrorCode code = CodeOf(sql, rows);
    std::string shown;
    for (const auto& row : rows) shown += " " + row.front();
    EXPECT_EQ(code, OSTREL_INDEXCORRUPT) << "rows:" << shown;
    for (const auto& row : rows) EXPECT_NE(row.front(), "150") << "id 150 handed out for id 4";
  }
}

}  // namespace
}  // namespace ostrel::test
