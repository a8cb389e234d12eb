/*
 * Builds the checked trees that the semantic tests evaluate. ParseChecked parses text in SQL or
 * filter mode and expects the parser to reach the end of the text. It then validates the tree
 * against the fake record's binder under table name "T". CheckError catches the engine error
 * ParseChecked raises, RootType and EvalText inspect or evaluate its tree, and Shape renders any
 * token tree in a compact form that tests compare as text.
 */
#include "tests/db/expr/semantics/ExpSemanticsSupport.h"

#include <gtest/gtest.h>

#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpValidate.h"
#include "tests/db/expr/ExpTestSupport.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::testing {

TExpTreePtr ParseChecked(std::string_view text, TFakeRecord& record, TCheckOptions options) {
  // The token pool is created on every call before any token is made, so each helper can be used
  // first in a test.
  CreateExpTokenPool();
  TParserSetup setup(options.Sql);
  setup.parser.SetText(text);
  setup.parser.NextToken();
  TExpTreePtr tree(setup.parser.ParseExpression(options.Sql ? kSqlFlags : pfFilter));
  // This is only an expectation: trailing text is reported as a test failure, but the partial tree
  // is still checked and returned.
  EXPECT_TRUE(setup.parser.IsSymbol(ptcEnd)) << text;
  TExpCheckContext ctx;
  // The same code is checked by CheckError, so a raised error must carry the SQL or the filter
  // code according to options.Sql.
  ctx.Code = options.Sql ? OSTREL_SQLPARSE : OSTREL_INVALIDFILTER;
  ctx.TableName = "T";
  ctx.NamesFromStrings = options.NamesFromStrings;
  ctx.EqualsTrue = options.EqualsTrue;
  ctx.Bind = &TFakeRecord::Bind;
  ctx.Owner = &record;
  ctx.Context = options.Sql ? "SQL statement" : "filter expression";
  // Binding through TFakeRecord::Bind happens here, which fills in column numbers and types; a
  // failed check throws out of ParseChecked before the tree is returned.
  ValidateExpTree(ctx, nullptr, tree.get());
  return tree;
}

std::string CheckError(std::string_view text, TCheckOptions options) {
  TFakeRecord record;
  // An empty result means parsing and checking raised nothing, which is rendered as "".
  const auto e = mavrel::test::CatchEngineError([&] { ParseChecked(text, record, options); });
  if (!e) return "";
  EXPECT_EQ(e->ErrorCode, options.Sql ? OSTREL_SQLPARSE : OSTREL_INVALIDFILTER);
  EXPECT_EQ(e->ErrorTable, "T");
  return e->ErrorText;
}

std::string RootType(std::string_view text, TCheckOptions options) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked(text, record, options);
  return std::string("t").append(std::to_string(tree->DataType)) + std::string("/").append(std::to_string(tree->SubType)) + " size " +
         std::to_string(tree->Size) + " scale " + std::to_string(tree->Scale);
}

std::string Shape(const TExpToken* node) {
  if (node == nullptr) return "nil";
  // Partial comparisons show their operator, compared length and "ci" mark fused together, for
  // example "(=~2 [Name] 'Sm':t1)".
  if (node->Kind == etkPartial)
    return "(" + node->Text + "~" + std::to_string(node->PartialLength) +
           (node->CaseInsensitive ? "ci" : "") + " " + Shape(node->Left) + " " + Shape(node->Right) + ")";
  // Parameters are constants too but fall through to the general form, so only literal constants
  // print as value plus ":t" and the type code.
  if (node->Kind == etkConstant && !node->IsParameter)
    return RenderValue(*node) + ":t" + std::to_string(node->DataType);
  if (node->Kind == etkColumn) return DumpExp(node);
  std::string out = "(" + node->Text + (node->CaseInsensitive ? " ci" : "");
  if (node->Left) out += std::string(" ").append(Shape(node->Left));
  if (node->Right) out += std::string(" ").append(Shape(node->Right));
  for (const TExpToken* arg : node->Args) out += std::string(" ").append(Shape(arg));
  return out + ")";
}

std::string EvalText(std::string_view text, TCheckOptions options) {
  TFakeRecord record;
  TExpTreePtr tree = ParseChecked(text, record, options);
  TExpToken* result = EvaluateExpTree(tree.get(), record.Context());
  std::string out = RenderValue(*result);
  // Evaluation must fold the whole tree into a single constant token, which the caller owns and
  // releases.
  EXPECT_EQ(result->Kind, etkConstant);
  ReleaseExpToken(result);
  return out;
}

}  // namespace ostrel::testing
