// Copied results of many rows, with the rows kept in memory until they are
// written (ORDER BY: sorted in several runs; DISTINCT and GROUP BY along an
// index: as they come) and with more rows than the session's buffers hold,
// so that rows to be sorted go to sorted runs on temporary files (removed
// when the statement ends) and rows in order go to the result table midway.
// Either way the rows come in the result's order, equal ORDER BY keys in the
// order the source gave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/DataFile.h"
#include "db/storage/DataHeader.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRows = 3000;

int32_t GroupOf(int32_t i) { return (i * 5) % 7; }
// Keys of the indexed table u: 2000 values, some of them twice.
int32_t KeyOf(int32_t i) { return (i * 7) % 2000; }
std::string TextOf(int32_t i) { return std::string("w").append(std::to_string((i * 13) % 50)); }

struct TBuffers {
  const char* name;
  uint32_t dataBytes;
  uint32_t maxRecords;  // also the records of a sort run
  uint32_t indexBytes;
};

class TSortedResultTest : public TSqlExecTest, public ::testing::WithParamInterface<TBuffers> {
 protected:
  std::unique_ptr<TDataSession> MainSession() override {
    auto session = TSqlExecTest::MainSession();
    const TBuffers& b = GetParam();
    session->SetBufferSettings(b.dataBytes, b.maxRecords, b.indexBytes, 32768, 64);
    std::filesystem::create_directory(folder_ + "/private");
    session->SetPrivateDir(folder_ + "/private");
    return session;
  }
  // Sort run files left in the session's temporary folder.
  int LeftRunFiles() const {
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(session_->GetTempDirectory()))
      if (entry.path().filename().string().starts_with("srt")) ++left;
    return left;
  }
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TTableDefinition t = Definition({Field("g", fldInteger), Field("v", fldInteger), Field("w", fldString, 10)});
    t.AllowNoPrimaryKey = true;
    CreateTable("t", t);
    auto c = OpenCursor(*dir_, "t", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 0; i < kRows; ++i) rows.push_back({GroupOf(i), i, TCell(TextOf(i).c_str())});
    AppendRows(*c, rows);
    c->CloseCursor();

    TTableDefinition u = Definition({Field("id", fldInteger), Field("k", fldInteger), Field("v", fldInteger)});
    u.Indexes[0] = KeyOn(u, "", {1}, true);
    u.Indexes.push_back(KeyOn(u, "ByK", {2}, false));
    CreateTable("u", u);
    auto d = OpenCursor(*dir_, "u", false);
    rows.clear();
    for (int32_t i = 0; i < kRows; ++i) rows.push_back({i, KeyOf(i), i});
    AppendRows(*d, rows);
    d->CloseCursor();
  }

  // Row numbers 0..kRows-1 that pass `keep`, stably sorted by `before`.
  template <typename TKeep, typename TBefore>
  static std::vector<int32_t> Order(TKeep keep, TBefore before) {
    std::vector<int32_t> order;
    for (int32_t i = 0; i < kRows; ++i)
      if (keep(i)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), before);
    return order;
  }
};

TEST_P(TSortedResultTest, RowsComeInOrderWithTiesInSourceOrder) {
  const auto all = [](int32_t) { return true; };
  const auto byGroupThenTextDown = [](int32_t a, int32_t b) {
    if (GroupOf(a) != GroupOf(b)) return GroupOf(a) < GroupOf(b);
    return TextOf(a) > TextOf(b);
  };
  TRows expected;
  for (int32_t i : Order(all, byGroupThenTextDown))
    expected.push_back({std::to_string(GroupOf(i)), std::to_string(i), TextOf(i)});
  auto statement = Statement("SELECT g, v, w FROM t ORDER BY g, w DESC");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);  // a second run fills the same result table again
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), expected);
  }

  const auto byText = [](int32_t a, int32_t b) { return TextOf(a) < TextOf(b); };
  TRows filtered, top;
  for (int32_t i : Order([](int32_t i) { return GroupOf(i) == 3; }, byText))
    filtered.push_back({std::to_string(i), TextOf(i)});
  for (int32_t i : Order(all, byText)) {
    if (top.size() == 25) break;
    top.push_back({std::to_string(i), TextOf(i)});
  }
  EXPECT_EQ(Run("SELECT v, w FROM t WHERE g = 3 ORDER BY w"), filtered);
  EXPECT_EQ(Run("SELECT v, w FROM t ORDER BY w TOP 25"), top);
  EXPECT_EQ(LeftRunFiles(), 0);
}

