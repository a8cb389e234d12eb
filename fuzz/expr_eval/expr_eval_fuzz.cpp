// Parses arbitrary text, checks it against a fixed record of typed columns,
// makes the optimised working copy and evaluates both trees on the record:
// the copy must give the same value as the tree it was made from.
//
// The first byte chooses the set-up: bit 0 SQL (every flag but sub-selects)
// instead of a filter, bit 1 names from strings, bit 2 equals-true. The copy
// is made as the SQL engine makes it (whole values, case kept), since a
// filter's prefix and case-insensitive options change the meaning on purpose.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpOptimize.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValidate.h"
#include "db/expr/ExpValues.h"
#include "db/expr/ExpressionParser.h"
#include "tests/db/expr/semantics/ExpFakeRecord.h"

namespace {

using namespace ostrel;

struct TDrop {
  void operator()(TExpToken* node) const { ReleaseExpToken(node); }
};
using TValue = std::unique_ptr<TExpToken, TDrop>;

bool SameValue(const TExpToken& a, const TExpToken& b) {
  if (a.IsNull != b.IsNull || a.DataType != b.DataType) return false;
  if (IsTextOrBlob(a.DataType)) return ExpText(a) == ExpText(b);
  size_t n = static_cast<size_t>(FixedTypeSize(a.DataType));
  if (a.DataType == fldBytes || a.DataType == fldVarBytes) {
    if (a.Size != b.Size) return false;
    n = static_cast<size_t>(a.Size);
  }
  if (a.DataType == fldBoolean)
    return NormalizeBoolean(LoadValue<uint16_t>(a.Value())) ==
           NormalizeBoolean(LoadValue<uint16_t>(b.Value()));
  n = std::min({n, static_cast<size_t>(a.ValueCapacity()), static_cast<size_t>(b.ValueCapacity())});
  return std::memcmp(a.Value(), b.Value(), n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CreateExpTokenPool();
  const bool sql = (data[0] & 1) != 0;
  TExpressionParser parser;
  parser.ErrorCode = sql ? OSTREL_SQLPARSE : OSTREL_INVALIDFILTER;
  parser.ContextName = sql ? "SQL statement" : "filter expression";
  parser.SetText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  ostrel::testing::TFakeRecord record;
  TExpTreePtr tree;
  try {
    parser.NextToken();
    tree.reset(parser.ParseExpression(sql ? pfAggregates | pfAllColumns | pfExtended : pfFilter));
    TExpCheckContext ctx;
    ctx.Code = parser.ErrorCode;
    ctx.NamesFromStrings = (data[0] & 2) != 0;
    ctx.EqualsTrue = (data[0] & 4) != 0;
    ctx.Bind = &ostrel::testing::TFakeRecord::Bind;
    ctx.Owner = &record;
    ctx.Context = parser.ContextName;
    ValidateExpTree(ctx, nullptr, tree.get());
  } catch (const EOstrelEngineError&) {
    return 0;
  }
  const TExpEvalContext eval = record.Context();
  TValue original;
  try {
    original.reset(EvaluateExpTree(tree.get(), eval));
  } catch (const EOstrelEngineError&) {
    return 0;
  }
  TExpTreePtr copy;
  try {
    copy.reset(OptimizeExpTree(tree.get(), eval, true, false));
  } catch (const EOstrelEngineError&) {
    return 0;
  }
  // The copy can only fail where the original failed already.
  TValue optimised(EvaluateExpTree(copy.get(), eval));
  if (!SameValue(*original, *optimised)) __builtin_trap();
  // A second evaluation of the same tree gives the same value.
  TValue again(EvaluateExpTree(tree.get(), eval));
  if (!SameValue(*original, *again)) __builtin_trap();
  return 0;
}
