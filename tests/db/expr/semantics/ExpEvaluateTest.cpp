// Evaluation of checked trees on the fake record: functions, predicates,
// conversions, evaluation order, hooks, and the optimised working copy.
#include "db/expr/ExpEvaluate.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpEngineHooks.h"
#include "db/expr/ExpOptimize.h"
#include "db/expr/ExpTokenPool.h"
#include "tests/db/expr/semantics/ExpSemanticsSupport.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

using namespace testing;

// Releases a result inside lambdas whose value is thrown away; when evaluation throws, there is no
// result to release.
void Drop(TExpToken* node) {
  ReleaseExpToken(node);
}

// One expression and its expected RenderValue text on an unchanged fake record.
struct TEvalCase {
  const char* Text;
  const char* Value;
};

// SQL mode is needed for the keyword forms such as FROM/FOR and WITH/IN. The expectations show a
// start of 0 behaving like 1, a start past the end or a negative length giving NULL, and an empty
// text result (REPLACE to '', TRIM of every character) coming back as NULL.
TEST(ExpEvaluate, Functions) {
  TCheckOptions sql;
  sql.Sql = true;
  const TEvalCase cases[] = {
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abcdef' FROM 4)", "'def'"},
      {"SUBSTRING('abcdef' FROM 10)", "NULL"},
      {"SUBSTRING('abcdef' FROM 10 FOR 2)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(Name FROM 2 FOR 100)", "'mith'"},
      {"REPLACE('a' WITH 'b' IN 'banana')", "'bbnbnb'"},
      {"REPLACE('an' WITH 'an' IN 'banana')", "'banana'"},
      {"REPLACE('banana' WITH '' IN 'banana')", "NULL"},
      {"POS('na' IN 'banana')", "3"},
      {"POS('x' IN NullName)", "0"},
      {"OCCURS('ana' IN 'banana')", "1"},
      {"OCCURS('a' IN Notes)", "3"},
      {"TRIM(BOTH '*' FROM '**a*b**')", "'a*b'"},
      {"TRIM(LEADING 'x' FROM 'xxx')", "NULL"},
      {"TRIM(TRAILING 'h' FROM Name)", "'Smit'"},
      {"UPPER(Name)", "'SMITH'"},
      {"LOWER('ABC')", "'abc'"},
      {"UPPER(NullName)", "NULL"},
      {"LENGTH(Name)", "5"},
      {"LENGTH(NullName)", "NULL"},
      {"ABS(Small)", "7"},
      {"ABS(-Price)", "1.5"},
      {"ABS(-Amount)", "bcd 1.5"},
      {"ABS(Counter)", "65535"},
      {"ABS(NullInt)", "NULL"},
      {"ROUND(Price)", "2"},
      {"ROUND(12.345 TO 1)", "12.3"},
      {"ROUND(CAST(-1.2355 AS DECIMAL(10,4)) TO 3)", "bcd -1.236"},
      {"CAST('12' AS INTEGER)", "12"},
      {"CAST('x' AS INTEGER)", "NULL"},
      {"CAST(Qty AS CHAR(3))", "'5'"},
      {"CAST(Stamp AS DATE)", "2003-01-31"},
      {"CAST(Notes AS CHAR(6))", "'banana'"},
      {"CAST(Price AS DECIMAL(10,2))", "bcd 1.5"},
      {"EXTRACT(DAYOFWEEK FROM CAST('2003-02-02' AS DATE))", "7"},
      {"EXTRACT(DAYOFYEAR FROM Born)", "31"},
      {"EXTRACT(WEEK FROM Born)", "5"},
      {"EXTRACT(MONTH FROM Stamp)", "1"},
      {"EXTRACT(MINUTE FROM Stamp)", "30"},
      {"EXTRACT(SECOND FROM At)", "15"},
      {"EXTRACT(HOUR FROM Born)", "0"},
      {"EXTRACT(YEAR FROM At)", "0"},
      {"EXTRACT(DAYOFWEEK FROM At)", "6"},
      {"EXTRACT(YEAR FROM NullDate)", "NULL"},
      {"IF(Qty > 1, 'long text', 'x')", "'long text'"},
      {"IF(Qty > 9, 1, 2.5)", "2"},
      {"IFNULL(NullInt, 1, 2)", "1"},
      {"IFNULL(Qty, 1, 2)", "2"},
      {"COALESCE(NullInt, NullInt2)", "NULL"},
      {"COALESCE(NullInt, Qty, 7)", "5"},
      {"COALESCE(NullName, Name)", "'Smith'"},
      {"SUM(Small)", "-7"},
      {"TEXTSEARCH('ban' IN Notes)", "FALSE"},
      {"TEXTOCCURS('ban' IN Notes)", "0"},
      {"LASTAUTOINC('T')", "0"},
      {"Name || ' ' || City", "'Smith Paris'"},
      {"Stamp - At", "0"},
      {"Born + 1 > Born", "TRUE"},
  };
  // Each failure names its expression; the cases share no state because EvalText builds a fresh
  // record every time.
  for (const TEvalCase& c : cases) EXPECT_EQ(EvalText(c.Text, sql), c.Value) << c.Text;
}

