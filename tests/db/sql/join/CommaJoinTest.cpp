// Comma joins whose links come from WHERE's column equalities, against a
// nested-loop oracle: every way of putting two equalities over four tables,
// and chains of 8 and 16 tables written and compared in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>

#include "db/sql/QueryPlanDump.h"
#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// One integer table of columns x and y; nullopt is NULL.
struct TOracleTable {
  std::string Name;
  std::vector<std::array<std::optional<int32_t>, 2>> Rows;
};

// left.column = right.column; columns 0 (x) and 1 (y).
struct TEquality {
  size_t Left;
  int LeftColumn;
  size_t Right;
  int RightColumn;
};

std::string Text(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "NULL"; }

// The engine's two-valued equality: NULL equals NULL.
bool Same(const std::optional<int32_t>& a, const std::optional<int32_t>& b) { return a == b; }

class TCommaJoinTest : public TSqlExecTest {
 protected:
  void Create(const TOracleTable& t, bool indexed, bool unique = false) {
    TTableDefinition def = Definition({Field("x", fldInteger), Field("y", fldInteger)});
    def.AllowNoPrimaryKey = true;
    if (indexed) def.Indexes.push_back(IndexOn("ByX", {1}, unique, unique ? 5 : 5 + 4));
    CreateTable(t.Name, def);
    auto cursor = OpenCursor(*dir_, t.Name, false);
    std::vector<std::vector<TCell>> rows;
    for (const auto& r : t.Rows) rows.push_back({r[0] ? TCell(*r[0]) : TCell(), r[1] ? TCell(*r[1]) : TCell()});
    AppendRows(*cursor, rows);
    cursor->CloseCursor();
  }

