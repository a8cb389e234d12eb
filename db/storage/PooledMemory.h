// Memory for the engine's caches and read buffers, carved from large
// regions that the kernel may back with huge pages.
//
// Index pages, runs of record images, read-ahead windows and the rows a
// result gathers are allocated when a table is first read or a statement
// runs, and given back when a cache evicts them, a cursor closes or the
// rows are written. Taken from malloc, every fresh 4 KiB of them costs a page
// fault at its first touch: on a virtual machine about 12 µs, more than
// reading and copying 40 KiB from the file, so a join over an index it had
// not read before spent a third of its time in faults. Blocks of 1 KiB to
// 1 MiB come instead from 2 MiB regions the kernel is asked to back with
// transparent huge pages (one fault a region where it does), and a freed
// block waits in a list of its size for the next one. Regions stay for the
// life of the process: what the caches hold is bounded by their budgets,
// and their blocks are reused. Smaller and larger blocks go to the heap.
// Any thread; a lock guards the lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace ostrel {

// A block of at least `bytes` bytes (uninitialised), aligned for any type.
// Raises std::bad_alloc when memory runs out.
void* AllocatePooled(size_t bytes);
// Gives back a block from AllocatePooled asked with the same `bytes`.
void FreePooled(void* block, size_t bytes) noexcept;

// A block as AllocatePooled gives, but only out of the memory the pool holds
// already (its lists, the rest of the region it carves): null where it would
// take a fresh region. Given back with FreePooled.
void* AllocatePooledHeld(size_t bytes);

// A block as AllocatePooled gives, but only out of the blocks listed free
// (its size's list, or a larger listed block cut): null where it would
// carve the region's rest or take a fresh region. For memory that would
// otherwise come from the heap beside blocks the pool holds unused (a
// table's stored blocks given up as its record cache grows): the rest of
// the region is left to the pooled objects that come next. Given back with
// FreePooled.
void* AllocatePooledListed(size_t bytes);

// Takes regions from the system now, up to `bytes` of them in all (whole
// regions, those already taken counted), for blocks asked for later. A
// fresh region costs a zeroed huge page, 0.2 ms and up to 4 ms where the
// virtual machine must first back the memory (more where the kernel
// compacts to find one): a caller that knows what its caches may fill
// takes it before its work starts, not in the middle of a timed statement.
void ReservePooled(size_t bytes);

// What AllocatePooled holds (tests and diagnostics).
struct TPooledMemoryStats {
  size_t RegionBytes = 0;  // regions taken from the system
  size_t FreeBytes = 0;    // blocks waiting in the lists
  size_t SpareBytes = 0;   // reserved regions no block was carved from yet
};
TPooledMemoryStats PooledMemoryStats();

// The bytes a block asked for `bytes` really takes (its size class); the
// request itself when the heap serves it.
size_t PooledBlockBytes(size_t bytes);

// For containers whose storage is such a block (index page entries, a
// result's gathered rows).
template <class T>
struct TPooledAllocator {
  using value_type = T;
  TPooledAllocator() noexcept = default;
  template <class U>
  TPooledAllocator(const TPooledAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocatePooled(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreePooled(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TPooledAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector on such blocks.
template <class T>
using TPooledVector = std::vector<T, TPooledAllocator<T>>;

// A work buffer of such a block that grows without keeping its bytes (a
// run of record images read afresh each time).
class TPooledBuffer {
 public:
  TPooledBuffer() = default;
  ~TPooledBuffer() { FreePooled(data_, capacity_); }
  TPooledBuffer(TPooledBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  TPooledBuffer& operator=(TPooledBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  // Room for `bytes` (contents undefined when it had to grow).
  uint8_t* Reserve(size_t bytes) {
    if (bytes > capacity_) {
      // The whole size class: a block is never asked for less than it holds.
      const size_t capacity = PooledBlockBytes(bytes);
      auto* grown = static_cast<uint8_t*>(AllocatePooled(capacity));
      FreePooled(data_, capacity_);
      data_ = grown;
      capacity_ = capacity;
    }
    return data_;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace ostrel