// Default options make these filter expressions. The expected values show two NULLs comparing
// equal (NullInt = NullInt2, NullInt IN (1, NullInt2)), and a NULL giving FALSE under LIKE, TRUE
// under NOT LIKE and FALSE under "<".
TEST(ExpEvaluate, Predicates) {
  const TEvalCase cases[] = {
      {"'abc' LIKE 'a%'", "TRUE"},
      {"'abc' LIKE 'a_c'", "TRUE"},
      {"'abc' LIKE 'ab'", "FALSE"},
      {"NullName LIKE 'x'", "FALSE"},
      {"NullName NOT LIKE 'x'", "TRUE"},
      {"Notes LIKE '%split'", "TRUE"},
      {"Qty IN (1, 5)", "TRUE"},
      {"Qty NOT IN (1, 2)", "TRUE"},
      {"NullInt IN (1, NullInt2)", "TRUE"},
      {"Qty BETWEEN 1 AND 5", "TRUE"},
      {"Qty NOT BETWEEN 6 AND 9", "TRUE"},
      {"Born BETWEEN '2003-01-01' AND '2003-01-30'", "FALSE"},
      {"Name = 'Smith' AND NOT Active", "FALSE"},
      {"Qty = 1 OR Active", "TRUE"},
      {"NullInt = NullInt2", "TRUE"},
      {"NullInt < 5", "FALSE"},
      {"Amount = Price", "TRUE"},
  };
  for (const TEvalCase& c : cases) EXPECT_EQ(EvalText(c.Text), c.Value) << c.Text;
}

// A boolean has no order. The check refuses an ordering comparison of one;
// BETWEEN, whose bounds it checks as "=" checks them, is let through and
// orders nothing either: FALSE for a TRUE, FALSE or NULL value whatever the
// bounds, the bare NULL among them (NOT BETWEEN TRUE), as the tree is
// checked and as its optimised working copy. "=", "<>" and IN keep the
// NULL rules.
TEST(ExpEvaluate, BooleansAreNotOrdered) {
  // SQL mode is needed for the bare NULL operands in these texts.
  TCheckOptions sql;
  sql.Sql = true;
  // Each ordering comparison must be refused at check time, seen as a non-empty error message.
  for (const char* text : {"Active >= NULL", "Active < NULL", "Active > FALSE", "Active <= Active"})
    EXPECT_NE(CheckError(text, sql), "") << text;
  // The letters of Values line up with the entries of states below, one letter per state.
  const struct {
    const char* Text;
    const char* Values;  // T or F with Active TRUE, FALSE and NULL
  } cases[] = {
      {"Active BETWEEN NULL AND NULL", "FFF"},
      {"Active NOT BETWEEN NULL AND NULL", "TTT"},
      {"Active BETWEEN FALSE AND TRUE", "FFF"},
      {"Active BETWEEN TRUE AND TRUE", "FFF"},
      {"Active BETWEEN Active AND Active", "FFF"},
      {"Active BETWEEN NULL AND TRUE", "FFF"},
      {"Active NOT BETWEEN FALSE AND TRUE", "TTT"},
      {"Active = NULL", "FFT"},
      {"Active <> NULL", "TTF"},
      {"Active = TRUE", "TFF"},
      {"Active <> FALSE", "TFT"},
      {"Active IN (NULL, FALSE)", "FTT"},
  };
  // The third state has Null set and empty text, which GetValue hands out as NULL.
  const struct {
    bool Null;
    const char* Text;
  } states[] = {{false, "TRUE"}, {false, "FALSE"}, {true, ""}};
  // A fresh record is made for each state, so the Active change never leaks into the next case.
  for (const auto& c : cases) {
    for (size_t i = 0; i < std::size(states); ++i) {
      TFakeRecord record;
      // GetValue reads Columns when the tree is evaluated, so changing the column here is enough;
      // the name must match exactly, otherwise nothing changes.
      for (TFakeColumn& column : record.Columns)
        if (std::string_view(column.Name) == "Active") {
          column.Null = states[i].Null;
          column.Text = states[i].Text;
        }
      TExpTreePtr tree = ParseChecked(c.Text, record, sql);
      // The optimised copy is made with whole set and ci clear, and it must give the same answer
      // as the checked tree.
      TExpTreePtr copy(OptimizeExpTree(tree.get(), record.Context(), true, false));
      const std::string expected = c.Values[i] == 'T' ? "TRUE" : "FALSE";
      // Both forms read the same record; each result is released before the next evaluation.
      for (const TExpToken* form : {tree.get(), copy.get()}) {
        TExpToken* result = EvaluateExpTree(form, record.Context());
        EXPECT_EQ(RenderValue(*result), expected) << c.Text << " with Active " << (states[i].Null ? "NULL" : states[i].Text)
                                                  << (form == copy.get() ? " (optimised)" : "");
        ReleaseExpToken(result);
      }
    }
  }
}

