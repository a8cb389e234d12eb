// Key searches in key order, and a join whose outer keys come in the inner
// index's order, while other statements split the index's leaves (dense
// inserts) and empty and free them (deletes of whole key runs) between the
// searches: every search and every join run is checked against a model.
// A search that reuses the leaf of the search before must keep to this.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

class TOrderedProbeTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    // t(k, v) indexed on k with duplicates; o(k) the even keys below kKeys,
    // fewer rows than t, so that o leads the join.
    TTableDefinition t = Definition({Field("k", fldInteger), Field("v", fldInteger)});
    t.AllowNoPrimaryKey = true;
    t.Indexes.push_back(KeyOn(t, "ByK", {1}, false));
    CreateTable("t", t);
    TTableDefinition o = Definition({Field("k", fldInteger)});
    o.AllowNoPrimaryKey = true;
    CreateTable("o", o);
    std::vector<std::vector<TCell>> rows, outer;
    for (int32_t i = 0; i < kKeys; ++i) {
      if (i % 2 == 0) outer.push_back({i});
      if (i % 3 == 0) continue;
      rows.push_back({i, i});
      model_[i] = 1;
      if (i % 7 == 0) {
        rows.push_back({i, -i});
        ++model_[i];
      }
    }
    auto c = OpenCursor(*dir_, "t", false);
    AppendRows(*c, rows);
    c->CloseCursor();
    auto d = OpenCursor(*dir_, "o", false);
    AppendRows(*d, outer);
    d->CloseCursor();
  }

  void Change(std::mt19937& random) {
    const int32_t from = static_cast<int32_t>(random() % kKeys);
    if (random() % 2 == 0) {
      // A run of keys gone: its leaves empty and are freed.
      const int32_t to = from + static_cast<int32_t>(random() % 400);
      TParamBlock block;
      block.AddInteger(from);
      block.AddInteger(to);
      Statement("DELETE FROM t WHERE k BETWEEN ? AND ?")->Execute(&block);
      model_.erase(model_.lower_bound(from), model_.upper_bound(to));
    } else {
      // Many rows of few keys: the leaves there split.
      for (int32_t n = 0; n < 150; ++n) {
        TParamBlock block;
        block.AddInteger(from + n % 5);
        Statement("INSERT INTO t (k, v) VALUES (?, 0)")->Execute(&block);
        ++model_[from + n % 5];
      }
    }
  }

  static constexpr int32_t kKeys = 3000;
  std::map<int32_t, int> model_;  // key -> rows
};

TEST_F(TOrderedProbeTest, SearchesInKeyOrderFollowTheModelWhileLeavesSplitAndEmpty) {
  std::mt19937 random(11);
  auto cursor = OpenCursor(*dir_, "t", false);
  cursor->SetIndexName("ByK");
  std::vector<uint8_t> probe(cursor->GetRecordSize() + 16), record(cursor->GetRecordSize() + 16);
  for (int round = 0; round < 3; ++round) {
    for (int32_t k = 0; k < kKeys + 2; ++k) {
      if (random() % 200 == 0) Change(random);
      cursor->InitRecord(probe.data());
      cursor->SetFieldValue(1, probe.data(), false, false, reinterpret_cast<const uint8_t*>(&k));
      const bool found = cursor->FindKey(false, probe.data(), record.data(), 1, true, 0);
      const auto next = model_.lower_bound(k);
      ASSERT_EQ(found, next != model_.end() && next->first == k) << "round " << round << ", key " << k;
      if (next == model_.end()) continue;
      bool isNull = true;
      int32_t at = -1;
      cursor->GetFieldValue(1, record.data(), isNull, reinterpret_cast<uint8_t*>(&at));
      ASSERT_EQ(at, next->first) << "round " << round << ", key " << k;
    }
  }
  cursor->CloseCursor();

  // The join probes t in o's order; a prepared statement keeps its cursors
  // across runs while t changes between them.
  auto join = Statement("SELECT o.k, COUNT(*) FROM o JOIN t ON t.k = o.k GROUP BY o.k");
  for (int run = 0; run < 4; ++run) {
    TRows want;
    for (const auto& [k, n] : model_)
      if (k % 2 == 0) want.push_back({std::to_string(k), std::to_string(n)});
    ASSERT_EQ(ReadRows(*join->Execute(nullptr)), want) << "run " << run;
    for (int i = 0; i < 5; ++i) Change(random);
  }
}

