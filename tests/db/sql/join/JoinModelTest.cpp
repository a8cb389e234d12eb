// The planner against a model: seeded tiny tables (NULLs, duplicates, an
// index or none) and random ON and WHERE conditions. The model is the plain
// cross product, joined left to right (left joins padded with a NULL row,
// a leading right join the other way round), filtered by EvaluateExpTree
// over the same parsed conditions, so only the planning and the walk are on
// trial. Each query also runs with NOJOINOPTIMIZE, with its FROM list
// permuted (comma joins), and over copies of the tables that carry an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "db/engine/tables/EnginePaths.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpValidate.h"
#include "db/expr/ExpressionParser.h"
#include "db/sql/QueryPlanDump.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

// Every model row holds exactly this many cells. The SELECT list and the expected rows both emit
// them per table in this order, so positions line up.
constexpr int kColumns = 3;  // k integer, v integer, s string(3)
// Column c is named in expression tokens by FieldNumber c + 1, so its index here is one less than
// its field number.
const char* const kColumnNames[kColumns] = {"k", "v", "s"};

// One model table: the alias used in the SQL and conditions, and its rows as cells in kColumnNames
// order.
struct TModelTable {
  std::string Alias;
  std::vector<std::array<TCell, kColumns>> Rows;
};

// The order matters because Query casts Pick(4) or Pick(3) to this enum, so kRight, being last,
// can only be drawn for the second table.
enum class TJoinWord { kComma, kInner, kLeft, kRight };

// Words and On are sized to the table count. Entry 0 stays kComma and empty, since table 0 opens
// the FROM list.
struct TModelQuery {
  std::vector<TJoinWord> Words;  // Words[i] joins table i (Words[0] unused)
  std::vector<std::string> On;   // On[i] for JOIN words
  std::string Where;
};

// Column values of the model's current combination.
struct TModelRows {
  // BindModelColumn stores addresses into this vector, so it must outlive every tree bound through
  // this object and must not reallocate.
  const std::vector<TModelTable>* Tables = nullptr;
  std::vector<int> Current;  // row index per table; -1 the NULL row
};

// Binding callback for ValidateExpTree. It matches alias and column name case-insensitively,
// records the element's address and the one-based field number, and returns false for any name it
// does not know.
bool BindModelColumn(void* owner, TExpToken* node) {
  auto& rows = *static_cast<TModelRows*>(owner);
  for (size_t t = 0; t < rows.Tables->size(); ++t) {
    if (!SameTextNoCase((*rows.Tables)[t].Alias, node->TableName)) continue;
    for (int c = 0; c < kColumns; ++c) {
      if (!SameTextNoCase(kColumnNames[c], node->ColumnName)) continue;
      node->SourceTable = const_cast<TModelTable*>(&(*rows.Tables)[t]);
      node->FieldNumber = static_cast<uint16_t>(c + 1);
      node->DataType = c == 2 ? fldString : fldInteger;
      node->Size = c == 2 ? 4 : 4;
      return true;
    }
  }
  return false;
}

// Evaluation callback. It recovers the table's position by subtracting the vector's start from
// SourceTable, which works only because BindModelColumn set it to an element of that same vector.
void ReadModelColumn(void* owner, const void*, TExpToken* node) {
  auto& rows = *static_cast<TModelRows*>(owner);
  const auto* table = static_cast<const TModelTable*>(node->SourceTable);
  const size_t t = static_cast<size_t>(table - rows.Tables->data());
  const int row = rows.Current[t];
  // A default TCell is NULL, so a padded position (-1) reads as NULL in every column.
  const TCell cell = row < 0 ? TCell() : table->Rows[static_cast<size_t>(row)][node->FieldNumber - 1];
  if (cell.Kind == TCell::kNull) {
    node->IsNull = true;
    return;
  }
  node->IsNull = false;
  if (cell.Kind == TCell::kText) {
    node->SetStringValue(cell.Text);
  } else {
    // Integers are copied as four raw bytes, matching the Size set at binding.
    node->SetDataSize(4);
    std::memcpy(node->Value(), &cell.Int, 4);
  }
}

