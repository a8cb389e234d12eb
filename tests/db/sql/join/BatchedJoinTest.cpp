// A join whose inner rows are found a batch of outer rows at a time: its
// rows and their order must be those of the row-by-row walk (each outer row
// in the outer table's order, its inner rows in the inner index's order),
// over keys with many rows, missing keys, NULLs, deleted rows, a filter on
// the inner table and a descending index; and a change another process
// makes while the walk lends its locks out must show, whole, from the next
// batch on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "db/sql/JoinBatch.h"
#include "db/storage/PooledMemory.h"
#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

class TBatchedJoinTest : public TSqlExecTest {
 protected:
  // Outer rows: wide enough that a batch takes about 2,000 of them, so the
  // join runs in three batches.
  static constexpr int32_t kOuter = 5000;
  static constexpr int32_t kInner = 9000;
  static constexpr int32_t kKeys = 3000;
  static constexpr int kPads = 8;

  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    std::mt19937 random(5);
    for (const char* name : {"t", "td"}) {
      TTableDefinition t = Definition({Field("k", fldInteger), Field("v", fldInteger)});
      t.AllowNoPrimaryKey = true;
      t.Indexes.push_back(KeyOn(t, "ByK", {1}, false, false, {std::string(name) == "td"}));
      CreateTable(name, t);
    }
    std::vector<std::vector<TCell>> inner;
    for (int32_t v = 0; v < kInner; ++v) {
      TCell k = static_cast<int32_t>(random() % kKeys);
      if (v % 50 == 0) k = TCell();
      // One key with rows over several leaves.
      if (v % 25 == 1) k = 7;
      inner.push_back({k, v});
    }
    for (const char* name : {"t", "td"}) {
      auto c = OpenCursor(*dir_, name, false);
      AppendRows(*c, inner);
      c->CloseCursor();
      Statement(std::string("DELETE FROM ") + name +
                " WHERE v BETWEEN 300 AND 700 OR v BETWEEN 6000 AND 6040")
          ->Execute(nullptr);
    }
    for (const auto& row : inner) {
      const int32_t v = row[1].Int;
      if (!Deleted(v)) inner_[KeyOf(row[0])].push_back(v);
    }
    std::vector<TFieldDesc> fields = {Field("id", fldInteger), Field("k", fldInteger)};
    for (int p = 0; p < kPads; ++p) fields.push_back(Field("pad" + std::to_string(p), fldString, 250));
    TTableDefinition o = Definition(fields);
    o.AllowNoPrimaryKey = true;
    CreateTable("o", o);
    std::vector<std::vector<TCell>> outer;
    for (int32_t id = 0; id < kOuter; ++id) {
      // Keys missing from the inner table, NULLs, repeats, in no order.
      TCell k = static_cast<int32_t>(random() % (kKeys + 200)) - 100;
      if (id % 40 == 3) k = TCell();
      if (id % 100 == 9) k = 7;
      outer_.push_back(k);
      outer.push_back({id, k, "x"});
    }
    auto c = OpenCursor(*dir_, "o", false);
    AppendRows(*c, outer);
    c->CloseCursor();
  }

  // The model's key of a value: NULL keys join NULL values, as this
  // engine's equality holds for two NULLs.
  static int32_t KeyOf(const TCell& k) { return k.Kind == TCell::kNull ? INT32_MIN : k.Int; }
  static bool Deleted(int32_t v) { return (v >= 300 && v <= 700) || (v >= 6000 && v <= 6040); }

  // The row-by-row answer of "o JOIN <inner> ON key": per outer row in
  // order, its inner values in index order (equal keys by ascending record
  // numbers, which follow v here, in either direction) that pass `keep`.
  template <class Keep>
  TRows Expected(const std::map<int32_t, std::vector<int32_t>>& inner, Keep keep,
                 bool (*keepOuter)(int32_t) = nullptr) const {
    TRows rows;
    for (int32_t id = 0; id < kOuter; ++id) {
      if (keepOuter != nullptr && !keepOuter(id)) continue;
      const auto it = inner.find(KeyOf(outer_[static_cast<size_t>(id)]));
      if (it == inner.end()) continue;
      for (int32_t v : it->second)
        if (keep(v)) rows.push_back({std::to_string(id), std::to_string(v)});
    }
    return rows;
  }

  std::vector<TCell> outer_;                       // o.k by id
  std::map<int32_t, std::vector<int32_t>> inner_;  // key (KeyOf) -> live v, ascending
};

