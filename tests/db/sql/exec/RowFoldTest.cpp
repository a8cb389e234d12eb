// DISTINCT, GROUP BY and UNION over many rows, where the rows are folded in
// memory before the result table: the answers must be those of merging
// every row, whether a key's rows arrive together, scattered, or after the
// fold has stood aside because nearly every key is new.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRows = 12000;

// f(g, pair, k, v integer, w string(10)): g of 7 values, pair = a key of
// two rows, k a key per row except the last 100 rows, which repeat the
// first 100 keys after thousands of single ones.
int32_t GroupOf(int32_t i) { return i % 7; }
int32_t PairOf(int32_t i) { return i / 2; }
int32_t KeyOf(int32_t i) { return i < kRows - 100 ? i : i - (kRows - 100); }
int32_t ValueOf(int32_t i) { return (i * 37) % 1000; }
std::string TextOf(int32_t i) { return std::string("w").append(std::to_string((i * 13) % 50)); }

class TRowFoldTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TTableDefinition f = Definition({Field("g", fldInteger), Field("pair", fldInteger), Field("k", fldInteger),
                                     Field("v", fldInteger), Field("w", fldString, 10)});
    f.AllowNoPrimaryKey = true;
    CreateTable("f", f);
    auto c = OpenCursor(*dir_, "f", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 0; i < kRows; ++i)
      rows.push_back({GroupOf(i), PairOf(i), KeyOf(i), ValueOf(i), TCell(TextOf(i).c_str())});
    AppendRows(*c, rows);
    c->CloseCursor();
  }

  // key -> count, sum of v, largest w, in key order as the grouping sort
  // gives them.
  static TRows Expected(int32_t (*key)(int32_t)) {
    struct TGroup {
      int64_t count = 0, sum = 0;
      std::string maxText;
    };
    std::map<int32_t, TGroup> groups;
    for (int32_t i = 0; i < kRows; ++i) {
      TGroup& g = groups[key(i)];
      ++g.count;
      g.sum += ValueOf(i);
      g.maxText = std::max(g.maxText, TextOf(i));
    }
    TRows rows;
    for (const auto& [k, g] : groups)
      rows.push_back({std::to_string(k), std::to_string(g.count), std::to_string(g.sum), g.maxText});
    return rows;
  }
};

TEST_F(TRowFoldTest, GroupsMergeEveryRowOfTheirKey) {
  const struct {
    const char* column;
    int32_t (*key)(int32_t);
  } cases[] = {
      {"g", GroupOf},      // few keys, folded throughout
      {"pair", PairOf},    // a key per two rows, many kept groups
      {"k", KeyOf},        // nearly a key per row: the fold stands aside, late repeats still merge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string sql = std::string("SELECT ") + c.column + ", COUNT(*), SUM(v), MAX(w) FROM f GROUP BY " + c.column;
    EXPECT_EQ(Run(sql), Expected(c.key));
  }
}

TEST_F(TRowFoldTest, DuplicatesLeaveOneRowEach) {
  std::set<std::pair<int32_t, std::string>> distinct;
  for (int32_t i = 0; i < kRows; ++i) distinct.insert({GroupOf(i), TextOf(i)});
  TRows expected;
  for (const auto& [g, w] : distinct) expected.push_back({std::to_string(g), w});
  EXPECT_EQ(Run("SELECT DISTINCT g, w FROM f"), expected);
  // A key longer than 16 bytes takes the fold's general path.
  std::set<std::tuple<std::string, int32_t, int32_t>> wide;
  for (int32_t i = 0; i < kRows; ++i) wide.insert({TextOf(i), ValueOf(i), GroupOf(i)});
  TRows wideRows;
  for (const auto& [w, v, g] : wide) wideRows.push_back({w, std::to_string(v), std::to_string(g)});
  EXPECT_EQ(Run("SELECT DISTINCT w, v, g FROM f"), wideRows);
  // Each half repeats values of its own and of the other.
  EXPECT_EQ(Run("SELECT g, w FROM f WHERE k < 6000 UNION SELECT g, w FROM f WHERE k >= 6000"), expected);
  // UNION ALL keeps every row.
  EXPECT_EQ(Run("SELECT g FROM f WHERE k < 6000 UNION ALL SELECT g FROM f WHERE k >= 6000").size(),
            static_cast<size_t>(kRows));
}

// Buffers far smaller than the kept groups: the fold and the rows kept for
// the grouping sort share the session's data + index buffers, the rows
// beyond them go to sorted runs, and the answers stay those of every row.
class TRowFoldSmallBuffersTest : public TRowFoldTest {
 protected:
  static constexpr uint32_t kDataBytes = 16384, kIndexBytes = 16384;
  std::unique_ptr<TDataSession> MainSession() override {
    auto session = TRowFoldTest::MainSession();
    session->SetBufferSettings(kDataBytes, 8192, kIndexBytes, 32768, 64);
    std::filesystem::create_directory(folder_ + "/private");
    session->SetPrivateDir(folder_ + "/private");
    return session;
  }
};

TEST_F(TRowFoldSmallBuffersTest, FoldAndKeptRowsStayWithinTheBuffers) {
  // Keys past 16 bytes (the fold's general path): the 100 low keys k, each
  // twice with the same w and g.
  std::map<std::tuple<std::string, int32_t, int32_t>, int32_t> wide;
  for (int32_t i = 0; i < kRows; ++i)
    if (KeyOf(i) < 100) ++wide[{TextOf(i), GroupOf(i), KeyOf(i)}];
  TRows wideRows;
  for (const auto& [key, count] : wide)
    wideRows.push_back({std::get<0>(key), std::to_string(std::get<1>(key)), std::to_string(std::get<2>(key)),
                        std::to_string(count)});
  const struct {
    const char* sql;
    TRows expected;
  } cases[] = {
      {"SELECT pair, COUNT(*), SUM(v), MAX(w) FROM f GROUP BY pair", Expected(PairOf)},
      {"SELECT w, g, k, COUNT(*) FROM f WHERE k < 100 GROUP BY w, g, k", wideRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = Statement(c.sql);
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), c.expected);
    const uint64_t held = statement->MasterQuery()->ResultBytesHeld;
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, uint64_t{kDataBytes} + kIndexBytes);
  }
}

}  // namespace
}  // namespace ostrel::test
