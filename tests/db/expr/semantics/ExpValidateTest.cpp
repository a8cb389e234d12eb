// The semantic check: bindings, the shapes it rewrites, result types and its
// error messages.
#include "db/expr/ExpValidate.h"

#include <gtest/gtest.h>

#include "db/expr/ExpEngineHooks.h"
#include "db/expr/ExpTokenPool.h"
#include "tests/db/expr/semantics/ExpSemanticsSupport.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

using namespace testing;

// Parses and checks the text against a fresh TFakeRecord under the given options and returns
// Shape's rendering of the checked tree, so a case compares what the check rewrote and bound
// rather than the source text.
std::string CheckedShape(std::string_view text, TCheckOptions options = {}) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked(text, record, options);
  return Shape(tree.get());
}

// Under default options a boolean operand that stands alone, such as Active or a CAST or
// TEXTSEARCH to boolean, is rewritten into a comparison with TRUE, while the options {false,
// false, false} leave [Active] bare. A quoted string set against a date, time or timestamp column
// becomes a constant with the other side's t-code, as Born > '2003-01-31' shows. The EXTRACT case
// shows a string with both a date and a time getting a t-code of its own.
TEST(ExpValidate, RewritesAndBindings) {
  TCheckOptions names;
  // With NamesFromStrings a double-quoted token may bind to a column. The cases show the first
  // such token in a comparison binding, while a second one, set against an already bound column,
  // stays a string such as 'City'. Without the option both sides stay string constants.
  names.NamesFromStrings = true;
  struct TCase {
    const char* Text;
    TCheckOptions Options;
    const char* Shape;
  };
  // Each case holds the text, the options it is checked under and the expected shape. In a shape a
  // bracketed name is a bound column, and a constant carries a t-code after the colon that is
  // compared as text. Name = NULL is accepted here while NULL = Name is refused in ErrorMessages,
  // so operand order matters.
  const TCase cases[] = {
      {"Active", {}, "(= [Active] TRUE:t4)"},
      {"NOT Active", {}, "(NOT (= [Active] TRUE:t4))"},
      {"Active AND Qty = 5", {}, "(AND (= [Active] TRUE:t4) (= [Qty] 5:t6))"},
      {"IF(Active, 1, 2) = 1", {}, "(= (IF [Active] 1:t6 2:t6) 1:t6)"},
      {"Active", {false, false, false}, "[Active]"},
      {"CAST(Qty AS BOOLEAN)", {}, "(= (CAST [Qty]) TRUE:t4)"},
      {"TEXTSEARCH('ban' IN Notes)", {}, "(= (TEXTSEARCH 'ban':t1 [Notes]) TRUE:t4)"},
      {"Born > '2003-01-31'", {}, "(> [Born] 2003-01-31:t2)"},
      {"'10:30' < At", {}, "(< 10:30:t10 [At])"},
      {"Born BETWEEN '2003-01-01' AND '2003-12-31'", {}, "(BETWEEN [Born] 2003-01-01:t2 2003-12-31:t2)"},
      {"\"Name\" = 'Smith'", names, "(= [Name] 'Smith':t1)"},
      {"'Smith' = \"Name\"", names, "(= 'Smith':t1 [Name])"},
      {"\"Name\" = \"City\"", names, "(= [Name] 'City':t1)"},
      {"UPPER(\"Name\") = \"City\"", names, "(= (UPPER [Name]) 'City':t1)"},
      {"\"Name\" = 'Smith'", {}, "(= 'Name':t1 'Smith':t1)"},
      {"EXTRACT(YEAR FROM '2003-01-31 10:00')", {}, "(EXTRACT 2003-01-31 10:00:t11)"},
      {"Name = NULL", {}, "(= [Name] NULL:t0)"},
  };
  // Streaming the text into the failure names the case that broke, since every case shares this
  // one expectation.
  for (const TCase& c : cases) EXPECT_EQ(CheckedShape(c.Text, c.Options), c.Shape) << c.Text;
}

