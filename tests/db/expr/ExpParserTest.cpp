/*
 * Drives ExpressionParser through the ExpTestSupport helpers. ParseAndDump renders the tree parsed
 * from a text as a compact dump, and ParseError returns the engine's error message or an empty
 * string; both take a flag for SQL context and the parse flags. Tables of texts with their
 * expected dump or message feed most tests. The remaining tests use a TParserSetup directly:
 * SetText must be followed by NextToken so the first token is loaded before any Parse method or
 * IsSymbol runs. The parser's Hooks decide whether parameters and sub-selects are accepted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExpTestSupport.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::testing {
namespace {

// Pairs a source text with the dump its tree must give. A node appears as a letter and number, the
// operator's text, a t-code, then its operands. Columns appear in brackets, with table and column
// split by "|", constants as text:code, and unparsed tokens as <rest: ...>.
struct TShapeCase {
  const char* text;
  const char* dump;
};

// Filter texts (flags 4) to the tree they give.
const TShapeCase kFilterShapes[] = {
    {"Name = 'Smith' AND Age > 30 OR Flag",
     "(B.11 \"OR\" t4 (B.10 \"AND\" t4 (B.3 \"=\" t4 [Name] Smith:t1) (B.5 \">\" t4 [Age] 30:t6)) [Flag])"},
    {"NOT a = 1 AND b = 2",
     "(B.10 \"AND\" t4 (U.9 \"NOT\" t4 (B.3 \"=\" t4 [a] 1:t6)) (B.3 \"=\" t4 [b] 2:t6))"},
    {"a - b - c", "(B.18 \"-\" t0 (B.18 \"-\" t0 [a] [b]) [c])"},
    {"a + b * c", "(B.17 \"+\" t0 [a] (B.19 \"*\" t0 [b] [c]))"},
    {"-a * b", "(B.19 \"*\" t0 (U.15 \"-\" t0 [a]) [b])"},
    {"+a", "(U.16 \"+\" t0 [a])"},
    {"a / b", "(B.20 \"/\" t0 [a] [b])"},
    {"'abc' || Name", "(B.17 \"||\" t1 abc:t1 [Name])"},
    {"a || b || c", "(B.17 \"||\" t0 (B.17 \"||\" t0 [a] [b]) [c])"},
    {"a <> b", "(B.4 \"<>\" t4 [a] [b])"},
    {"a < b", "(B.6 \"<\" t4 [a] [b])"},
    {"a <= b", "(B.8 \"<=\" t4 [a] [b])"},
    {"a >= b", "(B.7 \">=\" t4 [a] [b])"},
    {"a > b", "(B.5 \">\" t4 [a] [b])"},
    {"a = b = c", "(B.3 \"=\" t4 [a] [b]) <rest: =>"},
    {"(a)", "[a]"},
    {"a = /* c */ 1", "(B.3 \"=\" t4 [a] 1:t6)"},
    {"x IN (1)", "(P.33 \"IN\" t4 [x] 1:t6)"},
    {"x NOT IN (1, 'b', c)", "(P.44 \"NOT IN\" t4 [x] 1:t6 b:t1 [c])"},
    {"x IN (1, 2) AND NOT y", "(B.10 \"AND\" t4 (P.33 \"IN\" t4 [x] 1:t6 2:t6) (U.9 \"NOT\" t4 [y]))"},
    {"a LIKE 'x%'", "(P.32 \"LIKE\" t4 [a] x%:t1)"},
    {"a not like 'x%'", "(P.43 \"not like\" t4 [a] x%:t1)"},
    {"a BETWEEN 1 AND 2", "(P.41 \"BETWEEN\" t4 [a] 1:t6 2:t6)"},
    {"a NOT BETWEEN 1 AND 2", "(P.42 \"NOT BETWEEN\" t4 [a] 1:t6 2:t6)"},
    {"a IS NULL", "(B.3 \"IS NULL\" t4 [a] NULL:t0)"},
    {"a is not null", "(B.4 \"is not null\" t4 [a] NULL:t0)"},
    {"''", "NULL:t1"},
    {"#65", "65:t1"},
    {"2147483647", "2147483647:t6"},
    {"2147483648", "2147483648:t18"},
    {"9223372036854775808", "9223372036854775808:t7"},
    {"1.5", "1.5:t7"},
    {".5e3", ".5e3:t7"},
    {"1E+5", "1E+5:t7"},
    {"TRUE", "TRUE:t4"},
    {"false", "false:t4"},
    {"NULL", "NULL:t0"},
    {"length(x)", "(F.53 \"length\" t6 [x])"},
    {"[LENGTH]", "[LENGTH]"},
    {"[c:\\data\\Orders.DAT].Amount", "[Orders|Amount]"},
    {"[/data/Orders.dat].Amount", "[Orders|Amount]"},
    {"t.c", "[t|c]"},
    {"\"T\".\"c\"", "[T|c]"},
    {"CAST(x AS DECIMAL(10))", "(F.54 \"CAST\" t8 [x] 10:t6)"},
    {"CAST(x AS DECIMAL(10,2))", "(F.54 \"CAST\" t8 [x] 10:t6 2:t6)"},
    {"CAST(x AS CHAR(20))", "(F.54 \"CAST\" t1 [x] 20:t6)"},
    {"CAST(x AS BLOB(1, 2))", "(F.54 \"CAST\" t3 [x] 1:t6 2:t6)"},
    {"CAST(x AS BLOB)", "(F.54 \"CAST\" t3 [x])"},
    {"CAST(x AS MONEY)", "(F.54 \"CAST\" t7 [x])"},
    {"IF(a > 1, 'x', 'y')", "(F.64 \"IF\" t0 (B.5 \">\" t4 [a] 1:t6) x:t1 y:t1)"},
    {"IF(a > 1 THEN 'x' ELSE 'y')", "(F.64 \"IF\" t0 (B.5 \">\" t4 [a] 1:t6) x:t1 y:t1)"},
    {"IFNULL(a THEN 1 ELSE 2)", "(F.66 \"IFNULL\" t0 [a] 1:t6 2:t6)"},
    {"COALESCE(a, b, 3)", "(F.65 \"COALESCE\" t0 [a] [b] 3:t6)"},
    {"SUBSTRING(s FROM 2 FOR 3)", "(F.46 \"SUBSTRING\" t1 [s] 2:t6 3:t6)"},
    {"SUBSTRING(s FROM 2)", "(F.46 \"SUBSTRING\" t1 [s] 2:t6)"},
    {"REPLACE('a' WITH 'b' IN s)", "(F.47 \"REPLACE\" t1 a:t1 b:t1 [s])"},
    {"POS('a' IN s)", "(F.48 \"POS\" t6 a:t1 [s])"},
    {"OCCURS('a' IN s)", "(F.49 \"OCCURS\" t6 a:t1 [s])"},
    {"TRIM(LEADING 'x' FROM s)", "(F.50 \"TRIM\" t1 x:t1 [s])"},
    {"TRIM(TRAILING 'x' FROM s)", "(F.51 \"TRIM\" t1 x:t1 [s])"},
    {"TRIM(BOTH 'x' FROM s)", "(F.52 \"TRIM\" t1 x:t1 [s])"},
    {"EXTRACT(YEAR FROM d)", "(F.55 \"EXTRACT\" t6 [d])"},
    {"EXTRACT(dayofweek FROM d)", "(F.59 \"EXTRACT\" t6 [d])"},
    {"EXTRACT(SECOND FROM d)", "(F.63 \"EXTRACT\" t6 [d])"},
    {"ABS(-x)", "(F.67 \"ABS\" t0 (U.15 \"-\" t0 [x]))"},
    {"ROUND(f TO 2)", "(F.68 \"ROUND\" t0 [f] 2:t6)"},
    {"ROUND(1.5)", "(F.68 \"ROUND\" t7 1.5:t7)"},
    {"UPPER(a) = UPPER('b')", "(B.3 \"=\" t4 (F.36 \"UPPER\" t1 [a]) (F.36 \"UPPER\" t1 b:t1))"},
    {"LOWER(a)", "(F.37 \"LOWER\" t1 [a])"},
    {"TEXTSEARCH('w' IN memo)", "(F.69 \"TEXTSEARCH\" t4 w:t1 [memo])"},
    {"TEXTOCCURS('w' IN memo)", "(F.70 \"TEXTOCCURS\" t12 w:t1 [memo])"},
    {"LASTAUTOINC('t')", "(F.71 \"LASTAUTOINC\" t6 t:t1)"},
    {"IDENT_CURRENT('t')", "(F.72 \"IDENT_CURRENT\" t6 t:t1)"},
};

