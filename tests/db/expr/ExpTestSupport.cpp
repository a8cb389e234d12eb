/*
 * Provides the helpers the expression tests share. DumpExp renders a parsed tree recursively as
 * one line. TParserSetup configures a TExpressionParser for either an SQL statement or a filter
 * expression. ParseAndDump primes that parser with SetText and one NextToken, calls
 * ParseExpression, and appends any token left unread, so a parse that stops early shows in the
 * dump. ParseError runs ParseAndDump, returns the caught engine error's text, and checks that the
 * error code and, for filters, the table match the context.
 */
#include "ExpTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

namespace ostrel::testing {

std::string DumpExp(const TExpToken* node) {
  if (node == nullptr) return "nil";
  const std::string type = "t" + std::to_string(node->DataType);
  switch (node->Kind) {
    case etkColumn:
      return "[" + (node->TableName.empty() ? "" : node->TableName + "|") + node->ColumnName + "]";
    case etkConstant:
      if (node->IsParameter) return "?";
      return (node->IsNull ? std::string("NULL") : node->Text) + ":" + type;
    default:
      break;
  }
  const char* kind = node->Kind == etkUnary       ? "U"
                     : node->Kind == etkBinary    ? "B"
                     : node->Kind == etkFunction  ? "F"
                     : node->Kind == etkPredicate ? "P"
                     : node->Kind == etkSubSelect ? "S"
                                                  : "?";
  std::string out =
      std::string("(") + kind + "." + std::to_string(node->Operator) + " \"" + node->Text + "\" " + type;
  // Children print in a fixed order: Left, Right, Third, then each entry of Args. A node that uses
  // links and Args together shows all of them.
  if (node->Left) out += " " + DumpExp(node->Left);
  if (node->Right) out += " " + DumpExp(node->Right);
  if (node->Third) out += " " + DumpExp(node->Third);
  for (const TExpToken* arg : node->Args) out += " " + DumpExp(arg);
  return out + ")";
}

TParserSetup::TParserSetup(bool sql) {
  if (sql) {
    parser.ErrorCode = OSTREL_SQLPARSE;
    parser.ContextName = "SQL statement";
    parser.Hooks.AddParameter = [](TExpToken*) {};
    parser.Hooks.ParseSubSelect = [](TExpressionParser& p) -> TDataQuery* {
      // Stands in for the SELECT grammar: skips to the ")" that closes the IN.
      int depth = 0;
      // The loop stops at the end of the text or at a ")" seen at depth 0, and it leaves that ")"
      // current for the caller to consume. Each nested "(" raises depth, so the ")" that closes it
      // only lowers depth and is stepped over.
      while (!p.IsSymbol(ptcEnd) && !(depth == 0 && p.IsSymbol(')'))) {
        if (p.IsSymbol('(')) ++depth;
        if (p.IsSymbol(')')) --depth;
        p.NextToken();
      }
      static int query;
      return reinterpret_cast<TDataQuery*>(&query);
    };
  } else {
    parser.ErrorCode = OSTREL_INVALIDFILTER;
    parser.ContextName = "filter expression";
    // ParseError expects this one-character table name T in the error's ErrorTable.
    parser.TableName.assign(1, 'T');
  }
}

std::string ParseAndDump(std::string_view text, bool sql, TParseFlags flags) {
  TParserSetup setup(sql);
  setup.parser.SetText(text);
  setup.parser.NextToken();
  TExpTreePtr tree(setup.parser.ParseExpression(flags));
  std::string dump = DumpExp(tree.get());
  if (!setup.parser.IsSymbol(ptcEnd)) dump += " <rest: " + setup.parser.GetTokenText() + ">";
  return dump;
}

std::string ParseError(std::string_view text, bool sql, TParseFlags flags) {
  const auto e = mavrel::test::CatchEngineError([&] { ParseAndDump(text, sql, flags); });
  if (!e) return "";
  EXPECT_EQ(e->ErrorCode, sql ? OSTREL_SQLPARSE : OSTREL_INVALIDFILTER);
  if (!sql) {
    EXPECT_EQ(e->ErrorTable, "T");
  }
  return e->ErrorText;
}

}  // namespace ostrel::testing
