// An allocator over `Base` whose growth of a container leaves the new
// elements as they are (default-initialised): for byte buffers that a read
// or a copy fills whole right after they grow, where the container's own
// clearing would write every byte twice (and goes a byte at a time through
// an allocator of its own). A value given (a resize with a value, a counted
// construction with one) is stored as usual.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ostrel {

template <class Base>
struct TNoFillAllocator : Base {
  template <class U>
  struct rebind {
    using other = TNoFillAllocator<typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  TNoFillAllocator() noexcept = default;
  template <class B>
  TNoFillAllocator(const TNoFillAllocator<B>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

}  // namespace ostrel