// SQL texts parsed with every flag.
const TShapeCase kSqlShapes[] = {
    {"COUNT(*)", "(F.25 \"COUNT\" t0 [*])"},
    {"SUM(a) / count(b)", "(B.20 \"/\" t0 (F.23 \"SUM\" t0 [a]) (F.25 \"count\" t0 [b]))"},
    {"MAX(a + 1)", "(F.27 \"MAX\" t0 (B.17 \"+\" t0 [a] 1:t6))"},
    {"t.*", "[t|*]"},
    {"*", "[*]"},
    {"a = ?", "(B.3 \"=\" t4 [a] ?)"},
    {"x IN (SELECT y FROM t)", "(P.34 \"IN\" t4 [x] (S.0 \"SELECT\" t0))"},
    {"x NOT IN (SELECT y FROM t)", "(P.45 \"NOT IN\" t4 [x] (S.0 \"SELECT\" t0))"},
    {"IF(a IN (1), 1, 2)", "(F.64 \"IF\" t0 (P.33 \"IN\" t4 [a] 1:t6) 1:t6 2:t6)"},
    {"CURRENT_DATE", "CURRENT_DATE:t2"},
    {"CURRENT_TIME()", "CURRENT_TIME:t10"},
    {"current_timestamp", "current_timestamp:t11"},
};

