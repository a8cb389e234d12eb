// Joins over the emp and dept tables: inner, comma, left and right joins,
// where the parts of ON and WHERE go, and the faults of splitting them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TJoinTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
  }

  // boss(who, mgr): managers by emp id, one repeated, one missing, one NULL.
  void MakeBosses() {
    TTableDefinition boss = Definition({Field("who", fldInteger), Field("mgr", fldInteger)});
    boss.AllowNoPrimaryKey = true;
    CreateTable("boss", boss);
    auto b = OpenCursor(*dir_, "boss", false);
    AppendRows(*b, {{1, 2}, {2, 5}, {3, 9}, {4, TCell()}, {5, 2}});
    b->CloseCursor();
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct TJoinCase {
  const char* sql;
  TRows rows;
};

TEST_F(TJoinTest, OuterJoinsPadWithNull) {
  const std::vector<TJoinCase> cases = {
      {"SELECT e.id, d.title FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.code ORDER BY e.id",
       {{"1", "Audit"}, {"2", "Build"}, {"3", "Audit"}, {"4", "NULL"}, {"5", "Build"}}},
      {"SELECT d.code, e.id FROM emp e RIGHT OUTER JOIN dept d ON e.dept = d.code ORDER BY d.code, e.id",
       {{"A", "1"}, {"A", "3"}, {"B", "2"}, {"B", "5"}, {"X", "NULL"}}},
      {"SELECT e.id FROM emp e JOIN dept d ON d.code = f.dept JOIN emp f ON f.id = e.id",
       {{"!Internal join error - table correlation name \"f\" in JOIN clause expression is invalid"}}},
      // The NOT spans both tables: it must stay whole with the join, never
      // lose its NOT to a join comparison.
      {"SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code AND NOT (d.title LIKE e.dept + '%') "
       "ORDER BY e.id",
       {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "NULL"}}},
      {"SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code AND d.title <> 'Audit' ORDER BY e.id",
       {{"1", "NULL"}, {"2", "Build"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "Build"}}},
      // A WHERE on the left-join target tests the joined rows, NULL rows too.
      {"SELECT e.id FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE d.title = NULL", {{"4"}}},
      {"SELECT e.id, d.code FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE e.id > 3 ORDER BY e.id",
       {{"4", "NULL"}, {"5", "B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
}

// A join searched in a unique key (emp's primary index on id) takes the
// one row a value has and goes on to the next outer row: repeated, missing
// and NULL values, a condition beside the equality, and a left join.
TEST_F(TJoinTest, JoinsOnAUniqueKey) {
  ASSERT_NO_FATAL_FAILURE(MakeBosses());
  const std::vector<TJoinCase> cases = {
      {"SELECT b.who, e.name FROM boss b JOIN emp e ON e.id = b.mgr ORDER BY b.who",
       {{"1", "bob"}, {"2", "Bob"}, {"5", "bob"}}},
      {"SELECT b.who, e.name FROM boss b LEFT JOIN emp e ON e.id = b.mgr AND e.sal > 150 ORDER BY b.who",
       {{"1", "bob"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "bob"}}},
      {"SELECT COUNT(*) FROM boss b, emp e WHERE e.id = b.mgr", {{"3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
}

TEST_F(TJoinTest, InnerJoinsInAnyOrder) {
  const std::vector<TJoinCase> cases = {
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND (d.title='Audit' OR d.title='Build') "
       "WHERE e.sal > 140",
       {{"2"}, {"3"}}},
      {"SELECT COUNT(*) FROM emp e, dept d WHERE NOT (e.dept = d.code)", {{"11"}}},
      {"SELECT e.id FROM emp e, dept d WHERE e.dept = d.code OR e.sal = 100",
       {{"1"}, {"1"}, {"1"}, {"2"}, {"3"}, {"5"}}},
      {"SELECT e.id FROM emp e JOIN dept d ON e.dept = d.code AND NOT (e.name = d.title)",
       {{"1"}, {"2"}, {"3"}, {"5"}}},
  };
  for (const auto& c : cases) {
    std::string swapped = c.sql;
    const auto swap = [&](const std::string& a, const std::string& b) {
      const size_t at = swapped.find(a);
      if (at != std::string::npos) swapped.replace(at, a.size(), b);
    };
    if (swapped.find("emp e, dept d") != std::string::npos) swap("emp e, dept d", "dept d, emp e");
    else swap("emp e JOIN dept d ON", "dept d JOIN emp e ON");
    for (const std::string& sql : {std::string(c.sql), swapped}) {
      EXPECT_EQ(Sorted(Run(sql)), c.rows) << sql;
      EXPECT_EQ(Sorted(Run(sql + " NOJOINOPTIMIZE")), c.rows) << sql;
    }
  }
}

TEST_F(TJoinTest, GroupsLimitsAndRepeatedRuns) {
  const std::vector<TJoinCase> cases = {
      {"SELECT d.title, COUNT(*), SUM(e.sal) FROM emp e JOIN dept d ON e.dept = d.code GROUP BY d.title",
       {{"Audit", "2", "250"}, {"Build", "2", "320"}}},
      {"SELECT COUNT(*) FROM emp e LEFT JOIN dept d ON e.dept = d.code", {{"5"}}},
      {"SELECT e.name, d.title FROM dept d, emp e WHERE d.code = e.dept ORDER BY e.name TOP 2",
       {{"Ann", "Audit"}, {"Bob", "Build"}}},
      {"SELECT DISTINCT d.title FROM emp e, dept d WHERE e.dept = d.code", {{"Audit"}, {"Build"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
  // A second run of the same statement plans its filters afresh.
  auto statement = Statement("SELECT e.id, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.code "
                             "WHERE e.sal > 100 ORDER BY e.id");
  const TRows once = ReadRows(*statement->Execute(nullptr));
  EXPECT_EQ(once, TRows({{"2", "Build"}, {"3", "Audit"}, {"5", "Build"}}));
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), once);
}

// Conditions that grow by being combined are refused with the SQL error once
// they pass the nesting limit, never walked into a stack overflow.
TEST_F(TJoinTest, CombinedConditionsStayWithinTheNestingLimit) {
  std::string where = "e.id > 0";
  for (int i = 0; i < 200; ++i) where += " AND e.id > 0";
  std::string on = "e.dept = d.code";
  std::string shortOn;
  for (int i = 0; i < 100; ++i) {
    on += " AND d.title <> 'x'";
    if (i == 40) shortOn = on;
  }
  try {
    auto statement = Statement("SELECT e.id FROM emp e JOIN dept d ON " + on + " WHERE " + where);
    statement->Execute(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_SQLPARSE);
    EXPECT_EQ(e.ErrorText, "WHERE or JOIN clause is nested too deeply");
  }
  // Within the limit the same shapes run.
  EXPECT_EQ(Run("SELECT e.id FROM emp e JOIN dept d ON " + shortOn + " WHERE e.id > 4 AND e.id > 0"),
            TRows({{"5"}}));
}

// An inner table with no index on the joined column is filtered anew for
// every outer row, on the filter kept from the row before with the row's
// values put in. Each outer value here differs in kind from the one before
// it: NULL after a value and back, a float that is a whole number of the
// integer column and one that is not, a longer text after a shorter one and
// a shorter after a longer, an outer part of the condition that turns from
// false to true. Every joined row is the one the outer values ask for, on
// the first run and on a second run of the statement.
TEST_F(TJoinTest, FiltersRenewedForEachOuterRowAnswerEachRowsValues) {
  struct TOuter {
    int32_t id;
    std::optional<int32_t> n;
    std::optional<double> f;
    std::optional<std::string> s;
  };
  struct TInner {
    int32_t id;
    std::optional<int32_t> n;
    std::optional<std::string> s;
  };
  const std::vector<TOuter> outer = {
      {1, 1, 2.0, "abcdef"}, {2, std::nullopt, 2.5, "ab"}, {3, 2, 3.0, std::nullopt},
      {4, 1, std::nullopt, "abc"}, {5, std::nullopt, 2.0, "ab"}, {6, 3, 1.5, "abcdef"},
  };
  const std::vector<TInner> inner = {
      {10, 1, "ab"}, {11, 2, "abc"}, {12, std::nullopt, "abcdef"}, {13, 3, "abx"},
      {14, 1, std::nullopt}, {15, 2, "ab"}, {16, std::nullopt, "abcd"}, {17, 4, "abcdefg"},
  };
  const auto text = [](const auto& v) {
    if (!v) return std::string("NULL");
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return "'" + *v + "'";
    else return std::to_string(*v);
  };
  ASSERT_EQ(Run("CREATE TABLE fo (id INTEGER, n INTEGER, f FLOAT, s VARCHAR(10), PRIMARY KEY (id))"), TRows{});
  ASSERT_EQ(Run("CREATE TABLE fi (id INTEGER, n INTEGER, s VARCHAR(10), PRIMARY KEY (id))"), TRows{});
  for (const TOuter& o : outer)
    ASSERT_EQ(Run("INSERT INTO fo VALUES (" + std::to_string(o.id) + ", " + text(o.n) + ", " + text(o.f) + ", " +
                  text(o.s) + ")"),
              TRows{});
  for (const TInner& i : inner)
    ASSERT_EQ(Run("INSERT INTO fi VALUES (" + std::to_string(i.id) + ", " + text(i.n) + ", " + text(i.s) + ")"),
              TRows{});
  // The engine's equality: NULL equals NULL.
  const auto same = [](const auto& a, const auto& b) { return (!a && !b) || (a && b && *a == *b); };
  struct TCase {
    std::string sql;
    std::function<bool(const TOuter&, const TInner&)> joined;
    bool outerJoin = false;
  };
  const std::vector<TCase> cases = {
      {"SELECT fo.id, fi.id FROM fo, fi WHERE fi.n = fo.n",
       [&](const TOuter& o, const TInner& i) { return same(o.n, i.n); }},
      {"SELECT fo.id, fi.id FROM fo, fi WHERE fi.n = fo.f",
       [&](const TOuter& o, const TInner& i) {
         return same(o.f, i.n ? std::optional<double>(*i.n) : std::nullopt);
       }},
      {"SELECT fo.id, fi.id FROM fo, fi WHERE fi.s = fo.s",
       [&](const TOuter& o, const TInner& i) { return same(o.s, i.s); }},
      {"SELECT fo.id, fi.id FROM fo INNER JOIN fi ON fi.n = fo.n OR fo.id > 4",
       [&](const TOuter& o, const TInner& i) { return same(o.n, i.n) || o.id > 4; }},
      {"SELECT fo.id, fi.id FROM fo LEFT JOIN fi ON fi.s = fo.s AND fi.n <> fo.id",
       [&](const TOuter& o, const TInner& i) {
         return same(o.s, i.s) && !same(i.n, std::optional<int32_t>(o.id));
       },
       true},
  };
  for (const TCase& c : cases) {
    TRows want;
    for (const TOuter& o : outer) {
      bool any = false;
      for (const TInner& i : inner) {
        if (!c.joined(o, i)) continue;
        any = true;
        want.push_back({std::to_string(o.id), std::to_string(i.id)});
      }
      if (!any && c.outerJoin) want.push_back({std::to_string(o.id), "NULL"});
    }
    want = Sorted(want);
    auto statement = Statement(c.sql);
    EXPECT_EQ(Sorted(ReadRows(*statement->Execute(nullptr))), want) << c.sql;
    EXPECT_EQ(Sorted(ReadRows(*statement->Execute(nullptr))), want) << c.sql << " (run again)";
  }
}

// A join filter over an unindexed inner column is kept from one run of the
// prepared statement to the next, inactive between them. Each run answers
// for its own parameter and for the rows as they stand: rows of the inner
// table changed, added and deleted between runs, and a parameter inside the
// join's condition (a tree copied with one run's parameter value would
// keep answering for it).
TEST_F(TJoinTest, JoinFiltersKeptBetweenRunsAnswerEachRunsParameterAndRows) {
  struct TRow {
    int32_t id;
    std::optional<int32_t> n;
  };
  const std::vector<TRow> outer = {{1, 1}, {2, std::nullopt}, {3, 2}, {4, 1}, {5, 3}, {6, 4}};
  std::vector<TRow> inner = {{10, 1}, {11, 2}, {12, std::nullopt}, {13, 3}, {14, 1}, {15, 2}, {16, 5}, {17, 4}};
  const auto text = [](const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
  ASSERT_EQ(Run("CREATE TABLE ko (id INTEGER, n INTEGER, PRIMARY KEY (id))"), TRows{});
  ASSERT_EQ(Run("CREATE TABLE ki (id INTEGER, n INTEGER, PRIMARY KEY (id))"), TRows{});
  for (const TRow& o : outer)
    ASSERT_EQ(Run("INSERT INTO ko VALUES (" + std::to_string(o.id) + ", " + text(o.n) + ")"), TRows{});
  for (const TRow& i : inner)
    ASSERT_EQ(Run("INSERT INTO ki VALUES (" + std::to_string(i.id) + ", " + text(i.n) + ")"), TRows{});
  const auto same = [](const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
    return (!a && !b) || (a && b && *a == *b);
  };
  struct TCase {
    std::string sql;
    std::function<bool(const TRow&, const TRow&, int32_t)> joined;
    bool outerJoin = false;
  };
  const std::vector<TCase> cases = {
      {"SELECT ko.id, ki.id FROM ko, ki WHERE ki.n = ko.n AND ko.id <> ?",
       [&](const TRow& o, const TRow& i, int32_t p) { return same(o.n, i.n) && o.id != p; }},
      {"SELECT ko.id, ki.id FROM ko INNER JOIN ki ON ki.n = ko.n OR ki.id = ?",
       [&](const TRow& o, const TRow& i, int32_t p) { return same(o.n, i.n) || i.id == p; }},
      {"SELECT ko.id, ki.id FROM ko LEFT JOIN ki ON ki.n = ko.n AND ki.id <> ?",
       [&](const TRow& o, const TRow& i, int32_t p) { return same(o.n, i.n) && i.id != p; },
       true},
      {"SELECT ko.id, ki.id FROM ko INNER JOIN ki ON ki.n = ko.n OR ki.n * 3 = ?",
       [&](const TRow& o, const TRow& i, int32_t p) { return same(o.n, i.n) || (i.n && *i.n * 3 == p); }},
      {"SELECT ko.id, ki.id FROM ko INNER JOIN ki ON ki.n = ko.n OR ko.id = ?",
       [&](const TRow& o, const TRow& i, int32_t p) { return same(o.n, i.n) || o.id == p; }},
  };
  // Between runs: the inner rows change.
  const std::vector<std::pair<std::string, std::function<void(std::vector<TRow>&)>>> changes = {
      {"", [](std::vector<TRow>&) {}},
      {"UPDATE ki SET n = 2 WHERE id = 10",
       [](std::vector<TRow>& rows) { rows[0].n = 2; }},
      {"INSERT INTO ki VALUES (18, 1)", [](std::vector<TRow>& rows) { rows.push_back({18, 1}); }},
      {"DELETE FROM ki WHERE id = 11",
       [](std::vector<TRow>& rows) { std::erase_if(rows, [](const TRow& r) { return r.id == 11; }); }},
      {"UPDATE ki SET n = NULL WHERE id = 13",
       [](std::vector<TRow>& rows) {
         for (TRow& r : rows)
           if (r.id == 13) r.n = std::nullopt;
       }},
  };
  for (const TCase& c : cases) {
    std::vector<TRow> rows = inner;
    auto statement = Statement(c.sql);
    int32_t parameter = 10;
    for (const auto& [sql, change] : changes) {
      if (!sql.empty()) {
        ASSERT_EQ(Run(sql), TRows{}) << sql;
      }
      change(rows);
      TRows want;
      for (const TRow& o : outer) {
        bool any = false;
        for (const TRow& i : rows) {
          if (!c.joined(o, i, parameter)) continue;
          any = true;
          want.push_back({std::to_string(o.id), std::to_string(i.id)});
        }
        if (!any && c.outerJoin) want.push_back({std::to_string(o.id), "NULL"});
      }
      TParamBlock params;
      params.AddInteger(parameter);
      EXPECT_EQ(Sorted(ReadRows(*statement->Execute(&params))), Sorted(want))
          << c.sql << " with " << parameter << (sql.empty() ? "" : " after " + sql);
      parameter = parameter == 10 ? 15 : parameter == 15 ? 4 : parameter + 1;
    }
    // The rows as they were, for the next statement.
    ASSERT_EQ(Run("DELETE FROM ki"), TRows{});
    for (const TRow& i : inner)
      ASSERT_EQ(Run("INSERT INTO ki VALUES (" + std::to_string(i.id) + ", " + text(i.n) + ")"), TRows{});
  }
}

}  // namespace
}  // namespace ostrel::test