// RootType checks the text and prints the root's type as its t-code, a second number, size and
// scale. A CHAR length is counted one byte higher: CHAR(250) gives 251, while BYTES(250) gives
// 250. Concatenation adds sizes less one, so Name || City gives 21 + 21 - 1 = 41, and Name ||
// Notes gives 21 + 8 - 1 = 28 and keeps the type Notes has. Each decimal case keeps size 34 and
// only its scale changes.
TEST(ExpValidate, ResultTypes) {
  struct TCase {
    const char* Text;
    const char* Type;
  };
  // Every case here runs with Sql set. In ErrorMessages the same option also turns the message
  // suffix from filter expression into SQL statement.
  TCheckOptions sql;
  sql.Sql = true;
  const TCase cases[] = {
      {"SUM(Small)", "t6/0 size 4 scale 0"},
      {"SUM(Qty)", "t18/0 size 8 scale 0"},
      {"SUM(Amount)", "t8/0 size 34 scale 2"},
      {"AVG(Qty)", "t7/0 size 8 scale 0"},
      {"MAX(Seq)", "t6/0 size 4 scale 0"},
      {"MIN(Born)", "t2/0 size 4 scale 0"},
      {"MIN(Name)", "t1/0 size 21 scale 0"},
      {"MAX(Active)", "t4/0 size 2 scale 0"},
      {"MAX(Code)", "t9/0 size 4 scale 0"},
      {"COUNT(*)", "t6/0 size 4 scale 0"},
      {"UPPER(Notes)", "t3/22 size 8 scale 0"},
      {"SUBSTRING(Name FROM 2)", "t1/0 size 21 scale 0"},
      {"CAST(Qty AS CHAR(250))", "t1/0 size 251 scale 0"},
      {"CAST(Qty AS BYTES(250))", "t9/0 size 250 scale 0"},
      {"CAST(Qty AS DECIMAL(10,4))", "t8/0 size 34 scale 4"},
      {"CAST(Name AS BLOB(0,1))", "t3/22 size 21 scale 0"},
      {"CAST(Name AS MONEY)", "t7/21 size 8 scale 0"},
      {"IF(Qty > 1, 'abc', Name)", "t1/0 size 21 scale 0"},
      {"IF(Qty > 1, Name, Notes)", "t1/0 size 21 scale 0"},
      {"COALESCE(Amount, CAST(1 AS DECIMAL(5,4)))", "t8/0 size 34 scale 2"},
      {"Name || City", "t1/0 size 41 scale 0"},
      {"Name || Notes", "t3/22 size 28 scale 0"},
      {"Pay * 2", "t7/21 size 8 scale 0"},
      {"-Amount", "t8/0 size 34 scale 2"},
      {"ROUND(Amount TO 1)", "t8/0 size 34 scale 2"},
      {"Born - Born", "t6/0 size 4 scale 0"},
      {"Stamp - Stamp", "t7/0 size 8 scale 0"},
      {"TEXTOCCURS('a' IN Name)", "t6/0 size 4 scale 0"},
      {"Qty IN (1, 2)", "t4/0 size 2 scale 0"},
  };
  // Several results keep one operand's type instead of merging. ROUND(Amount TO 1) stays at scale
  // 2, and COALESCE keeps Amount's scale 2 over the CAST's 4. Both IF cases come out at Name's
  // size 21, whether a constant or the column Notes fills the other branch.
  for (const TCase& c : cases) EXPECT_EQ(RootType(c.Text, sql), c.Type) << c.Text;
}

