// Finding an address among the live slots of a wait-state list, by plain comparison or with
// SSE2 compares. The search is chosen from the processor's feature bits on its first use.
//
// Slots are machine words, and a 16-byte SSE2 register holds `slots_per_vector` of them: 4 with
// 4-byte words, 2 with 8-byte words. The vector search compares whole registers, so it looks at
// `count` rounded up to a whole register, reading up to `slots_per_vector - 1` slots past the
// live ones. That stays inside the array: the capacity is a multiple of 4 and the array starts on
// a 16-byte boundary. A hit there gives an index >= count, which callers take as "not found".
#ifndef HALYX_ATOMIC_SRC_FIND_ADDRESS_HPP
#define HALYX_ATOMIC_SRC_FIND_ADDRESS_HPP

#include <cstddef>
#include <cstdint>

namespace halyx::atomics::detail::lock_pool {

inline constexpr std::size_t vector_bytes = 16;
inline constexpr std::size_t slots_per_vector = vector_bytes / sizeof(std::uintptr_t);
#if defined(__i386__)
static_assert(slots_per_vector == 4);
#endif

// Below this many slots the plain search's early exit beats the vector search's set-up. It counts
// slots and holds for both word sizes: the plain search costs one compare per slot on either.
inline constexpr std::size_t vector_search_from = 10;

// The index of the first of the `count` slots that holds `addr`, or a value >= count when none
// does: count for the plain search.
using find_address_function = std::size_t (*)(const volatile void* addr, const volatile void* const* addresses,
                                              std::size_t count) noexcept;

std::size_t find_address_linear(const volatile void* addr, const volatile void* const* addresses,
                                std::size_t count) noexcept;
// `addresses` must be 16-byte aligned. Below vector_search_from slots it searches as the plain
// one; from there on it returns count rounded up to a whole register when nothing matches.
std::size_t find_address_sse2(const volatile void* addr, const volatile void* const* addresses,
                              std::size_t count) noexcept;

// Whether the processor reports SSE2 (CPUID leaf 1, EDX bit 26).
bool processor_has_sse2() noexcept;

// Searches with the function chosen on the first call.
std::size_t find_address(const volatile void* addr, const volatile void* const* addresses,
                         std::size_t count) noexcept;

}  // namespace halyx::atomics::detail::lock_pool

#endif
