// Insert and delete on a counted B-tree, level by level up the cursor's path.
//
// Each change runs in two phases. The plan pins every page the change will
// touch (the ancestors on the path, the siblings and neighbours whose links
// or entries move) and allocates the new pages a split needs; nothing is
// changed yet, so any failure there (a read error, a full file, a damaged
// link) undoes the allocations and leaves the index as it was. The apply
// phase then works on pinned pages only and cannot fail short of a damaged
// page, and it finishes by adjusting the subtree counts of the ancestors
// above the levels it restructured.
#include <array>
#include <cstring>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/base/InlineList.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

namespace {

// The lists of one change: as many entries as the tree has levels (a few
// times that for the pages pinned), held in place up to N so that a change
// allocates nothing; a deeper tree spills to the heap.
template <class T, size_t N>
using TLevelList = TInlineList<T, N>;

// Levels a change keeps in place: a tree of 4 KiB pages is this deep only
// past billions of keys of the largest size.
constexpr size_t kInlineLevels = 16;

}  // namespace

class TTreeChange {
 public:
  TTreeChange(TPage& page, IStorageCursor& cursor, TPage* const* above, uint32_t aboveCount)
      : page_(page), cursor_(cursor), depth_(cursor.GetPathDepth()) {
    if (page.owner_ == nullptr) page.Corrupt();
    file_ = page.owner_;
    // Pages handed over for a different depth lead somewhere else.
    if (above != nullptr && aboveCount + 1 == depth_) above_ = above;
  }
  ~TTreeChange() {
    cursor_.SetPathDepth(depth_);
    for (TPage* p : pinned_) file_->ReleasePage(p);
  }
  TTreeChange(const TTreeChange&) = delete;
  TTreeChange& operator=(const TTreeChange&) = delete;

  void Insert(const uint8_t* key, uint32_t reference, uint32_t count);
  void Delete();

 private:
  // One ancestor of the page: its pinned page and the position of the entry
  // that leads down the path.
  struct TLevel {
    TPage* Page;
    uint32_t Pos;
  };

  enum class TAction {
    None,
    Unlink,
    MergeLeft,
    MergeRight,
    BalanceLeft,
    BalanceRight,
    RootFree,
    RootCollapse
  };
  // What happens at one level of a delete.
  // Plain (no member initialisers), so that the list of steps is not filled
  // in ahead; each step is value-initialised where it is made.
  struct TStep {
    TAction Action;
    TPage* Page;
    TPage* Sibling;  // the page merged or balanced with
    TPage* Prev;     // neighbours whose links skip a removed page
    TPage* Next;
    TPage* Child;  // the new root of a collapse
  };

  TPage* Pin(uint32_t number) {
    TPage* p = file_->GetPageForChange(cursor_, number);
    pinned_.push_back(p);
    return p;
  }
  TPage* PinLink(uint32_t number) { return number == 0 ? nullptr : Pin(number); }
  void FetchAncestors();
  // The root of the path (the top ancestor, or the page itself) must be the
  // index's root page, and the levels below it non-root pages.
  void CheckPath() const;
  TLevel* Parent(size_t i) { return i < levels_.size() ? &levels_[i] : nullptr; }
  // Copies first keys up the path while the changed entry is entry 1.
  void UpdateParentKeys(TPage* child, uint32_t pos, size_t level);
  void AdjustCountsAbove(size_t exactLevels, int64_t delta);
  bool Underflows(const TPage& p, uint32_t countAfter) const {
    if (p.IsCompressedLeaf()) return countAfter == 0;
    return countAfter < p.GetMaxKeys() / 2;
  }
  void FreePage(TPage* p) { file_->FreePage(cursor_, p); }

  TPage& page_;
  IStorageCursor& cursor_;
  TIndexFile* file_;
  const uint32_t depth_;
  // The descent's pinned pages of levels 1 .. depth_ - 1, or null.
  TPage* const* above_ = nullptr;
  TLevelList<TLevel, kInlineLevels> levels_;  // [0] the parent ... [n-1] the root
  TLevelList<TPage*, 4 * kInlineLevels> pinned_;
};

void TTreeChange::FetchAncestors() {
  uint32_t child = page_.PageNumber();
  for (uint32_t d = depth_; d > 1; --d) {
    const uint32_t parentNumber = cursor_.GetPathPageNo();
    cursor_.PopPathLevel();
    const uint32_t pos = cursor_.GetPathKeyNo();
    // The descent just came down this way under the write lock, and its pins
    // kept the pages in the cache; one that is not what the path names
    // (a page dropped from the cache loses its pins) is fetched instead.
    TPage* parent = above_ != nullptr ? above_[d - 2] : nullptr;
    if (parent == nullptr || parent->PageNumber() != parentNumber || parent->Slot() != page_.Slot() ||
        !parent->Pinned() || parent->owner_ != file_) {
      parent = Pin(parentNumber);
    }
    if (parent->IsLeaf() || parent->PageType() == ptParam || parent->GetEntryRef(pos) != child)
      page_.Corrupt();
    levels_.push_back({parent, pos});
    child = parentNumber;
  }
  cursor_.SetPathDepth(depth_);
  CheckPath();
}