class TJoinModelTest : public TSqlExecTest {
 protected:
  // Parses and binds a condition over the model's tables.
  TExpTreePtr ModelCondition(const std::string& text, TModelRows& rows) {
    TExpressionParser parser;
    parser.ErrorCode = OSTREL_SQLPARSE;
    parser.ContextName = "SQL statement";
    parser.SetText(text);
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(pfExtended));
    // Binding goes through BindModelColumn with rows as owner, so the tree later reads whatever
    // combination rows.Current holds when it is evaluated.
    ValidateExpTree(OSTREL_SQLPARSE, "", "", true, true, &BindModelColumn, &rows, nullptr, tree.get(), "model");
    return tree;
  }

  static bool Holds(const TExpToken* tree, TModelRows& rows) {
    TExpEvalContext ctx;
    ctx.Owner = &rows;
    ctx.GetColumnValue = &ReadModelColumn;
    TExpToken* v = EvaluateExpTree(tree, ctx);
    // Only a non-NULL, nonzero result counts as true, so a NULL result rejects the combination as
    // SQL's ON and WHERE do; p.k = NULL, for instance, never holds.
    const bool yes = !v->IsNull && LoadValue<uint16_t>(v->Value()) != 0;
    ReleaseExpToken(v);
    return yes;
  }

  static std::string CellText(const TCell& c) {
    if (c.Kind == TCell::kNull) return "NULL";
    return c.Kind == TCell::kText ? c.Text : std::to_string(c.Int);
  }

  // The expected rows: every column of every table in FROM order.
  TRows ModelRows(const std::vector<TModelTable>& tables, const TModelQuery& q) {
    TModelRows rows;
    rows.Tables = &tables;
    // Each entry is one surviving combination of row indexes, seeded with each row of the first
    // table alone. An empty first table leaves this empty, and only a right join can then add
    // combinations.
    std::vector<std::vector<int>> partial;
    for (size_t i = 0; i < tables[0].Rows.size(); ++i) partial.push_back({static_cast<int>(i)});
    const auto holds = [&](const TExpToken* tree, const std::vector<int>& combination) {
      rows.Current = combination;
      // Combinations are shorter than the table count while joining, so the missing tail is padded
      // with -1. Generated ON conditions name only tables 0 to t, so the padding never reaches
      // them.
      rows.Current.resize(tables.size(), -1);
      return Holds(tree, rows);
    };
    for (size_t t = 1; t < tables.size(); ++t) {
      TExpTreePtr on;
      // A comma join has no ON, and the comma branch below never evaluates the empty tree.
      if (q.Words[t] != TJoinWord::kComma) on = ModelCondition(q.On[t], rows);
      std::vector<std::vector<int>> next;
      const int count = static_cast<int>(tables[t].Rows.size());
      // A right join keeps every row of table t. Each row pairs with every earlier combination its
      // ON accepts, and a row matched by none is kept with all earlier tables as NULL rows.
      if (q.Words[t] == TJoinWord::kRight) {
        for (int i = 0; i < count; ++i) {
          bool any = false;
          for (const auto& p : partial) {
            auto c = p;
            c.push_back(i);
            if (holds(on.get(), c)) {
              next.push_back(c);
              any = true;
            }
          }
          if (!any) {
            std::vector<int> c(t, -1);
            c.push_back(i);
            next.push_back(c);
          }
        }
      } else {
        // Each earlier combination extends with the rows of table t that pass (all rows for a
        // comma). Example: partial {0},{1}, two rows in table t, ON true only for {1,0}; inner
        // yields {1,0}, left yields {0,-1} and {1,0}.
        for (const auto& p : partial) {
          bool any = false;
          for (int i = 0; i < count; ++i) {
            auto c = p;
            c.push_back(i);
            if (q.Words[t] == TJoinWord::kComma || holds(on.get(), c)) {
              next.push_back(c);
              any = true;
            }
          }
          if (!any && q.Words[t] == TJoinWord::kLeft) {
            auto c = p;
            c.push_back(-1);
            next.push_back(c);
          }
        }
      }
      partial = std::move(next);
    }
    TExpTreePtr where;
    // WHERE is bound and applied after all joins, so it sees the full combination including
    // outer-join NULL padding.
    if (!q.Where.empty()) where = ModelCondition(q.Where, rows);
    TRows out;
    for (const auto& c : partial) {
      if (where && !holds(where.get(), c)) continue;
      std::vector<std::string> row;
      for (size_t t = 0; t < tables.size(); ++t)
        for (int col = 0; col < kColumns; ++col)
          row.push_back(c[t] < 0 ? "NULL" : CellText(tables[t].Rows[static_cast<size_t>(c[t])][col]));
      out.push_back(row);
    }
    // Sorting makes the comparison ignore row order; the test sorts the engine's rows the same way
    // before comparing.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The SQL text; `order` lists the FROM positions (comma joins only may
  // be permuted), `suffix` the tables' name suffix.
  static std::string Sql(const std::vector<TModelTable>& tables, const TModelQuery& q, const std::string& prefix,
                         const std::vector<size_t>& order, const std::string& suffix, bool noOptimize) {
    // Columns are listed in the tables' original positions whatever the FROM order, so permuted
    // variants keep the model's column layout.
    std::string sql = "SELECT ";
    for (size_t t = 0; t < tables.size(); ++t)
      for (int c = 0; c < kColumns; ++c)
        sql += std::string(t + c == 0 ? "" : ", ") + tables[t].Alias + "." + kColumnNames[c];
    sql += " FROM ";
    for (size_t i = 0; i < order.size(); ++i) {
      const size_t t = order[i];
      // Example: prefix "m7_", position 2 and suffix "x" give "m7_2x r".
      const std::string table = prefix + std::to_string(t) + suffix + " " + tables[t].Alias;
      // The first listed table gets no join word, and its own Words entry is ignored. That is why
      // only all-comma queries are permuted.
      if (i == 0) {
        sql += table;
        continue;
      }
      switch (q.Words[t]) {
        case TJoinWord::kComma: sql += ", " + table; break;
        case TJoinWord::kInner: sql += " JOIN " + table + " ON " + q.On[t]; break;
        case TJoinWord::kLeft: sql += " LEFT OUTER JOIN " + table + " ON " + q.On[t]; break;
        case TJoinWord::kRight: sql += " RIGHT OUTER JOIN " + table + " ON " + q.On[t]; break;
      }
    }
    if (!q.Where.empty()) sql += " WHERE " + q.Where;
    if (noOptimize) sql += " NOJOINOPTIMIZE";
    return sql;
  }

  // Tables <prefix><i> and, indexed on k, <prefix><i>x.
  void CreateModelTables(const std::string& prefix, const std::vector<TModelTable>& tables) {
    for (size_t t = 0; t < tables.size(); ++t) {
      // Each model table is created twice with the same rows, once plain and once with an index on
      // field 1 (k), so results can be compared with and without an index to use.
      for (bool indexed : {false, true}) {
        TTableDefinition def = Definition({Field("k", fldInteger), Field("v", fldInteger), Field("s", fldString, 3)});
        def.AllowNoPrimaryKey = true;
        if (indexed) def.Indexes.push_back(IndexOn("ByK", {1}, false, 5 + 4));
        const std::string name = prefix + std::to_string(t) + (indexed ? "x" : "");
        CreateTable(name, def);
        auto cursor = OpenCursor(*dir_, name, false);
        std::vector<std::vector<TCell>> rows;
        // AppendRows takes vectors, so each fixed-size row is copied cell by cell in column order.
        for (const auto& r : tables[t].Rows) rows.push_back({r[0], r[1], r[2]});
        AppendRows(*cursor, rows);
        cursor->CloseCursor();
      }
    }
  }

  // The plan after one execution, to show with a mismatch.
  std::string PlanOf(const std::string& sql) {
    // The statement is executed first so the dump shows the plan it ran with. An engine error
    // comes back as its text prefixed with "!".
    try {
      auto statement = Statement(sql);
      statement->Execute(nullptr);
      return DumpJoinPlan(*statement->MasterQuery());
    } catch (const EOstrelEngineError& e) {
      return "!" + e.ErrorText;
    }
  }

  // A query failing with one of these phrases counts as refused by the planner rather than as a
  // mismatch.
  static bool IsPlannerRefusal(const std::string& text) {
    for (const char* known : {"is target of multiple", "in JOIN clause expression is invalid",
                              "JOIN clause expression for table"})
      if (text.find(known) != std::string::npos) return true;
    return false;
  }
};

