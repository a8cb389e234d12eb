// The cache scheme shared by the table files: numbered objects (records,
// index pages, blob blocks) kept in a list sorted by number and in a
// most-recently-used list that is searched first, a pool of spare objects,
// and the cutting of dirty objects into runs of consecutive numbers so that
// each run is written back with one write.
//
// The file that uses a cache decides when to evict, write back and trim; the
// pieces here only keep the lists consistent:
//   - TCacheEntry: the base of a cached object (number, dirty flag, use count
//     that pins it, MRU links);
//   - TObjectPool<T>: spare objects of one file, at most `capacity` kept;
//   - TNumberedCache<T>: the sorted list, the MRU list and the cache capacity;
//   - ForEachRun: consecutive-number runs of a list sorted by number.
//
// None of these lock anything: a cache belongs to one file object, whose
// owner serialises its use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel {

struct TCacheEntry {
  uint32_t Number = 0;
  bool Dirty = false;
  uint16_t UseCount = 0;  // > 0: pinned by a caller, never evicted
  TCacheEntry* MruOlder = nullptr;
  TCacheEntry* MruNewer = nullptr;

  bool Pinned() const { return UseCount > 0; }
  void AddRef() { ++UseCount; }
  // Never below 0.
  void Release() {
    if (UseCount > 0) --UseCount;
  }
  void ClearRefs() { UseCount = 0; }
};

// Spare objects of one file. Pop hands out a spare (after T::Reset()) or a new
// object from the factory; Push keeps at most `capacity` spares and frees the
// rest. Objects are owned by whoever holds the pointer.
template <class T>
class TObjectPool {
 public:
  using TFactory = std::function<T*()>;
  TObjectPool(size_t capacity, TFactory factory) : capacity_(capacity), factory_(std::move(factory)) {
    spares_.reserve(capacity);
  }
  ~TObjectPool() { Clear(); }
  TObjectPool(const TObjectPool&) = delete;
  TObjectPool& operator=(const TObjectPool&) = delete;

  T* Pop() {
    if (spares_.empty()) return factory_();
    T* item = spares_.back();
    spares_.pop_back();
    item->Reset();
    return item;
  }
  // Null is ignored; the reference becomes null.
  void Push(T*& item) {
    if (item == nullptr) return;
    if (spares_.size() < capacity_) {
      spares_.push_back(item);
    } else {
      delete item;
    }
    item = nullptr;
  }
  void Clear() {
    for (T* item : spares_) delete item;
    spares_.clear();
  }
  size_t Count() const { return spares_.size(); }
  size_t Capacity() const { return capacity_; }

 private:
  size_t capacity_;
  TFactory factory_;
  std::vector<T*> spares_;
};

// The sorted list and the MRU list of one cache. T derives from TCacheEntry.
// The cache does not own its objects: the file takes them from its pool and
// gives them back when they leave the cache.
//
// The sorted list is a vector whose live part may start after a gap at its
// front. Insertion and removal shift whichever side of the position is
// shorter, so the usual pattern of a file being written or read in order
// (new numbers above all cached ones, the oldest and lowest evicted) costs
// O(1) amortised instead of a move of the whole list per object.
template <class T>
class TNumberedCache {
 public:
  TNumberedCache() = default;
  TNumberedCache(const TNumberedCache&) = delete;
  TNumberedCache& operator=(const TNumberedCache&) = delete;
  // The source is left empty, so it never links objects it no longer lists.
  TNumberedCache(TNumberedCache&& other) noexcept { *this = std::move(other); }
  TNumberedCache& operator=(TNumberedCache&& other) noexcept {
    if (this == &other) return *this;
    slots_ = std::move(other.slots_);
    first_ = std::exchange(other.first_, 0);
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    capacity_ = other.capacity_;
    other.slots_.clear();
    return *this;
  }

