// Pinned index pages that are unpinned when the scope ends, also on failure.
#pragma once

#include <array>
#include <cstdint>

#include "db/engine/cursor/CursorPath.h"
#include "db/engine/cursor/DataCursor.h"

namespace ostrel {

class TPagePin {
 public:
  explicit TPagePin(TDataCursor& cursor) : cursor_(cursor) {}
  ~TPagePin() { Release(); }
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  void Release() {
    if (page != nullptr) cursor_.ReleasePage(page);
    page = nullptr;
  }
  TPage* page = nullptr;

 private:
  TDataCursor& cursor_;
};

// The pages of a descent's path above its leaf (levels 1 to the leaf's level
// - 1), kept pinned so that the tree change that follows takes them over
// (TPage::InsertKey and DeleteKey) instead of fetching the path again.
class TPathPins {
 public:
  explicit TPathPins(TDataCursor& cursor) : cursor_(cursor) {}
  ~TPathPins() { Release(); }
  TPathPins(const TPathPins&) = delete;
  TPathPins& operator=(const TPathPins&) = delete;
  // Takes the pin of the page of the next level over; false (the page left
  // pinned for the caller) past kMaxBTreeLevels.
  bool Push(TPage* page) {
    if (count_ >= pages_.size()) return false;
    pages_[count_++] = page;
    return true;
  }
  void Release() {
    while (count_ > 0) cursor_.ReleasePage(pages_[--count_]);
  }
  TPage* const* Pages() const { return count_ > 0 ? pages_.data() : nullptr; }
  uint32_t Count() const { return count_; }

 private:
  TDataCursor& cursor_;
  // Only the first count_ are ever read: left uninitialised, as each insert
  // and delete of every index makes one.
  std::array<TPage*, kMaxBTreeLevels> pages_;
  uint32_t count_ = 0;
};

}  // namespace ostrel