TEST_F(TBatchedJoinTest, RowsComeAsTheRowByRowWalkGivesThem) {
  const auto all = [](int32_t) { return true; };
  struct TCase {
    const char* sql;
    bool (*keep)(int32_t);
    bool (*keepOuter)(int32_t) = nullptr;
  };
  const std::vector<TCase> cases = {
      {"SELECT o.id, t.v FROM o JOIN t ON t.k = o.k", nullptr},
      {"SELECT o.id, t.v FROM o INNER JOIN t ON o.k = t.k", nullptr},
      // A condition beside the equality, and a filter on the inner table.
      {"SELECT o.id, t.v FROM o JOIN t ON t.k = o.k AND (t.v < 2000 OR t.v > 3000)",
       [](int32_t v) { return v < 2000 || v > 3000; }},
      {"SELECT o.id, t.v FROM o JOIN t ON t.k = o.k WHERE t.v > 500", [](int32_t v) { return v > 500; }},
      {"SELECT o.id, td.v FROM o JOIN td ON td.k = o.k", nullptr},
      // A filter on the outer table, whose rows are read a block at a time.
      {"SELECT o.id, t.v FROM o JOIN t ON t.k = o.k WHERE o.id < 1000 OR o.id > 3500", nullptr,
       [](int32_t id) { return id < 1000 || id > 3500; }},
  };
  for (const TCase& c : cases) {
    const TRows want =
        c.keep == nullptr ? Expected(inner_, all, c.keepOuter) : Expected(inner_, c.keep, c.keepOuter);
    auto statement = Statement(c.sql);
    ASSERT_NE(statement->MasterQuery(), nullptr);
    for (int run = 0; run < 2; ++run) {
      const TRows got = ReadRows(*statement->Execute(nullptr));
      ASSERT_EQ(got.size(), want.size()) << c.sql;
      ASSERT_EQ(got, want) << c.sql << " run " << run;
    }
    EXPECT_NE(statement->MasterQuery()->JoinBatch, nullptr) << c.sql << ": not batched";
  }
}

// Two prepared joins run in turn, each keeping its cursors open: the
// second takes the blocks the first gave back when its run ended (its
// batch and its inner cursor's read window), so the pool maps nothing
// more once both have run, and each still gets its own rows.
TEST_F(TBatchedJoinTest, TwoStatementsRunInTurnReuseThePoolsBlocks) {
  const TRows want = Expected(inner_, [](int32_t) { return true; });
  auto first = Statement("SELECT o.id, t.v FROM o JOIN t ON t.k = o.k");
  auto second = Statement("SELECT o.id, td.v FROM o JOIN td ON td.k = o.k");
  size_t mapped = 0;
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(ReadRows(*first->Execute(nullptr)), want) << "run " << run;
    EXPECT_EQ(ReadRows(*second->Execute(nullptr)), want) << "run " << run;
    if (run == 1) mapped = PooledMemoryStats().RegionBytes;
  }
  EXPECT_EQ(PooledMemoryStats().RegionBytes, mapped);
  EXPECT_NE(first->MasterQuery()->JoinBatch, nullptr);
  EXPECT_NE(second->MasterQuery()->JoinBatch, nullptr);
}