void TTreeChange::CheckPath() const {
  const TPage* top = levels_.empty() ? &page_ : levels_.back().Page;
  const uint8_t topType = top->PageType();
  if ((topType != ptRoot && topType != ptRootLeaf) ||
      file_->GetRootPageNumber(page_.Slot()) != top->PageNumber()) {
    page_.Corrupt();
  }
  for (size_t i = 0; i + 1 < levels_.size(); ++i) {
    if (levels_[i].Page->PageType() != ptInterior) page_.Corrupt();
  }
  if (!levels_.empty() && (page_.PageType() == ptRoot || page_.PageType() == ptRootLeaf)) page_.Corrupt();
}

void TTreeChange::UpdateParentKeys(TPage* child, uint32_t pos, size_t level) {
  for (size_t i = level; i < levels_.size() && pos == 1 && child->KeyCount() > 0; ++i) {
    levels_[i].Page->SetEntryKey(levels_[i].Pos, child->GetKey(1));
    pos = levels_[i].Pos;
    child = levels_[i].Page;
  }
}

void TTreeChange::AdjustCountsAbove(size_t exactLevels, int64_t delta) {
  if (delta == 0) return;
  for (size_t i = exactLevels; i < levels_.size(); ++i) {
    TLevel& l = levels_[i];
    const int64_t now = static_cast<int64_t>(l.Page->GetEntryKeyCount(l.Pos)) + delta;
    l.Page->SetEntryKeyCount(l.Pos, static_cast<uint32_t>(now < 0 ? 0 : now));
  }
}

// ---- insert ----

void TTreeChange::Insert(const uint8_t* key, uint32_t reference, uint32_t count) {
  TPage& page = page_;
  const uint32_t pos = cursor_.GetPathKeyNo();
  if (pos > page.KeyCount() || page.PageType() == ptParam) page.Corrupt();
  const size_t k = page.KeySize();

  // Will the page split? Exact for pages of fixed-size entries; a compressed
  // leaf is tried in memory only when it is near full.
  bool splits;
  if (page.IsCompressedLeaf()) {
    splits = false;
    if (page.packedSize_ + 2 * k + 6 > kPageDataSize) {
      uint32_t p = pos;
      page.InsertEntry(key, p);
      page.ComputeCompression();
      splits = page.IsOverfull();
      const bool wasDirty = page.Dirty;
      page.RemoveEntry(p);
      page.ComputeCompression();
      page.Dirty = wasDirty;
    }
  } else {
    splits = page.KeyCount() + 1u > page.GetMaxKeys();
  }
  const bool needAncestors = page.KeepsCounts() || pos == 0 || splits;
  if (needAncestors) FetchAncestors();

  // Plan the splits: which levels split, their right neighbours, the new pages.
  TLevelList<TPage*, kInlineLevels> splitting, oldNext;
  if (splits) {
    TPage* cur = &page;
    size_t i = 0;
    while (true) {
      splitting.push_back(cur);
      oldNext.push_back(PinLink(cur->NextPage()));
      if (i >= levels_.size()) break;
      TPage* parent = levels_[i].Page;
      if (parent->KeyCount() + 1u <= parent->GetMaxKeys()) break;
      cur = parent;
      ++i;
    }
  }
  const bool rootSplits = splits && splitting.size() > levels_.size();
  const size_t wanted = splitting.size() + (rootSplits ? 1 : 0);
  TLevelList<TPage*, kInlineLevels + 1> fresh;
  try {
    for (size_t n = 0; n < wanted; ++n) {
      TPage* p = nullptr;
      file_->AllocatePage(cursor_, p);
      fresh.push_back(p);
    }
  } catch (...) {
    for (TPage* p : fresh) {
      FreePage(p);
      file_->ReleasePage(p);
    }
    throw;
  }
  for (TPage* p : fresh) pinned_.push_back(p);

  // Apply.
  const int64_t delta = page.IsLeaf() ? 1 : count;
  uint32_t p = pos;
  page.InsertEntry(key, p);
  page.SetEntryRef(p, reference);
  page.SetEntryKeyCount(p, count);
  page.ComputeCompression();
  cursor_.SetPathKeyNo(p);
  UpdateParentKeys(&page, p, 0);

  // A key that comes in at the very end of the index (ascending numbers,
  // the record-state keys of appends) or at its very start (the same under
  // a descending order) is followed by more of its kind: a split in half
  // there would leave every page behind half empty for good, so the full
  // page stays as it was and the new key alone starts the next one.
  uint32_t leafMoves = 0;
  if (splits && page.IsLeaf()) {
    if (p == page.KeyCount() && page.NextPage() == 0) {
      leafMoves = 1;
    } else if (p == 1 && page.PrevPage() == 0) {
      leafMoves = page.KeyCount() - 1u;
    }
  }

  size_t exact = 0;
  for (size_t s = 0; s < splitting.size(); ++s) {
    TPage* cur = splitting[s];
    TPage* right = fresh[s];
    const bool wasRoot = cur->PageType() == ptRoot || cur->PageType() == ptRootLeaf;
    cur->Split(*right, oldNext[s], s == 0 ? leafMoves : 0);
    if (wasRoot) {
      TPage* root = fresh[s + 1];
      root->SetPageType(ptRoot);
      uint32_t q = 0;
      root->InsertEntry(cur->GetKey(1), q);
      root->SetEntryRef(q, cur->PageNumber());
      root->SetEntryKeyCount(q, cur->GetTotalKeys());
      root->InsertEntry(right->GetKey(1), q);
      root->SetEntryRef(q, right->PageNumber());
      root->SetEntryKeyCount(q, right->GetTotalKeys());
      root->ComputeCompression();
      file_->SetRootPage(page.Slot(), root->PageNumber());
      exact = levels_.size();
      break;
    }
    TLevel& parent = levels_[s];
    parent.Page->SetEntryKeyCount(parent.Pos, cur->GetTotalKeys());
    uint32_t q = parent.Pos;
    parent.Page->InsertEntry(right->GetKey(1), q);
    parent.Page->SetEntryRef(q, right->PageNumber());
    parent.Page->SetEntryKeyCount(q, right->GetTotalKeys());
    parent.Page->ComputeCompression();
    exact = s + 1;
  }
  AdjustCountsAbove(exact, delta);
}

