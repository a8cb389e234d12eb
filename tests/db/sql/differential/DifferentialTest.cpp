// Differential tests of SELECT against SQLite: seeded random tables and
// queries run through the query component (live and copied, with and
// without secondary indexes) and through SQLite written in this dialect's
// two-valued logic; TLP and NoREC check the engine against itself. A
// mismatch is shrunk (predicate subtrees, rows) and printed as a replay
// case for ReplayCases below.
//
// CI runs a few fixed seeds. Long runs by hand:
//   MAVREL_DIFF_SEEDS=500 MAVREL_DIFF_FIRST_SEED=1000 test_db_sql_differential
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "db/components/OstrelSessionList.h"
#include "db/engine/cursor/EngineStartup.h"
#include "tests/db/engine/support/EngineTestSupport.h"
#include "tests/db/sql/differential/DiffReplay.h"
#include "tests/db/sql/differential/DiffSides.h"

namespace ostrel::difftest {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// What the generator may use today; see TGenOptions. MAVREL_DIFF_ENABLE
// ("joins,having,dml") turns more on for a run by hand.
TGenOptions CurrentOptions() {
  TGenOptions options;
  options.MaxTables = 2;
  options.Joins = true;
  options.Having = true;
  options.Dml = true;
  const char* enable = std::getenv("MAVREL_DIFF_ENABLE");
  const std::string more = enable != nullptr ? enable : "";
  const auto on = [&](const char* name) { return more.find(name) != std::string::npos; };
  options.Joins = options.Joins || on("joins");
  options.Having = options.Having || on("having");
  options.Dml = options.Dml || on("dml");
  return options;
}

class DifferentialTest : public test::TFolderTest {
 protected:
  DifferentialTest() : TFolderTest("ostrel-diff") {}

  void SetUp() override {
    TFolderTest::SetUp();
    if (HasFatalFailure()) return;
    StartComponentLayer();
    plain_ = std::make_unique<TOstrelSide>(folder_ + "/plain", false);
    indexed_ = std::make_unique<TOstrelSide>(folder_ + "/indexed", true);
  }
  void TearDown() override {
    StopComponentLayer();
    StopEngine();
    TFolderTest::TearDown();
  }

  void Load(const std::vector<TTable>& tables) {
    plain_->Load(tables);
    indexed_->Load(tables);
    sqlite_.Load(tables);
  }

  // Empty when both dialects agree on every path; else what differed.
  std::string Compare(const std::string& ours, const std::string& theirs, bool ordered) {
    const TResult expected = sqlite_.Run(theirs);
    ++compared_;
    if (!expected.Error.empty()) {
      // The generator strayed outside SQLite: nothing to compare.
      ++strayed_;
      return {};
    }
    for (const TOstrelSide* side : {plain_.get(), indexed_.get()}) {
      for (const bool live : {true, false}) {
        const TResult got = side->Run(ours, live);
        if (ordered ? got == expected : Sorted(got) == Sorted(expected)) continue;
        return std::string(side == plain_.get() ? "no indexes" : "indexed") + (live ? ", live" : ", copied") +
               "\n  ours:   " + Describe(ordered ? got : Sorted(got)) + "\n  SQLite: " +
               Describe(ordered ? expected : Sorted(expected));
      }
    }
    return {};
  }