// Evaluates and returns the columns read, in order.
std::vector<std::string> ColumnsRead(std::string_view text, std::string* value = nullptr) {
  // SQL mode, so the texts may use IF, IFNULL and COALESCE.
  TCheckOptions sql;
  sql.Sql = true;
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked(text, record, sql);
  TExpToken* result = EvaluateExpTree(tree.get(), record.Context());
  if (value) *value = RenderValue(*result);
  ReleaseExpToken(result);
  // GetValue appends one name per read, so the vector shows the evaluation order, repeats
  // included.
  return record.ReadNames;
}

// Traces evaluation order through the columns each expression reads. AND and OR read their right
// operand first and skip the left once the right decides: "Qty = 1 AND Name = 'x'" reads only
// Name. BETWEEN stops after the low bound fails (Qty 5 is below 6), and IN stops at its first
// match. IF never evaluates the branch it does not take, so 1 / 0 raises nothing.
TEST(ExpEvaluate, EvaluatesOnlyWhatDecides) {
  using V = std::vector<std::string>;
  std::string value;
  EXPECT_EQ(ColumnsRead("IF(TRUE, 1, 1 / Qty)", &value), V{});
  EXPECT_EQ(value, "1");
  EXPECT_EQ(ColumnsRead("IF(TRUE, 1, 1 / 0)", &value), V{});
  // NullInt is NULL, so the second argument Qty is read and Small is not.
  EXPECT_EQ(ColumnsRead("IFNULL(NullInt, Qty, Small)"), (V{"NullInt", "Qty"}));
  EXPECT_EQ(ColumnsRead("COALESCE(Qty, Small)"), V{"Qty"});
  EXPECT_EQ(ColumnsRead("Qty = 1 AND Name = 'x'", &value), V{"Name"});
  EXPECT_EQ(value, "FALSE");
  EXPECT_EQ(ColumnsRead("Qty = 1 OR Name = 'Smith'"), V{"Name"});
  EXPECT_EQ(ColumnsRead("Qty = 1 AND Name = 'Smith'"), (V{"Name", "Qty"}));
  EXPECT_EQ(ColumnsRead("Qty BETWEEN 6 AND Small"), V{"Qty"});
  EXPECT_EQ(ColumnsRead("Qty IN (5, Small)"), V{"Qty"});
}

// Evaluating column references with a context that has no column procedure raises an engine error.
// That error carries OSTREL_SQLPARSE even though the tree was checked as a filter.
TEST(ExpEvaluate, ColumnWithoutProcedure) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked("Qty + 1", record);
  TExpEvalContext none;
  {
    const auto e = mavrel::test::ExpectEngineError([&] { Drop(EvaluateExpTree(tree.get(), none)); });
    EXPECT_EQ(e.ErrorCode, OSTREL_SQLPARSE);
    EXPECT_EQ(e.ErrorText, "Internal error: Column 'Qty' specified illegally");
  }
  // A column written as a string keeps its text.
  TCheckOptions names;
  names.NamesFromStrings = true;
  TExpTreePtr fromString = ParseChecked("UPPER('Name')", record, names);
  // The empty context suffices here because no column is read.
  TExpToken* r = EvaluateExpTree(fromString.get(), none);
  EXPECT_EQ(RenderValue(*r), "'NAME'");
  ReleaseExpToken(r);
}