class TModelGenerator {
 public:
  explicit TModelGenerator(uint32_t seed) : random_(seed) {}

  // Uniform over 0 to n-1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::vector<TModelTable> Tables() {
    // Two to four tables, aliased p, q, r, s, each with zero to five rows.
    std::vector<TModelTable> tables(static_cast<size_t>(2 + Pick(3)));
    const char* texts[] = {"a", "ab", "b", "ba"};
    for (size_t t = 0; t < tables.size(); ++t) {
      tables[t].Alias = std::string(1, static_cast<char>('p' + t));
      const int rows = Pick(6);
      for (int r = 0; r < rows; ++r) {
        // A number is NULL one time in five, else 0 to 3. The small range makes duplicates and
        // matching keys across tables common.
        const auto number = [&]() { return Pick(5) == 0 ? TCell() : TCell(static_cast<int32_t>(Pick(4))); };
        const TCell text = Pick(5) == 0 ? TCell() : TCell(texts[Pick(4)]);
        tables[t].Rows.push_back({number(), number(), text});
      }
    }
    return tables;
  }

  std::string Column(size_t tables, bool numeric) {
    const size_t t = static_cast<size_t>(Pick(static_cast<int>(tables)));
    // Only the first `tables` aliases can be named. A numeric pick is k or v, otherwise s.
    return std::string(1, static_cast<char>('p' + t)) + "." + (numeric ? kColumnNames[Pick(2)] : "s");
  }

  std::string Compare() {
    const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return std::string(" ") + ops[Pick(6)] + " ";
  }

  std::string Atom(size_t tables) {
    // Cases 0 and 1 share one branch, so numeric column-to-column comparisons come up twice as
    // often. The default compares with NULL, which Holds never accepts.
    switch (Pick(7)) {
      case 0:
      case 1: return Column(tables, true) + Compare() + Column(tables, true);
      case 2: return Column(tables, true) + Compare() + std::to_string(Pick(4));
      case 3: return Column(tables, false) + (Pick(2) ? " LIKE 'a%'" : " = 'ab'");
      case 4: return Column(tables, true) + " IN (1, 3)";
      case 5: return Column(tables, false) + Compare() + Column(tables, false);
      default: return Column(tables, true) + " = NULL";
    }
  }

  std::string Condition(size_t tables, int depth) {
    // Depth zero, or two chances in five at any depth, stops at an atom.
    if (depth == 0 || Pick(5) < 2) return Atom(tables);
    switch (Pick(3)) {
      case 0: return "(" + Condition(tables, depth - 1) + " AND " + Condition(tables, depth - 1) + ")";
      case 1: return "(" + Condition(tables, depth - 1) + " OR " + Condition(tables, depth - 1) + ")";
      default: return "NOT (" + Condition(tables, depth - 1) + ")";
    }
  }

  TModelQuery Query(size_t tables) {
    TModelQuery q;
    q.Words.resize(tables, TJoinWord::kComma);
    q.On.resize(tables);
    for (size_t t = 1; t < tables; ++t) {
      // Only the second table can draw kRight, so a right join always sits between the first two
      // tables. The model's right-join branch, which pads all earlier tables, relies on this.
      const int word = Pick(t == 1 ? 4 : 3);
      q.Words[t] = static_cast<TJoinWord>(word);
      if (q.Words[t] == TJoinWord::kComma) continue;
      // One comparison with an earlier table names the table joined from.
      const std::string me = std::string(1, static_cast<char>('p' + t));
      const std::string earlier = std::string(1, static_cast<char>('p' + Pick(static_cast<int>(t))));
      std::string on = earlier + "." + kColumnNames[Pick(2)] + Compare() + me + "." + kColumnNames[Pick(2)];
      // Condition(t + 1, 2) may name table t and earlier tables, never a later one.
      if (Pick(3) != 0) on = "(" + on + (Pick(3) ? " AND " : " OR ") + Condition(t + 1, 2) + ")";
      q.On[t] = on;
    }
    // Three queries in four get a WHERE over all tables.
    if (Pick(4) != 0) q.Where = Condition(tables, 3);
    return q;
  }

 private:
  std::mt19937 random_;
};