// A record cache large enough for the searches to read ahead (the window
// stays within half of it), and s(k, v) indexed on k, its rows stored in a
// shuffled key order.
class TOrderedProbeReadAheadTest : public TOrderedProbeTest {
 protected:
  std::unique_ptr<TDataSession> MainSession() override {
    auto session = TOrderedProbeTest::MainSession();
    session->SetBufferSettings(1u << 20, 65536, 1u << 20, 32768, 64);
    return session;
  }
  void CreateShuffled() {
    TTableDefinition def = Definition({Field("k", fldInteger), Field("v", fldInteger)});
    def.AllowNoPrimaryKey = true;
    def.Indexes.push_back(KeyOn(def, "ByK", {1}, false));
    CreateTable("s", def);
    std::vector<int32_t> keys(kRows);
    for (int32_t i = 0; i < kRows; ++i) keys[static_cast<size_t>(i)] = i;
    std::mt19937 random(5);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<std::vector<TCell>> rows;
    for (int32_t k : keys) {
      rows.push_back({k, k * 10});
      values_[k] = k * 10;
    }
    auto writer = OpenCursor(*dir_, "s", false);
    AppendRows(*writer, rows);
    writer->CloseCursor();
  }
  // The value a search of s for `k` finds; none when no row holds k.
  static std::optional<int32_t> Search(TDataCursor& cursor, int32_t k) {
    std::vector<uint8_t> probe(cursor.GetRecordSize() + 16), record(cursor.GetRecordSize() + 16);
    cursor.InitRecord(probe.data());
    cursor.SetFieldValue(1, probe.data(), false, false, reinterpret_cast<const uint8_t*>(&k));
    if (!cursor.FindKey(false, probe.data(), record.data(), 1, true, 0)) return std::nullopt;
    bool isNull = true;
    int32_t v = 0;
    cursor.GetFieldValue(2, record.data(), isNull, reinterpret_cast<uint8_t*>(&v));
    return v;
  }
  std::optional<int32_t> Expected(int32_t k) const {
    const auto it = values_.find(k);
    return it == values_.end() ? std::nullopt : std::optional<int32_t>(it->second);
  }
  static constexpr int32_t kRows = 6000;
  std::map<int32_t, int32_t> values_;  // s: key -> value
};

// Searches in key order over rows stored in no order read the records of
// the entries ahead of them at once (a window): a change between two
// searches must end the window, whatever it holds. Every few searches a
// statement changes the values of keys just ahead or deletes them.
TEST_F(TOrderedProbeReadAheadTest, SearchesSeeEveryChangeBetweenThem) {
  CreateShuffled();
  auto cursor = OpenCursor(*dir_, "s", false);
  cursor->SetIndexName("ByK");
  cursor->SetSearchReadsInRuns(true);
  for (int32_t k = 0; k < kRows; ++k) {
    if (k % 97 == 50) {
      // Keys a little ahead: inside the window the searches read last.
      TParamBlock block;
      block.AddInteger(k + 3);
      block.AddInteger(k + 40);
      if (k % 3 == 0) {
        Statement("DELETE FROM s WHERE k BETWEEN ? AND ?")->Execute(&block);
        values_.erase(values_.lower_bound(k + 3), values_.upper_bound(k + 40));
      } else {
        Statement("UPDATE s SET v = v + 7 WHERE k BETWEEN ? AND ?")->Execute(&block);
        for (auto it = values_.lower_bound(k + 3); it != values_.upper_bound(k + 40); ++it) it->second += 7;
      }
    }
    ASSERT_EQ(Search(*cursor, k), Expected(k)) << "key " << k;
  }
  cursor->CloseCursor();

  // The same through a join whose outer keys come in s's index order, run
  // again after changes.
  auto join = Statement("SELECT o.k, s.v FROM o JOIN s ON s.k = o.k ORDER BY o.k");
  for (int run = 0; run < 3; ++run) {
    TRows want;
    for (const auto& [k, v] : values_)
      if (k % 2 == 0 && k < kKeys) want.push_back({std::to_string(k), std::to_string(v)});
    ASSERT_EQ(ReadRows(*join->Execute(nullptr)), want) << "run " << run;
    TParamBlock block;
    block.AddInteger(run * 700);
    block.AddInteger(run * 700 + 300);
    Statement("UPDATE s SET v = v - 1 WHERE k BETWEEN ? AND ?")->Execute(&block);
    for (auto it = values_.lower_bound(run * 700); it != values_.upper_bound(run * 700 + 300); ++it) --it->second;
  }
}