TEST(ExpEvaluate, HooksOfTheLayersAbove) {
  TCheckOptions sql;
  sql.Sql = true;
  TExpEngineHooks hooks;
  // One subselect column, typed as a four-byte integer, lets the check accept Qty NOT IN (SELECT
  // ...).
  hooks.SubSelectColumnCount = [](TDataQuery*) { return 1; };
  hooks.BindSubSelectColumn = [](TDataQuery*, TExpToken* node) {
    node->DataType = fldInteger;
    node->SetDataSize(4);
    return true;
  };
  // With no membership hook set, evaluation must raise the engine's own error.
  SetExpEngineHooks(hooks);
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked("Qty NOT IN (SELECT a FROM b)", record, sql);
  EXPECT_EQ(
      mavrel::test::ExpectEngineError([&] { Drop(EvaluateExpTree(tree.get(), record.Context())); }).ErrorText,
      "Sub-select membership is not available in this engine");
  std::string seen;
  // The hook is given the comparison node for one membership test. The captured shape shows its
  // left operand already evaluated to Qty's value as a constant (5 of type 6) and its operator as
  // "=". Returning true for a non-null query makes NOT IN yield FALSE.
  hooks.SubSelectHasMatch = [&](TDataQuery* query, TExpToken* comparison) {
    seen = Shape(comparison->Left) + " " + comparison->Text + " " + std::to_string(comparison->Right->Kind);
    return query != nullptr;
  };
  SetExpEngineHooks(hooks);
  TExpToken* r = EvaluateExpTree(tree.get(), record.Context());
  EXPECT_EQ(RenderValue(*r), "FALSE");
  EXPECT_EQ(seen, "5:t6 = 4");
  ReleaseExpToken(r);
  // The hooks are process-wide, so they are cleared before other tests run.
  SetExpEngineHooks({});
}

TEST(ExpEvaluate, AssignConvertedValue) {
  // The pool is created before tokens are made, as ParseChecked does.
  CreateExpTokenPool();
  TExpToken target, source;
  target.DataType = fldString;
  // A string target of size 4 holds three characters, so the five digits of 12345 do not fit and
  // the target becomes NULL, while 123 fits.
  target.SetDataSize(4);
  source.DataType = fldInteger;
  source.SetDataSize(4);
  StoreValue<int32_t>(source.Value(), 12345);
  AssignConvertedValue(&target, &source);
  EXPECT_TRUE(target.IsNull) << "too long for 3 characters";
  StoreValue<int32_t>(source.Value(), 123);
  AssignConvertedValue(&target, &source);
  EXPECT_EQ(RenderValue(target), "'123'");
  source.IsNull = true;
  AssignConvertedValue(&target, &source);
  EXPECT_EQ(RenderValue(target), "NULL");
  // A NULL assignment also clears the first byte of the stored text.
  EXPECT_EQ(target.Value()[0], 0);
}

// whole and ci are passed straight to OptimizeExpTree. The copy's shape is returned, and the copy
// is evaluated only when value is requested.
std::string Optimised(std::string_view text, bool whole, bool ci, std::string* value = nullptr) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked(text, record);
  TExpTreePtr copy(OptimizeExpTree(tree.get(), record.Context(), whole, ci));
  if (value) {
    TExpToken* r = EvaluateExpTree(copy.get(), record.Context());
    *value = RenderValue(*r);
    ReleaseExpToken(r);
  }
  return Shape(copy.get());
}

