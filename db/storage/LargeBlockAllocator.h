// An allocator for containers that grow large and then give their storage
// back: from 64 KiB on, the storage is mapped from the system on its own and
// unmapped when the container frees it; smaller storage comes from the heap.
//
// Why: a cache's bookkeeping arrays (its number index and list) double as
// the cache grows. Whether the heap serves a block of that size from its own
// segment or maps it depends on what the process freed before (the heap
// raises its mapping threshold to the largest mapped block given back), and
// a block the segment served stays resident once freed: over a cache of
// 33,000 records the number index and the list left 768 KiB freed in the
// heap beside the 1.5 MiB they held. Mapped, the freed storage leaves the
// process at once.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace ostrel {

template <class T>
struct TLargeBlockAllocator {
  using value_type = T;
  // Below this the heap serves the storage (a mapping costs a system call
  // and whole pages).
  static constexpr size_t kMappedBytes = size_t{64} << 10;

  TLargeBlockAllocator() noexcept = default;
  template <class U>
  TLargeBlockAllocator(const TLargeBlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) return static_cast<T*>(::operator new(bytes));
    // Populated at once: the number index is written whole as it is made and
    // the list fills as the cache grows, and one call making every page
    // resident costs less than a fault a page (a 100,000-row transaction's
    // record cache grows through about 1,000 of them).
    void* mapped =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(mapped);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) {
      ::operator delete(p);
    } else {
      munmap(p, bytes);
    }
  }
  template <class U>
  bool operator==(const TLargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace ostrel
