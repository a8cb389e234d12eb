// TCursorPath: the way down a cursor's current index to the key it stands on.
//
// Level 1 is the root; at each level the path keeps the page number and the
// 1-based slot taken there, down to the leaf at Level(). It holds numbers
// only: the pages belong to the table's index file and are pinned by whoever
// reads them. The cursor owns one path; the index pages' tree changes walk it
// through the cursor's storage interface (IStorageCursor), and nothing else
// writes it.
#pragma once

#include <array>
#include <cstdint>

namespace ostrel {

// Deepest B-tree path a cursor follows; a deeper descent is a corrupt index.
inline constexpr uint32_t kMaxBTreeLevels = 64;

class TCursorPath {
 public:
  uint32_t Level() const { return level_; }
  // REQUIRES: 1 <= level <= kMaxBTreeLevels (the tree changes set back a
  // depth they read from here).
  void SetLevel(uint32_t level) { level_ = level; }
  // Page and slot at a level (0 where nothing was recorded).
  uint32_t Page(uint32_t level) const { return pages_[level]; }
  uint32_t Key(uint32_t level) const { return keys_[level]; }
  void SetPage(uint32_t level, uint32_t page) { pages_[level] = page; }
  void SetKey(uint32_t level, uint32_t position) { keys_[level] = position; }
  // The same at the current level.
  uint32_t CurrentPage() const { return pages_[level_]; }
  uint32_t CurrentKey() const { return keys_[level_]; }
  void SetCurrentKey(uint32_t position) { keys_[level_] = position; }
  // The page one level up; 0 at the root.
  uint32_t ParentPage() const { return level_ > 1 ? pages_[level_ - 1] : 0; }
  // Whether the current level is one a path can have.
  bool LevelValid() const { return level_ >= 1 && level_ <= kMaxBTreeLevels; }
  // One level up; never above the root.
  void Pop() {
    if (level_ > 1) --level_;
  }
  // One level deeper with its page and slot cleared; false (nothing changed)
  // when the path is already kMaxBTreeLevels deep.
  bool Push() {
    if (level_ >= kMaxBTreeLevels) return false;
    ++level_;
    pages_[level_] = 0;
    keys_[level_] = 0;
    return true;
  }
  // Back to the root with nothing recorded.
  void Clear() {
    level_ = 1;
    pages_.fill(0);
    keys_.fill(0);
  }

 private:
  uint32_t level_ = 1;
  std::array<uint32_t, kMaxBTreeLevels + 1> pages_{};  // index 0 unused
  std::array<uint32_t, kMaxBTreeLevels + 1> keys_{};
};

}  // namespace ostrel
