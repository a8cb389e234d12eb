// The cache scheme shared by the table files: numbered objects (records,
// index pages, blob blocks) found by number through a hash index, listed in
// number order on demand and kept in a most-recently-used list that is
// searched first, a pool of spare objects,
// and the cutting of dirty objects into runs of consecutive numbers so that
// each run is written back with one write.
//
// The file that uses a cache decides when to evict, write back and trim; the
// pieces here only keep the lists consistent:
//   - TCacheEntry: the base of a cached object (number, dirty flag, use count
//     that pins it, MRU links);
//   - TObjectPool<T>: spare objects of one file, at most `capacity` kept;
//   - TNumberedCache<T>: the list, the number index, the MRU list and the
//     cache capacity;
//   - ForEachRun: consecutive-number runs of a list sorted by number.
//
// None of these lock anything: a cache belongs to one file object, whose
// owner serialises its use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "db/storage/LargeBlockAllocator.h"

namespace ostrel {

struct TCacheEntry {
  uint32_t Number = 0;
  bool Dirty = false;
  uint16_t UseCount = 0;  // > 0: pinned by a caller, never evicted
  TCacheEntry* MruOlder = nullptr;
  TCacheEntry* MruNewer = nullptr;
  uint32_t CachePos = 0;  // the cache's own bookkeeping: the place in its list
  uint32_t LastUse = 0;   // stamp of the last use, where a cache budget keeps a use clock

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

  // `reset` goes to T::Reset (a spare may keep what its next use overwrites).
  template <class... A>
  T* Pop(A&&... reset) {
    if (spares_.empty()) return factory_();
    T* item = spares_.back();
    spares_.pop_back();
    item->Reset(std::forward<A>(reset)...);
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

// The list, the number index and the MRU list of one cache. T derives from
// TCacheEntry. The cache does not own its objects: the file takes them from
// its pool and gives them back when they leave the cache.
//
// Objects are found by number through an open-addressing hash index, so a
// lookup, an insertion and a removal cost O(1) wherever the number falls.
// This matters for reads in index order, which reach the records of a large
// table in random order: a list kept sorted at every change moved a quarter
// of the cache per insertion and per eviction. The list itself is put in
// number order only when asked for that order (At, Items, LowerBound):
// insertions above every cached number and removals of the lowest keep it
// in order for free, as do the usual reads and writes of a file in order.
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
    sorted_ = std::exchange(other.sorted_, true);
    index_ = std::move(other.index_);
    indexCount_ = std::exchange(other.indexCount_, 0);
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    capacity_ = other.capacity_;
    useClock_ = other.useClock_;
    other.slots_.clear();
    other.index_.clear();
    return *this;
  }

  size_t Count() const { return slots_.size() - first_; }
  // Whether the list is in number order now (At, Items and LowerBound then
  // cost no sort).
  bool InOrder() const { return sorted_; }
  bool Empty() const { return Count() == 0; }
  // The i-th object in ascending number order.
  T* At(size_t i) const {
    SortList();
    return slots_[first_ + i];
  }
  // The cached objects in ascending number order; valid until the next
  // change of the cache.
  std::span<T* const> Items() const {
    SortList();
    return {slots_.data() + first_, Count()};
  }
  // The cached objects in no particular order (the list is not sorted for
  // it); valid until the next change of the cache.
  std::span<T* const> Unordered() const { return {slots_.data() + first_, Count()}; }
  // The number of objects the cache should hold before it reuses one.
  size_t Capacity() const { return capacity_; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  T* MruHead() const { return static_cast<T*>(head_); }
  T* MruTail() const { return static_cast<T*>(tail_); }
  // A clock shared with other caches (TCacheBudget): each object moved to the
  // MRU head takes its next stamp. Null: no stamps.
  void SetUseClock(uint32_t* clock) { useClock_ = clock; }

  // The cached object with that number or null. The first `mruProbe` objects
  // of the MRU list are looked at before the index. A hit moves to the MRU
  // head.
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
    if (index_.empty()) return nullptr;
    const size_t mask = index_.size() - 1;
    for (size_t i = Home(number); index_[i] != nullptr; i = (i + 1) & mask) {
      if (index_[i]->Number == number) return index_[i];
    }
    return nullptr;
  }
  // Index (in ascending number order) of the first object whose number is
  // not below `number`.
  size_t LowerBound(uint32_t number) const {
    SortList();
    const size_t count = Count();
    // Appending above every cached number is the common case.
    if (count == 0 || At(count - 1)->Number < number) return count;
    auto begin = slots_.begin() + static_cast<std::ptrdiff_t>(first_);
    auto it = std::lower_bound(begin, slots_.end(), number,
                               [](const T* item, uint32_t n) { return item->Number < n; });
    return static_cast<size_t>(it - begin);
  }

