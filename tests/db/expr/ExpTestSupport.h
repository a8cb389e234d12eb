// Helpers shared by the expression tests: a compact tree dump and parsers set
// up for filter and SQL contexts.
#pragma once

#include <string>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"

namespace ostrel::testing {

// One line per tree:
//   column      [name] or [table|name]
//   constant    text:tTYPE, NULL:tTYPE for NULL constants, ? for parameters
//   operators   (KIND.OP "text" tTYPE children...) with KIND U unary, B binary,
//               F function, P predicate, S sub-select
std::string DumpExp(const TExpToken* node);

// A parser configured as a filter of table "T" or as an SQL statement.
struct TParserSetup {
  TExpressionParser parser;
  explicit TParserSetup(bool sql);
};

// Parses text as a whole expression (the text must be used up) and returns
// the dump; throws EOstrelEngineError on a parse error.
std::string ParseAndDump(std::string_view text, bool sql, TParseFlags flags);

// The engine error text raised when parsing text; "" when it parses.
std::string ParseError(std::string_view text, bool sql, TParseFlags flags);

// Every flag, with hooks that accept parameters and sub-selects.
inline constexpr TParseFlags kSqlFlags =
    pfAggregates | pfAllColumns | pfExtended | pfParameters | pfSubSelects;

}  // namespace ostrel::testing