  // Every x and y of the tables in FROM order, for every combination that
  // the equalities hold for. `bind` is the order the loops nest in (any
  // order gives the same rows; one that follows the equalities stays small).
  static TRows Oracle(const std::vector<TOracleTable>& tables, const std::vector<size_t>& from,
                      const std::vector<TEquality>& where, const std::vector<size_t>& bind) {
    TRows out;
    std::vector<size_t> row(tables.size());
    std::vector<bool> bound(tables.size(), false);
    const auto walk = [&](auto& self, size_t depth) -> void {
      if (depth == bind.size()) {
        std::vector<std::string> r;
        for (size_t t : from)
          for (int c = 0; c < 2; ++c) r.push_back(Text(tables[t].Rows[row[t]][c]));
        out.push_back(r);
        return;
      }
      const size_t t = bind[depth];
      bound[t] = true;
      for (row[t] = 0; row[t] < tables[t].Rows.size(); ++row[t]) {
        bool holds = true;
        for (const TEquality& e : where)
          if (bound[e.Left] && bound[e.Right] &&
              !Same(tables[e.Left].Rows[row[e.Left]][e.LeftColumn], tables[e.Right].Rows[row[e.Right]][e.RightColumn]))
            holds = false;
        if (holds) self(self, depth + 1);
      }
      bound[t] = false;
    };
    walk(walk, 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string Sql(const std::vector<TOracleTable>& tables, const std::vector<size_t>& from,
                         const std::vector<TEquality>& where, const char* options) {
    static const char* const kColumn[] = {"x", "y"};
    std::string sql = "SELECT ";
    for (size_t i = 0; i < from.size(); ++i)
      sql += std::string(i == 0 ? "" : ", ") + tables[from[i]].Name + ".x, " + tables[from[i]].Name + ".y";
    sql += " FROM ";
    for (size_t i = 0; i < from.size(); ++i) sql += std::string(i == 0 ? "" : ", ") + tables[from[i]].Name;
    for (size_t i = 0; i < where.size(); ++i) {
      const TEquality& e = where[i];
      sql += std::string(i == 0 ? " WHERE " : " AND ") + tables[e.Left].Name + "." + kColumn[e.LeftColumn] + " = " +
             tables[e.Right].Name + "." + kColumn[e.RightColumn];
    }
    return sql + options;
  }

  TRows Sorted(const std::string& sql) {
    TRows rows = Run(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// Every ordered pair of tables for each of two equalities that link two
// different pairs: 12 x 10 = 120 shapes over four comma tables, among them
// the one whose first table is in no comparison while the first equality
// links the 3rd and 4th tables and the second the 4th to the 2nd.
TEST_F(TCommaJoinTest, EveryShapeOfTwoEqualitiesOverFourTables) {
  const std::vector<TOracleTable> tables = {
      {"a", {{1, 1}, {2, std::nullopt}, {3, 2}}},
      {"b", {{1, 2}, {2, 2}, {std::nullopt, 3}}},
      {"c", {{2, 1}, {3, 3}, {1, std::nullopt}}},
      {"d", {{1, 2}, {2, 3}, {3, 1}, {std::nullopt, 2}}},
  };
  for (const auto& t : tables) Create(t, false);
  const std::vector<size_t> from = {0, 1, 2, 3};
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t l = 0; l < 4; ++l)
    for (size_t r = 0; r < 4; ++r)
      if (l != r) pairs.emplace_back(l, r);
  std::vector<std::vector<TEquality>> shapes;
  for (const auto& [l1, r1] : pairs)
    for (const auto& [l2, r2] : pairs)
      if (std::minmax(l1, r1) != std::minmax(l2, r2)) shapes.push_back({{l1, 0, r1, 1}, {l2, 0, r2, 1}});
  ASSERT_EQ(shapes.size(), 120u);
  // As first seen: both equalities on x of the 4th table's partner.
  shapes.push_back({{2, 0, 3, 0}, {3, 1, 1, 0}});
  size_t nonEmpty = 0;
  for (const auto& where : shapes) {
    const TRows expected = Oracle(tables, from, where, from);
    nonEmpty += expected.empty() ? 0 : 1;
    for (const char* options : {"", " NOJOINOPTIMIZE"}) {
      const std::string sql = Sql(tables, from, where, options);
      EXPECT_EQ(Sorted(sql), expected) << sql;
    }
  }
  EXPECT_GT(nonEmpty, 100u);
}

// A chain t(p0).x = t(p1).y, t(p1).x = t(p2).y, ... over tables written in
// another order, its equalities in yet another, either side first; half the
// tables have an index on x. The plan joins each table on its equality. Each table's x values are 1..4 once (one a
// second time), so a row of the chain's last table has its one or two
// partners at every step.
TEST_F(TCommaJoinTest, ChainsOfEightAndSixteenTables) {
  for (const size_t count : {size_t{8}, size_t{16}}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      std::mt19937 random(seed * 1000 + static_cast<uint32_t>(count));
      std::vector<TOracleTable> tables(count);
      for (size_t t = 0; t < count; ++t) {
        tables[t].Name = "c" + std::to_string(count) + "_" + std::to_string(seed) + "_" + std::to_string(t);
        std::array<int32_t, 4> xs = {1, 2, 3, 4};
        std::shuffle(xs.begin(), xs.end(), random);
        for (int32_t x : xs) tables[t].Rows.push_back({x, static_cast<int32_t>(random() % 4 + 1)});
        if (t % 5 == 0) tables[t].Rows.push_back({xs[0], static_cast<int32_t>(random() % 4 + 1)});
        Create(tables[t], (t + seed) % 2 == 0);
      }
      std::vector<size_t> chain(count), from(count);
      for (size_t t = 0; t < count; ++t) chain[t] = from[t] = t;
      std::shuffle(chain.begin(), chain.end(), random);
      std::shuffle(from.begin(), from.end(), random);
      std::vector<TEquality> where;
      for (size_t i = 0; i + 1 < count; ++i) {
        if (random() % 2 == 0) where.push_back({chain[i], 0, chain[i + 1], 1});
        else where.push_back({chain[i + 1], 1, chain[i], 0});
      }
      std::shuffle(where.begin(), where.end(), random);
      const TRows expected = Oracle(tables, from, where, chain);
      ASSERT_FALSE(expected.empty());
      for (const char* options : {"", " NOJOINOPTIMIZE"}) {
        const std::string sql = Sql(tables, from, where, options);
        auto statement = Statement(sql);
        TRows rows = ReadRows(*statement->Execute(nullptr));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected) << sql;
        // Every table but the first is found through a join on its
        // equality: none is taken whole to be thrown away by a later test.
        const std::string plan = DumpJoinPlan(*statement->MasterQuery());
        EXPECT_EQ(plan.find(": link "), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("join conditions:"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find(": step "), std::string::npos) << sql << "\n" << plan;
      }
    }
  }
}

// A chain over `count` tables named prefix0, prefix1, ...: each table's x
// values are 1..4 in some order, its y values 1..4 at random; the tables
// written in one order, the chain in another, its equalities in a third.
struct TChainFixture {
  std::vector<TOracleTable> Tables;
  std::vector<size_t> Chain, From;
  std::vector<TEquality> Where;
};

TChainFixture MakeChain(const std::string& prefix, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  TChainFixture f;
  f.Tables.resize(count);
  for (size_t t = 0; t < count; ++t) {
    f.Tables[t].Name = prefix + std::to_string(t);
    std::array<int32_t, 4> xs = {1, 2, 3, 4};
    std::shuffle(xs.begin(), xs.end(), random);
    for (int32_t x : xs) f.Tables[t].Rows.push_back({x, static_cast<int32_t>(random() % 4 + 1)});
  }
  f.Chain.resize(count);
  f.From.resize(count);
  for (size_t t = 0; t < count; ++t) f.Chain[t] = f.From[t] = t;
  std::shuffle(f.Chain.begin(), f.Chain.end(), random);
  std::shuffle(f.From.begin(), f.From.end(), random);
  for (size_t i = 0; i + 1 < count; ++i) {
    if (random() % 2 == 0) f.Where.push_back({f.Chain[i], 0, f.Chain[i + 1], 1});
    else f.Where.push_back({f.Chain[i + 1], 1, f.Chain[i], 0});
  }
  std::shuffle(f.Where.begin(), f.Where.end(), random);
  return f;
}

// A change made to the tables between two runs of a prepared statement, in
// SQL and on the oracle's rows alike. Each keeps every table's row count,
// so that no other table comes to lead the walk.
struct TRowChange {
  const char* what;
  size_t table;  // in the chain
  std::string sql;  // %T: the table's name
  std::function<void(TOracleTable&)> model;
};

std::string WithTable(std::string sql, const std::string& name) {
  for (size_t at = sql.find("%T"); at != std::string::npos; at = sql.find("%T")) sql.replace(at, 2, name);
  return sql;
}

// The oracle's side of "UPDATE ... SET y = `y` WHERE x = `x`".
std::function<void(TOracleTable&)> SetY(int32_t x, std::optional<int32_t> y) {
  return [x, y](TOracleTable& t) {
    for (auto& r : t.Rows)
      if (r[0] == x) r[1] = y;
  };
}

// A prepared comma join runs on its first run's plan from then on while
// only the rows change: values moved, a row deleted and another appended,
// NULLs put in and taken out, along the chain's start, middle and end. Each
// run answers as the oracle does on the rows as they are then.
TEST_F(TCommaJoinTest, PreparedChainKeepsItsPlanWhileRowsChange) {
  for (const char* options : {"", " NOJOINOPTIMIZE"}) {
    const std::string prefix = options[0] == 0 ? "k" : "n";
    TChainFixture f = MakeChain(prefix, 8, 77);
    for (size_t t = 0; t < f.Tables.size(); ++t) Create(f.Tables[t], t % 3 != 1);
    const std::vector<TRowChange> changes = {
        {"a value moves", 0, "UPDATE %T SET y = 3 WHERE x = 2", SetY(2, 3)},
        {"a value moves", 4, "UPDATE %T SET y = 1 WHERE x = 1", SetY(1, 1)},
        {"a key value moves", 7, "UPDATE %T SET x = 9 WHERE x = 3",
         [](TOracleTable& t) {
           for (auto& r : t.Rows)
             if (r[0] == 3) r[0] = 9;
         }},
        {"a row goes, another comes", 3, "DELETE FROM %T WHERE x = 4; INSERT INTO %T VALUES (4, 2)",
         [](TOracleTable& t) {
           std::erase_if(t.Rows, [](const auto& r) { return r[0] == 4; });
           t.Rows.push_back({4, 2});
         }},
        {"NULL put in", 5, "UPDATE %T SET y = NULL WHERE x = 1", SetY(1, std::nullopt)},
        {"NULL taken out", 5, "UPDATE %T SET y = 2 WHERE x = 1", SetY(1, 2)},
        {"every row of a table emptied of matches", 2, "UPDATE %T SET y = 8", [](TOracleTable& t) {
           for (auto& r : t.Rows) r[1] = 8;
         }},
    };
    auto statement = Statement(Sql(f.Tables, f.From, f.Where, options));
    const auto runs = [&](const char* after) {
      TRows rows = ReadRows(*statement->Execute(nullptr));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, Oracle(f.Tables, f.From, f.Where, f.Chain)) << after << options;
      EXPECT_EQ(statement->MasterQuery()->JoinPlansMade, 1u) << after << options;
    };
    runs("first run");
    runs("second run");
    for (const TRowChange& c : changes) {
      TOracleTable& table = f.Tables[f.Chain[c.table]];
      ASSERT_EQ(Run(WithTable(c.sql, table.Name)), TRows{}) << c.what;
      c.model(table);
      runs(c.what);
    }
  }
}

// A prepared chain with a parameter on one of its joined tables keeps its
// plan while the parameter's values change (only the tables' filters are
// made anew) and plans anew when the parameter's type does (a NULL, a
// largeint); each run answers for the value it was given.
TEST_F(TCommaJoinTest, PreparedChainAnswersEachParameterValue) {
  for (const char* options : {"", " NOJOINOPTIMIZE"}) {
    const std::string prefix = options[0] == 0 ? "p" : "q";
    TChainFixture f = MakeChain(prefix, 8, 23);
    for (size_t t = 0; t < f.Tables.size(); ++t) Create(f.Tables[t], t % 2 == 0);
    // A table in the middle of the chain.
    const size_t filtered = f.Chain[4];
    std::string sql = Sql(f.Tables, f.From, f.Where, "");
    sql += " AND " + f.Tables[filtered].Name + ".y = ?" + options;
    auto statement = Statement(sql);
    struct TValue {
      std::optional<int32_t> value;
      bool wide;  // a largeint
      uint32_t plans;  // made so far
    };
    const std::vector<TValue> values = {{2, false, 1}, {3, false, 1}, {1, false, 1}, {std::nullopt, false, 2},
                                        {4, false, 3}, {2, true, 4},  {3, true, 4}};
    for (const TValue& v : values) {
      TParamBlock params;
      if (!v.value) params.AddNull(fldInteger, 4);
      else if (v.wide) {
        const int64_t wide = *v.value;
        params.Add(fldLargeInt, 0, &wide, 8);
      } else {
        params.AddInteger(*v.value);
      }
      std::vector<TOracleTable> tables = f.Tables;
      std::erase_if(tables[filtered].Rows, [&](const auto& r) { return !Same(r[1], v.value); });
      TRows rows = ReadRows(*statement->Execute(&params));
      std::sort(rows.begin(), rows.end());
      const std::string what = (v.value ? std::to_string(*v.value) : "NULL") + (v.wide ? " as largeint" : "") + options;
      EXPECT_EQ(rows, Oracle(tables, f.From, f.Where, f.Chain)) << what;
      EXPECT_EQ(statement->MasterQuery()->JoinPlansMade, v.plans) << what;
    }
  }
}

// Tables of as many rows tie on the count that picks the leading table; of
// them the one from which key searches find the rows of the most joins
// leads, where the first table written would filter a table no index serves
// for each outer row. With every table's x indexed that is the chain's far
// end (each next table is searched by x). Then another workstation changes
// the row counts between runs: rows added to the leading table let the
// tables of fewer rows compete again (of them, the one next to the end
// leaves a single join unsearched), rows deleted from a table in the middle
// make it the smallest, which leads whatever it costs. Each run answers as
// the oracle does on the rows as they are then.
TEST_F(TCommaJoinTest, TablesOfEqualSizeLeadFromWhereKeySearchesFindTheRows) {
  struct TCase {
    size_t count;
    uint32_t seed;
  };
  for (const TCase& c : {TCase{4, 3}, TCase{8, 77}, TCase{16, 5}}) {
    const std::string prefix = "e" + std::to_string(c.count) + "_";
    SCOPED_TRACE(prefix);
    TChainFixture f = MakeChain(prefix, c.count, c.seed);
    const size_t end = f.Chain.back();
    const size_t middle = f.Chain[c.count / 2];
    const std::string added = "INSERT INTO " + f.Tables[end].Name + " VALUES (5, 1)";
    const std::string deleted = "DELETE FROM " + f.Tables[middle].Name + " WHERE x <= 2";
    // Forked before this process opens the tables, so the child has files
    // of its own.
    mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
      for (const std::string& sql : {added, deleted}) {
        const int result = WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
          TQueryStatement statement(dir);
          statement.Prepare(sql);
          statement.Execute(nullptr);
          return 0;
        });
        if (result != 0) return result;
      }
      return 0;
    });
    for (const TOracleTable& t : f.Tables) Create(t, true);
    ASSERT_NE(f.From.front(), end) << "the first table written would lead anyway";
    auto statement = Statement(Sql(f.Tables, f.From, f.Where, ""));
    const TDataQuery& query = *statement->MasterQuery();
    // The joins whose target no key search finds.
    const auto unsearched = [&] {
      size_t n = 0;
      for (const auto& t : query.SourceTables)
        for (const auto& j : t->Joins) n += j->Seek ? 0 : 1;
      return n;
    };
    const auto run = [&](const char* after) {
      TRows rows = ReadRows(*statement->Execute(nullptr));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, Oracle(f.Tables, f.From, f.Where, f.Chain)) << after;
    };
    run("first run");
    EXPECT_EQ(query.FirstSourceTable()->TableName, f.Tables[end].Name);
    EXPECT_EQ(unsearched(), 0u) << DumpJoinPlan(query);
    run("second run");
    EXPECT_EQ(query.JoinPlansMade, 1u);

    ASSERT_TRUE(child.Send('g'));
    ASSERT_EQ(child.Receive(), '0');
    f.Tables[end].Rows.push_back({5, 1});
    run("a row added to the leading table");
    EXPECT_EQ(query.FirstSourceTable()->TableName, f.Tables[f.Chain[c.count - 2]].Name);
    EXPECT_EQ(unsearched(), 1u) << DumpJoinPlan(query);

    ASSERT_TRUE(child.Send('g'));
    ASSERT_EQ(child.Receive(), '0');
    child.Wait();
    std::erase_if(f.Tables[middle].Rows, [](const auto& r) { return r[0] && *r[0] <= 2; });
    run("rows deleted in the middle");
    EXPECT_EQ(query.FirstSourceTable()->TableName, f.Tables[middle].Name);
    run("again");
  }
}

