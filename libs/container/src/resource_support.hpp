// What the memory resources share: their failure, and the alignment of what they take from
// upstream.
#ifndef HALYX_CONTAINER_SRC_RESOURCE_SUPPORT_HPP
#define HALYX_CONTAINER_SRC_RESOURCE_SUPPORT_HPP

#include <halyx/container/pmr/global_resource.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace halyx::container::pmr::detail {

// Every failure of the resources themselves: the run-time's std::bad_alloc.
[[noreturn]] void throw_bad_alloc();

// The resources ask upstream for blocks that start with a header of two words, with the header's
// size as the alignment: what follows the header is aligned for any object of up to two words,
// which is as far as the monotonic buffer serves alignments and as far as the pools guarantee
// them.
inline constexpr std::size_t upstream_alignment = 2 * sizeof(void*);
#if defined(__i386__)
static_assert(upstream_alignment == 8);
#endif

// The resources take the default resource as their upstream when they are given none.
inline memory_resource* upstream_or_default(memory_resource* upstream) noexcept {
  return upstream != nullptr ? upstream : get_default_resource();
}

// Two instructions; std::has_single_bit needs a population count, which the base x86 lacks.
inline constexpr bool is_power_of_two(std::size_t x) noexcept { return x != 0 && (x & (x - 1)) == 0; }

// The bytes from `address` up to the next multiple of `alignment` (a power of two); it cannot
// wrap, whatever the address.
inline std::size_t padding_to(const void* address, std::size_t alignment) noexcept {
  return (std::size_t{0} - reinterpret_cast<std::uintptr_t>(address)) & (alignment - 1);
}

}  // namespace halyx::container::pmr::detail

#endif