TEST_P(TSortedResultTest, RowsAlongAnIndexKeepItsOrder) {
  std::map<int32_t, std::pair<int32_t, int64_t>> groups;  // k -> count, sum of v
  for (int32_t i = 0; i < kRows; ++i) {
    auto& g = groups[KeyOf(i)];
    ++g.first;
    g.second += i;
  }
  TRows distinct, grouped;
  for (const auto& [k, g] : groups) {
    distinct.push_back({std::to_string(k)});
    grouped.push_back({std::to_string(k), std::to_string(g.first), std::to_string(g.second)});
  }
  EXPECT_EQ(Run("SELECT DISTINCT k FROM u"), distinct);
  EXPECT_EQ(Run("SELECT k, COUNT(*), SUM(v) FROM u GROUP BY k"), grouped);

  // A TOP along the index keeps its rows as they come; where they outgrow
  // the buffers they go on to the table midway. Equal keys in the order
  // the rows were added.
  TRows top;
  for (int32_t i : Order([](int32_t) { return true; }, [](int32_t a, int32_t b) { return KeyOf(a) < KeyOf(b); })) {
    if (top.size() == 2500) break;
    top.push_back({std::to_string(i), std::to_string(KeyOf(i))});
  }
  auto statement = Statement("SELECT v, k FROM u ORDER BY k TOP 2500");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), top);
  }
  EXPECT_NE(statement->MasterQuery()->SourceOrderIndex, kNaturalOrder);
}

// ORDER BY with TOP chooses its rows as they come (a heap of TOP rows where
// they fit the buffers, else the whole sort and its cut): the first rows of
// the full order either way, equal values in the source's order, whether
// the TOP cuts among ties, exceeds the rows or is 0.
TEST_P(TSortedResultTest, TopOfASortIsTheFullSortsFirstRows) {
  const auto all = [](int32_t) { return true; };
  const auto byGroup = [](int32_t a, int32_t b) { return GroupOf(a) < GroupOf(b); };
  const auto byTextDownThenGroup = [](int32_t a, int32_t b) {
    return TextOf(a) != TextOf(b) ? TextOf(a) > TextOf(b) : GroupOf(a) < GroupOf(b);
  };
  const auto notTwo = [](int32_t i) { return GroupOf(i) != 2; };
  const auto three = [](int32_t i) { return GroupOf(i) == 3; };
  struct TCase {
    std::string sql;
    std::vector<int32_t> order;
    size_t top;
  };
  const TCase cases[] = {
      // 7 groups of about 430 rows: the cut falls among equal values.
      {"SELECT g, v, w FROM t ORDER BY g TOP 10", Order(all, byGroup), 10},
      {"SELECT g, v, w FROM t ORDER BY g TOP 1", Order(all, byGroup), 1},
      {"SELECT g, v, w FROM t ORDER BY g TOP 2500", Order(all, byGroup), 2500},
      {"SELECT g, v, w FROM t WHERE g <> 2 ORDER BY w DESC, g TOP 77", Order(notTwo, byTextDownThenGroup), 77},
      {"SELECT g, v, w FROM t WHERE g = 3 ORDER BY g TOP 5000", Order(three, byGroup), 5000},
      {"SELECT g, v, w FROM t ORDER BY w TOP 0", Order(all, byGroup), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TRows expected;
    for (int32_t i : c.order) {
      if (expected.size() == c.top) break;
      expected.push_back({std::to_string(GroupOf(i)), std::to_string(i), TextOf(i)});
    }
    EXPECT_EQ(Run(c.sql), expected);
  }
  EXPECT_EQ(LeftRunFiles(), 0);
}

// A prepared statement run again after its source changed fills its result
// table anew over the old rows: the new rows only, and a shorter result
// leaves the table's file no longer than its header says.
TEST_P(TSortedResultTest, ARunAgainAfterChangesHasTheNewRowsOnly) {
  const auto byText = [](int32_t a, int32_t b) { return TextOf(a) < TextOf(b); };
  const auto expect = [&](int32_t below, size_t top) {
    TRows rows;
    for (int32_t i : Order([below](int32_t i) { return i < below && GroupOf(i) == 3; }, byText)) {
      if (rows.size() == top) break;
      rows.push_back({std::to_string(i), TextOf(i)});
    }
    return rows;
  };
  const auto fileBeyondHeader = [](TDataCursor& result) {
    TDataFile& file = result.DataFileObject();
    return file.GetSize() - (DataAreaOffset(file.GetFieldCount()) +
                             int64_t{file.GetPhysicalRecordCount()} * int64_t{file.GetRecordSize()});
  };
  auto top = Statement("SELECT v, w FROM t WHERE g = 3 ORDER BY w TOP 40");
  auto all = Statement("SELECT v, w FROM t WHERE g = 3 ORDER BY w");
  EXPECT_EQ(ReadRows(*top->Execute(nullptr)), expect(kRows, 40));
  TDataCursor* whole = all->Execute(nullptr);
  EXPECT_EQ(ReadRows(*whole), expect(kRows, kRows));
  const int64_t longBytes = whole->DataFileObject().GetSize();
  Run("DELETE FROM t WHERE v >= 1000");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(ReadRows(*top->Execute(nullptr)), expect(1000, 40));
    whole = all->Execute(nullptr);
    EXPECT_EQ(ReadRows(*whole), expect(1000, kRows));
    EXPECT_LE(fileBeyondHeader(*whole), 0);
    EXPECT_LT(whole->DataFileObject().GetSize(), longBytes);
  }
}

