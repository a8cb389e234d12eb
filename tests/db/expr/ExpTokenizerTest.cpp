/*
 * Tests the expression tokenizer on its own: a table of texts against their token streams, the end
 * of text at an embedded NUL, keyword and name-token checks, the span of marked text, and the
 * messages for unterminated quotes, brackets and comments. Tokens drives a filter-configured
 * parser until ptcEnd and writes each token as its numeric class and its text, so every expected
 * string pins the classes down directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExpTestSupport.h"
#include "db/expr/ExpressionParser.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::testing {
namespace {

// All tokens of a text as "class:text" separated by blanks, up to the end.
std::string Tokens(std::string_view text) {
  TParserSetup setup(false);
  setup.parser.SetText(text);
  std::string out;
  while (setup.parser.NextToken() != ptcEnd) {
    if (!out.empty()) out += ' ';
    out += std::to_string(setup.parser.TokenClass()) + ":" + setup.parser.GetTokenText();
  }
  // Once NextToken has returned ptcEnd, the current token's text must be empty.
  EXPECT_EQ(setup.parser.GetTokenText(), "");
  return out;
}

TEST(ExpressionTokenizer, TokenTable) {
  const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"", ""},
      {"   \t\r\n ", ""},
      {"/* only a comment */", ""},
      {"a/**/b /* x * / */ c", "1:a 1:b 1:c"},
      {"'it''s'", "3:it's"},
      {"''''", "3:'"},
      {"''", "3:"},
      {"\"say \"\"hi\"\"\"", "4:say \"hi\""},
      {"\"it''s\"", "4:it''s"},
      {"'say \"\"x'", "3:say \"\"x"},
      {"[a]]", "2:a 93:]"},
      {"[a ''b]", "2:a 'b"},
      {"x$1 a@b c!d", "1:x$1 1:a@b 1:c!d"},
      {"1abc", "6:1 1:abc"},
      {"_x \xE9t\xE9", "1:_x 1:\xE9t\xE9"},
      {"\xFF", "255:\xFF"},
      {"a||b", "1:a 124:| 124:| 1:b"},
      {"<=<>", "60:< 61:= 60:< 62:>"},
      {"12 1.5 1e10 1E+5 1.2.3 1E 2e-3x", "6:12 7:1.5 7:1e10 7:1E+5 7:1.2.3 7:1E 7:2e-3 1:x"},
      {"12-3", "6:12 45:- 6:3"},
      {".5 .5.5 .e", "7:.5 7:.5 7:.5 46:. 1:e"},
      {"t.c", "1:t 46:. 1:c"},
      {"t.1", "1:t 7:.1"},
      {"#65 # #x", "5:#65 5:# 5:# 1:x"},
      {"(*,?;)", "40:( 42:* 44:, 63:? 59:; 41:)"},
      {"select", "1:select"},
  };
  // The rows show how quoting works. Inside '...' and "..." only the delimiter itself, doubled,
  // collapses to one character. A bracketed name collapses '' and ends at the first "]". A
  // one-character symbol takes its character code as its class, for example 40 for "(" and 60 for
  // "<". Pairs such as "<=" and "||" come out as two separate symbols.
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ExpressionTokenizer, TextStopsAtTheFirstNul) {
  // The string_view holds three bytes, but tokenizing ends at the NUL, so "b" is never seen.
  EXPECT_EQ(Tokens(std::string_view("a\0b", 3)), "1:a");
}

TEST(ExpressionTokenizer, KeywordsAndNameTokens) {
  TParserSetup setup(true);
  setup.parser.SetText("select [SELECT] 'x' \"y\" 1");
  setup.parser.NextToken();
  // The lowercase identifier select matches the keyword SELECT, but SELECTS does not match, so the
  // whole identifier is compared.
  EXPECT_TRUE(setup.parser.IsKeyword("SELECT"));
  EXPECT_FALSE(setup.parser.IsKeyword("SELECTS"));
  EXPECT_TRUE(setup.parser.IsNameToken());
  // The bracketed, single-quoted and double-quoted tokens all count as name tokens, while the
  // integer after them does not.
  for (int i = 0; i < 3; ++i) {
    setup.parser.NextToken();
    EXPECT_FALSE(setup.parser.IsKeyword("SELECT"));  // only identifiers are keywords
    EXPECT_TRUE(setup.parser.IsNameToken());
  }
  setup.parser.NextToken();
  EXPECT_FALSE(setup.parser.IsNameToken());
  EXPECT_TRUE(setup.parser.IsSymbol(ptcInteger));
  setup.parser.NextToken();
  EXPECT_TRUE(setup.parser.IsSymbol(ptcEnd));
  EXPECT_EQ(setup.parser.NextToken(), ptcEnd);  // the end does not move
}

TEST(ExpressionTokenizer, MarkedTextSpansToThePreviousTokenWithoutLineBreaks) {
  TParserSetup setup(true);
  setup.parser.SetText("SELECT a +\r\n b  , c");
  setup.parser.NextToken();
  setup.parser.NextToken();
  // MarkPosition is called while "a" is current, and the loop stops at ",". The marked text runs
  // from "a" to "b". The line break and the blank between "+" and "b" become one blank, and the
  // blanks before "," are left out.
  setup.parser.MarkPosition();
  while (!setup.parser.IsSymbol(',')) setup.parser.NextToken();
  EXPECT_EQ(setup.parser.GetMarkedText(), "a + b");
}

TEST(ExpressionTokenizer, UnterminatedTokensNameTheirText) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"x = 'abc", "Missing single quote after 'abc' in SQL statement"},
      {"'", "Missing single quote after '' in SQL statement"},
      {"'it''s", "Missing single quote after 'it''s' in SQL statement"},
      {"\"abc", "Missing double quote after 'abc' in SQL statement"},
      {"[abc", "Missing right bracket after 'abc' in SQL statement"},
      {"a /* b", "Missing ending comment slash and asterisk in SQL statement"},
  };
  for (const auto& c : cases) {
    TParserSetup setup(true);
    setup.parser.SetText(c.text);
    // Each case calls NextToken until the end, which must throw. The message quotes the text read
    // so far, with doubled quotes kept as written; an open comment quotes no text.
    const auto e = mavrel::test::ExpectEngineError([&] {
      while (setup.parser.NextToken() != ptcEnd) {
      }
    });
    EXPECT_EQ(e.ErrorCode, OSTREL_SQLPARSE) << c.text;
    EXPECT_EQ(e.ErrorText, c.message);
  }
}

}  // namespace
}  // namespace ostrel::testing