// Another workstation changes values just ahead of the searches, inside the
// window they read before: the next search sees the change and is not
// served from the window.
TEST_F(TOrderedProbeReadAheadTest, AnotherProcessesChangeEndsTheWindow) {
  // Strict change detection: a read of a cached record still looks at the
  // stored change counters (the window is no exception).
  session_->SetStrictChangeDetection(true);
  CreateShuffled();
  constexpr int32_t kAt = 200, kFirst = 205, kLast = 240;
  // Forked before this process opens s, so the child has files of its own.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
      int result = 0;
      {
        auto writer = OpenCursor(dir, "s", false);
        writer->SetIndexName("ByK");
        std::vector<uint8_t> image(writer->GetRecordSize() + 16);
        for (int32_t k = kFirst; k <= kLast && result == 0; ++k) {
          writer->InitRecord(image.data());
          writer->SetFieldValue(1, image.data(), false, false, reinterpret_cast<const uint8_t*>(&k));
          if (!writer->FindKey(false, image.data(), image.data(), 1, true, 0)) result = 2;
          const int32_t v = k * 10 + 7;
          writer->SetFieldValue(2, image.data(), false, false, reinterpret_cast<const uint8_t*>(&v));
          writer->ModifyRecord(image.data(), true, false);
        }
        writer->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
        writer->CloseCursor();
      }
      return result;
    });
  });
  auto cursor = OpenCursor(*dir_, "s", false);
  cursor->SetIndexName("ByK");
  cursor->SetSearchReadsInRuns(true);
  for (int32_t k = 0; k < 1000; ++k) {
    if (k == kAt) {
      ASSERT_TRUE(child.Send('g'));
      ASSERT_EQ(child.Receive(), '0');
      child.Wait();
      for (int32_t n = kFirst; n <= kLast; ++n) values_[n] += 7;
    }
    ASSERT_EQ(Search(*cursor, k), Expected(k)) << "key " << k;
  }
  cursor->CloseCursor();
}

// t's rows lie in key order, so the join reads them in runs of records: the
// runs must never outlast a change of the rows between two runs of the
// prepared statement (values changed in place, rows gone, duplicates added).
TEST_F(TOrderedProbeTest, JoinedValuesFollowChangesBetweenRuns) {
  std::map<int32_t, std::multiset<int32_t>> values;
  for (int32_t i = 0; i < kKeys; ++i) {
    if (i % 3 == 0) continue;
    values[i].insert(i);
    if (i % 7 == 0) values[i].insert(-i);
  }
  struct TChange {
    const char* sql;
    std::vector<int32_t> params;
  };
  const std::vector<TChange> changes = {
      {"UPDATE t SET v = v + 100000 WHERE k BETWEEN ? AND ?", {10, 400}},
      {"DELETE FROM t WHERE k BETWEEN ? AND ?", {100, 120}},
      {"INSERT INTO t (k, v) VALUES (?, ?)", {14, 5}},
      {"UPDATE t SET v = v - 7 WHERE k = ?", {2000}},
  };
  auto join = Statement("SELECT o.k, t.v FROM o JOIN t ON t.k = o.k ORDER BY o.k, t.v");
  for (size_t run = 0; run <= changes.size(); ++run) {
    TRows want;
    for (const auto& [k, vs] : values)
      if (k % 2 == 0)
        for (int32_t v : vs) want.push_back({std::to_string(k), std::to_string(v)});
    ASSERT_EQ(ReadRows(*join->Execute(nullptr)), want) << "run " << run;
    if (run == changes.size()) break;
    const TChange& change = changes[run];
    TParamBlock block;
    for (int32_t p : change.params) block.AddInteger(p);
    Statement(change.sql)->Execute(&block);
    const std::vector<int32_t>& p = change.params;
    switch (run) {
      case 0:
      case 3:
        for (auto it = values.lower_bound(p[0]); it != values.upper_bound(p.size() > 1 ? p[1] : p[0]); ++it) {
          std::multiset<int32_t> changed;
          for (int32_t v : it->second) changed.insert(run == 0 ? v + 100000 : v - 7);
          it->second = changed;
        }
        break;
      case 1:
        values.erase(values.lower_bound(p[0]), values.upper_bound(p[1]));
        break;
      case 2:
        values[p[0]].insert(p[1]);
        break;
    }
  }
}

