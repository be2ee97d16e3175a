// An allocator on the run-time library's heap (halyx::crt::malloc), so that tests can make the
// registry run out of memory. Like operator new it throws std::bad_alloc when the heap is
// exhausted.
#ifndef HALYX_TYPE_ERASURE_SRC_CRT_ALLOCATOR_HPP
#define HALYX_TYPE_ERASURE_SRC_CRT_ALLOCATOR_HPP

#include <halyx/platform/runtime.hpp>

#include <cstddef>
#include <limits>
#include <new>

namespace halyx::type_erasure::detail {

template <class T>
struct crt_allocator {
  using value_type = T;

  crt_allocator() noexcept = default;
  template <class U>
  crt_allocator(const crt_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* const block = crt::malloc(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { crt::free(block); }

  template <class U>
  bool operator==(const crt_allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace halyx::type_erasure::detail

#endif
