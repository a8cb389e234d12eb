// A list held in place up to N entries, spilling to the heap past them: for
// the short lists a hot path builds and drops each time (a tree change's
// levels, an expression tree's nodes), which would otherwise allocate.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace ostrel {

template <class T, size_t N>
class TInlineList {
 public:
  void push_back(const T& value) {
    if (!spilled_) {
      if (size_ < N) {
        inline_[size_++] = value;
        return;
      }
      heap_.assign(inline_.begin(), inline_.end());
      spilled_ = true;
    }
    heap_.push_back(value);
    ++size_;
  }
  // Once spilled the list stays on the heap, so that nothing written there
  // is ever read back from the stale room in place.
  void pop_back() {
    if (spilled_) heap_.pop_back();
    --size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return spilled_ ? heap_.data() : inline_.data(); }
  T* end() { return begin() + size_; }
  const T* begin() const { return spilled_ ? heap_.data() : inline_.data(); }
  const T* end() const { return begin() + size_; }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }
  const T& back() const { return begin()[size_ - 1]; }

 private:
  // Left uninitialised: only the first size_ entries are ever read, and
  // zeroing the room each time would cost what the list saves.
  std::array<T, N> inline_;
  std::vector<T> heap_;
  size_t size_ = 0;
  bool spilled_ = false;
};

}  // namespace ostrel