// Tables no larger than one run of records are read whole by a key search
// and kept between the runs of a prepared join, whose query lock goes by
// the header watches where they show nothing moved. Another workstation's
// changes between two runs (a value changed, a row deleted, a row added)
// must show in the next run all the same, under strict and under lazy
// change detection. Without the index the join filters its inner table
// for each outer row, on a filter kept from row to row: the changes show
// there too.
TEST_F(TOrderedProbeTest, SmallTablesJoinedAgainShowAnotherProcessesChanges) {
  for (const auto& [strict, indexed] : {std::pair{true, true}, std::pair{false, true}, std::pair{true, false},
                                        std::pair{false, false}}) {
    SCOPED_TRACE(std::string(strict ? "strict" : "lazy") + (indexed ? ", indexed" : ", no index"));
    const std::string a = std::string(strict ? "sa" : "la") + (indexed ? "" : "n"),
                      b = std::string(strict ? "sb" : "lb") + (indexed ? "" : "n");
    session_->SetStrictChangeDetection(strict);
    TTableDefinition inner = Definition({Field("id", fldInteger), Field("v", fldInteger)});
    inner.AllowNoPrimaryKey = true;
    if (indexed) inner.Indexes.push_back(KeyOn(inner, "ById", {1}, true));
    CreateTable(a, inner);
    TTableDefinition outer = Definition({Field("id", fldInteger), Field("aid", fldInteger)});
    outer.AllowNoPrimaryKey = true;
    CreateTable(b, outer);
    std::map<int32_t, int32_t> values;  // a: id -> v
    std::vector<std::vector<TCell>> innerRows, outerRows;
    for (int32_t i = 1; i <= 10; ++i) {
      innerRows.push_back({i, i * 10});
      values[i] = i * 10;
      outerRows.push_back({i, (i * 7) % 11});  // the inner ids in no order
    }
    outerRows.push_back({11, 0});  // no partner until the other process adds one
    {
      auto writer = OpenCursor(*dir_, a, false);
      AppendRows(*writer, innerRows);
      writer->CloseCursor();
      auto outerWriter = OpenCursor(*dir_, b, false);
      AppendRows(*outerWriter, outerRows);
      outerWriter->CloseCursor();
    }
    const auto expected = [&] {
      TRows want;
      for (const auto& row : outerRows) {
        const auto it = values.find(row[1].Int);
        if (it != values.end()) want.push_back({std::to_string(row[0].Int), std::to_string(it->second)});
      }
      std::sort(want.begin(), want.end(),
                [](const auto& x, const auto& y) { return std::stoi(x[0]) < std::stoi(y[0]); });
      return want;
    };
    // Forked before this process opens the tables, so the child has files
    // of its own.
    mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
      return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
        for (const std::string& sql : {"UPDATE " + a + " SET v = v + 1000 WHERE id BETWEEN 3 AND 6",
                                       "DELETE FROM " + a + " WHERE id = 8",
                                       "INSERT INTO " + a + " VALUES (0, 5)"}) {
          TQueryStatement statement(dir);
          statement.Prepare(sql);
          statement.Execute(nullptr);
        }
        return 0;
      });
    });
    auto join = Statement("SELECT " + b + ".id, " + a + ".v FROM " + b + ", " + a + " WHERE " + a + ".id = " + b +
                          ".aid ORDER BY " + b + ".id");
    ASSERT_EQ(ReadRows(*join->Execute(nullptr)), expected());
    ASSERT_EQ(ReadRows(*join->Execute(nullptr)), expected());
    ASSERT_TRUE(child.Send('g'));
    ASSERT_EQ(child.Receive(), '0');
    child.Wait();
    for (int32_t id = 3; id <= 6; ++id) values[id] += 1000;
    values.erase(8);
    values[0] = 5;
    EXPECT_EQ(ReadRows(*join->Execute(nullptr)), expected());
    EXPECT_EQ(ReadRows(*join->Execute(nullptr)), expected());
  }
}

}  // namespace
}  // namespace ostrel::test