  // The query's own checks: SQLite, then TLP and NoREC on this engine.
  std::string Check(const TQuery& q) {
    const bool ordered = q.OrderById && q.Shape == TQuery::Rows;
    std::string failure = Compare(RenderOurs(q), RenderSqlite(q), ordered);
    if (!failure.empty()) return failure;
    if (q.Shape == TQuery::Join) {
      // The planner's freedom: the other table order of a comma join, and
      // the order as written (NOJOINOPTIMIZE), give the same rows.
      TQuery other = q;
      other.NoJoinOptimize = !q.NoJoinOptimize;
      if (q.JoinWords == ",") other.Swapped = !q.Swapped;
      failure = Compare(RenderOurs(other), RenderSqlite(q), false);
      if (!failure.empty()) return "join variant " + RenderOurs(other) + ": " + failure;
    }
    if (q.Where == nullptr) return {};
    if (q.Shape == TQuery::Rows && q.Top == 0) {
      // Q = Q WHERE p + Q WHERE NOT p, exactly: the logic has two values.
      TQuery all = q, yes = q, no = q;
      all.Where = nullptr;
      auto negated = std::make_shared<TExpr>();
      negated->K = TExpr::Not;
      negated->Kids = {q.Where};
      no.Where = negated;
      const TResult whole = Sorted(plain_->Run(RenderOurs(all), false));
      TResult parts = plain_->Run(RenderOurs(yes), true);
      const TResult rest = indexed_->Run(RenderOurs(no), true);
      if (!parts.Error.empty() || !rest.Error.empty()) return "TLP: " + parts.Error + rest.Error;
      parts.Rows.insert(parts.Rows.end(), rest.Rows.begin(), rest.Rows.end());
      if (Sorted(parts) != whole) return "TLP: parts " + Describe(Sorted(parts)) + "\n  whole " + Describe(whole);
    }
    if (q.Shape == TQuery::Count) {
      // COUNT(*) WHERE p against the rows WHERE p returns.
      TQuery rows = q;
      rows.Shape = TQuery::Rows;
      rows.Select = {"id"};
      const TResult count = indexed_->Run(RenderOurs(q), false);
      const TResult listed = indexed_->Run(RenderOurs(rows), true);
      if (count.Rows.size() != 1 || count.Rows[0] != std::to_string(listed.Rows.size()))
        return "NoREC: count " + Describe(count) + " but rows " + Describe(listed);
    }
    return {};
  }

  // Shrinks a failing case: predicate subtrees to their children or to
  // constants, then rows, keeping every step that still fails.
  void Shrink(std::vector<TTable>& tables, TQuery& q) {
    int budget = 300;
    const auto fails = [&] {
      --budget;
      Load(tables);
      return !Check(q).empty();
    };
    for (PExpr* where : {&q.Where, &q.Where2}) {
      bool progress = true;
      while (progress && budget > 0) {
        progress = false;
        std::vector<PExpr*> slots;
        CollectNodes(*where, slots, where);
        for (PExpr* slot : slots) {
          const PExpr saved = *slot;
          std::vector<PExpr> candidates;
          if (saved->K == TExpr::And || saved->K == TExpr::Or || saved->K == TExpr::Not)
            candidates.assign(saved->Kids.begin(), saved->Kids.end());
          if (saved->K != TExpr::Column && saved->K != TExpr::Const && saved->K != TExpr::Arith &&
              saved->K != TExpr::True && saved->K != TExpr::False) {
            for (auto k : {TExpr::True, TExpr::False}) {
              auto c = std::make_shared<TExpr>();
              c->K = k;
              candidates.push_back(c);
            }
          }
          for (const PExpr& candidate : candidates) {
            *slot = candidate;
            if (fails()) {
              progress = true;
              break;
            }
            *slot = saved;
          }
          if (progress) break;
        }
      }
    }
    for (TTable& t : tables) {
      for (size_t chunk = std::max<size_t>(t.Rows.size() / 2, 1); chunk >= 1 && budget > 0; chunk /= 2) {
        for (size_t at = 0; at < t.Rows.size() && budget > 0;) {
          auto saved = t.Rows;
          t.Rows.erase(t.Rows.begin() + static_cast<long>(at),
                       t.Rows.begin() + static_cast<long>(std::min(at + chunk, t.Rows.size())));
          if (!fails()) {
            t.Rows = saved;
            at += chunk;
          }
        }
        if (chunk == 1) break;
      }
    }
    Load(tables);
  }