// CheckError returns the engine's message for a rejected text and an empty string for an accepted
// one. Each expectation therefore pins the exact wording, including the operands the message
// quotes and the context suffix.
TEST(ExpValidate, ErrorMessages) {
  TCheckOptions sql;
  sql.Sql = true;
  struct TCase {
    const char* Text;
    TCheckOptions Options;
    const char* Message;
  };
  const TCase cases[] = {
      {"Born > 'x'",
       {},
       "Date, time, or timestamp expression expected, instead found 'x' in filter expression"},
      {"NULL = Name", {}, "Type mismatch between constant 'NULL' and column 'Name' in filter expression"},
      {"Qty + 1 = Name", {}, "Type mismatch between expression '+' and column 'Name' in filter expression"},
      {"UPPER(Name) = 1", {}, "Type mismatch between function 'UPPER' and constant '1' in filter expression"},
      {"Nope = 1",
       {},
       "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
      {"X.Qty = 1",
       {},
       "Invalid column name 'Qty' or table correlation name 'X' specified in filter expression"},
      {"-Counter = 1", {}, "Type mismatch between '-' operator and 'Counter' in filter expression"},
      {"NOT Qty", {}, "Type mismatch between 'NOT' operator and 'Qty' in filter expression"},
      {"SUM(Name)", sql, "SUM aggregate function must contain a numeric expression in SQL statement"},
      {"max(Notes)", sql,
       "MAX aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
      {"AVG(City)", sql,
       "AVG aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
      {"ROUND(Price TO 33) = 1",
       {},
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in filter "
       "expression"},
      {"ROUND(Price TO Qty) = 1",
       {},
       "Decimal places argument of ROUND function must be an integer constant in filter expression"},
      {"ROUND(Qty) = 1",
       {},
       "Expression argument of ROUND function must be a floating-point or BCD type in filter expression"},
      {"CAST(1.5 AS BOOLEAN)",
       {},
       "Type mismatch between constant '1.5' and AS argument in filter expression"},
      {"CAST(Name AS CHAR(251)) = 'a'",
       {},
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter "
       "expression"},
      {"CAST(Name AS CHAR(Qty)) = 'a'", {}, "Length argument must be an integer in filter expression"},
      {"CAST(Qty AS DECIMAL(10,5)) = 1",
       {},
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
       "data type filter expression"},
      {"CAST(Name AS BLOB(1,4)) = 'a'",
       {},
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
      {"IF(Qty > 1, NULL, 'x') = 'x'",
       {},
       "Type mismatch between IF expression arguments in filter expression"},
      {"COALESCE(NULL, NULL) = 1",
       {},
       "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
      {"IF(Qty, 1, 2) = 1",
       {},
       "First expression argument of IF function must be a boolean type in filter expression"},
      {"TRIM(BOTH 'ab' FROM Name) = 'a'",
       {},
       "Trim character argument of TRIM function must be a single character constant in filter expression"},
      {"SUBSTRING(Name FROM Small) = 'a'",
       {},
       "FROM argument of SUBSTRING function must be an integer value in filter expression"},
      {"SUBSTRING(Qty FROM 1) = 'a'",
       {},
       "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
      {"REPLACE(1 WITH 'a' IN Name) = 'a'",
       {},
       "Type mismatch between REPLACE function and search string argument in filter expression"},
      {"POS('a' IN Qty) = 1", {}, "Type mismatch between POS function and IN argument in filter expression"},
      {"LENGTH(Picture) = 1",
       {},
       "Type mismatch between LENGTH function and function argument in filter expression"},
      {"Qty LIKE 'a'", {}, "Type mismatch between LIKE operator and expression 'Qty' in filter expression"},
      {"Name NOT LIKE Qty",
       {},
       "Type mismatch between NOT LIKE operator and expression 'Qty' in filter expression"},
      {"Name IN ('a', 1)", {}, "Type mismatch between IN operator and expression '1' in filter expression"},
      {"Born BETWEEN '2003-01-01' AND 'later'",
       {},
       "Date, time, or timestamp expression expected, instead found 'later' in filter expression"},
      {"EXTRACT(YEAR FROM 'soon') = 1",
       {},
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"TEXTSEARCH(Name IN Notes)",
       {},
       "TEXTSEARCH search text function argument must be a string constant in filter expression"},
      {"TEXTSEARCH('a' IN 'b')",
       {},
       "TEXTSEARCH function column argument must be a valid column name in filter expression"},
      {"TEXTOCCURS('a' IN Qty) = 1",
       {},
       "Type mismatch between TEXTOCCURS function and column function argument in filter expression"},
      {"LASTAUTOINC(Name) = 1",
       {},
       "LASTAUTOINC table name function argument must be a string constant in filter expression"},
      {"IDENT_CURRENT(1) = 1",
       {},
       "Type mismatch between IDENT_CURRENT function and table name function argument in filter expression"},
      {"ABS(Name) = 1",
       {},
       "Expression argument of ABS function must be an integer, floating-point, or BCD type in filter "
       "expression"},
      {"Stamp - Born + Code = 1",
       {},
       "Type mismatch between expression '-' and column 'Code' in filter expression"},
  };
  // The accepted forms sit at the edges of the rejected ones. CHAR(250) passes where CHAR(251)
  // fails, and a one-character TRIM passes where 'ab' fails. NULL is accepted under a CAST or as
  // the later IF branch, while NULL = Name and an IF with NULL first are refused. Name = '' shows
  // an empty string constant being accepted.
  for (const TCase& c : cases) EXPECT_EQ(CheckError(c.Text, c.Options), c.Message) << c.Text;
  // Accepted forms next to the rejected ones.
  for (const char* ok :
       {"CAST(NULL AS DATE) = Born", "IF(Qty > 1, 'x', NULL) = 'x'", "TRIM(BOTH ' ' FROM Name) = 'a'",
        "CAST(Name AS CHAR(250)) = 'a'", "LASTAUTOINC('T') = 0", "Name = ''"})
    EXPECT_EQ(CheckError(ok), "") << ok;
}

// Sub-select support comes from process-wide hooks installed with SetExpEngineHooks. With none
// installed, the check refuses any sub-select. The test clears the hooks at both ends so no other
// test inherits them.
TEST(ExpValidate, SubSelectsNeedTheSqlEngine) {
  TCheckOptions sql;
  sql.Sql = true;
  SetExpEngineHooks({});
  EXPECT_EQ(CheckError("Qty IN (SELECT a FROM b)", sql),
            "Sub-select queries are not supported by this engine in SQL statement");

  TExpEngineHooks hooks;
  // Captured by reference, so changing columns later alters what the installed hook reports
  // without installing the hooks again.
  int columns = 2;
  hooks.SubSelectColumnCount = [&](TDataQuery*) { return columns; };
  // Every sub-select column is bound as a string of size 11. That is why the one-column case
  // mismatches Qty but is accepted against Name.
  hooks.BindSubSelectColumn = [](TDataQuery*, TExpToken* node) {
    node->DataType = fldString;
    node->SetDataSize(11);
    return true;
  };
  SetExpEngineHooks(hooks);
  // The expected text keeps the doubled space that the message holds.
  EXPECT_EQ(CheckError("Qty IN (SELECT a FROM b)", sql),
            "More than 1 column for sub-select  specified in SQL statement");
  // With one column, the bound string type no longer fits Qty, so the IN fails on type rather than
  // on column count.
  columns = 1;
  EXPECT_EQ(CheckError("Qty IN (SELECT a FROM b)", sql),
            "Type mismatch between IN operator and expression 'SELECT' in SQL statement");
  // NOT IN against the string column Name is accepted, so the sub-select's bound type is what
  // decides.
  EXPECT_EQ(CheckError("Name NOT IN (SELECT a FROM b)", sql), "");
  SetExpEngineHooks({});
}

// A constant boolean under kMaxExpTreeDepth NOT nodes is one level too deep, and the expected
// message names 256 levels. Peeling one NOT off leaves a tree that passes.
TEST(ExpValidate, RefusesTreesDeeperThanTheLimit) {
  // Tokens come from NewExpToken, so the token pool is created before the first one.
  CreateExpTokenPool();
  TExpTreePtr tree(NewExpToken());
  tree->Kind = etkConstant;
  tree->DataType = fldBoolean;
  tree->SetDataSize(2);
  for (int i = 0; i < kMaxExpTreeDepth; ++i) {
    TExpToken* parent = NewExpToken();
    parent->Kind = etkUnary;
    parent->Operator = eopNot;
    parent->Text = "NOT";
    // Ownership of the chain moves into the new parent's Left, so only the current root pointer
    // owns nodes at any time and the whole chain goes with it.
    parent->Left = tree.release();
    tree.reset(parent);
  }
  TExpCheckContext ctx;
  ctx.Context = "filter expression";
  {
    // ExpectEngineError runs the check and returns the error it raised. No record is passed, since
    // the tree holds only a constant and NOT operators.
    const auto e = mavrel::test::ExpectEngineError([&] { ValidateExpTree(ctx, nullptr, tree.get()); });
    EXPECT_EQ(e.ErrorCode, OSTREL_INVALIDFILTER);
    EXPECT_EQ(e.ErrorText, "Expression nesting deeper than 256 levels in filter expression");
  }
  // The inner node is detached from Left before shorter takes it, so tree and shorter never both
  // reach it when they are destroyed.
  TExpToken* inner = tree->Left;  // one level less is accepted
  tree->Left = nullptr;
  TExpTreePtr shorter(inner);
  ValidateExpTree(ctx, nullptr, shorter.get());
  // The shorter tree validates without an error, and its root, a NOT over a boolean, comes out
  // boolean.
  EXPECT_EQ(shorter->DataType, fldBoolean);
}

}  // namespace
}  // namespace ostrel