// ---- delete ----

void TTreeChange::Delete() {
  TPage& page = page_;
  const uint32_t pos = cursor_.GetPathKeyNo();
  if (pos < 1 || pos > page.KeyCount() || page.PageType() == ptParam) page.Corrupt();
  const bool mayUnderflow = depth_ == 1 || Underflows(page, page.KeyCount() - 1u);
  if (page.KeepsCounts() || pos == 1 || mayUnderflow) FetchAncestors();

  // Plan: walk up while levels underflow, pinning what each step touches.
  TLevelList<TStep, kInlineLevels> steps;
  {
    TPage* cur = &page;
    uint32_t removePos = pos;
    for (size_t i = 0;; ++i) {
      TStep step{};
      step.Page = cur;
      const uint32_t after = cur->KeyCount() - 1u;
      TLevel* parent = Parent(i);
      if (parent == nullptr) {
        if (cur->PageType() == ptRootLeaf && after == 0) {
          step.Action = TAction::RootFree;
        } else if (cur->PageType() == ptRoot && after == 1) {
          step.Action = TAction::RootCollapse;
          step.Child = Pin(cur->GetEntryRef(removePos == 1 ? 2 : 1));
        }
        steps.push_back(step);
        break;
      }
      if (!Underflows(*cur, after)) {
        steps.push_back(step);
        break;
      }
      const uint32_t q = parent->Pos;
      const uint32_t n = parent->Page->KeyCount();
      if (cur->IsCompressedLeaf()) {
        step.Action = TAction::Unlink;
        step.Prev = PinLink(cur->PrevPage());
        step.Next = PinLink(cur->NextPage());
      } else if (q == n || q > 1) {
        if (q < 2 || cur->PrevPage() == 0 || parent->Page->GetEntryRef(q - 1) != cur->PrevPage())
          cur->Corrupt();
        step.Sibling = Pin(cur->PrevPage());
        if (step.Sibling->KeyCount() + after < cur->GetMaxKeys()) {
          step.Action = TAction::MergeLeft;
          step.Next = PinLink(cur->NextPage());
        } else {
          step.Action = TAction::BalanceLeft;
        }
      } else {
        if (cur->NextPage() == 0 || parent->Page->GetEntryRef(q + 1) != cur->NextPage()) cur->Corrupt();
        step.Sibling = Pin(cur->NextPage());
        if (step.Sibling->KeyCount() + after < cur->GetMaxKeys()) {
          step.Action = TAction::MergeRight;
          step.Prev = PinLink(cur->PrevPage());
        } else {
          step.Action = TAction::BalanceRight;
        }
      }
      steps.push_back(step);
      if (step.Action == TAction::BalanceLeft || step.Action == TAction::BalanceRight) break;
      cur = parent->Page;
      removePos = q;
    }
  }

  // Apply.
  const int64_t delta = page.IsLeaf() ? 1 : page.GetEntryKeyCount(pos);
  uint32_t p = pos;
  page.RemoveEntry(p);
  page.ComputeCompression();
  cursor_.SetPathKeyNo(p);
  if (page.KeyCount() > 0) UpdateParentKeys(&page, p, 0);

  size_t exact = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    TStep& s = steps[i];
    TPage* cur = s.Page;
    TLevel* parent = Parent(i);
    bool removeFromParent = false;
    switch (s.Action) {
      case TAction::None:
        break;
      case TAction::RootFree:
        FreePage(cur);
        file_->SetRootPage(page.Slot(), 0);
        exact = levels_.size();
        break;
      case TAction::RootCollapse: {
        TPage* child = s.Child;
        file_->SetRootPage(page.Slot(), child->PageNumber());
        FreePage(cur);
        child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRoot);
        child->SetPrevPage(0);
        child->SetNextPage(0);
        exact = levels_.size();
        break;
      }
      case TAction::Unlink:
        if (s.Prev != nullptr) s.Prev->SetNextPage(cur->NextPage());
        if (s.Next != nullptr) s.Next->SetPrevPage(cur->PrevPage());
        FreePage(cur);
        removeFromParent = true;
        break;
      case TAction::MergeLeft: {
        TPage* left = s.Sibling;
        TPage::MoveFrontToEnd(*cur, *left, cur->KeyCount());
        left->SetNextPage(cur->NextPage());
        if (s.Next != nullptr) s.Next->SetPrevPage(left->PageNumber());
        FreePage(cur);
        parent->Page->SetEntryKeyCount(parent->Pos - 1, left->GetTotalKeys());
        removeFromParent = true;
        break;
      }
      case TAction::MergeRight: {
        TPage* right = s.Sibling;
        TPage::MoveEndToFront(*cur, *right, cur->KeyCount());
        right->SetPrevPage(cur->PrevPage());
        if (s.Prev != nullptr) s.Prev->SetNextPage(right->PageNumber());
        FreePage(cur);
        parent->Page->SetEntryKey(parent->Pos + 1, right->GetKey(1));
        parent->Page->SetEntryKeyCount(parent->Pos + 1, right->GetTotalKeys());
        removeFromParent = true;
        break;
      }
      case TAction::BalanceLeft: {
        TPage* left = s.Sibling;
        const uint32_t total = left->KeyCount() + cur->KeyCount();
        const uint32_t leftKeeps = (total + 1) / 2;
        if (left->KeyCount() > leftKeeps) {
          TPage::MoveEndToFront(*left, *cur, left->KeyCount() - leftKeeps);
        } else {
          TPage::MoveFrontToEnd(*cur, *left, leftKeeps - left->KeyCount());
        }
        parent->Page->SetEntryKey(parent->Pos, cur->GetKey(1));
        parent->Page->SetEntryKeyCount(parent->Pos, cur->GetTotalKeys());
        parent->Page->SetEntryKeyCount(parent->Pos - 1, left->GetTotalKeys());
        exact = i + 1;
        break;
      }
      case TAction::BalanceRight: {
        TPage* right = s.Sibling;
        const uint32_t total = right->KeyCount() + cur->KeyCount();
        const uint32_t keeps = total / 2;
        if (cur->KeyCount() < keeps) {
          TPage::MoveFrontToEnd(*right, *cur, keeps - cur->KeyCount());
        } else {
          TPage::MoveEndToFront(*cur, *right, cur->KeyCount() - keeps);
        }
        parent->Page->SetEntryKey(parent->Pos, cur->GetKey(1));
        parent->Page->SetEntryKeyCount(parent->Pos, cur->GetTotalKeys());
        parent->Page->SetEntryKey(parent->Pos + 1, right->GetKey(1));
        parent->Page->SetEntryKeyCount(parent->Pos + 1, right->GetTotalKeys());
        UpdateParentKeys(parent->Page, parent->Pos, i + 1);
        exact = i + 1;
        break;
      }
    }
    if (removeFromParent) {
      uint32_t q = parent->Pos;
      parent->Page->RemoveEntry(q);
      parent->Page->ComputeCompression();
      if (parent->Page->KeyCount() > 0) UpdateParentKeys(parent->Page, q, i + 1);
      exact = i + 1;
    }
  }
  AdjustCountsAbove(exact, -delta);
}

// ---- the TPage entry points ----

void TPage::InsertKey(IStorageCursor& cursor, const uint8_t* key, uint32_t reference, uint32_t count,
                      TPage* const* above, uint32_t aboveCount) {
  TTreeChange change(*this, cursor, above, aboveCount);
  change.Insert(key, reference, count);
}

void TPage::DeleteKey(IStorageCursor& cursor, TPage* const* above, uint32_t aboveCount) {
  TTreeChange change(*this, cursor, above, aboveCount);
  change.Delete();
}

}  // namespace ostrel
