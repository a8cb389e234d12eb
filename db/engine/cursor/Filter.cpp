#include "db/engine/cursor/Filter.h"

#include <algorithm>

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

void TFilter::TRangeCheck::NoteNumberRanges() {
  // A bound of n key bytes compares as the big-endian number v they make
  // against the part's first n bytes, part >> s with s = 8 * (5 - n): the
  // parts with that prefix equal to v run from v << s up to (v + 1) << s,
  // at most 2^40. High is exclusive, so no bound needs a - 1.
  constexpr uint64_t kEnd = uint64_t{1} << 40;
  NumberRanges.clear();
  NumberRanges.reserve(Ranges.size());
  for (const TKeyRange& range : Ranges) {
    uint64_t low = 0;
    uint64_t high = kEnd;
    // `upper`: the bound limits the parts from above (a high bound, or a
    // low one on a descending index, whose keys compare reversed).
    const auto limit = [&](const TKeyBound& bound, bool upper) {
      if (bound.Open) return;
      uint64_t value = 0;
      if (bound.Length == 5) {
        // The whole part (the usual equality or range on a number), read at
        // one go: the kept check of a key lookup is noted at every run.
        value = (uint64_t{bound.Key[0]} << 32) | (uint64_t{bound.Key[1]} << 24) | (uint64_t{bound.Key[2]} << 16) |
                (uint64_t{bound.Key[3]} << 8) | uint64_t{bound.Key[4]};
      } else {
        for (uint32_t i = 0; i < bound.Length; ++i) value = (value << 8) | bound.Key[i];
      }
      const unsigned shift = 8 * (5 - bound.Length);
      const uint64_t first = value << shift;
      const uint64_t past = (value + 1) << shift;
      if (upper)
        high = std::min(high, bound.Strict ? first : past);
      else
        low = std::max(low, bound.Strict ? past : first);
    };
    limit(range.Low, Reversed);
    limit(range.High, !Reversed);
    if (low < high)
      NumberRanges.push_back({low, high - 1 - low});
    else
      NumberRanges.push_back({~uint64_t{0}, 0});
  }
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