TEST_F(TBatchedJoinTest, RowsPastWhatABatchHoldsAreFoundRowByRow) {
  // A batch whose inner rows do not fit falls back to searching each of its
  // outer rows as they are handed out.
  const size_t former = TJoinBatch::MatchLimit;
  TJoinBatch::MatchLimit = 100;
  auto statement = Statement("SELECT o.id, t.v FROM o JOIN t ON t.k = o.k");
  const TRows got = ReadRows(*statement->Execute(nullptr));
  TJoinBatch::MatchLimit = former;
  EXPECT_EQ(got, Expected(inner_, [](int32_t) { return true; }));
}

// Another workstation changes the inner table (values, and keys moved to
// other keys) while the walk reports its progress, with its locks lent out.
// Each outer row's inner rows are then the old ones or the new ones, never
// a mix, and from the batch after the change on only the new ones.
TEST_F(TBatchedJoinTest, AnotherProcessesChangeShowsWholeFromTheNextBatch) {
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    return WorkAsAnotherProcess(parent, [](TDataDirectory& dir) {
      for (const char* sql :
           {"UPDATE t SET v = v + 100000", "UPDATE t SET k = k + 1 WHERE k BETWEEN 1000 AND 1999"}) {
        TQueryStatement statement(dir);
        statement.Prepare(sql);
        statement.Execute(nullptr);
      }
      return 0;
    });
  });
  std::map<int32_t, std::vector<int32_t>> changed;
  for (const auto& [k, vs] : inner_)
    for (int32_t v : vs) changed[k >= 1000 && k <= 1999 ? k + 1 : k].push_back(v + 100000);
  for (auto& [k, vs] : changed) std::sort(vs.begin(), vs.end());

  struct TState {
    mavrel::test::TChildProcess* child;
    int reports = 0;
    bool told = false;
    bool failed = false;
  } state{&child};
  auto statement = Statement("SELECT o.id, t.v FROM o JOIN t ON t.k = o.k");
  statement->SetProgressCallback(&state, [](void* data, TQueryStatement&, uint16_t percent, uint8_t&) {
    auto& s = *static_cast<TState*>(data);
    // Once the walk is well into its first batch.
    if (!s.told && percent >= 10 && percent < 100) {
      s.told = true;
      s.failed = !s.child->Send('g') || s.child->Receive() != '0';
    }
    ++s.reports;
    return true;
  });
  const TRows got = ReadRows(*statement->Execute(nullptr));
  child.Wait();
  ASSERT_TRUE(state.told) << state.reports << " reports";
  ASSERT_FALSE(state.failed);

  // Per outer row, its inner values as found.
  std::map<int32_t, std::vector<std::string>> found;
  std::vector<int32_t> order;
  for (const auto& row : got) {
    const int32_t id = std::stoi(row[0]);
    if (order.empty() || order.back() != id) order.push_back(id);
    found[id].push_back(row[1]);
  }
  ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
  const auto values = [&](const std::map<int32_t, std::vector<int32_t>>& inner, int32_t id) {
    std::vector<std::string> vs;
    if (const auto it = inner.find(KeyOf(outer_[static_cast<size_t>(id)])); it != inner.end())
      for (int32_t v : it->second) vs.push_back(std::to_string(v));
    return vs;
  };
  // The last outer row still showing the old rows: the rest of its batch
  // was read before the change (rows searched one by one, as NULL values
  // are, may show the new rows sooner); every row after it shows the new.
  int32_t lastOld = -1;
  for (int32_t id = 0; id < kOuter; ++id) {
    const std::vector<std::string> old = values(inner_, id);
    const std::vector<std::string> now = values(changed, id);
    const std::vector<std::string>& is = found[id];
    ASSERT_TRUE(is == old || is == now) << "outer row " << id << ": a mix of old and new rows";
    if (is == old && old != now) lastOld = id;
  }
  // The change came within the first batch: it shows from the second on.
  EXPECT_GT(lastOld, 0);
  EXPECT_LT(lastOld, kOuter / 2);
}

}  // namespace
}  // namespace ostrel::test
