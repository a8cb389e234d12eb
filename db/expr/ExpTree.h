// Whole-tree operations on expression trees: free, copy, compare, search, and
// the small predicates and rewrites that the filter optimiser and the SQL
// engine use.
//
// Trees made by the parser and the flat-form loader are at most
// kMaxExpTreeDepth levels deep. The recursive walkers here refuse deeper trees
// with an engine error (OSTREL_INVALIDFILTER) instead of running out of stack;
// FreeExpTree works on trees of any depth.
#pragma once

#include <memory>

#include "db/expr/ExpToken.h"

namespace ostrel {

// Most levels of nesting in an expression tree (a single node is one level).
inline constexpr int kMaxExpTreeDepth = 256;

// Gives back every node of the tree (left, right, third and arguments before
// the node, arguments in order, each slot cleared) and sets the reference to
// nullptr; nullptr does nothing.
void FreeExpTree(TExpToken*& node);

// Owner of a whole tree; frees it with FreeExpTree.
struct TExpTreeDeleter {
  void operator()(TExpToken* node) const { FreeExpTree(node); }
};
using TExpTreePtr = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// A deep copy from pool nodes (each assigned from its source, then left, right
// and every argument replaced by their copies; the third link is not copied).
// The copy's root keeps the parent link of the source root; the parent links
// inside the copy still name the source's nodes. nullptr gives nullptr.
TExpToken* CopyExpTree(const TExpToken* node);

// True when both trees are empty, or when their left and right subtrees, their
// argument counts and each pair of arguments are equal and the roots are equal
// by TExpToken::SameNode. Stops at the first difference.
bool SameExpTree(const TExpToken* a, const TExpToken* b);

// The height of the tree (nullptr 0, one node 1), counted no further than
// limit + 1; walks at most limit + 1 levels deep.
int ExpTreeDepth(const TExpToken* node, int limit = kMaxExpTreeDepth);

// The first column node in the order: kind 1 left; kinds 2 and 3 left, then
// right; kind 4 the node; kinds 10 and 12 the arguments in order; else none.
TExpToken* FindFirstColumn(TExpToken* node);

// A column node occurs anywhere in the tree (same walk as FindFirstColumn).
bool ContainsColumn(const TExpToken* node);
// An aggregate function (SUM to AVG) occurs: kind 1 left; kind 2 left or
// right; kind 10 itself or any argument; kind 12 any argument.
bool ContainsAggregate(const TExpToken* node);
// Kind 2 with OR (AND), or a NOT whose operand is such.
bool IsOrExpression(const TExpToken* node);
bool IsAndExpression(const TExpToken* node);
// nullptr false; a NOT node true; a binary node: the same for its parent; else false.
bool IsUnderNot(const TExpToken* node);
bool IsUpperCall(const TExpToken* node);
// UPPER or LOWER of exactly one argument that is a column.
bool IsCaseFunctionOfColumn(const TExpToken* node);
bool IsTextSearchCall(const TExpToken* node);

// Exchanges ">" and "<", ">=" and "<="; other operators stay.
void MirrorCompareOp(TExpToken* node);
// Exchanges left and right.
void SwapOperands(TExpToken* node);
// MirrorCompareOp then SwapOperands: 5 < X becomes X > 5.
void ReverseComparison(TExpToken* node);
// Exchanges the places of two nodes in a tree: each parent's left or right link
// that named one now names the other, and the parent links are exchanged.
void ExchangeExpNodes(TExpToken* a, TExpToken* b);
// acc nullptr: acc becomes cond. Otherwise a new binary node with the operator
// and text of cond's parent (AND when cond has no parent), type boolean, left
// acc and right cond, becomes acc.
void CombineConditions(TExpToken*& acc, TExpToken* cond);

}  // namespace ostrel