  std::unique_ptr<TOstrelSide> plain_, indexed_;
  TSqliteSide sqlite_;
  int compared_ = 0;
  int strayed_ = 0;
};

TEST_F(DifferentialTest, SeededSelectsAgreeWithSqlite) {
  const int seeds = EnvInt("MAVREL_DIFF_SEEDS", 12);
  const int first = EnvInt("MAVREL_DIFF_FIRST_SEED", 1);
  const int perSeed = EnvInt("MAVREL_DIFF_QUERIES", 25);
  int reported = 0;
  for (int seed = first; seed < first + seeds && reported < 3; ++seed) {
    TGenerator gen(static_cast<uint64_t>(seed), CurrentOptions());
    std::vector<TTable> tables = gen.Tables();
    Load(tables);
    for (int n = 0; n < perSeed && reported < 3; ++n) {
      TQuery q = gen.Query(tables);
      const std::string failure = Check(q);
      if (failure.empty()) continue;
      ++reported;
      std::vector<TTable> small = tables;
      Shrink(small, q);
      ADD_FAILURE() << "seed " << seed << " query " << n << ": " << failure << "\nshrunk: " << Check(q)
                    << "\nreplay: {\"seed" << seed << "_" << n << "\", \"" << FormatTables(small) << "\",\n  \""
                    << RenderOurs(q) << "\",\n  \"" << RenderSqlite(q) << "\"},";
      Load(tables);
    }
  }
  std::printf("%d queries compared, %d outside SQLite\n", compared_, strayed_);
  EXPECT_LT(strayed_ * 20, compared_ + 1) << "the generator should stay inside both dialects";
}

TEST_F(DifferentialTest, SeededChangesAgreeWithSqlite) {
  if (!CurrentOptions().Dml) GTEST_SKIP() << "INSERT, UPDATE and DELETE are not generated yet";
  const int seeds = EnvInt("MAVREL_DIFF_SEEDS", 12);
  const int first = EnvInt("MAVREL_DIFF_FIRST_SEED", 1);
  const int perSeed = EnvInt("MAVREL_DIFF_QUERIES", 25) / 3 + 1;
  int reported = 0;
  for (int seed = first; seed < first + seeds && reported < 3; ++seed) {
    TGenerator gen(static_cast<uint64_t>(seed) + 7777, CurrentOptions());
    const std::vector<TTable> tables = gen.Tables();
    for (int n = 0; n < perSeed && reported < 3; ++n) {
      Load(tables);
      const TChange change = gen.Change(tables);
      const TResult expected = sqlite_.Change(change.Sqlite);
      if (!expected.Error.empty()) continue;
      const std::string all = "SELECT * FROM " + change.Table;
      const TResult after = Sorted(sqlite_.Run(all));
      for (const TOstrelSide* side : {plain_.get(), indexed_.get()}) {
        const TResult changed = side->Change(change.Ours);
        const TResult rows = Sorted(side->Run(all, false));
        if (changed == expected && rows == after) continue;
        ++reported;
        ADD_FAILURE() << "seed " << seed << " change " << n << (side == plain_.get() ? " (no indexes)" : " (indexed)")
                      << ": " << change.Ours << "\n  rows affected: ours " << Describe(changed) << ", SQLite "
                      << Describe(expected) << "\n  ours:   " << Describe(rows) << "\n  SQLite: " << Describe(after)
                      << "\nreplay tables: \"" << FormatTables(tables) << "\"\n  \"" << change.Sqlite << "\"";
        break;
      }
    }
  }
}

// Cases the harness once found, replayed every run. Those that still fail
// wait in KnownFaults below.
const std::vector<TReplayCase> kReplayCases = {
    {"like with a run of percent signs", "t1(id I, s1 S): 1,ab; 2,abc; 3,N; 4,b",
     "SELECT id FROM t1 WHERE s1 LIKE 'ab%%'",
     "SELECT id FROM t1 WHERE (CASE WHEN s1 IS NULL THEN 0 ELSE s1 LIKE 'ab%%' END)"},
    {"count over no rows", "t1(id I, i1 I): 1,5",
     "SELECT COUNT(*), COUNT(i1) FROM t1 WHERE id > 7", "SELECT COUNT(*), COUNT(i1) FROM t1 WHERE id > 7"},
    {"COUNT of a text column counts its non-NULL values", "t1(id I, s1 S, i2 I): 23,x y,3; 24,N,3; 25,ab,4",
     "SELECT i2, COUNT(*), COUNT(s1) FROM t1 GROUP BY i2", "SELECT i2, COUNT(*), COUNT(s1) FROM t1 GROUP BY i2"},
    {"NULL IN a sub-select holding NULL", "t1(id I, s1 S, i2 I): 19,zz,N",
     "SELECT id, s1, i2 FROM t1 WHERE (i2 IN (SELECT i2 FROM t1))",
     "SELECT t1.id, t1.s1, t1.i2 FROM t1 WHERE (EXISTS (SELECT 1 FROM t1 AS sq WHERE (t1.i2 IS sq.i2)))"},
    {"DISTINCT with GROUP BY groups first", "t1(id I, i1 I, i2 I): 1,1,10; 2,2,20; 3,2,30",
     "SELECT DISTINCT i1, COUNT(*) FROM t1 GROUP BY i1 HAVING COUNT(*) > 1",
     "SELECT DISTINCT i1, COUNT(*) FROM t1 GROUP BY i1 HAVING COUNT(*) > 1"},
};

// Faults found and not yet mended; run them with MAVREL_DIFF_KNOWN=1.
const std::vector<TReplayCase> kKnownFaults = {
};


// LIKE with a literal head and then only "%" is compared in place on the
// record: heads around the column's size (10), "%" runs, "_", case, a head
// that is the whole value, a multibyte character, each against SQLite, with
// and without an index on the column, live and copied. (In this dialect
// NULL fails LIKE and passes its negation.)
TEST_F(DifferentialTest, LikeWithALiteralHeadAgreesWithSqlite) {
  Load(ParseTables("t1(id I, s1 S): 1,abcdefghij; 2,abcdefghi; 3,abcdefghiz; 4,ab; 5,a; 6,N; 7,Ab; 8,ab%x; "
                   "9,a_b; 10,xab; 11,abab; 12,\xC3\x84" "b; 13,\xC3\x84; 14,\xC3\x85"));
  const char* const patterns[] = {"ab%",          "ab%%%", "a%",  "abcdefghi%", "abcdefghij%", "abcdefghijk%",
                                  "abcdefghiz%",  "ab_%",  "A%",  "ab%x%",      "%",           "ab",
                                  "\xC3\x84%", "ab%b",  "%ab", "a%b%"};
  for (const char* p : patterns) {
    const std::string like = std::string("s1 LIKE '") + p + "'";
    for (const bool negated : {false, true}) {
      const std::string where = negated ? "NOT (" + like + ")" : like;
      const std::string ours = "SELECT id FROM t1 WHERE " + where;
      const std::string theirs =
          "SELECT id FROM t1 WHERE " + std::string(negated ? "s1 IS NULL OR " : "s1 IS NOT NULL AND ") + where;
      SCOPED_TRACE(ours);
      EXPECT_EQ(Compare(ours, theirs, false), "");
    }
  }
}

TEST_F(DifferentialTest, ReplayCases) {
  for (const TReplayCase& c : kReplayCases) {
    SCOPED_TRACE(c.Name);
    Load(ParseTables(c.Tables));
    const std::string failure = Compare(c.Ours, c.Sqlite, false);
    EXPECT_EQ(failure, "") << c.Ours;
  }
}

// DISTINCT with GROUP BY, HAVING, aggregates, ORDER BY and TOP: grouped
// first, then DISTINCT over the group rows, as SQLite answers, with and
// without an index on the grouping columns, live and copied. A case with an
// ORDER BY that orders its rows wholly is compared in order.
TEST_F(DifferentialTest, DistinctOverGroupsAgreesWithSqlite) {
  Load(ParseTables("t1(id I, i1 I, s2 S, i3 I): 1,1,x,10; 2,2,x,20; 3,2,y,30; 4,3,x,10; 5,3,x,10; 6,N,y,5; "
                   "7,4,y,20; 8,4,y,N; 9,5,z,7"));
  const struct {
    const char* Ours;
    const char* Sqlite;  // null: as ours
    bool Ordered;
  } cases[] = {
      {"SELECT DISTINCT i1, COUNT(*) FROM t1 GROUP BY i1 HAVING COUNT(*) > 1", nullptr, false},
      {"SELECT DISTINCT COUNT(*), i1 FROM t1 GROUP BY i1", nullptr, false},
      {"SELECT DISTINCT i1, COUNT(*), SUM(i3), MIN(s2), MAX(i3) FROM t1 GROUP BY i1", nullptr, false},
      {"SELECT DISTINCT s2, i1, COUNT(*) FROM t1 GROUP BY i1, s2", nullptr, false},
      {"SELECT DISTINCT i1, s2, MAX(i3) FROM t1 GROUP BY i1, s2 HAVING MAX(i3) >= 20", nullptr, false},
      {"SELECT DISTINCT AVG(i3), i1, COUNT(*) FROM t1 GROUP BY i1 HAVING COUNT(*) > 1", nullptr, false},
      {"SELECT DISTINCT i1, COUNT(*) FROM t1 WHERE i3 >= 10 GROUP BY i1", nullptr, false},
      {"SELECT DISTINCT COUNT(*), SUM(i3) FROM t1", nullptr, false},
      {"SELECT DISTINCT COUNT(*), i1 FROM t1 GROUP BY i1 HAVING COUNT(*) = 1 ORDER BY i1 DESC", nullptr, true},
      {"SELECT DISTINCT COUNT(*), i1 FROM t1 GROUP BY i1 ORDER BY 1, 2 TOP 4",
       "SELECT DISTINCT COUNT(*), i1 FROM t1 GROUP BY i1 ORDER BY 1, 2 LIMIT 4", true},
      {"SELECT DISTINCT SUM(i3), i1 FROM t1 GROUP BY i1 ORDER BY i1 DESC TOP 3",
       "SELECT DISTINCT SUM(i3), i1 FROM t1 GROUP BY i1 ORDER BY i1 DESC LIMIT 3", true},
      {"SELECT DISTINCT i1, COUNT(*) FROM t1 GROUP BY i1 ORDER BY i1 TOP 2",
       "SELECT DISTINCT i1, COUNT(*) FROM t1 GROUP BY i1 ORDER BY i1 LIMIT 2", true},
      {"SELECT DISTINCT i1, SUM(i3) FROM t1 GROUP BY i1 ORDER BY 2 DESC, 1 TOP 3",
       "SELECT DISTINCT i1, SUM(i3) FROM t1 GROUP BY i1 ORDER BY 2 DESC, 1 LIMIT 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ours);
    EXPECT_EQ(Compare(c.Ours, c.Sqlite != nullptr ? c.Sqlite : c.Ours, c.Ordered), "");
  }
  EXPECT_EQ(strayed_, 0);
}

TEST_F(DifferentialTest, KnownFaults) {
  if (EnvInt("MAVREL_DIFF_KNOWN", 0) == 0) GTEST_SKIP() << kKnownFaults.size() << " known faults; MAVREL_DIFF_KNOWN=1 runs them";
  for (const TReplayCase& c : kKnownFaults) {
    SCOPED_TRACE(c.Name);
    Load(ParseTables(c.Tables));
    EXPECT_EQ(Compare(c.Ours, c.Sqlite, false), "") << c.Ours;
  }
}

TEST(DifferentialModelTest, TablesSurviveTheirTextForm) {
  const std::string text = "t1(id I, s1 S, f2 F, d3 D, b4 B): 1,x y,0.50,40001,1; 2,N,N,N,N / t2(id I): ";
  const std::vector<TTable> tables = ParseTables(text);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Rows.size(), 2u);
  EXPECT_EQ(tables[0].Rows[0][1].S, "x y");
  EXPECT_TRUE(tables[0].Rows[1][2].Null);
  EXPECT_EQ(FormatTables(tables), "t1(id I, s1 S, f2 F, d3 D, b4 B): 1,x y,0.50,40001,1; 2,N,N,N,N / t2(id I):");
}

}  // namespace
}  // namespace ostrel::difftest