// Each case gives the optimised copy's shape and its value on the record. A trailing '*' or '%'
// with whole unset turns "=", "<>" and LIKE into partial comparisons over the prefix length, while
// whole, a leading star or a '_' keeps the full form. Constant subtrees are folded and converted
// to the column's type only when the value survives, as with Qty = 5.5 and Small < 70000. The bare
// boolean Active becomes "= TRUE".
TEST(ExpOptimize, OutputShapes) {
  struct TShape {
    const char* Text;
    bool Whole, Ci;
    const char* Shape;
    const char* Value;
  };
  const TShape cases[] = {
      {"Name = 'Sm*'", false, false, "(=~2 [Name] 'Sm':t1)", "TRUE"},
      {"Name = 'Sm**'", true, false, "(=~0 [Name] 'Sm**':t1)", "FALSE"},
      {"Name <> 'Sm*'", false, false, "(<>~2 [Name] 'Sm':t1)", "FALSE"},
      {"Name = 'smith'", false, true, "(=~5ci [Name] 'smith':t1)", "TRUE"},
      {"Name = 'smith'", true, true, "(=~0ci [Name] 'smith':t1)", "TRUE"},
      {"Name = 'Smith'", false, false, "(= [Name] 'Smith':t1)", "TRUE"},
      {"Name = '*Sm'", false, false, "(= [Name] '*Sm':t1)", "FALSE"},
      {"Name > 'Sm*'", false, false, "(> [Name] 'Sm*':t1)", "TRUE"},
      {"Name LIKE 'Sm%'", false, false, "(=~2 [Name] 'Sm':t1)", "TRUE"},
      {"Name NOT LIKE 'Sm%%'", false, false, "(<>~2 [Name] 'Sm':t1)", "FALSE"},
      {"Name LIKE 'S_m%'", false, false, "(LIKE [Name] 'S_m%':t1)", "FALSE"},
      {"Name LIKE '%th'", false, false, "(LIKE [Name] '%th':t1)", "TRUE"},
      {"UPPER(Name) = UPPER('smith')", false, false, "(= ci (UPPER [Name]) 'SMITH':t1)", "TRUE"},
      {"LOWER(Name) IN (LOWER('A'), LOWER('SMITH'))", false, false,
       "(IN ci (LOWER [Name]) 'a':t1 'smith':t1)", "TRUE"},
      {"UPPER(Name) LIKE UPPER('s%')", false, false, "(=~1ci (UPPER [Name]) 'S':t1)", "TRUE"},
      {"Qty = 1 + 1", false, false, "(= [Qty] 2:t6)", "FALSE"},
      {"Price = 2 - 0.5", false, false, "(= [Price] 1.5:t7)", "TRUE"},
      {"Price < 2", false, false, "(< [Price] 2:t7)", "TRUE"},
      {"Amount = 1.5", false, false, "(= [Amount] bcd 1.5:t8)", "TRUE"},
      // A conversion that would change the value keeps the constant's type.
      {"Qty = 5.5", false, false, "(= [Qty] 5.5:t7)", "FALSE"},
      {"Small < 70000", false, false, "(< [Small] 70000:t6)", "TRUE"},
      {"Amount = 1.505", false, false, "(= [Amount] 1.505:t7)", "FALSE"},
      {"Born = CAST('2003-01-31 10:00' AS TIMESTAMP)", false, false, "(= [Born] 2003-01-31 10:00:t11)",
       "FALSE"},
      {"Born = CAST('2003-01-31' AS TIMESTAMP)", false, false, "(= [Born] 2003-01-31:t2)", "TRUE"},
      {"Born BETWEEN CAST('2003-01-01' AS TIMESTAMP) AND Born", false, false,
       "(BETWEEN [Born] 2003-01-01:t2 [Born])", "TRUE"},
      {"SUBSTRING(Name FROM 1 + 1) = 'mith'", false, false, "(= (SUBSTRING [Name] 2:t6) 'mith':t1)", "TRUE"},
      {"Qty IN (2 + 3, Small)", false, false, "(IN [Qty] 5:t6 [Small])", "TRUE"},
      {"NOT (Qty = 2 * 3) AND Active", false, false, "(AND (NOT (= [Qty] 6:t6)) (= [Active] TRUE:t4))",
       "TRUE"},
  };
  // The shape and the evaluated value are checked separately, so a wrong fold and a wrong result
  // fail on their own lines.
  for (const TShape& c : cases) {
    std::string value;
    EXPECT_EQ(Optimised(c.Text, c.Whole, c.Ci, &value), c.Shape) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
}

// The copy's root is the AND; its left child is the Qty comparison and its right the partial
// comparison made from LIKE. Every child must point to its parent in the copy.
TEST(ExpOptimize, CopyHasItsOwnParentLinks) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked("Qty = 1 AND Name LIKE 'S%'", record);
  TExpTreePtr copy(OptimizeExpTree(tree.get(), record.Context(), true, false));
  EXPECT_EQ(copy->Parent, nullptr);
  EXPECT_EQ(copy->Left->Parent, copy.get());
  EXPECT_EQ(copy->Right->Parent, copy.get());
  EXPECT_EQ(copy->Right->Left->Parent, copy->Right);
  // The constant 1 under the Qty comparison must also point to that node.
  EXPECT_EQ(copy->Left->Right->Parent, copy->Left);
}

}  // namespace
}  // namespace ostrel
