// The regions and size-class lists behind AllocatePooled.
#include "db/storage/PooledMemory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "db/storage/PoisonMemory.h"

namespace ostrel {

namespace {

constexpr size_t kRegionBytes = size_t{2} << 20;  // one huge page
constexpr size_t kSmallest = size_t{1} << 10;     // below: the heap
constexpr size_t kLargest = size_t{1} << 20;      // above: the heap
// Classes step by 64 bytes up to 16 KiB (an index page with its spare
// entry, 4,091 to about 4,400 bytes, wastes less than 64: what a page
// costs the cache budget stays what it holds), by 1 KiB up to 64 KiB, then
// by 64 KiB up to 1 MiB: a join's work buffers are sized to its rows (510
// KiB of record images, say), and classes in powers of two would take up
// to twice that, fresh regions for the first join of a process included.
constexpr size_t kFineStep = 64;
constexpr size_t kFineLimit = size_t{16} << 10;
constexpr size_t kFineClasses = kFineLimit / kFineStep;  // 256
constexpr size_t kMidStep = size_t{1} << 10;
constexpr size_t kMidLimit = size_t{64} << 10;
constexpr size_t kMidClasses = (kMidLimit - kFineLimit) / kMidStep;  // 48
constexpr size_t kCoarseStep = size_t{64} << 10;
constexpr size_t kCoarseClasses = ((size_t{1} << 20) - kMidLimit) / kCoarseStep;  // 15: 128K .. 1M
constexpr size_t kClasses = kFineClasses + kMidClasses + kCoarseClasses;

size_t ClassOf(size_t bytes) {
  if (bytes <= kFineLimit) return (bytes + kFineStep - 1) / kFineStep - 1;
  if (bytes <= kMidLimit) return kFineClasses + (bytes - kFineLimit + kMidStep - 1) / kMidStep - 1;
  return kFineClasses + kMidClasses + (bytes - kMidLimit + kCoarseStep - 1) / kCoarseStep - 1;
}

size_t ClassBytes(size_t c) {
  if (c < kFineClasses) return (c + 1) * kFineStep;
  if (c < kFineClasses + kMidClasses) return kFineLimit + (c - kFineClasses + 1) * kMidStep;
  return kMidLimit + (c - kFineClasses - kMidClasses + 1) * kCoarseStep;
}

class TPool;
TPool& Pool();

struct TFreeBlock {
  TFreeBlock* Next;
};

class TPool {
 public:
  void* Allocate(size_t bytes) {
    const size_t c = ClassOf(bytes);
    const size_t size = ClassBytes(c);
    std::lock_guard<std::mutex> guard(mutex_);
    if (free_[c] != nullptr) {
      void* block = Pop(c);
      OSTREL_UNPOISON(block, size);
      return block;
    }
    if (size > end_ - next_) {
      // A larger block that waits in a list (a join's or a sort's work
      // buffer given back) serves the request before a fresh region is
      // taken: the lists are memory the process already holds, and a new
      // region is 2 MiB more of it for every size asked for once.
      if (void* block = SplitLarger(c)) {
        OSTREL_UNPOISON(block, size);
        return block;
      }
      // Blocks given back side by side since the last merge may make one
      // as large together: a cache that gave up its blocks to another
      // cache's smaller objects leaves thousands of them listed (a table's
      // record blocks of 4,096 bytes, say, that no index page of 4,160 fits
      // in), and a fresh region would hold the process 2 MiB more for
      // memory it already has.
      if (heldFree_ > 0 && freeBytes_ >= size) {
        MergeFree();
        if (free_[c] != nullptr) {
          void* block = Pop(c);
          OSTREL_UNPOISON(block, size);
          return block;
        }
        if (void* block = SplitLarger(c)) {
          OSTREL_UNPOISON(block, size);
          return block;
        }
      }
      NewRegion();
    }
    void* block = reinterpret_cast<void*>(next_);
    next_ += size;
    OSTREL_UNPOISON(block, size);
    return block;
  }

  void* AllocateHeld(size_t bytes) {
    const size_t c = ClassOf(bytes);
    const size_t size = ClassBytes(c);
    std::lock_guard<std::mutex> guard(mutex_);
    void* block = nullptr;
    if (free_[c] != nullptr) {
      block = Pop(c);
    } else if (size <= end_ - next_) {
      block = reinterpret_cast<void*>(next_);
      next_ += size;
    } else {
      block = SplitLarger(c);
    }
    if (block != nullptr) OSTREL_UNPOISON(block, size);
    return block;
  }

  void* AllocateListed(size_t bytes) {
    const size_t c = ClassOf(bytes);
    const size_t size = ClassBytes(c);
    // Asked at every new slab of a growing record cache, mostly of lists
    // that hold nothing: answered without the lock then (a stale figure
    // costs one ask either way).
    if (listedBytes_.load(std::memory_order_relaxed) < size) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    void* block = free_[c] != nullptr ? Pop(c) : SplitLarger(c);
    if (block != nullptr) OSTREL_UNPOISON(block, size);
    return block;
  }