  // Adds an object whose number is not cached to the list and at the MRU
  // head. False (nothing changes) when the number is already cached.
  bool Insert(T* item) {
    if (Lookup(item->Number) != nullptr) return false;
    InsertAbsent(item);
    return true;
  }
  // Insert for a caller that has just found the number not cached.
  void InsertAbsent(T* item) {
    if (sorted_ && Count() > 0 && slots_.back()->Number > item->Number) sorted_ = false;
    item->CachePos = static_cast<uint32_t>(slots_.size());
    slots_.push_back(item);
    IndexAdd(item);
    LinkHead(item);
  }
  // Removes the object from both lists; false when it is not cached.
  bool Remove(T* item) {
    const size_t pos = item->CachePos;
    // Every cached object knows its place in the list, so an object is
    // cached exactly when it stands there.
    if (pos < first_ || pos >= slots_.size() || slots_[pos] != item) return false;
    if (pos == first_) {
      // The lowest number when in order (the usual eviction of a file read
      // in order): let the gap at the front grow.
      slots_[first_] = nullptr;
      ++first_;
      // Reclaim the gap once it outgrows the live part: the move is paid for
      // by the removals that made the gap.
      if (first_ >= kMinGap && first_ > Count()) CloseGap();
    } else if (pos + 1 == slots_.size()) {
      slots_.pop_back();
    } else {
      T* last = slots_.back();
      slots_[pos] = last;
      last->CachePos = static_cast<uint32_t>(pos);
      slots_.pop_back();
      sorted_ = false;
    }
    if (Count() <= 1) sorted_ = true;
    IndexErase(item);
    Unlink(item);
    return true;
  }
  // Moves a cached object to the MRU head.
  void Touch(T* item) {
    if (head_ == item) return;
    Unlink(item);
    LinkHead(item);
  }
  // Cached objects to the MRU head as touching each in turn would (the last
  // the most recent). A run that lies in that order in the list already
  // (each the next newer of the one before, as a run touched in that order
  // before and not since) moves in one step. Duplicates are allowed.
  // `knownLinked`: the caller saw each item follow the one before as its
  // next newer (a walk along that order), so the run needs no check.
  void TouchInOrder(std::span<T* const> items, bool knownLinked = false) {
    if (items.empty()) return;
    bool linked = true;
    if (!knownLinked) {
      for (size_t i = 1; i < items.size() && linked; ++i) linked = items[i - 1]->MruNewer == items[i];
    }
    if (!linked) {
      for (T* item : items) Touch(item);
      return;
    }
    if (useClock_ != nullptr) {
      // Stamped from a copy of the clock (the stores would otherwise make
      // the compiler read it again each time).
      uint32_t clock = *useClock_;
      for (T* item : items) item->LastUse = ++clock;
      *useClock_ = clock;
    }
    T* oldest = items.front();
    T* newest = items.back();
    if (head_ == newest) return;
    TCacheEntry* older = oldest->MruOlder;
    TCacheEntry* newer = newest->MruNewer;  // not null: the newest is not the head
    newer->MruOlder = older;
    if (older != nullptr) {
      older->MruNewer = newer;
    } else {
      tail_ = newer;
    }
    newest->MruNewer = nullptr;
    oldest->MruOlder = head_;
    head_->MruNewer = oldest;
    head_ = newest;
  }
  // The least recently used object that is clean and unpinned, or null.
  T* FindVictim() const {
    for (TCacheEntry* e = tail_; e != nullptr; e = e->MruNewer) {
      if (!e->Dirty && !e->Pinned()) return static_cast<T*>(e);
    }
    return nullptr;
  }
  bool AnyDirty() const {
    for (size_t i = first_; i < slots_.size(); ++i) {
      if (slots_[i]->Dirty) return true;
    }
    return false;
  }
  // Appends to `out`, in ascending number order, every dirty and unpinned
  // object for which `eligible(item)` holds. Only the collected objects are
  // put in order, so a write-back after reads in random order does not sort
  // the whole cache.
  template <class F>
  void CollectDirty(std::vector<T*>& out, F&& eligible) const {
    const size_t start = out.size();
    for (size_t i = first_; i < slots_.size(); ++i) {
      T* item = slots_[i];
      if (item->Dirty && !item->Pinned() && eligible(*item)) out.push_back(item);
    }
    if (!sorted_) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                [](const T* a, const T* b) { return a->Number < b->Number; });
    }
  }
  // Empties both lists, handing each object to `dispose` in number order.
  template <class F>
  void TakeAll(F&& dispose) {
    SortList();
    TSlots items;
    items.swap(slots_);
    const size_t first = first_;
    first_ = 0;
    sorted_ = true;
    // An index of the smallest size is cleared where it is: the next
    // insertion would only make it again. A larger one goes now, not at the
    // next insertion.
    if (index_.size() <= kMinIndexSize) {
      std::fill(index_.begin(), index_.end(), nullptr);
    } else {
      TSlots().swap(index_);
    }
    indexCount_ = 0;
    head_ = tail_ = nullptr;
    for (size_t i = first; i < items.size(); ++i) {
      T* item = items[i];
      item->MruOlder = item->MruNewer = nullptr;
      dispose(item);
    }
    // A short list keeps its room for the objects that come next (a result
    // table is emptied and filled again at every run), unless `dispose`
    // put new ones in meanwhile; a long one's goes with the objects.
    if (slots_.empty() && items.capacity() <= kKeptListRoom) {
      items.clear();
      slots_.swap(items);
    }
  }

 private:
  // A smaller gap is not worth a move of the live part.
  static constexpr size_t kMinGap = 64;
  // The most list slots TakeAll keeps for the next fill.
  static constexpr size_t kKeptListRoom = 256;
  // The index's smallest size (a power of two); it is kept at most half full,
  // as the probe runs of a fuller table cost more than the memory saved.
  static constexpr size_t kMinIndexSize = 16;

  size_t Home(uint32_t number) const {
    // Fibonacci hashing spreads runs of consecutive numbers over the table.
    return static_cast<size_t>((uint64_t{number} * 0x9E3779B97F4A7C15ull) >> 32) & (index_.size() - 1);
  }
  // The item stands in the list already.
  void IndexAdd(T* item) {
    if ((indexCount_ + 1) * 2 > index_.size()) {
      Regrow(std::max(kMinIndexSize, index_.size() * 2));
      return;
    }
    Place(item);
    ++indexCount_;
  }
  // The index made anew at `size` slots from the list, which holds exactly
  // the objects to index: the old index goes first, so the two are never
  // held at once (over a large cache the old one is a third of what the
  // index and the list hold together).
  void Regrow(size_t size) {
    const size_t had = index_.size();
    TSlots().swap(index_);
    indexCount_ = 0;
    try {
      index_.assign(size, nullptr);
    } catch (const std::bad_alloc&) {
      // The old size again, its bytes just given back: it still holds every
      // object, only fuller than half, and the next insertion tries again.
      index_.assign(std::max(had, kMinIndexSize), nullptr);
    }
    for (size_t i = first_; i < slots_.size(); ++i) Place(slots_[i]);
    indexCount_ = Count();
  }
  void Place(T* item) {
    const size_t mask = index_.size() - 1;
    size_t i = Home(item->Number);
    while (index_[i] != nullptr) i = (i + 1) & mask;
    index_[i] = item;
  }
  // Removes an object that is in the index; the entries after it in its
  // probe run move back, so no lookup ever stops early at the freed slot.
  void IndexErase(T* item) {
    const size_t mask = index_.size() - 1;
    size_t i = Home(item->Number);
    while (index_[i] != item) i = (i + 1) & mask;
    for (size_t j = (i + 1) & mask; index_[j] != nullptr; j = (j + 1) & mask) {
      const size_t home = Home(index_[j]->Number);
      // Entry j may fill slot i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        index_[i] = index_[j];
        i = j;
      }
    }
    index_[i] = nullptr;
    --indexCount_;
  }
  void CloseGap() const {
    slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i]->CachePos = static_cast<uint32_t>(i);
  }
  // Puts the list in number order when it is not.
  void SortList() const {
    if (sorted_) return;
    if (first_ > 0) {
      slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
    std::sort(slots_.begin(), slots_.end(), [](const T* a, const T* b) { return a->Number < b->Number; });
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i]->CachePos = static_cast<uint32_t>(i);
    sorted_ = true;
  }

  void LinkHead(T* item) {
    if (useClock_ != nullptr) item->LastUse = ++*useClock_;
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

  // slots_[first_..] holds the objects, in ascending number order while
  // sorted_; the slots before first_ are a gap of null pointers. Each
  // object's CachePos is its index in slots_. Ordering the list changes
  // nothing a caller can see, so it is done in const accessors.
  // Both arrays map storage of their own once large (TLargeBlockAllocator),
  // so what they give up as they grow leaves the process.
  using TSlots = std::vector<T*, TLargeBlockAllocator<T*>>;
  mutable TSlots slots_;
  mutable size_t first_ = 0;
  mutable bool sorted_ = true;
  // The number index holds the objects alone (8 bytes a slot, 16 to 32 per
  // cached object): a probe reads the number from the object, which a hit
  // reads next anyway. Slots that also held the number doubled the index,
  // and for small records (a cached record of 92 bytes) the index was a
  // fifth of what the cache held.
  TSlots index_;
  size_t indexCount_ = 0;
  TCacheEntry* head_ = nullptr;  // most recent
  TCacheEntry* tail_ = nullptr;  // least recent
  size_t capacity_ = 0;
  uint32_t* useClock_ = nullptr;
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

// Like ForEachRun, but no call covers `spanNumbers` numbers or more (a long
// run is cut), and runs that lie at most `gapNumbers` apart join into one
// span when `minRuns` or more of them fit within `spanNumbers` numbers:
// write(first, end, joined) gets items [first, end); `joined` says that they
// are a span with gaps (the caller fills the gaps from the file, so that one
// read and one write replace a write per run) rather than one run. A joined
// span whose write answers false is handed over again run by run. Returns
// the number of calls that answered true.
template <class T, class F>
size_t ForEachJoinedSpan(const std::vector<T*>& items, uint32_t gapNumbers, uint32_t spanNumbers, size_t minRuns,
                         F&& write) {
  size_t writes = 0;
  size_t i = 0;
  while (i < items.size()) {
    size_t end = i + 1;
    size_t runs = 1;
    while (end < items.size()) {
      const uint32_t previous = items[end - 1]->Number;
      const uint32_t next = items[end]->Number;
      if (next - items[i]->Number >= spanNumbers) break;
      if (next != previous + 1) {
        if (next - previous - 1 > gapNumbers) break;
        ++runs;
      }
      ++end;
    }
    if (runs >= minRuns && write(i, end, true)) {
      ++writes;
    } else {
      for (size_t k = i; k < end;) {
        size_t runEnd = k + 1;
        while (runEnd < end && items[runEnd]->Number == items[runEnd - 1]->Number + 1) ++runEnd;
        if (write(k, runEnd, false)) ++writes;
        k = runEnd;
      }
    }
    i = end;
  }
  return writes;
}

}  // namespace ostrel
