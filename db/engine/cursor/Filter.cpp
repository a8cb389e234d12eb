#include "db/engine/cursor/Filter.h"

#include "db/engine/cursor/FilterOptimizer.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/expr/ExpEngineHooks.h"
#include "db/expr/ExpTree.h"

namespace ostrel {

namespace {

void LinkParents(TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return;
  node->Parent = parent;
  LinkParents(node->Left, node);
  LinkParents(node->Right, node);
  for (TExpToken* arg : node->Args) LinkParents(arg, node);
}

}  // namespace

TFilter::TFilter(TDataCursor& cursor, TFilterCallback callback, void* userData, const TFilterOptions& options,
                 TExpToken* tree)
    : cursor_(cursor), userData_(userData), callback_(callback), options_(options) {
  bitmap_ = PopRecordsBitmap();
  if (callback_ != nullptr) {
    options_.OwnsTree = false;
    return;
  }
  tree_ = tree;
  // A remote cursor's server optimises its own copy.
  if (tree_ == nullptr || cursor_.IsRemote()) return;
  // Copied trees keep parent links into their source; the optimiser walks
  // and rearranges by them.
  LinkParents(tree_, nullptr);
  TFilterOptimizer optimizer(cursor_);
  const bool threshold = options_.WeighRanges && cursor_.SourceTable() && !cursor_.ResultSet();
  try {
    optimizer.OptimizeFilter(tree_, options_.EstimateCounts, threshold);
    optimizer.OrderAndOperands(tree_);
  } catch (...) {
    PushRecordsBitmap(bitmap_);
    throw;
  }
  level_ = tree_->OptLevel;
}

TFilter::~TFilter() {
  if (options_.OwnsTree) FreeExpTree(tree_);
  PushRecordsBitmap(bitmap_);
}

void TFilter::FilterBitmap(TRecordsBitmap& bitmap, bool& restart) {
  rangeChecks_.clear();
  if (callback_ != nullptr) {
    level_ = 0;
    cursor_.EvaluateRecords(bitmap, nullptr, restart, callback_, userData_, kEvaluateAndMode);
    return;
  }
  if (tree_ == nullptr) return;
  TFilterOptimizer(cursor_).BuildBitmap(*this, bitmap, tree_, restart, eopAnd);
}

void TFilter::UpdateFilterRecord(uint32_t recordNumber, const uint8_t* image) {
  const auto n = static_cast<int32_t>(recordNumber);
  if (bitmap_->Size() < n) bitmap_->SetSize(n);
  bitmap_->SetBit(n);
  cursor_.TestRecord(image, recordNumber, callback_, userData_, tree_, *bitmap_);
}

void TFilter::ClearFilterRecord(uint32_t recordNumber) {
  bitmap_->ClearBit(static_cast<int32_t>(recordNumber));
}

void TFilter::ReplaceTree(TExpToken* tree) {
  // The tree it holds again: its constants were given new values in place
  // (a join's filter for the next outer row); it stays.
  if (options_.OwnsTree && tree != tree_) FreeExpTree(tree_);
  tree_ = tree;
  level_ = 0;
  keyPlan_ = {};
  rangeChecks_.clear();
  if (tree_ == nullptr) return;
  LinkParents(tree_, nullptr);
  level_ = TFilterOptimizer(cursor_).OptimizeFilter(tree_, false, false);
}

namespace {

// A bound of at most 5 key bytes as the number check compares it.
TFilter::TRangeCheck::TNumberBound NumberBound(const TKeyBound& bound) {
  TFilter::TRangeCheck::TNumberBound n;
  n.Open = bound.Open;
  n.Strict = bound.Strict;
  if (bound.Open) return n;
  for (uint32_t i = 0; i < bound.Length; ++i) n.Value = (n.Value << 8) | bound.Key[i];
  n.Shift = static_cast<uint8_t>(8 * (5 - bound.Length));
  return n;
}

}  // namespace

void TFilter::TRangeCheck::NoteNumberRanges() {
  NumberRanges.clear();
  NumberRanges.reserve(Ranges.size());
  for (const TKeyRange& range : Ranges) NumberRanges.push_back({NumberBound(range.Low), NumberBound(range.High)});
}

void RegisterCursorTextSearch() {
  TExpEngineHooks hooks = GetExpEngineHooks();
  if (!hooks.TextSearch) {
    hooks.TextSearch = [](void* source, uint16_t field, std::string_view search, std::string_view text) {
      return static_cast<TDataCursor*>(source)->TextSearch(field, search, text);
    };
  }
  if (!hooks.TextOccurs) {
    hooks.TextOccurs = [](void* source, uint16_t field, std::string_view search, std::string_view text) {
      return static_cast<TDataCursor*>(source)->TextOccurs(field, search, text);
    };
  }
  SetExpEngineHooks(hooks);
}

}  // namespace ostrel
