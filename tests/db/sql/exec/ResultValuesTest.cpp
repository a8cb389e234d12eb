// Values that need more than a field copy on their way into a result: BLOBs
// (read whole from the source row and written into the result's own blob
// file) and BCD totals (run as currency, checked, finished per group).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TResultValuesTest : public TSqlExecTest {
 protected:
  // doc(id integer primary, note memo, price bcd(2 places), qty smallint).
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TFieldDesc price = Field("price", fldBcd);
    price.SetDecimals(2);
    TTableDefinition doc = Definition(
        {Field("id", fldInteger), Field("note", fldBlob, 0, fsubMemo), price, Field("qty", fldSmallInt)});
    // Index 0 is keyed on field 1, id, so id is the primary key.
    doc.Indexes[0] = KeyOn(doc, "", {1}, true);
    CreateTable("doc", doc);
    // The long memo is 102400 bytes of 'x' with a letter at every seventh byte ('a' at 0, 'h' at
    // 7), so a truncated or shifted copy compares unequal.
    big_.assign(100 * 1024, 'x');
    for (size_t i = 0; i < big_.size(); i += 7) big_[i] = static_cast<char>('a' + i % 26);
    auto c = OpenCursor(*dir_, "doc", false);
    AppendRows(*c, {{1, TCell::Blob("first note"), TCell::Bcd(125000, 2), 3},
                    {2, TCell(), TCell::Bcd(72500, 2), 1},
                    {3, TCell::Blob("third; with 'quotes'"), TCell(), 3},
                    {4, TCell::Blob(big_), TCell::Bcd(100, 2), 1}});
    c->CloseCursor();
  }

  // Counts the regular files in the session's temp directory, so a run can be checked for leaving
  // files behind.
  size_t TempFiles() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(session_->GetTempDirectory()))
      if (entry.is_regular_file()) ++n;
    return n;
  }

  // The rows with the long memo shown as "<big>", so a failure stays short.
  TRows Shown(TRows rows) const {
    // Both the actual and the expected rows pass through here, so an equal long memo still
    // compares equal.
    for (auto& row : rows)
      for (auto& cell : row)
        if (cell == big_) cell = "<big>";
    return rows;
  }

  std::string big_;
};

struct TValueCase {
  const char* sql;
  // When true, Run asks for a live result instead of a copied one.
  bool live;
  TRows rows;
};

TEST_F(TResultValuesTest, BlobsAreCopiedWhole) {
  const std::vector<TValueCase> cases = {
      {"SELECT id, note FROM doc ORDER BY id DESC",
       false,
       {{"4", big_}, {"3", "third; with 'quotes'"}, {"2", "NULL"}, {"1", "first note"}}},
      {"SELECT note, id FROM doc WHERE id < 4 TOP 2", false, {{"first note", "1"}, {"NULL", "2"}}},
      {"SELECT note FROM doc WHERE id = 1", true, {{"first note"}}},
      {"SELECT note FROM doc WHERE id = 4 UNION ALL SELECT note FROM doc WHERE id IN (1, 2)",
       false,
       {{big_}, {"first note"}, {"NULL"}}},
      // A group keeps the values of its first row.
      {"SELECT qty, MAX(id), note FROM doc GROUP BY qty",
       false,
       {{"1", "4", "NULL"}, {"3", "3", "first note"}}},
      {"SELECT DISTINCT note FROM doc",
       false,
       {{"!Invalid BLOB column 'note' specified in DISTINCT clause"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(Run(c.sql, c.live)), Shown(c.rows)) << c.sql;
}

TEST_F(TResultValuesTest, BcdTotalsRunAsCurrency) {
  // AVG 19.76 / 3 = 6.5866 shows as 6.59 and COUNT skips the NULL price; per qty, 7.25 + 0.01 =
  // 7.26 with AVG 3.63, and 12.5 plus NULL averages to 12.5, while RUNSUM carries across groups:
  // 7.26, then 19.76.
  const std::vector<TValueCase> cases = {
      {"SELECT SUM(price), MIN(price), MAX(price), AVG(price), COUNT(price) FROM doc",
       false,
       {{"19.76", "0.01", "12.5", "6.59", "3"}}},
      {"SELECT qty, SUM(price), RUNSUM(price), AVG(price) FROM doc GROUP BY qty",
       false,
       {{"1", "7.26", "7.26", "3.63"}, {"3", "12.5", "19.76", "12.5"}}},
      {"SELECT id, price FROM doc WHERE price > 1 ORDER BY price", false, {{"2", "7.25"}, {"1", "12.5"}}},
      {"SELECT SUM(price) FROM doc WHERE id = 3", false, {{"NULL"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql, c.live), c.rows) << c.sql;
}

TEST_F(TResultValuesTest, AFailingCopiedSelectLeavesNoFileBehind) {
  TFieldDesc amount = Field("amount", fldBcd);
  amount.SetDecimals(0);
  TTableDefinition huge = Definition({amount});
  huge.AllowNoPrimaryKey = true;
  CreateTable("huge", huge);
  {
    auto c = OpenCursor(*dir_, "huge", false);
    // Two of these rows sum past what the total can hold, so SUM raises OSTREL_OUTOFRANGE.
    const TCurrency nearTop = 900'000'000'000'000LL * kCurrencyScale;
    AppendRows(*c, {{TCell::Bcd(nearTop, 0)}, {TCell::Bcd(nearTop, 0)}});
    c->CloseCursor();
  }
  const size_t before = TempFiles();
  {
    auto s = Statement("SELECT SUM(amount) FROM huge");
    EXPECT_EQ(CodeOf([&] { s->Execute(nullptr); }), OSTREL_OUTOFRANGE);
    // A sorted copy that carries memos and succeeds; whatever files it made must go when the
    // statement is destroyed at the end of the block.
    auto sorted = Statement("SELECT note, id FROM doc ORDER BY id DESC");
    sorted->Execute(nullptr);
    // Ordering by a memo column fails at preparation with OSTREL_SQLPARSE.
    EXPECT_EQ(CodeOf([&] { Statement("SELECT note FROM doc ORDER BY 1"); }), OSTREL_SQLPARSE);
  }
  // Once the block has destroyed all the statements, the temp directory holds as many files as
  // before.
  EXPECT_EQ(TempFiles(), before);
}

}  // namespace
}  // namespace ostrel::test
