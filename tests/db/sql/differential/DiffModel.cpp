/*
 * Renders a randomly generated test model as SQL for two dialects, and generates that model:
 * tables, predicates, queries and data changes. RenderOurs prints an expression tree as it stands.
 * RenderSqlite rewrites comparisons, BETWEEN, IN, IN-subselects and LIKE so that SQLite yields the
 * two-valued result this dialect gives for NULL operands. TGenerator draws every choice from Pick,
 * Chance and options_: Tables comes first, and Query and Change then take its tables. The member
 * flags inSubSelect_ and noArith_ steer Predicate and Scalar; JoinQuery and Change set them around
 * nested calls and restore them afterwards.
 */
#include "tests/db/sql/differential/DiffModel.h"

#include <algorithm>
#include <charconv>

namespace ostrel::difftest {

namespace {

// Fixed notation with two decimals, so -2.0 prints as "-2.00" and 10.75 as "10.75". Every float
// the generator makes has at most two decimals, so both dialects see the exact value.
std::string FloatText(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
  return std::string(text, r.ptr);
}


// A string operand of SQLite as this dialect compares it: NULL as ''.
std::string SqliteStringOperand(const TExpr& e) { return "COALESCE(" + RenderSqlite(e) + ", '')"; }

// The SQLite form of one comparison in two-valued logic.
std::string SqliteCompare(const std::string& op, const TExpr& l, const TExpr& r) {
  // Only the left operand's type picks the string form. With COALESCE on both sides, two NULL
  // strings compare equal, and NULL < 'a' is true because '' < 'a'.
  if (l.Type == TType::Str) return "(" + SqliteStringOperand(l) + " " + op + " " + SqliteStringOperand(r) + ")";
  const std::string a = RenderSqlite(l), b = RenderSqlite(r);
  // IS makes equality two-valued: NULL IS NULL gives 1, and 3 IS NULL gives 0 rather than NULL.
  if (op == "=") return "(" + a + " IS " + b + ")";
  if (op == "<>") return "(" + a + " IS NOT " + b + ")";
  const bool orEqual = op == "<=" || op == ">=";
  // For ordering, two NULLs count as equal, so <= and >= give 1 and < and > give 0; a single NULL
  // operand gives 0. For example, NULL < 5 renders to 0 instead of NULL.
  return "(CASE WHEN " + a + " IS NULL AND " + b + " IS NULL THEN " + (orEqual ? "1" : "0") + " WHEN " + a +
         " IS NULL OR " + b + " IS NULL THEN 0 ELSE " + a + " " + op + " " + b + " END)";
}

}  // namespace

std::string RenderValue(const TVal& v, TType type) {
  if (v.Null) return "NULL";
  switch (type) {
    case TType::Int: case TType::Date: case TType::Bool: return std::to_string(v.I);
    case TType::Float: return FloatText(v.F);
    case TType::Str: return "'" + v.S + "'";
  }
  return "NULL";
}

// Every compound node is fully parenthesised, so the text never relies on operator precedence. Kid
// layout: Arith and Cmp have two kids, Between has operand, low and high, and In has the operand
// followed by its list.
std::string RenderOurs(const TExpr& e) {
  switch (e.K) {
    // Join columns carry their qualified name in Name, so no table prefix is added here.
    case TExpr::Column: return e.Name;
    case TExpr::Const: return RenderValue(e.Value, e.Type);
    case TExpr::Arith: return "(" + RenderOurs(*e.Kids[0]) + " " + e.Op + " " + RenderOurs(*e.Kids[1]) + ")";
    case TExpr::Cmp: return "(" + RenderOurs(*e.Kids[0]) + " " + e.Op + " " + RenderOurs(*e.Kids[1]) + ")";
    case TExpr::And: return "(" + RenderOurs(*e.Kids[0]) + " AND " + RenderOurs(*e.Kids[1]) + ")";
    case TExpr::Or: return "(" + RenderOurs(*e.Kids[0]) + " OR " + RenderOurs(*e.Kids[1]) + ")";
    case TExpr::Not: return "(NOT " + RenderOurs(*e.Kids[0]) + ")";
    case TExpr::Between:
      return "(" + RenderOurs(*e.Kids[0]) + " BETWEEN " + RenderOurs(*e.Kids[1]) + " AND " + RenderOurs(*e.Kids[2]) +
             ")";
    case TExpr::In: {
      std::string s = "(" + RenderOurs(*e.Kids[0]) + " IN (";
      for (size_t i = 1; i < e.Kids.size(); ++i) s += (i > 1 ? ", " : "") + RenderOurs(*e.Kids[i]);
      return s + "))";
    }
    case TExpr::InSelect: {
      std::string s = "(" + RenderOurs(*e.Kids[0]) + " IN (SELECT " + e.Name + " FROM " + e.Table;
      if (e.Kids.size() > 1) s += " WHERE " + RenderOurs(*e.Kids[1]);
      return s + "))";
    }
    case TExpr::Like: return "(" + RenderOurs(*e.Kids[0]) + " LIKE '" + e.Value.S + "')";
    // An empty Op means IS NULL; any other Op renders IS NOT NULL.
    case TExpr::IsNull: return "(" + RenderOurs(*e.Kids[0]) + (e.Op.empty() ? " IS NULL)" : " IS NOT NULL)");
    case TExpr::True: return "(1 = 1)";
    case TExpr::False: return "(1 = 0)";
  }
  return "";
}

std::string RenderSqlite(const TExpr& e) {
  switch (e.K) {
    // Columns that carry a Table render qualified. The "sq" alias of sub-selects relies on this.
    case TExpr::Column: return e.Table.empty() ? e.Name : e.Table + "." + e.Name;
    case TExpr::Const: return RenderValue(e.Value, e.Type);
    case TExpr::Arith: return "(" + RenderSqlite(*e.Kids[0]) + " " + e.Op + " " + RenderSqlite(*e.Kids[1]) + ")";
    case TExpr::Cmp: return SqliteCompare(e.Op, *e.Kids[0], *e.Kids[1]);
    case TExpr::And: return "(" + RenderSqlite(*e.Kids[0]) + " AND " + RenderSqlite(*e.Kids[1]) + ")";
    case TExpr::Or: return "(" + RenderSqlite(*e.Kids[0]) + " OR " + RenderSqlite(*e.Kids[1]) + ")";
    case TExpr::Not: return "(NOT " + RenderSqlite(*e.Kids[0]) + ")";
    case TExpr::Between:
      // BETWEEN is split into two SqliteCompare calls so that its NULL bounds follow the same
      // two-valued rules as plain comparisons.
      return "(" + SqliteCompare(">=", *e.Kids[0], *e.Kids[1]) + " AND " + SqliteCompare("<=", *e.Kids[0], *e.Kids[2]) +
             ")";
    case TExpr::In: {
      std::string s = "(";
      // IN becomes an OR chain of two-valued equalities. The generator always adds one to three
      // list items, so the chain is never empty.
      for (size_t i = 1; i < e.Kids.size(); ++i) s += (i > 1 ? " OR " : "") + SqliteCompare("=", *e.Kids[0], *e.Kids[i]);
      return s + ")";
    }
    case TExpr::InSelect: {
      // A column node for the sub-select's row under the alias "sq", so that the match goes
      // through SqliteCompare like any other equality.
      TExpr inner;
      inner.K = TExpr::Column;
      inner.Type = e.Kids[0]->Type;
      inner.Table = "sq";
      inner.Name = e.Name;
      std::string s = "(";
      // Unless Op is "IS" (the NullInSubSelectMatches option), a NULL outer value makes the test
      // false. With "IS", a NULL outer value matches a NULL inner value.
      if (e.Op != "IS") s += RenderSqlite(*e.Kids[0]) + " IS NOT NULL AND ";
      s += "EXISTS (SELECT 1 FROM " + e.Table + " AS sq WHERE " + SqliteCompare("=", *e.Kids[0], inner);
      // The optional inner predicate was generated over a table named "sq", so its columns already
      // render as sq.name.
      if (e.Kids.size() > 1) s += " AND " + RenderSqlite(*e.Kids[1]);
      return s + "))";
    }
    case TExpr::Like:
      // A NULL operand gives 0 instead of the NULL that SQLite's LIKE would return.
      return "(CASE WHEN " + RenderSqlite(*e.Kids[0]) + " IS NULL THEN 0 ELSE " + RenderSqlite(*e.Kids[0]) +
             " LIKE '" + e.Value.S + "' END)";
    case TExpr::IsNull: return "(" + RenderSqlite(*e.Kids[0]) + (e.Op.empty() ? " IS NULL)" : " IS NOT NULL)");
    case TExpr::True: return "(1 = 1)";
    case TExpr::False: return "(1 = 0)";
  }
  return "";
}

// Collects, in pre-order, the address of each PExpr slot that holds a node, so a caller can
// replace a subtree in place. The root's slot is passed in by the caller. Child slots point into
// Kids vectors, so they stay valid only while those vectors are not resized. A null expression
// adds nothing.
void CollectNodes(const PExpr& e, std::vector<PExpr*>& out, PExpr* slot) {
  if (e == nullptr) return;
  out.push_back(slot);
  for (auto& kid : e->Kids) CollectNodes(kid, out, &kid);
}

// ---------------------------------------------------------------- queries

namespace {

std::string SelectList(const TQuery& q, const std::string& prefix) {
  // COUNT(*) replaces the select list; prefix is "t1." only in the SQLite form.
  if (q.Shape == TQuery::Count) return "COUNT(*)";
  if (q.Shape == TQuery::Group) {
    std::string s = prefix + q.GroupColumn;
    // Aggregate texts are printed unprefixed and identically for both dialects.
    for (const auto& a : q.Aggregates) s += ", " + a;
    return s;
  }
  std::string s;
  // With prefix "t1.", Select {"id", "i1"} renders "t1.id, t1.i1", while "*" stays bare.
  for (const auto& c : q.Select) s += (s.empty() ? "" : ", ") + (c == "*" ? c : prefix + c);
  return s;
}

template <class R>
std::string RenderJoin(const TQuery& q, R render) {
  std::string s = "SELECT ";
  // Join select items are already qualified ("t1.id"), so they print as given.
  for (size_t i = 0; i < q.Select.size(); ++i) s += (i ? ", " : "") + q.Select[i];
  const bool comma = q.JoinWords == ",";
  // Swapped is only ever set for comma joins, so outer joins always keep Table on the left.
  const std::string& first = q.Swapped ? q.Table2 : q.Table;
  const std::string& second = q.Swapped ? q.Table : q.Table2;
  s += " FROM " + first + (comma ? ", " : " " + q.JoinWords + " ") + second;
  if (!comma) s += " ON " + render(*q.On);
  std::string where;
  // A comma join has no ON clause, so its condition leads the WHERE clause. For example, "FROM t2,
  // t1 WHERE (t1.i1 = t2.i2) AND ...".
  if (comma) where = render(*q.On);
  if (q.Where != nullptr) where += (where.empty() ? "" : " AND ") + render(*q.Where);
  if (!where.empty()) s += " WHERE " + where;
  return s;
}

template <class R>
std::string Render(const TQuery& q, bool sqlite, R render) {
  if (q.Shape == TQuery::Join) {
    std::string s = RenderJoin(q, render);
    // The NOJOINOPTIMIZE suffix is added to this dialect's text only.
    if (q.NoJoinOptimize && !sqlite) s += " NOJOINOPTIMIZE";
    return s;
  }
  // Only SQLite output qualifies plain column references with the table name.
  const std::string prefix = sqlite ? q.Table + "." : "";
  std::string s = std::string("SELECT ") + (q.Shape == TQuery::Distinct ? "DISTINCT " : "") + SelectList(q, prefix) +
                  " FROM " + q.Table;
  if (q.Where != nullptr) s += " WHERE " + render(*q.Where);
  if (q.Shape == TQuery::Group) s += " GROUP BY " + prefix + q.GroupColumn;
  // HAVING text is shared verbatim by both dialects.
  if (q.Shape == TQuery::Group && !q.Having.empty()) s += " HAVING " + q.Having;
  if (q.Shape == TQuery::Union) {
    s += std::string(q.UnionAll ? " UNION ALL " : " UNION ") + "SELECT " + SelectList(q, prefix) + " FROM " + q.Table;
    if (q.Where2 != nullptr) s += " WHERE " + render(*q.Where2);
  }
  if (q.OrderById) {
    // A union's result has no table-qualified id, so it is ordered by position 1 instead.
    s += std::string(" ORDER BY ") + (q.Shape == TQuery::Union ? "1" : prefix + "id") + (q.Descending ? " DESC" : "");
    // A row limit is only printed after ORDER BY; this dialect writes it as TOP, SQLite as LIMIT.
    if (q.Top > 0) s += (sqlite ? " LIMIT " : " TOP ") + std::to_string(q.Top);
  }
  return s;
}

}  // namespace

std::string RenderOurs(const TQuery& q) {
  return Render(q, false, [](const TExpr& e) { return RenderOurs(e); });
}

std::string RenderSqlite(const TQuery& q) {
  return Render(q, true, [](const TExpr& e) { return RenderSqlite(e); });
}

// ---------------------------------------------------------------- generator

TVal TGenerator::RandomValue(TType type, bool allowNull) {
  // Constants built with allowNull false are never NULL; only generated row values may be.
  if (allowNull && Chance(20)) return {};
  static const double floats[] = {-2.0, 0.5, 1.25, 3.0, 10.75};
  // The strings differ in case ("b", "B", "Ab") and include a space, and none contains a quote, so
  // RenderValue's quoting holds.
  static const char* strings[] = {"a", "ab", "abc", "b", "B", "ba", "x y", "Ab", "zz"};
  switch (type) {
    case TType::Int: return TVal::Int(Pick(10) - 3);
    case TType::Float: return TVal::Float(floats[Pick(5)]);
    case TType::Str: return TVal::Str(strings[Pick(9)]);
    case TType::Date: return TVal::Int(40000 + Pick(7));
    case TType::Bool: return TVal::Int(Pick(2));
  }
  return {};
}

std::vector<TTable> TGenerator::Tables() {
  std::vector<TTable> tables;
  // With joins enabled and MaxTables of at least 2, the count starts at 2, so JoinQuery always has
  // two tables.
  const int count = options_.Joins && options_.MaxTables >= 2 ? 2 + Pick(options_.MaxTables - 1)
                                                              : 1 + Pick(options_.MaxTables);
  static const char letters[] = {'i', 'f', 's', 'd', 'b'};
  for (int t = 0; t < count; ++t) {
    TTable table;
    table.Name = std::string("t").append(std::to_string(t + 1));
    // Column 0 is always the Int id. Code that skips the id picks indexes from 1 onward.
    table.Columns.push_back({"id", TType::Int});
    const int columns = 2 + Pick(4);
    for (int c = 0; c < columns; ++c) {
      // The type comes from its enum index, and letters is indexed the same way, so a Str column
      // at position 3 is named "s3".
      const auto type = static_cast<TType>(Pick(5));
      table.Columns.push_back({std::string(1, letters[static_cast<int>(type)]).append(std::to_string(c + 1)), type});
    }
    // Now and then a table gets very few rows, possibly none, to test empty inputs.
    const int rows = Chance(10) ? Pick(3) : 3 + Pick(22);
    for (int r = 0; r < rows; ++r) {
      // Ids run 1, 2, 3 … in row order, so they are unique.
      std::vector<TVal> row{TVal::Int(r + 1)};
      for (size_t c = 1; c < table.Columns.size(); ++c) row.push_back(RandomValue(table.Columns[c].Type, true));
      table.Rows.push_back(std::move(row));
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

const TColumn* TGenerator::AnyColumn(const TTable& table, TType type) {
  std::vector<const TColumn*> fit;
  for (const auto& c : table.Columns)
    if (c.Type == type) fit.push_back(&c);
  // Returns nullptr when the table has no column of that type; otherwise it returns a pointer into
  // table.Columns, valid while the table lives.
  return fit.empty() ? nullptr : fit[static_cast<size_t>(Pick(static_cast<int>(fit.size())))];
}

PExpr TGenerator::ColumnOf(const TTable& table, TType type) {
  const TColumn* c = AnyColumn(table, type);
  if (c == nullptr) return nullptr;
  auto e = std::make_shared<TExpr>();
  e->K = TExpr::Column;
  e->Type = type;
  e->Table = table.Name;
  e->Name = c->Name;
  return e;
}

PExpr TGenerator::Scalar(const TTable& table, TType type, int depth) {
  // Arithmetic appears only for Int, only while depth remains, and never while noArith_ is set
  // (join predicates).
  if (type == TType::Int && depth > 0 && !noArith_ && Chance(20)) {
    auto e = std::make_shared<TExpr>();
    e->K = TExpr::Arith;
    e->Type = TType::Int;
    static const char* ops[] = {"+", "-", "*"};
    e->Op = ops[Pick(3)];
    e->Kids = {Scalar(table, type, depth - 1), Scalar(table, type, depth - 1)};
    return e;
  }
  if (Chance(70)) {
    // Falls through to a constant when the table has no column of this type.
    if (PExpr c = ColumnOf(table, type)) return c;
  }
  auto e = std::make_shared<TExpr>();
  e->K = TExpr::Const;
  e->Type = type;
  e->Value = RandomValue(type, false);
  return e;
}

PExpr TGenerator::Predicate(const TTable& table, int depth) {
  if (depth > 0 && Chance(55)) {
    auto e = std::make_shared<TExpr>();
    const int k = Pick(5);
    e->K = k < 2 ? TExpr::And : (k < 4 ? TExpr::Or : TExpr::Not);
    e->Kids.push_back(Predicate(table, depth - 1));
    if (e->K != TExpr::Not) e->Kids.push_back(Predicate(table, depth - 1));
    return e;
  }
  // The loop retries until the drawn column type and kind fit, for example a Date column that did
  // not get IsNull or Cmp.
  for (;;) {
    const auto column = table.Columns[static_cast<size_t>(Pick(static_cast<int>(table.Columns.size())))];
    const TType type = column.Type;
    auto e = std::make_shared<TExpr>();
    auto x = ColumnOf(table, type);
    // ColumnOf chose some column of this type; renaming it makes x refer to the column drawn
    // above. It is never null because that column exists.
    x->Name = column.Name;
    const int kind = Pick(9);
    // Bool columns only ever get IS [NOT] NULL tests.
    if (kind == 0 || type == TType::Bool) {
      e->K = TExpr::IsNull;
      e->Op = Chance(50) ? "" : "NOT";
      e->Kids = {x};
      return e;
    }
    if (kind <= 3) {
      static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
      e->K = TExpr::Cmp;
      e->Op = ops[Pick(6)];
      // An Int left side may be arithmetic or a constant; other types compare the column itself.
      PExpr lhs = type == TType::Int ? Scalar(table, type, 1) : x;
      // Dates have no literal form shared by both dialects: columns only.
      PExpr rhs = type == TType::Date ? ColumnOf(table, type) : Scalar(table, type, 1);
      // A constant-to-constant comparison is turned back into a column comparison.
      if (lhs->K == TExpr::Const && rhs->K == TExpr::Const) lhs = x;
      e->Kids = {lhs, rhs};
      e->Type = type;
      return e;
    }
    if (type == TType::Date) continue;
    if (kind == 4) {
      e->K = TExpr::Between;
      e->Kids = {x, Scalar(table, type, 0), Scalar(table, type, 0)};
      return e;
    }
    if (kind == 5) {
      e->K = TExpr::In;
      e->Kids = {x};
      const int n = 1 + Pick(3);
      for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<TExpr>();
        c->K = TExpr::Const;
        c->Type = type;
        c->Value = RandomValue(type, false);
        e->Kids.push_back(c);
      }
      return e;
    }
    // Sub-selects are only over Int or Str columns, and inSubSelect_ blocks nesting them.
    if (kind == 6 && options_.SubSelects && !inSubSelect_ && (type == TType::Int || type == TType::Str)) {
      e->K = TExpr::InSelect;
      if (options_.NullInSubSelectMatches) e->Op = "IS";
      e->Table = table.Name;
      e->Name = column.Name;
      e->Kids = {x};
      if (Chance(70)) {
        // The inner predicate names the inner table's columns ("sq" in SQLite).
        TTable inner = table;
        inner.Name = "sq";
        inSubSelect_ = true;
        // Depth 0 keeps the inner predicate to a single test with no AND, OR or NOT.
        e->Kids.push_back(Predicate(inner, 0));
        inSubSelect_ = false;
      }
      return e;
    }
    // Int and Float columns that reach this point loop again; only Str gets LIKE.
    if (type == TType::Str) {
      static const char* patterns[] = {"a%", "%b", "a_", "%", "ab%%", "_b%", "%a%", "A%", "ab"};
      e->K = TExpr::Like;
      e->Value = TVal::Str(patterns[Pick(9)]);
      e->Kids = {x};
      return e;
    }
  }
}

TQuery TGenerator::JoinQuery(const std::vector<TTable>& tables) {
  TQuery q;
  q.Shape = TQuery::Join;
  // Only the first two tables are used; the caller guarantees at least two.
  const TTable& a = tables[0];
  const TTable& b = tables[1];
  q.Table = a.Name;
  q.Table2 = b.Name;
  static const char* words[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", ","};
  q.JoinWords = words[Pick(4)];
  q.Swapped = q.JoinWords == "," && Chance(50);
  // Both tables' columns under qualified names, so that both dialects print
  // them the same way.
  TTable both;
  // The combined table has no Name, so its column nodes carry an empty Table and render their
  // qualified names as they are.
  for (const TTable* t : {&a, &b})
    for (const TColumn& c : t->Columns) both.Columns.push_back({t->Name + "." + c.Name, c.Type});
  // The condition: equal values of one type that both tables have (ids when none).
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const TColumn& x : a.Columns)
    for (const TColumn& y : b.Columns)
      if (x.Type == y.Type && x.Type != TType::Bool) pairs.emplace_back(x.Name, y.Name);
  const auto& pair = pairs[static_cast<size_t>(Pick(static_cast<int>(pairs.size())))];
  TType type = TType::Int;
  for (const TColumn& x : a.Columns)
    if (x.Name == pair.first) type = x.Type;
  auto on = std::make_shared<TExpr>();
  on->K = TExpr::Cmp;
  on->Op = "=";
  on->Type = type;
  for (const std::string& name : {a.Name + "." + pair.first, b.Name + "." + pair.second}) {
    auto c = std::make_shared<TExpr>();
    c->K = TExpr::Column;
    c->Type = type;
    c->Name = name;
    on->Kids.push_back(c);
  }
  q.On = on;
  // Save and restore inSubSelect_, because Change may already have set it.
  const bool sub = inSubSelect_;
  // No sub-selects over the pair, and no arithmetic: an operand may name
  // one table only in this dialect.
  inSubSelect_ = true;
  noArith_ = true;
  if (Chance(70)) q.Where = Predicate(both, 1);
  inSubSelect_ = sub;
  noArith_ = false;
  q.Select = {a.Name + ".id", b.Name + ".id"};
  for (const TColumn& c : both.Columns)
    if (c.Name.find(".id") == std::string::npos && Chance(25)) q.Select.push_back(c.Name);
  q.NoJoinOptimize = Chance(30);
  return q;
}

TChange TGenerator::Change(const std::vector<TTable>& tables) {
  const TTable& table = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
  TChange change;
  change.Table = table.Name;
  const bool sub = inSubSelect_;
  // The table being changed is not read inside its own sub-select.
  inSubSelect_ = true;  // a sub-select of the changed table: left out
  PExpr where = Chance(85) ? Predicate(table, 2) : nullptr;
  inSubSelect_ = sub;
  // The same predicate tree is rendered once per dialect, so both statements test the same rows.
  const std::string ours = where != nullptr ? " WHERE " + RenderOurs(*where) : "";
  const std::string theirs = where != nullptr ? " WHERE " + RenderSqlite(*where) : "";
  if (Chance(40)) {
    change.Ours = "DELETE FROM " + table.Name + ours;
    change.Sqlite = "DELETE FROM " + table.Name + theirs;
    return change;
  }
  // The column index starts at 1, so the id is never updated and stays unique.
  const TColumn& c = table.Columns[static_cast<size_t>(1 + Pick(static_cast<int>(table.Columns.size()) - 1))];
  std::string value;
  // Bool and Date columns are only ever set to NULL.
  if (c.Type == TType::Bool || c.Type == TType::Date || Chance(15)) {
    value = "NULL";
  } else if (c.Type == TType::Int && Chance(40)) {
    // The self-referencing update keeps NULL as NULL in SQLite, since NULL + 1 is NULL there.
    value = c.Name + " + 1";
  } else {
    value = RenderValue(RandomValue(c.Type, false), c.Type);
  }
  change.Ours = "UPDATE " + table.Name + " SET " + c.Name + " = " + value + ours;
  change.Sqlite = "UPDATE " + table.Name + " SET " + c.Name + " = " + value + theirs;
  return change;
}

TQuery TGenerator::Query(const std::vector<TTable>& tables) {
  // Join is only chosen here, which is why the switch below leaves it empty.
  if (options_.Joins && tables.size() >= 2 && Chance(35)) return JoinQuery(tables);
  const TTable& table = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
  TQuery q;
  q.Table = table.Name;
  const int shape = Pick(100);
  // Pick(100) splits into Rows 45, Distinct 10, Group 20, Count 13 and Union 12; a shape whose
  // option is off becomes Rows.
  if (shape < 45) q.Shape = TQuery::Rows;
  else if (shape < 55) q.Shape = options_.Distinct ? TQuery::Distinct : TQuery::Rows;
  else if (shape < 75) q.Shape = options_.GroupBy ? TQuery::Group : TQuery::Rows;
  else if (shape < 88) q.Shape = TQuery::Count;
  else q.Shape = options_.Unions ? TQuery::Union : TQuery::Rows;
  if (Chance(85)) q.Where = Predicate(table, 2);
  // Every table has the id plus at least two more columns, so a non-id column always exists.
  const auto nonId = [&] { return table.Columns[static_cast<size_t>(1 + Pick(static_cast<int>(table.Columns.size()) - 1))]; };
  switch (q.Shape) {
    case TQuery::Rows:
      if (Chance(30)) {
        q.Select = {"*"};
      } else {
        q.Select = {"id"};
        for (size_t c = 1; c < table.Columns.size(); ++c)
          if (Chance(50)) q.Select.push_back(table.Columns[c].Name);
      }
      if (options_.OrderTop && Chance(50)) {
        q.OrderById = true;
        q.Descending = Chance(50);
        if (Chance(30)) q.Top = 1 + Pick(5);
      }
      break;
    case TQuery::Distinct:
      q.Select = {nonId().Name};
      if (Chance(40)) {
        const std::string second = nonId().Name;
        // Drawing the same column twice leaves a single-column DISTINCT.
        if (second != q.Select[0]) q.Select.push_back(second);
      }
      break;
    case TQuery::Group: {
      q.GroupColumn = nonId().Name;
      q.Aggregates.push_back("COUNT(*)");
      for (int i = 0; i < 2; ++i) {
        // This draw can include id, which, as an Int, may get any of the aggregate functions.
        const TColumn c = table.Columns[static_cast<size_t>(Pick(static_cast<int>(table.Columns.size())))];
        // MIN and MAX order texts bytewise under language 0, as SQLite's
        // BINARY collation does, and booleans as 0 and 1.
        std::vector<std::string> fns;
        if (options_.CountText || (c.Type != TType::Str && c.Type != TType::Bool)) fns.push_back("COUNT");
        if (options_.OrderedText || (c.Type != TType::Str && c.Type != TType::Bool))
          fns.insert(fns.end(), {"MIN", "MAX"});
        // A Str or Bool column with both options off gets no aggregate, so fewer than three may
        // result.
        if (fns.empty()) continue;
        if (c.Type == TType::Int || c.Type == TType::Float) fns.insert(fns.end(), {"SUM", "AVG"});
        q.Aggregates.push_back(fns[static_cast<size_t>(Pick(static_cast<int>(fns.size())))] + "(" + c.Name + ")");
      }
      // A HAVING aggregate must be one of the select list's (COUNT(*) is).
      if (options_.Having && Chance(50)) {
        if (Chance(50)) {
          q.Having = "COUNT(*) > " + std::to_string(Pick(3));
        } else {
          // COUNT(id) joins the select list so the HAVING aggregate appears there too.
          q.Aggregates.push_back("COUNT(id)");
          q.Having = "COUNT(id) > " + std::to_string(Pick(3));
        }
      }
      break;
    }
    case TQuery::Count:
    case TQuery::Join:
      break;
    case TQuery::Union:
      // A union always selects one column, so ORDER BY 1 addresses it.
      q.Select = {Chance(30) ? "id" : nonId().Name};
      q.UnionAll = Chance(50);
      if (Chance(85)) q.Where2 = Predicate(table, 1);
      break;
  }
  return q;
}

}  // namespace ostrel::difftest