// Another cursor may add a temporary index to a table a prepared join
// reads (a restructure, or an index stored, made or dropped, needs the
// table alone and is refused while the statement holds it). The index
// changes what the walk may search that table by: the run after it plans
// anew, searching by the index, and answers as the oracle does.
TEST_F(TCommaJoinTest, AnIndexAddedUnderAPreparedJoinMakesANewPlan) {
  TChainFixture f = MakeChain("i", 6, 91);
  for (const TOracleTable& t : f.Tables) Create(t, false);
  auto statement = Statement(Sql(f.Tables, f.From, f.Where, ""));
  const TRows expected = Oracle(f.Tables, f.From, f.Where, f.Chain);
  ASSERT_FALSE(expected.empty());
  const auto run = [&] {
    TRows rows = ReadRows(*statement->Execute(nullptr));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  ASSERT_EQ(run(), expected);
  TDataQuery& query = *statement->MasterQuery();
  EXPECT_EQ(query.JoinPlansMade, 1u);
  // The walk's last table is reached through a join, on x or on y: an index
  // on each lets it be searched whichever it is.
  TSourceTable& target = *query.SourceTables.back();
  ASSERT_EQ(target.SeekJoin, nullptr);
  auto other = OpenCursor(*dir_, target.TableName, false);
  for (const auto& [name, field] : {std::pair{"TempX", uint16_t{1}}, std::pair{"TempY", uint16_t{2}}}) {
    TIndexDesc index = IndexOn(name, {field}, false, 5 + 4);
    index.SetTemporary(true);
    other->AddSecondaryIndex(index);
  }
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(query.JoinPlansMade, 2u);
  EXPECT_NE(target.SeekJoin, nullptr);
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(query.JoinPlansMade, 2u);
  // A stored index needs the table alone.
  EXPECT_THROW(Statement("CREATE INDEX ByX ON " + target.TableName + " (x)")->Execute(nullptr), EOstrelEngineError);
  other->CloseCursor();
}

// What another workstation changes in the tables of a prepared chain between
// two runs shows in the next run: a run sets every table's position itself,
// so the refresh at its start does not go back to where the last run left
// each table, but it still reads the table again where a writer moved it.
// Rows added and deleted, a join key moved (the key a search finds the row
// by), a value the next table is searched with moved, NULL put in, an index
// grown past its one page and one emptied (its root page freed and taken
// again); an index
// asked for while the statement holds the table is refused and leaves the
// plan as it is. Each run answers as the oracle does on the rows as they are,
// and a table left with the fewest rows leads the next run's walk (the plan
// is made before the walk's locks, from what the refresh read).
TEST_F(TCommaJoinTest, PreparedChainSeesAnotherProcessesChangesBetweenRuns) {
  struct TForeignChange {
    const char* what;
    size_t table;  // in the chain
    std::vector<std::string> sql;  // %T: the table's name
    std::function<void(TOracleTable&)> model;
    bool refused = false;  // the other process is refused (the table is held)
    bool leads = false;    // the table has the fewest rows after it: it leads
  };
  TChainFixture f = MakeChain("o", 8, 41);
  const std::vector<TForeignChange> changes = {
      {"a join key moved", 6, {"UPDATE %T SET x = 9 WHERE x = 2"},
       [](TOracleTable& t) {
         for (auto& r : t.Rows)
           if (r[0] == 2) r[0] = 9;
       }},
      {"a join key moved back", 6, {"UPDATE %T SET x = 2 WHERE x = 9"},
       [](TOracleTable& t) {
         for (auto& r : t.Rows)
           if (r[0] == 9) r[0] = 2;
       }},
      {"a searched value moved", 3, {"UPDATE %T SET y = 4 WHERE x = 1"}, SetY(1, 4)},
      {"a row added at the chain's end", 7, {"INSERT INTO %T VALUES (3, 1)"},
       [](TOracleTable& t) { t.Rows.push_back({3, 1}); }},
      {"a row added in the middle", 4, {"INSERT INTO %T VALUES (2, 2)"},
       [](TOracleTable& t) { t.Rows.push_back({2, 2}); }},
      {"a row deleted at the start", 0, {"DELETE FROM %T WHERE x = 3"},
       [](TOracleTable& t) { std::erase_if(t.Rows, [](const auto& r) { return r[0] == 3; }); }, false, true},
      {"a row deleted, another added", 2, {"DELETE FROM %T WHERE x = 4", "INSERT INTO %T VALUES (4, 3)"},
       [](TOracleTable& t) {
         std::erase_if(t.Rows, [](const auto& r) { return r[0] == 4; });
         t.Rows.push_back({4, 3});
       }},
      {"NULL put in", 5, {"UPDATE %T SET y = NULL WHERE x = 1"}, SetY(1, std::nullopt)},
      {"an index grown past its root page", 6, std::vector<std::string>(8, "INSERT INTO %T SELECT x + 100, y + 100 FROM %T"),
       [](TOracleTable& t) {
         const auto plus = [](const std::optional<int32_t>& v) { return v ? std::optional<int32_t>(*v + 100) : v; };
         for (int i = 0; i < 8; ++i) {
           const size_t count = t.Rows.size();
           for (size_t r = 0; r < count; ++r) t.Rows.push_back({plus(t.Rows[r][0]), plus(t.Rows[r][1])});
         }
       }},
      {"an index emptied and its root made anew", 1,
       {"DELETE FROM %T", "INSERT INTO %T VALUES (1, 2)", "INSERT INTO %T VALUES (2, 1)"},
       [](TOracleTable& t) {
         t.Rows.clear();
         t.Rows.push_back({1, 2});
         t.Rows.push_back({2, 1});
       }},
      {"an index made", 1, {"CREATE INDEX ByY ON %T (y)"}, [](TOracleTable&) {}, true},
      {"an index dropped", 0, {"DROP INDEX %T.ByX"}, [](TOracleTable&) {}, true},
  };
  // Forked before this process opens the tables, so the child has files of
  // its own. It sends '0' for a change made, '4' for one refused.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    for (const TForeignChange& c : changes) {
      const int result = WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
        try {
          for (const std::string& sql : c.sql) {
            TQueryStatement statement(dir);
            statement.Prepare(WithTable(sql, f.Tables[f.Chain[c.table]].Name));
            statement.Execute(nullptr);
          }
        } catch (const EOstrelEngineError&) {
          return 4;
        }
        return 0;
      });
      if (result != 0 && result != 4) return result;
    }
    return 0;
  });
  for (size_t t = 0; t < f.Tables.size(); ++t) Create(f.Tables[t], t % 3 != 1);
  auto statement = Statement(Sql(f.Tables, f.From, f.Where, ""));
  const auto run = [&](const std::string& after) {
    TRows rows = ReadRows(*statement->Execute(nullptr));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, Oracle(f.Tables, f.From, f.Where, f.Chain)) << after << "\n"
                                                                 << DumpJoinPlan(*statement->MasterQuery());
  };
  run("first run");
  run("second run");
  for (const TForeignChange& c : changes) {
    ASSERT_TRUE(child.Send('g')) << c.what;
    ASSERT_EQ(child.Receive(), c.refused ? '4' : '0') << c.what;
    if (!c.refused) c.model(f.Tables[f.Chain[c.table]]);
    run(c.what);
    // The plan is made from the row counts the refresh read.
    if (c.leads) {
      EXPECT_EQ(statement->MasterQuery()->FirstSourceTable()->TableName, f.Tables[f.Chain[c.table]].Name) << c.what;
    }
    run(std::string(c.what) + ", again");
  }
  EXPECT_EQ(child.Wait(), 0);
}

