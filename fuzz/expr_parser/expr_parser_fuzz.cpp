// Parses arbitrary text as a filter (first byte even) or as an SQL expression
// with every flag (first byte odd), then runs what parsed through the tree
// utilities and both flat layouts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"

namespace {

// Only the address of this int is used, as the non-null query pointer that the sub-select hook
// hands back.
int gQuery;

void Configure(ostrel::TExpressionParser& parser, bool sql) {
  using namespace ostrel;
  if (!sql) {
    parser.ErrorCode = OSTREL_INVALIDFILTER;
    parser.ContextName = "filter expression";
    return;
  }
  parser.ErrorCode = OSTREL_SQLPARSE;
  parser.ContextName = "SQL statement";
  // Parameter tokens are accepted and ignored.
  parser.Hooks.AddParameter = [](TExpToken*) {};
  // The hook skips tokens up to the ')' that closes the sub-select, or to the end of the text,
  // without building a query. For the tokens a ( b ) ), the first '(' raises depth to 1 and the
  // next ')' lowers it to 0, so the loop stops at the final ')'.
  parser.Hooks.ParseSubSelect = [](TExpressionParser& p) -> TDataQuery* {
    int depth = 0;
    while (!p.IsSymbol(ptcEnd) && !(depth == 0 && p.IsSymbol(')'))) {
      if (p.IsSymbol('(')) ++depth;
      if (p.IsSymbol(')')) --depth;
      p.NextToken();
    }
    return reinterpret_cast<TDataQuery*>(&gQuery);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  const bool sql = (data[0] & 1) != 0;
  TExpressionParser parser;
  Configure(parser, sql);
  parser.SetText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  TExpTreePtr tree;
  try {
    parser.NextToken();
    tree.reset(parser.ParseExpression(
        sql ? pfAggregates | pfAllColumns | pfExtended | pfParameters | pfSubSelects : pfFilter));
  } catch (const EOstrelEngineError&) {
    return 0;
  }
  // The copy must equal the original. Only the copy is later linked, so the tree saved below stays
  // in the current layout.
  TExpTreePtr copy(CopyExpTree(tree.get()));
  if (!SameExpTree(tree.get(), copy.get())) __builtin_trap();
  (void)ContainsAggregate(tree.get());
  (void)FindFirstColumn(tree.get());
  std::vector<uint8_t> first, second;
  const int32_t n = SaveExpTree(tree.get(), first);
  TExpToken* loaded = nullptr;
  // Loading the saved bytes must report the count that saving returned.
  if (LoadExpTree(first.data(), first.size(), loaded) != n) __builtin_trap();
  TExpTreePtr back(loaded);
  SaveExpTree(back.get(), second);
  if (first != second) __builtin_trap();
  // The linked save of the copy only has to end without a crash; its bytes are not compared.
  LinkExpTreeArgs(copy.get());
  SaveExpTreeLinked(copy.get(), second);
  return 0;
}
