// The differential harness's model: tables of typed values that both
// engines load, predicate trees that render to this dialect and to SQLite
// (written in this dialect's two-valued logic), and a seeded generator of
// tables and SELECTs.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ostrel::difftest {

enum class TType { Int, Float, Str, Date, Bool };

struct TVal {
  bool Null = true;
  int64_t I = 0;  // Int, Date (day number), Bool (0/1)
  double F = 0;
  std::string S;
  static TVal Int(int64_t v) { return {false, v, 0, {}}; }
  static TVal Float(double v) { return {false, 0, v, {}}; }
  static TVal Str(std::string v) { return {false, 0, 0, std::move(v)}; }
};

struct TColumn {
  std::string Name;
  TType Type = TType::Int;
};

struct TTable {
  std::string Name;
  std::vector<TColumn> Columns;  // Columns[0] is "id", unique
  std::vector<std::vector<TVal>> Rows;
};

// What the generator may use. Joins, HAVING and DML wait for their engine
// parts; the lead turns them on once those parts are merged.
struct TGenOptions {
  int MaxTables = 1;
  bool Joins = false;
  bool Having = false;
  bool Dml = false;
  bool GroupBy = true;
  bool Distinct = true;
  bool Unions = true;
  bool SubSelects = true;
  bool OrderTop = true;
  // COUNT of a text or boolean column.
  bool CountText = true;
  // MIN and MAX of a text or boolean column.
  bool OrderedText = true;
  // NULL IN (SELECT ...) over a NULL matches (comparisons treat two NULLs as
  // equal).
  bool NullInSubSelectMatches = true;
};

// ---- predicates ----
struct TExpr {
  enum Kind { Column, Const, Arith, Cmp, And, Or, Not, Between, In, InSelect, Like, IsNull, True, False } K = True;
  // Cmp: = <> < <= > >=; Arith: + - *; IsNull: "" or "NOT"; InSelect: "IS"
  // when a NULL tested value may match a NULL of the sub-select.
  std::string Op;
  TType Type = TType::Int;  // of a scalar
  std::string Table, Name;  // Column; InSelect: the sub-select's table and column
  TVal Value;               // Const
  std::vector<std::shared_ptr<TExpr>> Kids;
};
using PExpr = std::shared_ptr<TExpr>;

// The predicate in this dialect and in SQLite's (each atom 0 or 1, never NULL).
std::string RenderOurs(const TExpr& e);
std::string RenderSqlite(const TExpr& e);
std::string RenderValue(const TVal& v, TType type);
// Every node in pre-order, for shrinking.
void CollectNodes(const PExpr& e, std::vector<PExpr*>& out, PExpr* slot);

// ---- queries ----
struct TQuery {
  enum Shape { Rows, Distinct, Group, Count, Union, Join } Shape = Rows;
  std::string Table;
  // Join: the second table, the join words ("INNER JOIN", "LEFT OUTER JOIN",
  // "RIGHT OUTER JOIN", or "," for a comma join whose condition joins WHERE),
  // the condition, and the variants the oracles compare: the tables named
  // the other way round (comma joins) and NOJOINOPTIMIZE.
  std::string Table2;
  std::string JoinWords;
  PExpr On;
  bool Swapped = false;
  bool NoJoinOptimize = false;
  // Group: a HAVING condition, rendered the same on both sides.
  std::string Having;
  std::vector<std::string> Select;  // column names (Rows, Distinct, Union); "*" for all
  std::string GroupColumn;          // Group
  std::vector<std::string> Aggregates;  // Group: rendered the same on both sides
  PExpr Where;                      // may be null
  PExpr Where2;                     // Union: the second member's
  bool UnionAll = false;
  bool OrderById = false;           // ORDER BY id (a unique key): compare in order
  bool Descending = false;
  int Top = 0;                      // with OrderById only
};

std::string RenderOurs(const TQuery& q);
std::string RenderSqlite(const TQuery& q);

// A change statement and the table it changes.
struct TChange {
  std::string Table;
  std::string Ours, Sqlite;
};

class TGenerator {
 public:
  TGenerator(uint64_t seed, TGenOptions options) : rng_(seed), options_(options) {}
  std::vector<TTable> Tables();
  TQuery Query(const std::vector<TTable>& tables);
  // UPDATE ... SET ... WHERE or DELETE ... WHERE on one of the tables.
  TChange Change(const std::vector<TTable>& tables);
  PExpr Predicate(const TTable& table, int depth);

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  TVal RandomValue(TType type, bool allowNull);
  PExpr Scalar(const TTable& table, TType type, int depth);
  PExpr ColumnOf(const TTable& table, TType type);
  const TColumn* AnyColumn(const TTable& table, TType type);
  TQuery JoinQuery(const std::vector<TTable>& tables);

  std::mt19937_64 rng_;
  TGenOptions options_;
  bool inSubSelect_ = false;
  bool noArith_ = false;
};

}  // namespace ostrel::difftest
