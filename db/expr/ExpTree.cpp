/*
 * Tree-wide operations on expression nodes: freeing, copying, comparing, measuring depth,
 * searching for columns and aggregates, and small rewrites of comparisons and parent links. The
 * recursive walkers carry the current level, starting at 1, and call CheckDepth, which reports
 * OSTREL_INVALIDFILTER once a level passes kMaxExpTreeDepth. FreeExpTree walks with an explicit
 * stack instead and hands every node to the pool at once. The copy, compare and search walkers
 * follow Left, Right and Args, while FreeExpTree and ExpTreeDepth also follow Third.
 */
#include "db/expr/ExpTree.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/base/InlineList.h"
#include "db/expr/ExpTokenPool.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {
namespace {

[[noreturn]] void ReportTooDeep() {
  ReportEngineError(OSTREL_INVALIDFILTER, {.Text = "Expression nesting deeper than " +
                                                   std::to_string(kMaxExpTreeDepth) + " levels"});
}

void CheckDepth(int depth) {
  if (depth > kMaxExpTreeDepth) ReportTooDeep();
}

// Relies on eopSum through eopAvg being numbered 23 to 28 without gaps.
bool IsAggregateOp(uint8_t op) {
  return op >= eopSum && op <= eopAvg;
}

TExpToken* CopyNode(const TExpToken* source, int depth) {
  if (source == nullptr) return nullptr;
  CheckDepth(depth);
  TExpTreePtr copy(NewExpToken());
  copy->Assign(*source);
  // Until the children are copied the links still name the source's nodes;
  // clear them so an exception never frees nodes of the source.
  copy->Left = nullptr;
  copy->Right = nullptr;
  // One nullptr entry per source argument keeps the copy's argument count and positions, including
  // where a source argument is nullptr.
  copy->Args.assign(source->Args.size(), nullptr);
  // Third stays nullptr in the copy, because Assign skips it and the node came fresh from
  // NewExpToken.
  copy->Left = CopyNode(source->Left, depth + 1);
  copy->Right = CopyNode(source->Right, depth + 1);
  for (size_t i = 0; i < source->Args.size(); ++i) copy->Args[i] = CopyNode(source->Args[i], depth + 1);
  return copy.release();
}

bool SameTree(const TExpToken* a, const TExpToken* b, int depth) {
  if (a == nullptr || b == nullptr) return a == b;
  CheckDepth(depth);
  // Children are compared before the node itself: Left, Right, then Args by position. A different
  // argument count fails at once.
  if (!SameTree(a->Left, b->Left, depth + 1)) return false;
  if (!SameTree(a->Right, b->Right, depth + 1)) return false;
  if (a->Args.size() != b->Args.size()) return false;
  for (size_t i = 0; i < a->Args.size(); ++i)
    if (!SameTree(a->Args[i], b->Args[i], depth + 1)) return false;
  return a->SameNode(*b);
}

// Depth-first, Left before Right and arguments in order, so for a + b = c it returns a. Constants,
// sub-selects and other kinds yield nullptr without looking further.
TExpToken* FirstColumn(TExpToken* node, int depth) {
  if (node == nullptr) return nullptr;
  CheckDepth(depth);
  switch (node->Kind) {
    case etkUnary:
      return FirstColumn(node->Left, depth + 1);
    case etkBinary:
    case etkPartial:
      if (TExpToken* found = FirstColumn(node->Left, depth + 1)) return found;
      return FirstColumn(node->Right, depth + 1);
    case etkColumn:
      return node;
    case etkFunction:
    case etkPredicate:
      for (TExpToken* arg : node->Args)
        if (TExpToken* found = FirstColumn(arg, depth + 1)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

bool HasAggregate(const TExpToken* node, int depth) {
  if (node == nullptr) return false;
  CheckDepth(depth);
  switch (node->Kind) {
    case etkUnary:
      return HasAggregate(node->Left, depth + 1);
    case etkBinary:
      return HasAggregate(node->Left, depth + 1) || HasAggregate(node->Right, depth + 1);
    case etkFunction:
      if (IsAggregateOp(node->Operator)) return true;
      // A non-aggregate function still searches its arguments, so ABS(SUM(x)) counts.
      [[fallthrough]];
    case etkPredicate:
      for (const TExpToken* arg : node->Args)
        if (HasAggregate(arg, depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

// Stops descending once level exceeds limit, so the result is exact up to limit and limit + 1
// beyond it. With limit 2, a chain of five nodes returns 3 after visiting three. No depth check
// runs here; limit alone bounds the recursion.
int Depth(const TExpToken* node, int limit, int level) {
  if (node == nullptr) return 0;
  if (level > limit) return level;  // deeper than asked: stop here
  int deepest = 0;
  auto visit = [&](const TExpToken* child) {
    if (deepest <= limit) deepest = std::max(deepest, Depth(child, limit, level + 1));
  };
  visit(node->Left);
  visit(node->Right);
  visit(node->Third);
  for (const TExpToken* arg : node->Args) visit(arg);
  return std::max(deepest, level);
}

bool IsChainOf(const TExpToken* node, TExpOperator op) {
  if (node == nullptr) return false;
  // Only the top node is tested: a binary node must carry op itself, and a NOT qualifies when its
  // operand does.
  if (node->Kind == etkBinary) return node->Operator == op;
  if (node->Kind == etkUnary && node->Operator == eopNot) {
    const TExpToken* operand = node->Left;
    return operand != nullptr && operand->Kind == etkBinary && operand->Operator == op;
  }
  return false;
}

}  // namespace

void FreeExpTree(TExpToken*& node) {
  if (node == nullptr) return;
  // Collect in pre-order and release in reverse, so every node goes back after
  // its children without recursion (a tree of any depth is safe). Most trees
  // a statement frees are a column or a comparison of a few nodes: those are
  // collected without allocating.
  TInlineList<TExpToken*, 32> order, pending;
  pending.push_back(node);
  while (!pending.empty()) {
    TExpToken* current = pending.back();
    pending.pop_back();
    order.push_back(current);
    // Arguments are pushed in reverse, then Third, Right and Left, so Left pops first. The result
    // is pre-order: a node, its Left, Right and Third subtrees, then its arguments by position.
    for (auto it = current->Args.rbegin(); it != current->Args.rend(); ++it)
      if (*it != nullptr) pending.push_back(*it);
    for (TExpToken* child : {current->Third, current->Right, current->Left})
      if (child != nullptr) pending.push_back(child);
  }
  // Links are cleared before the nodes go back, so no pooled node still points at another node of
  // the freed tree.
  for (TExpToken* current : order) {
    current->Left = current->Right = current->Third = nullptr;
    for (auto& arg : current->Args) arg = nullptr;
  }
  // Given back at one go (one take of the pool's lock for the whole tree), in
  // reverse pre-order: every node after its children.
  std::reverse(order.begin(), order.end());
  ReleaseExpTokens(order.begin(), order.size());
  node = nullptr;
}

TExpToken* CopyExpTree(const TExpToken* node) {
  return CopyNode(node, 1);
}

bool SameExpTree(const TExpToken* a, const TExpToken* b) {
  return SameTree(a, b, 1);
}

int ExpTreeDepth(const TExpToken* node, int limit) {
  return Depth(node, limit, 1);
}

TExpToken* FindFirstColumn(TExpToken* node) {
  return FirstColumn(node, 1);
}

bool ContainsColumn(const TExpToken* node) {
  return FindFirstColumn(const_cast<TExpToken*>(node)) != nullptr;
}

bool ContainsAggregate(const TExpToken* node) {
  return HasAggregate(node, 1);
}

bool IsOrExpression(const TExpToken* node) {
  return IsChainOf(node, eopOr);
}

bool IsAndExpression(const TExpToken* node) {
  return IsChainOf(node, eopAnd);
}

bool IsUnderNot(const TExpToken* node) {
  // Walks up through binary parents; the walk is bounded by the tree's depth
  // unless parent links form a loop, which the checker never makes.
  for (int steps = 0; node != nullptr && steps <= kMaxExpTreeDepth; ++steps) {
    // The starting node counts too. Example: from b = c in NOT (a AND b = c), the walk passes =
    // and AND and reaches NOT; a function or predicate on the way answers false.
    if (node->Kind == etkUnary && node->Operator == eopNot) return true;
    if (node->Kind != etkBinary) return false;
    node = node->Parent;
  }
  return false;
}

bool IsUpperCall(const TExpToken* node) {
  return node != nullptr && node->Kind == etkFunction && node->Operator == eopUpper;
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
  // Exactly one argument, and it must be a column: UPPER(name) qualifies, UPPER(name || x) does
  // not.
  return node != nullptr && node->Kind == etkFunction &&
         (node->Operator == eopUpper || node->Operator == eopLower) && node->Args.size() == 1 &&
         node->Args[0] != nullptr && node->Args[0]->Kind == etkColumn;
}

bool IsTextSearchCall(const TExpToken* node) {
  return node != nullptr && node->Kind == etkFunction && node->Operator == eopTextSearch;
}

void MirrorCompareOp(TExpToken* node) {
  switch (node->Operator) {
    case eopGreater:
      node->Operator = eopLess;
      break;
    case eopLess:
      node->Operator = eopGreater;
      break;
    case eopGreaterOrEqual:
      node->Operator = eopLessOrEqual;
      break;
    case eopLessOrEqual:
      node->Operator = eopGreaterOrEqual;
      break;
    default:
      break;
  }
}

void SwapOperands(TExpToken* node) {
  std::swap(node->Left, node->Right);
}

// Mirroring and swapping together keep the meaning: a < 5 becomes 5 > a.
void ReverseComparison(TExpToken* node) {
  MirrorCompareOp(node);
  SwapOperands(node);
}

void ExchangeExpNodes(TExpToken* a, TExpToken* b) {
  TExpToken* parentA = a->Parent;
  TExpToken* parentB = b->Parent;
  // Only Left and Right are relinked. A node held in Third or Args keeps its place in the parent,
  // though its Parent field still changes.
  auto relink = [](TExpToken* parent, TExpToken* from, TExpToken* to) {
    if (parent == nullptr) return;
    if (parent->Left == from)
      parent->Left = to;
    else if (parent->Right == from)
      parent->Right = to;
  };
  // Two relinks on one shared parent would undo each other, because the second would find and
  // revert the first's change.
  if (parentA == parentB && parentA != nullptr) {
    // Siblings: exchanging the two links at once keeps both.
    if (parentA->Left == a && parentA->Right == b)
      std::swap(parentA->Left, parentA->Right);
    else if (parentA->Left == b && parentA->Right == a)
      std::swap(parentA->Left, parentA->Right);
  } else {
    relink(parentA, a, b);
    relink(parentB, b, a);
  }
  a->Parent = parentB;
  b->Parent = parentA;
}

void CombineConditions(TExpToken*& acc, TExpToken* cond) {
  if (acc == nullptr) {
    acc = cond;
    return;
  }
  TExpToken* node = NewExpToken();
  node->Kind = etkBinary;
  // The joining operator and text come from cond's current parent, so conditions taken from an OR
  // stay joined by OR; a cond without a parent is joined by AND.
  if (cond->Parent != nullptr) {
    node->Operator = cond->Parent->Operator;
    node->Text = cond->Parent->Text;
  } else {
    node->Operator = eopAnd;
    node->Text = "AND";
  }
  node->DataType = fldBoolean;
  node->SetDataSize(2);
  node->Left = acc;
  node->Right = cond;
  acc = node;
}

}  // namespace ostrel