// A prepared chain over small tables searched by unique keys: each table
// is searched once for each of its rows, so a run reads a table's rows whole
// for its searches and the next runs take them while nothing changed. A
// change to a table, made by this process or by another one, is seen by the
// next run, which reads that table's rows again.
TEST_F(TCommaJoinTest, PreparedChainOfUniqueKeysSeesEveryChangeToTheRowsItHolds) {
  struct TUniqueChange {
    const char* what;
    size_t table;  // in the chain
    std::vector<std::string> sql;  // %T: the table's name
    std::function<void(TOracleTable&)> model;
    bool foreign;  // made by another process
  };
  const auto moveX = [](int32_t from, int32_t to) {
    return [from, to](TOracleTable& t) {
      for (auto& r : t.Rows)
        if (r[0] == from) r[0] = to;
    };
  };
  const auto replaceRow = [](int32_t x, int32_t y) {
    return [x, y](TOracleTable& t) {
      std::erase_if(t.Rows, [x](const auto& r) { return r[0] == x; });
      t.Rows.push_back({x, y});
    };
  };
  const std::vector<TUniqueChange> changes = {
      {"a value moves", 3, {"UPDATE %T SET y = 3 WHERE x = 2"}, SetY(2, 3), false},
      {"a key value moves", 5, {"UPDATE %T SET x = 9 WHERE x = 3"}, moveX(3, 9), false},
      {"a key value moves back", 5, {"UPDATE %T SET x = 3 WHERE x = 9"}, moveX(9, 3), false},
      {"a row goes, another comes", 6, {"DELETE FROM %T WHERE x = 4", "INSERT INTO %T VALUES (4, 2)"},
       replaceRow(4, 2), false},
      {"a value moved by another process", 4, {"UPDATE %T SET y = 4 WHERE x = 1"}, SetY(1, 4), true},
      {"a key value moved by another process", 0, {"UPDATE %T SET x = 7 WHERE x = 2"}, moveX(2, 7), true},
      {"a row replaced by another process", 1, {"DELETE FROM %T WHERE x = 3", "INSERT INTO %T VALUES (3, 1)"},
       replaceRow(3, 1), true},
      // Last: the tables after it are searched for fewer values than they
      // have rows from then on.
      {"NULL put in", 2, {"UPDATE %T SET y = NULL WHERE x = 1"}, SetY(1, std::nullopt), false},
  };
  TChainFixture f = MakeChain("h", 8, 59);
  // Every row's y names a row of the next table: each table is searched
  // for each of its rows.
  for (TOracleTable& t : f.Tables)
    for (auto& r : t.Rows) r[1] = *r[0] % 4 + 1;
  // Forked before this process opens the tables, so the child has files of
  // its own; it makes the foreign changes in their turn.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    for (const TUniqueChange& c : changes) {
      if (!c.foreign) continue;
      const int result = WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
        for (const std::string& sql : c.sql) {
          TQueryStatement statement(dir);
          statement.Prepare(WithTable(sql, f.Tables[f.Chain[c.table]].Name));
          statement.Execute(nullptr);
        }
        return 0;
      });
      if (result != 0) return result;
    }
    return 0;
  });
  for (const TOracleTable& t : f.Tables) Create(t, true, true);
  auto statement = Statement(Sql(f.Tables, f.From, f.Where, ""));
  const TDataQuery& query = *statement->MasterQuery();
  const auto run = [&](const std::string& after) {
    TRows rows = ReadRows(*statement->Execute(nullptr));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, Oracle(f.Tables, f.From, f.Where, f.Chain)) << after << "\n" << DumpJoinPlan(query);
  };
  run("first run");
  run("second run");
  const uint32_t reads = query.JoinRowsHeldReads;
  // Every table but the leading one is searched by its key.
  EXPECT_GE(reads, f.Tables.size() - 1);
  run("third run");
  EXPECT_EQ(query.JoinRowsHeldReads, reads) << "nothing changed: the rows held stand";
  for (const TUniqueChange& c : changes) {
    const uint32_t before = query.JoinRowsHeldReads;
    TOracleTable& table = f.Tables[f.Chain[c.table]];
    if (c.foreign) {
      ASSERT_TRUE(child.Send('g')) << c.what;
      ASSERT_EQ(child.Receive(), '0') << c.what;
    } else {
      for (const std::string& sql : c.sql) ASSERT_EQ(Run(WithTable(sql, table.Name)), TRows{}) << c.what;
    }
    c.model(table);
    run(c.what);
    run(std::string(c.what) + ", again");
    EXPECT_GT(query.JoinRowsHeldReads, before) << c.what;
  }
  // Changes of transactions that are rolled back: the second one leaves the
  // change counters where the first left them, on other rows.
  TOracleTable& table = f.Tables[f.Chain[4]];
  const TOracleTable committed = table;
  const auto inTransaction = [&](int32_t y) {
    ASSERT_EQ(Run("START TRANSACTION"), TRows{});
    ASSERT_EQ(Run(WithTable("UPDATE %T SET y = " + std::to_string(y) + " WHERE x = 3", table.Name)), TRows{});
    SetY(3, y)(table);
  };
  inTransaction(2);
  run("a value moved in a transaction");
  ASSERT_EQ(Run("ROLLBACK"), TRows{});
  table = committed;
  inTransaction(1);
  run("a value moved in a transaction after another one was rolled back");
  ASSERT_EQ(Run("ROLLBACK"), TRows{});
  table = committed;
  run("both rolled back");
  EXPECT_EQ(query.JoinPlansMade, 1u);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace ostrel::test