TEST_F(TJoinModelTest, PlannerMatchesCrossProduct) {
  // MODEL_SEED and MODEL_LAST replay one seed or explore further ones.
  const uint32_t kFirstSeed = getenv("MODEL_SEED") ? static_cast<uint32_t>(atoi(getenv("MODEL_SEED"))) : 1;
  // Seeds run inclusively, 1 through 60 when neither variable is set.
  const uint32_t kLastSeed = getenv("MODEL_LAST") ? static_cast<uint32_t>(atoi(getenv("MODEL_LAST"))) : 60;
  int checked = 0;
  int refused = 0;
  std::vector<uint32_t> seeds;
  for (uint32_t seed = kFirstSeed; seed <= kLastSeed; ++seed) seeds.push_back(seed);
  // Seeds that once found a fault, replayed for good: 195 turned an inner
  // chain across a left join's target; 970 read a join's later sibling; 646
  // hung a left join under a table walked before another table its ON reads,
  // which in turn reads the first.
  if (getenv("MODEL_SEED") == nullptr) seeds.insert(seeds.end(), {195, 970, 646});
  for (const uint32_t seed : seeds) {
    TModelGenerator gen(seed);
    const std::vector<TModelTable> tables = gen.Tables();
    // Table names carry the seed, so tables created for earlier seeds in the same run don't
    // collide.
    const std::string prefix = "m" + std::to_string(seed) + "_";
    CreateModelTables(prefix, tables);
    for (int round = 0; round < 5; ++round) {
      // The generator is shared across rounds, so each round's query continues the same random
      // sequence that made the tables.
      const TModelQuery q = gen.Query(tables.size());
      std::vector<size_t> order(tables.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      const TRows expected = ModelRows(tables, q);
      const bool allComma = std::all_of(q.Words.begin() + 1, q.Words.end(),
                                        [](TJoinWord w) { return w == TJoinWord::kComma; });
      std::vector<size_t> permuted = order;
      // The shuffle is seeded from seed and round, so a replayed seed permutes the same way. For
      // other queries, permuted stays equal to order.
      if (allComma) std::shuffle(permuted.begin(), permuted.end(), std::mt19937(seed * 31 + round));
      struct TVariant {
        std::vector<size_t> order;
        const char* suffix;
        bool noOptimize;
      };
      // The variants are: base, NOJOINOPTIMIZE, permuted, indexed copies, and permuted indexed
      // copies with NOJOINOPTIMIZE.
      const std::vector<TVariant> variants = {
          {order, "", false}, {order, "", true}, {permuted, "", false}, {order, "x", false}, {permuted, "x", true}};
      for (const auto& v : variants) {
        const std::string sql = Sql(tables, q, prefix, v.order, v.suffix, v.noOptimize);
        TRows actual = Run(sql);
        // Here an error arrives as a single row whose first cell starts with "!". A known refusal
        // skips this round's remaining variants.
        if (actual.size() == 1 && !actual[0].empty() && actual[0][0].rfind("!", 0) == 0 &&
            IsPlannerRefusal(actual[0][0])) {
          ++refused;
          break;
        }
        std::sort(actual.begin(), actual.end());
        // The first mismatch stops the test. The message gives the seed and round for replay
        // through MODEL_SEED, plus the plan.
        ASSERT_EQ(actual, expected) << "seed " << seed << " round " << round << ": " << sql << "\n" << PlanOf(sql);
        ++checked;
      }
    }
  }
  // Most generated queries must really run.
  EXPECT_GT(checked, 5 * refused) << checked << " checked, " << refused << " refused";
  // Both counts are recorded as test properties, so they show in the test's report.
  RecordProperty("checked", checked);
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace ostrel::test
