// Aligned blocks from the run-time's heap, for the wait-state lists.
#ifndef HALYX_ATOMIC_SRC_ALIGNED_MEMORY_HPP
#define HALYX_ATOMIC_SRC_ALIGNED_MEMORY_HPP

#include <halyx/platform/assert.hpp>
#include <halyx/platform/runtime.hpp>

#include <cstddef>

namespace halyx::atomics::detail {

constexpr bool is_alignment(std::size_t alignment) noexcept {
  return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

// Null when memory ran out.
inline void* aligned_allocate(std::size_t alignment, std::size_t size) noexcept {
  HALYX_ASSERT(detail::is_alignment(alignment));
  return crt::_aligned_malloc(size, alignment);
}

inline void aligned_free(void* block) noexcept { crt::_aligned_free(block); }

}  // namespace halyx::atomics::detail

#endif