// Parsed in filter context with pfFilter. Among other things the table pins down that "-" and "||"
// group to the left and that a second "=" is left unparsed. It also fixes that integer constants
// change code past 2147483647 and again past the 64-bit range, and that IS NULL gets the same node
// number as "=" with a NULL constant. A bracketed file path is reduced to its base name without
// extension.
TEST(ExpressionParser, FilterTextsGiveTheirTrees) {
  for (const auto& c : kFilterShapes) EXPECT_EQ(ParseAndDump(c.text, false, pfFilter), c.dump) << c.text;
}

// Parsed in SQL context with kSqlFlags. Aggregates, "*" and "?" parameters, which pfFilter refuses
// according to the error table, parse here, and a sub-select shows as an S node without its inner
// columns.
TEST(ExpressionParser, SqlTextsGiveTheirTrees) {
  for (const auto& c : kSqlShapes) EXPECT_EQ(ParseAndDump(c.text, true, kSqlFlags), c.dump) << c.text;
}

// One refused input: the flags to parse with, the text, and the message the engine must raise.
struct TErrorCase {
  TParseFlags flags;
  const char* text;
  const char* message;   // without the context
  bool sqlOnly = false;  // needs the statement's sub-select hook
};

// Each message with an input that raises it. The context is appended by the
// test: " filter expression" or " SQL statement".
const TErrorCase kErrors[] = {
    {pfFilter, "a = ", "Unknown or unexpected symbol '' found in"},
    {pfFilter, "x IN ()", "Unknown or unexpected symbol ')' found in"},
    {pfFilter, "a = 1 /* open", "Missing ending comment slash and asterisk in"},
    {pfFilter, "'abc", "Missing single quote after 'abc' in"},
    {pfFilter, "\"abc", "Missing double quote after 'abc' in"},
    {pfFilter, "[abc", "Missing right bracket after 'abc' in"},
    {pfFilter, "a NOT x", "Unknown or unexpected symbol 'x' in"},
    {pfFilter, "a BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR' in"},
    {pfFilter, "a NOT BETWEEN 1 2", "Expected AND operator in NOT BETWEEN operator, instead found '2' in"},
    {pfFilter, "x IN 1", "Expected left parentheses for IN operator, instead found '1' in"},
    {pfFilter, "x NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1' in"},
    {pfFilter, "x IN (SELECT y FROM t)", "Sub-select queries are not allowed in"},
    {pfFilter, "x IN (1, 2", "Expected right parentheses after IN operator, instead found '' in"},
    {pfFilter, "x NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2' in"},
    {pfFilter, "a IS 1", "Unknown or unexpected symbol '1' found in"},
    {pfFilter, "a IS NOT 1", "Unknown or unexpected symbol '1' found in"},
    {0, "a LIKE 'b'", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in"},
    {0, "a NOT IN (1)", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in"},
    {0, "a IS NULL", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in"},
    {pfFilter, "a | b",
     "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in"},
    {pfFilter, "#256", "Character constants (#) must be within the range of 0 to 255 in"},
    {pfFilter, "#", "Character constants (#) must be within the range of 0 to 255 in"},
    {pfFilter, "1.2.3", "Constant '1.2.3' is not a valid number  in"},
    {pfFilter, "1E", "Constant '1E' is not a valid number  in"},
    {pfFilter, "(a", "Right parentheses expected, instead found '' in"},
    {pfFilter, "*", "* (all columns) symbol is not allowed in"},
    {pfFilter, "t.*", "* (all columns) symbol is not allowed in"},
    {pfFilter, "a = ?", "Parameters are not allowed in"},
    {pfFilter, "Foo(x)", "Unknown or unexpected function 'Foo' found in"},
    {pfFilter, "t.+",
     "Symbol or string expression expected after table correlation name separator '.', instead found '+' in"},
    {pfFilter, "COUNT(*)", "Aggregate functions are not allowed in"},
    {pfFilter, "CURRENT_DATE(1)",
     "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in"},
    {pfFilter, "CURRENT_TIMESTAMP(",
     "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found '' in"},
    {pfFilter, "UPPER a", "Left parentheses expected after UPPER keyword, instead found 'a' in"},
    {pfFilter, "UPPER(a", "Right parentheses expected after UPPER function argument, instead found '' in"},
    {pfFilter, "LOWER(a b)",
     "Right parentheses expected after LOWER function argument, instead found 'b' in"},
    {pfFilter, "LENGTH(a b)",
     "Right parentheses expected after LENGTH function argument, instead found 'b' in"},
    {pfFilter, "ABS(a b)", "Right parentheses expected after ABS function argument, instead found 'b' in"},
    {pfFilter, "SUBSTRING(a 1)",
     "FROM keyword expected after first SUBSTRING function argument, instead found '1' in"},
    {pfFilter, "SUBSTRING(a FROM 1 2)",
     "Right parentheses expected after SUBSTRING function arguments, instead found '2' in"},
    {pfFilter, "REPLACE(a b)",
     "WITH keyword expected after first REPLACE function argument, instead found 'b' in"},
    {pfFilter, "REPLACE(a WITH b c)",
     "IN keyword expected after second REPLACE function argument, instead found 'c' in"},
    {pfFilter, "REPLACE(a WITH b IN c d)",
     "Right parentheses expected after REPLACE function arguments, instead found 'd' in"},
    {pfFilter, "POS(a b)", "IN keyword expected after first POS function argument, instead found 'b' in"},
    {pfFilter, "POS(a IN b c)",
     "Right parentheses expected after POS function arguments, instead found 'c' in"},
    {pfFilter, "OCCURS(a b)",
     "IN keyword expected after first OCCURS function argument, instead found 'b' in"},
    {pfFilter, "OCCURS(a IN b c)",
     "Right parentheses expected after OCCURS function arguments, instead found 'c' in"},
    {pfFilter, "CAST(a b)", "AS keyword expected after first CAST function argument, instead found 'b' in"},
    {pfFilter, "CAST(a AS INTEGER b)",
     "Right parentheses expected after CAST function arguments, instead found 'b' in"},
    {pfFilter, "CAST(a AS FOO)", "SQL data type keyword expected, instead found 'FOO' in"},
    {pfFilter, "CAST(a AS CHAR)", "Left parentheses expected after CHAR data type, instead found ')' in"},
    {pfFilter, "CAST(a AS VARCHAR(1 2))",
     "Right parentheses expected after VARCHAR data type arguments, instead found '2' in"},
    {pfFilter, "CAST(a AS varbinary 2)",
     "Left parentheses expected after VARBINARY data type, instead found '2' in"},
    {pfFilter, "CAST(a AS DECIMAL(1 2))",
     "Comma expected after first DECIMAL argument, instead found '2' in"},
    {pfFilter, "CAST(a AS NUMERIC(1,2 3))",
     "Right parentheses expected after NUMERIC data type arguments, instead found '3' in"},
    {pfFilter, "CAST(a AS FLOAT(1 2))", "Comma expected after first FLOAT argument, instead found '2' in"},
    {pfFilter, "CAST(a AS FLOAT(1,2 3))",
     "Right parentheses expected after FLOAT data type arguments, instead found '3' in"},
    {pfFilter, "CAST(a AS BLOB(1))", "Comma expected after first BLOB argument, instead found ')' in"},
    {pfFilter, "CAST(a AS BLOB(1,2 3))",
     "Right parentheses expected after BLOB data type arguments, instead found '3' in"},
    {pfFilter, "TRIM(x FROM a)",
     "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'x' in"},
    {pfFilter, "TRIM(BOTH 'x' a)",
     "FROM keyword expected after second TRIM function argument, instead found 'a' in"},
    {pfFilter, "TRIM(BOTH 'x' FROM a b)",
     "Right parentheses expected after TRIM function arguments, instead found 'b' in"},
    {pfFilter, "EXTRACT(CENTURY FROM d)",
     "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
     "keyword, instead found 'CENTURY' in"},
    {pfFilter, "EXTRACT(YEAR d)",
     "FROM keyword expected after second EXTRACT function argument, instead found 'd' in"},
    {pfFilter, "EXTRACT(YEAR FROM d e)",
     "Right parentheses expected after EXTRACT function arguments, instead found 'e' in"},
    {pfFilter, "ROUND(a b)",
     "Right parentheses expected after ROUND function arguments, instead found 'b' in"},
    {pfFilter, "IF(a b)",
     "THEN keyword or comma expected after first IF function argument, instead found 'b' in"},
    {pfFilter, "IF(a, b c)",
     "ELSE keyword or comma expected after second IF function argument, instead found 'c' in"},
    {pfFilter, "IF(a, b, c d)",
     "Right parentheses expected after IF function arguments, instead found 'd' in"},
    {pfFilter, "IFNULL(a b)",
     "THEN keyword or comma expected after first IFNULL function argument, instead found 'b' in"},
    {pfFilter, "IFNULL(a, b c)",
     "ELSE keyword or comma expected after second IFNULL function argument, instead found 'c' in"},
    {pfFilter, "IFNULL(a, b, c d)",
     "Right parentheses expected after IFNULL function arguments, instead found 'd' in"},
    {pfFilter, "COALESCE(a b)",
     "Expected right parentheses after COALESCE expression arguments, instead found 'b' in"},
    {pfFilter, "TEXTSEARCH('a' b)",
     "IN keyword expected after first TEXTSEARCH function argument, instead found 'b' in"},
    {pfFilter, "TEXTSEARCH('a' IN b c)",
     "Right parentheses expected after TEXTSEARCH function argument, instead found 'c' in"},
    {pfFilter, "TEXTOCCURS('a' b)",
     "IN keyword expected after first TEXTOCCURS function argument, instead found 'b' in"},
    {pfFilter, "TEXTOCCURS('a' IN b c)",
     "Right parentheses expected after TEXTOCCURS function argument, instead found 'c' in"},
    {pfFilter, "LASTAUTOINC('t' x)",
     "Right parentheses expected after LASTAUTOINC function argument, instead found 'x' in"},
    {pfFilter, "IDENT_CURRENT('t' x)",
     "Right parentheses expected after IDENT_CURRENT function argument, instead found 'x' in"},
    {kSqlFlags, "SUM a", "Left parentheses expected after aggregate function 'SUM', instead found 'a' in"},
    {kSqlFlags, "avg(a b)",
     "Right parentheses expected after aggregate AVG function argument, instead found 'b' in"},
    {kSqlFlags, "x IN (SELECT y FROM t", "Expected right parentheses for IN operator, instead found '' in",
     true},
    {kSqlFlags, "x NOT IN (SELECT y FROM t",
     "Expected right parentheses for NOT IN operator, instead found '' in", true},
    {pfExtended, "a = ?", "Parameters are not allowed in"},
};

// Each case runs in filter and in SQL context, except the sqlOnly ones, and the message must equal
// the table text plus the context name exactly. The flags-0 cases show that LIKE, IN, BETWEEN and
// IS NULL need flag bits that pfFilter has, and the pfExtended case shows that those bits alone
// still refuse parameters.
TEST(ExpressionParser, EveryErrorMessageInBothContexts) {
  for (const auto& c : kErrors) {
    for (const bool sql : {false, true}) {
      // The filter setup lacks the sub-select hook, so these cases run only in SQL context.
      if (c.sqlOnly && !sql) continue;
      const std::string expected = std::string(c.message) + (sql ? " SQL statement" : " filter expression");
      EXPECT_EQ(ParseError(c.text, sql, c.flags), expected) << c.text;
    }
  }
}

// The offending symbol is 400 characters long, so the full message would exceed 255 characters.
// The result must be exactly 255 characters, not merely shorter.
TEST(ExpressionParser, SqlMessagesAreCutTo255Characters) {
  const std::string text = "a IS " + std::string(400, 'x');
  EXPECT_EQ(ParseError(text, true, kSqlFlags).size(), 255u);
}

// The limit is 256 levels, and it applies to parentheses, left-grouped "+" chains and nested
// function calls alike. The 200-level forms parse with an empty message, while 100,000
// parentheses, 300 operands joined by "+" and 300 nested ABS calls all raise the same message.
TEST(ExpressionParser, NestingBeyondTheLimitIsRefused) {
  const std::string tooDeep = "Expression nesting deeper than 256 levels in filter expression";
  const auto nested = [](int n) { return std::string(n, '(') + "a" + std::string(n, ')'); };
  const auto chain = [](int n) {
    std::string s = "a";
    for (int i = 1; i < n; ++i) s += " + a";
    return s;
  };
  const auto calls = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ABS(";
    return s + "a" + std::string(n, ')');
  };
  EXPECT_EQ(ParseError(nested(200), false, pfFilter), "");
  EXPECT_EQ(ParseError(chain(200), false, pfFilter), "");
  EXPECT_EQ(ParseError(nested(100000), false, pfFilter), tooDeep);
  EXPECT_EQ(ParseError(chain(300), false, pfFilter), tooDeep);
  EXPECT_EQ(ParseError(calls(300), false, pfFilter), tooDeep);
  // A long run of unary minus signs is refused with the ordinary unexpected-symbol message, not
  // the nesting one.
  EXPECT_EQ(ParseError(std::string(300, '-') + "a", false, pfFilter),
            "Unknown or unexpected symbol '-' found in filter expression");
}

// Calls ParsePrimary on a single constant to read the stored value and its Size. Integers take 4
// bytes until they outgrow int32, then 8, and past int64 they become a double. Text takes one byte
// more than its characters ("A" is 2, "it's" is 5), with doubled quotes collapsed. TRUE and FALSE
// are stored as 16-bit 1 and 0.
TEST(ExpressionParser, ConstantsCarryTheirValues) {
  TParserSetup setup(false);
  auto parse = [&](const char* text) {
    setup.parser.SetText(text);
    setup.parser.NextToken();
    return TExpTreePtr(setup.parser.ParsePrimary(pfFilter));
  };
  auto n = parse("30");
  EXPECT_EQ(n->Size, 4);
  EXPECT_EQ(LoadValue<int32_t>(n->Value()), 30);
  n = parse("2147483648");
  EXPECT_EQ(n->Size, 8);
  EXPECT_EQ(LoadValue<int64_t>(n->Value()), 2147483648LL);
  n = parse("9223372036854775808");
  EXPECT_DOUBLE_EQ(LoadValue<double>(n->Value()), 9223372036854775808.0);
  n = parse("1.25e2");
  EXPECT_DOUBLE_EQ(LoadValue<double>(n->Value()), 125.0);
  n = parse("#65");
  EXPECT_EQ(n->Size, 2);
  EXPECT_EQ(n->StringValue(), "A");
  n = parse("'it''s'");
  EXPECT_EQ(n->Size, 5);
  EXPECT_EQ(n->StringValue(), "it's");
  EXPECT_FALSE(n->IsNull);
  n = parse("TRUE");
  EXPECT_EQ(n->Size, 2);
  EXPECT_EQ(LoadValue<uint16_t>(n->Value()), 1);
  n = parse("FALSE");
  EXPECT_EQ(LoadValue<uint16_t>(n->Value()), 0);

  // The date constants read the clock, so the checks are ranges. CURRENT_DATE is a day number
  // later than 2020-01-01, CURRENT_TIME is milliseconds within a day, and CURRENT_TIMESTAMP is
  // milliseconds counted from day 0.
  int32_t day2020 = 0;
  ASSERT_TRUE(TryEncodeDate(2020, 1, 1, day2020));
  n = parse("CURRENT_DATE");
  const int32_t today = LoadValue<int32_t>(n->Value());
  EXPECT_GT(today, day2020);
  n = parse("CURRENT_TIME");
  EXPECT_GE(LoadValue<int32_t>(n->Value()), 0);
  EXPECT_LT(LoadValue<int32_t>(n->Value()), kMSecsPerDay);
  n = parse("CURRENT_TIMESTAMP");
  const double stamp = LoadValue<double>(n->Value());
  // The upper bound of two days past the date read earlier leaves room for the clock passing
  // midnight between the two parses.
  EXPECT_GE(stamp, static_cast<double>(today) * kMSecsPerDay);
  EXPECT_LT(stamp, static_cast<double>(today + 2) * kMSecsPerDay);
}

// The AddParameter hook receives each "?" node as it is parsed, so the call order follows the
// text. The root is AND, and its left "=" holds the first mark as Right. The IN node holds the two
// list marks at Args[1] and Args[2], after the tested column.
TEST(ExpressionParser, ParametersReachTheOwnerInTextOrder) {
  TParserSetup setup(true);
  std::vector<TExpToken*> params;
  setup.parser.Hooks.AddParameter = [&](TExpToken* node) { params.push_back(node); };
  setup.parser.SetText("a = ? AND b IN (?, ?)");
  setup.parser.NextToken();
  TExpTreePtr tree(setup.parser.ParseExpression(kSqlFlags));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], tree->Left->Right);
  EXPECT_EQ(params[1], tree->Right->Args[1]);
  EXPECT_EQ(params[2], tree->Right->Args[2]);
}

TEST(ExpressionParser, WithoutOwnerHooksParametersAndSubSelectsAreRefused) {
  TParserSetup setup(true);
  // With every hook cleared, SQL context refuses both constructs that the SQL table otherwise
  // accepts, and each message names the SQL statement.
  setup.parser.Hooks = {};
  for (const auto& [text, message] : std::vector<std::pair<const char*, const char*>>{
           {"a = ?", "Parameters are not allowed in SQL statement"},
           {"a IN (SELECT b FROM t)", "Sub-select queries are not allowed in SQL statement"}}) {
    setup.parser.SetText(text);
    setup.parser.NextToken();
    // ExpectEngineError runs the lambda, expects it to raise the engine error and returns that
    // error for the message check; the tree pointer lives only inside the call.
    const auto e =
        mavrel::test::ExpectEngineError([&] { TExpTreePtr tree(setup.parser.ParseExpression(kSqlFlags)); });
    EXPECT_EQ(e.ErrorText, message) << text;
  }
}

// ParseDataType reads a type name at the current token into the node's DataType, SubType and
// arguments, and reports whether it read one. In each case with sizes in parentheses, the argument
// count is one more than the numbers written.
TEST(ExpressionParser, DataTypesReadIntoTheNode) {
  struct TCase {
    const char* text;
    // With optional set, a word that names no type returns false and leaves the node's type and
    // subtype at 0, as DESCRIPTION shows.
    bool optional;
    // Whether a type was read, which is also whether the token stream is at its end afterwards.
    bool read;
    uint8_t type;
    uint8_t subType;
    size_t args;
  };
  // Several words share a type and differ only by SubType. AUTOINC is fldInteger with a subtype,
  // and MONEY is fldFloat with one. BLOB, MEMO and GRAPHIC are fldBlob with distinct subtypes, but
  // BLOB with sizes keeps subtype 0.
  const TCase cases[] = {
      {"SMALLINT", false, true, fldSmallInt, 0, 0}, {"word", false, true, fldWord, 0, 0},
      {"INT", false, true, fldInteger, 0, 0},       {"LARGEINT", false, true, fldLargeInt, 0, 0},
      {"AUTOINC", false, true, fldInteger, 29, 0},  {"NUMERIC", false, true, fldBcd, 0, 0},
      {"MONEY", false, true, fldFloat, 21, 0},      {"CHARACTER(5)", false, true, fldString, 0, 2},
      {"BYTES(5)", false, true, fldBytes, 0, 2},    {"DATE", false, true, fldDate, 0, 0},
      {"TIME", false, true, fldTime, 0, 0},         {"TIMESTAMP", false, true, fldTimeStamp, 0, 0},
      {"BIT", false, true, fldBoolean, 0, 0},       {"BLOB", false, true, fldBlob, 23, 0},
      {"BLOB(10, 2)", false, true, fldBlob, 0, 3},  {"LONGVARBINARY", false, true, fldBlob, 23, 0},
      {"MEMO", false, true, fldBlob, 22, 0},        {"LONGVARCHAR", false, true, fldBlob, 22, 0},
      {"GRAPHIC", false, true, fldBlob, 26, 0},     {"DESCRIPTION", true, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TParserSetup setup(true);
    setup.parser.SetText(c.text);
    setup.parser.NextToken();
    // A fresh node, so any type found on it was set by ParseDataType alone.
    TExpTreePtr node(NewExpToken());
    EXPECT_EQ(setup.parser.ParseDataType(node.get(), kSqlFlags, c.optional), c.read) << c.text;
    EXPECT_EQ(node->DataType, c.type) << c.text;
    EXPECT_EQ(node->SubType, c.subType) << c.text;
    EXPECT_EQ(node->ArgCount(), c.args) << c.text;
    // A word that is read is consumed and leaves the end token; a refused one stays current.
    EXPECT_EQ(setup.parser.IsSymbol(ptcEnd), c.read) << c.text;
  }
}

// Function and constant words are known in every letter case; a name that
// only starts like one, or holds one, stays a column name.
TEST(ExpressionParser, WordsInAnyCaseAndNamesNextToThem) {
  // Each text must produce a dump that starts with the given prefix. Known words in any letter
  // case give function or constant nodes, while a word one letter shorter or longer, or with extra
  // letters in front, stays a column. TRUE, FALSE and CURRENT_DATE keep their spelling in the
  // dump, but Null is shown as NULL.
  const struct {
    const char* text;
    const char* dumpStart;
  } cases[] = {
      {"upper(a)", "(F."},   {"Upper(a)", "(F."},   {"uPPeR(a)", "(F."},     {"LOWER(a)", "(F."},
      {"sum(a)", "(F."},     {"RunSum(a)", "(F."},  {"coalesce(a, 1)", "(F."}, {"Substring(a FROM 1)", "(F."},
      {"uppe", "[uppe]"},    {"uppers", "[uppers]"},  {"sum_", "[sum_]"},
      {"su", "[su]"},        {"xsum", "[xsum]"},    {"nulls", "[nulls]"},    {"truex", "[truex]"},
      {"True", "True:t4"},   {"false", "false:t4"},  {"Null", "NULL"},        {"current_Date", "current_Date:t2"},
      {"current_dates", "[current_dates]"},
  };
  for (const auto& c : cases) {
    const std::string dump = ParseAndDump(c.text, true, kSqlFlags);
    EXPECT_EQ(dump.substr(0, std::strlen(c.dumpStart)), c.dumpStart) << c.text << " gave " << dump;
  }
  // Type names follow the same rule: any letter case, but whole words only.
  const struct {
    const char* text;
    bool read;
  } types[] = {{"SmallInt", true}, {"smallint", true}, {"SMALLINTS", false}, {"smallin", false},
               {"Memo", true},     {"memos", false},   {"BlOb", true},       {"blobs", false}};
  for (const auto& c : types) {
    TParserSetup setup(true);
    setup.parser.SetText(c.text);
    setup.parser.NextToken();
    TExpTreePtr node(NewExpToken());
    EXPECT_EQ(setup.parser.ParseDataType(node.get(), kSqlFlags, true), c.read) << c.text;
  }
  // AggregateOperator matches whole names in any letter case and returns eopNone otherwise.
  EXPECT_EQ(AggregateOperator("Count"), eopCount);
  EXPECT_EQ(AggregateOperator("coun"), eopNone);
  EXPECT_EQ(AggregateOperator("COUNTS"), eopNone);
}

// Each aggregate name maps to its own operator. A non-aggregate function such as UPPER, or a
// longer word such as SUMS, maps to eopNone.
TEST(ExpressionParser, AggregateOperatorNames) {
  EXPECT_EQ(AggregateOperator("sum"), eopSum);
  EXPECT_EQ(AggregateOperator("RUNSUM"), eopRunSum);
  EXPECT_EQ(AggregateOperator("Avg"), eopAvg);
  EXPECT_EQ(AggregateOperator("MIN"), eopMin);
  EXPECT_EQ(AggregateOperator("MAX"), eopMax);
  EXPECT_EQ(AggregateOperator("COUNT"), eopCount);
  EXPECT_EQ(AggregateOperator("UPPER"), eopNone);
  EXPECT_EQ(AggregateOperator("SUMS"), eopNone);
}

}  // namespace
}  // namespace ostrel::testing