  void Free(void* p, size_t bytes) {
    const size_t c = ClassOf(bytes);
    std::lock_guard<std::mutex> guard(mutex_);
    Push(p, c);
    heldFree_ += ClassBytes(c);
    if (heldFree_ > kHeldFreeBytes) MergeFree();
  }

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Regions made now for the blocks asked for later (ReservePooled): whole
  // regions up to `bytes` in all, counting those already made.
  void Reserve(size_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    spare_.reserve(spare_.size() + bytes / kRegionBytes);
    while (regionBytes_ + kRegionBytes <= bytes) spare_.push_back(MapRegion());
  }

  TPooledMemoryStats Stats() {
    std::lock_guard<std::mutex> guard(mutex_);
    return {regionBytes_, freeBytes_, spare_.size() * kRegionBytes};
  }

 private:
  void Push(void* p, size_t c) {
    auto* block = static_cast<TFreeBlock*>(p);
    OSTREL_UNPOISON(block, sizeof(TFreeBlock));
    block->Next = free_[c];
    free_[c] = block;
    listed_[c / 64] |= uint64_t{1} << (c % 64);
    freeBytes_ += ClassBytes(c);
    listedBytes_.store(freeBytes_, std::memory_order_relaxed);
    OSTREL_POISON(p, ClassBytes(c));
  }

  // The first block of list c (not empty), taken out of it.
  void* Pop(size_t c) {
    TFreeBlock* block = free_[c];
    OSTREL_UNPOISON(block, sizeof(TFreeBlock));
    free_[c] = block->Next;
    if (free_[c] == nullptr) listed_[c / 64] &= ~(uint64_t{1} << (c % 64));
    freeBytes_ -= ClassBytes(c);
    listedBytes_.store(freeBytes_, std::memory_order_relaxed);
    heldFree_ -= std::min(heldFree_, ClassBytes(c));
    return block;
  }

  // The listed blocks, given back more than kHeldFreeBytes of them since the
  // last time, are merged where they lie side by side. A table closed with
  // its caches, or a statement's work buffers, would otherwise wait in
  // lists that only their own sizes draw on, and the next statement's
  // larger buffers would take fresh regions beside them. The merged blocks
  // stay resident: handed back to the system, each page would cost a fault
  // when the next table's cache or the next join takes it again (about
  // 35 us a fault on a virtual machine: a join over a 10,000-row table went
  // from 3.5 to 19 ms).
  void MergeFree() {
    std::vector<std::pair<uintptr_t, size_t>> blocks;
    blocks.reserve(freeBytes_ / kSmallest);
    for (size_t c = 0; c < kClasses; ++c) {
      for (TFreeBlock* b = free_[c]; b != nullptr;) {
        OSTREL_UNPOISON(b, sizeof(TFreeBlock));
        blocks.emplace_back(reinterpret_cast<uintptr_t>(b), ClassBytes(c));
        b = b->Next;
      }
      free_[c] = nullptr;
    }
    listed_.fill(0);
    freeBytes_ = 0;
    listedBytes_.store(0, std::memory_order_relaxed);
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 0; i < blocks.size();) {
      const uintptr_t start = blocks[i].first;
      uintptr_t end = start + blocks[i].second;
      for (++i; i < blocks.size() && blocks[i].first == end; ++i) end += blocks[i].second;
      PushPieces(start, end - start);
    }
    heldFree_ = 0;
  }

  // A block of class c cut from the front of the smallest listed block of
  // a larger class, its rest going back to the lists as the tail of a
  // region does; null when no larger block is listed.
  void* SplitLarger(size_t c) {
    size_t larger = kClasses;
    for (size_t w = (c + 1) / 64; w < listed_.size() && larger == kClasses; ++w) {
      uint64_t bits = listed_[w];
      if (w == (c + 1) / 64) bits &= ~uint64_t{0} << ((c + 1) % 64);
      if (bits != 0) larger = w * 64 + static_cast<size_t>(std::countr_zero(bits));
    }
    if (larger == kClasses) return nullptr;
    auto* block = static_cast<uint8_t*>(Pop(larger));
    PushPieces(reinterpret_cast<uintptr_t>(block) + ClassBytes(c), ClassBytes(larger) - ClassBytes(c));
    return block;
  }

  // Lists the bytes from `at` on in the largest blocks they hold, in powers
  // of two above 64 KiB: 976 KiB as one block would serve only that class,
  // where 512 + 256 + ... KiB serve the sizes that are asked for again.
  // Less than the smallest block is left unused.
  void PushPieces(uintptr_t at, size_t left) {
    while (left >= kSmallest) {
      const size_t piece = left > kMidLimit ? std::min(std::bit_floor(left), kLargest) : left;
      size_t c = ClassOf(piece);
      if (ClassBytes(c) > piece) --c;
      Push(reinterpret_cast<void*>(at), c);
      at += ClassBytes(c);
      left -= ClassBytes(c);
    }
  }