  size_t Count() const { return slots_.size() - first_; }
  bool Empty() const { return Count() == 0; }
  T* At(size_t i) const { return slots_[first_ + i]; }
  // The cached objects in ascending number order; valid until the next
  // change of the cache.
  std::span<T* const> Items() const { return {slots_.data() + first_, Count()}; }
  // The number of objects the cache should hold before it reuses one.
  size_t Capacity() const { return capacity_; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  T* MruHead() const { return static_cast<T*>(head_); }

  // The cached object with that number or null. The first `mruProbe` objects
  // of the MRU list are looked at before the binary search. A hit moves to the
  // MRU head.
  T* Find(uint32_t number, size_t mruProbe) {
    TCacheEntry* e = head_;
    for (size_t i = 0; i < mruProbe && e != nullptr; ++i, e = e->MruOlder) {
      if (e->Number == number) {
        Touch(static_cast<T*>(e));
        return static_cast<T*>(e);
      }
    }
    T* found = Lookup(number);
    if (found != nullptr) Touch(found);
    return found;
  }
  // The cached object with that number or null; the MRU order stays.
  T* Lookup(uint32_t number) const {
    const size_t pos = LowerBound(number);
    return pos < Count() && At(pos)->Number == number ? At(pos) : nullptr;
  }
  // Index of the first object whose number is not below `number`.
  size_t LowerBound(uint32_t number) const {
    const size_t count = Count();
    // Appending above every cached number is the common case.
    if (count == 0 || At(count - 1)->Number < number) return count;
    auto begin = slots_.begin() + static_cast<std::ptrdiff_t>(first_);
    auto it = std::lower_bound(begin, slots_.end(), number,
                               [](const T* item, uint32_t n) { return item->Number < n; });
    return static_cast<size_t>(it - begin);
  }

  // Adds an object whose number is not cached at its sorted place and at the
  // MRU head. False (nothing changes) when the number is already cached.
  bool Insert(T* item) {
    const size_t pos = LowerBound(item->Number);
    const size_t count = Count();
    if (pos < count && At(pos)->Number == item->Number) return false;
    if (pos == count) {
      slots_.push_back(item);
    } else if (first_ > 0 && pos < count / 2) {
      // Shift the shorter front part into the gap.
      auto begin = slots_.begin() + static_cast<std::ptrdiff_t>(first_);
      std::move(begin, begin + static_cast<std::ptrdiff_t>(pos), begin - 1);
      --first_;
      slots_[first_ + pos] = item;
    } else {
      slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(first_ + pos), item);
    }
    LinkHead(item);
    return true;
  }
  // Removes the object from both lists; false when it is not in the sorted list.
  bool Remove(T* item) {
    const size_t pos = LowerBound(item->Number);
    const size_t count = Count();
    if (pos >= count || At(pos) != item) return false;
    if (pos < count / 2) {
      // Close the hole from the front and let the gap grow.
      auto begin = slots_.begin() + static_cast<std::ptrdiff_t>(first_);
      std::move_backward(begin, begin + static_cast<std::ptrdiff_t>(pos),
                         begin + static_cast<std::ptrdiff_t>(pos) + 1);
      slots_[first_] = nullptr;
      ++first_;
      // Reclaim the gap once it outgrows the live part: the move is paid for
      // by the removals that made the gap.
      if (first_ >= kMinGap && first_ > Count()) {
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
      }
    } else {
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(first_ + pos));
    }
    Unlink(item);
    return true;
  }
  // Moves a cached object to the MRU head.
  void Touch(T* item) {
    if (head_ == item) return;
    Unlink(item);
    LinkHead(item);
  }
  // The least recently used object that is clean and unpinned, or null.
  T* FindVictim() const {
    for (TCacheEntry* e = tail_; e != nullptr; e = e->MruNewer) {
      if (!e->Dirty && !e->Pinned()) return static_cast<T*>(e);
    }
    return nullptr;
  }
  bool AnyDirty() const {
    const auto items = Items();
    return std::any_of(items.begin(), items.end(), [](const T* item) { return item->Dirty; });
  }
  // Appends to `out`, in ascending number order, every dirty and unpinned
  // object for which `eligible(item)` holds.
  template <class F>
  void CollectDirty(std::vector<T*>& out, F&& eligible) const {
    for (T* item : Items()) {
      if (item->Dirty && !item->Pinned() && eligible(*item)) out.push_back(item);
    }
  }
  // Empties both lists, handing each object to `dispose` in number order.
  template <class F>
  void TakeAll(F&& dispose) {
    std::vector<T*> items;
    items.swap(slots_);
    const size_t first = first_;
    first_ = 0;
    head_ = tail_ = nullptr;
    for (size_t i = first; i < items.size(); ++i) {
      T* item = items[i];
      item->MruOlder = item->MruNewer = nullptr;
      dispose(item);
    }
  }

 private:
  // A smaller gap is not worth a move of the live part.
  static constexpr size_t kMinGap = 64;

  void LinkHead(T* item) {
    item->MruNewer = nullptr;
    item->MruOlder = head_;
    if (head_ != nullptr) head_->MruNewer = item;
    head_ = item;
    if (tail_ == nullptr) tail_ = item;
  }
  void Unlink(T* item) {
    if (item->MruNewer != nullptr) item->MruNewer->MruOlder = item->MruOlder;
    if (item->MruOlder != nullptr) item->MruOlder->MruNewer = item->MruNewer;
    if (head_ == item) head_ = item->MruOlder;
    if (tail_ == item) tail_ = item->MruNewer;
    item->MruOlder = item->MruNewer = nullptr;
  }

  // slots_[first_..] holds the objects in ascending number order; the slots
  // before first_ are a gap of null pointers.
  std::vector<T*> slots_;
  size_t first_ = 0;
  TCacheEntry* head_ = nullptr;  // most recent
  TCacheEntry* tail_ = nullptr;  // least recent
  size_t capacity_ = 0;
};

// Calls write(first, count) for each run of consecutive numbers in `items`
// (sorted ascending); `first` is the index of the run's first item. Returns
// the number of runs.
template <class T, class F>
size_t ForEachRun(const std::vector<T*>& items, F&& write) {
  size_t runs = 0;
  size_t i = 0;
  while (i < items.size()) {
    size_t j = i + 1;
    while (j < items.size() && items[j]->Number == items[j - 1]->Number + 1) ++j;
    write(i, j - i);
    ++runs;
    i = j;
  }
  return runs;
}

}  // namespace ostrel