// Rows that need no sort (a join's, a filtered copy's) are kept in memory
// too and come in the order the walk found them, also when they outgrow the
// buffers midway; a TOP cuts them there.
TEST_P(TSortedResultTest, UnsortedRowsKeepTheWalksOrder) {
  // t leads in natural order (v = 0, 1, ...); u's rows of one key come in
  // the order of their ids.
  TRows joined, filtered;
  for (int32_t v = 0; v < kRows; ++v)
    for (int32_t i = 0; i < kRows; ++i)
      if (KeyOf(i) == v) joined.push_back({std::to_string(v), std::to_string(i)});
  for (int32_t i = 0; i < kRows; ++i)
    if (GroupOf(i) != 3) filtered.push_back({std::to_string(i), TextOf(i)});
  auto statement = Statement("SELECT t.v, u.id FROM t JOIN u ON u.k = t.v NOJOINOPTIMIZE");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), joined);
  }
  EXPECT_EQ(Run("SELECT v, w FROM t WHERE g <> 3"), filtered);
  EXPECT_EQ(Run("SELECT t.v, u.id FROM t JOIN u ON u.k = t.v TOP 700 NOJOINOPTIMIZE"),
            TRows(joined.begin(), joined.begin() + 700));
}

// Groups and distinct rows nearly one per source row: no fold helps, and
// with small buffers the rows reach the grouping sort through run files.
TEST_P(TSortedResultTest, GroupsAndDistinctRowsOfManyKeys) {
  TRows grouped, distinct, high, descending;
  for (int32_t i : Order([](int32_t) { return true; }, [](int32_t a, int32_t b) {
         return GroupOf(a) != GroupOf(b) ? GroupOf(a) < GroupOf(b) : a < b;
       }))
    grouped.push_back({std::to_string(GroupOf(i)), std::to_string(i), "1"});
  for (int32_t i = 0; i < kRows; ++i) distinct.push_back({std::to_string(i), std::to_string(GroupOf(i))});
  for (int32_t i = kRows - 10; i < kRows; ++i) high.push_back({std::to_string(i), std::to_string(i)});
  for (int32_t i = kRows - 1; i >= kRows - 20; --i) descending.push_back({std::to_string(i), "1"});
  EXPECT_EQ(Run("SELECT g, v, COUNT(*) FROM t GROUP BY g, v"), grouped);
  EXPECT_EQ(Run("SELECT DISTINCT v, g FROM t"), distinct);
  EXPECT_EQ(Run("SELECT v, SUM(v) FROM t GROUP BY v HAVING SUM(v) >= " + std::to_string(kRows - 10)), high);
  EXPECT_EQ(Run("SELECT v, COUNT(*) FROM t GROUP BY v ORDER BY v DESC TOP 20"), descending);
  EXPECT_EQ(LeftRunFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, TSortedResultTest,
                         ::testing::Values(TBuffers{"KeptInMemoryInRuns", 1u << 20, 500, 1u << 20},
                                           TBuffers{"MoreThanTheBuffersHold", 16384, 8192, 16384}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::test