  // The next region to carve blocks from, a reserved one first; the rest
  // of the old one goes to the lists.
  void NewRegion() {
    PushPieces(next_, end_ - next_);
    next_ = end_;
    uintptr_t region = 0;
    if (spare_.empty()) {
      region = MapRegion();
    } else {
      region = spare_.back();
      spare_.pop_back();
    }
    next_ = region;
    end_ = region + kRegionBytes;
  }

  // A fresh region from the system, aligned to its size so that one huge
  // page can back it whole.
  uintptr_t MapRegion() {
    void* mapped = mmap(nullptr, kRegionBytes * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t tail = start + kRegionBytes * 2 - (aligned + kRegionBytes);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + kRegionBytes), tail);
    // Only advice: without transparent huge pages the region is faulted
    // in page by page as before.
    madvise(reinterpret_cast<void*>(aligned), kRegionBytes, MADV_HUGEPAGE);
    // Faulted in now, in one call: where the kernel has no huge page to
    // give (memory fragmented, the advice off) the region's 512 small pages
    // would otherwise cost a fault each as the blocks carved from it are
    // first written, 5 to 11 ms for the regions a first join takes on a
    // virtual machine. The whole region is used as blocks are carved from
    // it, and a huge page commits it whole anyway. Kernels before 5.14
    // refuse the request (EINVAL) and fault the region in page by page.
    // The advice goes first on purpose: the populate then takes one huge
    // page (0.1 ms; up to 5-10 ms where the kernel must compact memory to
    // find one), where small pages populated first, with or without the
    // advice after them, cost 1,024 faults for a first join's two regions
    // and 18 to 50 ms on a virtual machine.
    madvise(reinterpret_cast<void*>(aligned), kRegionBytes, MADV_POPULATE_WRITE);
    OSTREL_POISON(reinterpret_cast<void*>(aligned), kRegionBytes);
    regionBytes_ += kRegionBytes;
    return aligned;
  }

  std::mutex mutex_;
  std::array<TFreeBlock*, kClasses> free_{};
  // Bit c set while list c holds a block: the search for a larger block
  // reads a few words, not every list.
  std::array<uint64_t, (kClasses + 63) / 64> listed_{};
  uintptr_t next_ = 0;
  uintptr_t end_ = 0;
  std::vector<uintptr_t> spare_;  // reserved regions not carved yet
  size_t regionBytes_ = 0;
  size_t freeBytes_ = 0;
  // freeBytes_, for a look without the lock.
  std::atomic<size_t> listedBytes_{0};
  // Bytes given back (Free) and not taken again since the lists were last
  // merged: past kHeldFreeBytes they are. A statement's work buffers (a
  // join's batch, a sort's images: 1 to 3 MiB) come and go within it in
  // their own lists, without a merge each time.
  static constexpr size_t kHeldFreeBytes = size_t{4} << 20;
  size_t heldFree_ = 0;
};

TPool* NewPool() {
  auto* pool = new TPool;
  // A fork while another thread holds the lock would leave the child's
  // copy locked for ever: the fork waits for the lock and both sides let
  // it go, as malloc does with its own.
  pthread_atfork([] { Pool().Lock(); }, [] { Pool().Unlock(); }, [] { Pool().Unlock(); });
  return pool;
}

TPool& Pool() {
  // Never destroyed: blocks may be given back by objects that outlive
  // static destruction order.
  static TPool* pool = NewPool();
  return *pool;
}

bool Pooled(size_t bytes) { return bytes >= kSmallest && bytes <= kLargest; }

// The pool is made while the program starts, one thread alone: made at
// first use, a fork racing that first use could leave the child waiting for
// ever on an initialisation that its parent's other thread had begun.
[[maybe_unused]] const bool kPoolMade = (Pool(), true);

}  // namespace

void* AllocatePooled(size_t bytes) {
  if (!Pooled(bytes)) return ::operator new(bytes == 0 ? 1 : bytes);
  return Pool().Allocate(bytes);
}

void FreePooled(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!Pooled(bytes)) {
    ::operator delete(block);
    return;
  }
  Pool().Free(block, bytes);
}

void* AllocatePooledHeld(size_t bytes) {
  if (!Pooled(bytes)) return nullptr;
  return Pool().AllocateHeld(bytes);
}

void* AllocatePooledListed(size_t bytes) {
  if (!Pooled(bytes)) return nullptr;
  return Pool().AllocateListed(bytes);
}

void ReservePooled(size_t bytes) { Pool().Reserve(bytes); }

TPooledMemoryStats PooledMemoryStats() { return Pool().Stats(); }

size_t PooledBlockBytes(size_t bytes) { return Pooled(bytes) ? ClassBytes(ClassOf(bytes)) : bytes; }

}  // namespace ostrel
