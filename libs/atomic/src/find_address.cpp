// The two address searches and the choice between them.
#include "find_address.hpp"

#include <atomic>
#include <cpuid.h>
#include <emmintrin.h>

namespace halyx::atomics::detail::lock_pool {
namespace {

// One compare of 32-bit lanes gives one mask bit per lane once packed; a slot spans this many.
constexpr std::size_t lanes_per_slot = sizeof(std::uintptr_t) / sizeof(std::uint32_t);

// The search takes four, two or one registers at a time.
constexpr std::size_t large_step = 4 * slots_per_vector;
constexpr std::size_t middle_step = 2 * slots_per_vector;
constexpr std::size_t small_step = slots_per_vector;
#if defined(__i386__)
static_assert(large_step == 16 && middle_step == 8 && small_step == 4);
#endif

constexpr std::size_t round_down(std::size_t n, std::size_t multiple) noexcept { return n / multiple * multiple; }
constexpr std::size_t round_up(std::size_t n, std::size_t multiple) noexcept {
  return round_down(n + multiple - 1, multiple);
}

// All ones in the 32-bit lanes of every slot of `slots` that equals `key`. A slot of two lanes
// matches only when both of its halves do (SSE2 has no 64-bit compare).
__attribute__((target("sse2"))) inline __m128i equal_slots(const volatile void* const* slots, __m128i key) noexcept {
  const __m128i halves = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(slots)), key);
  if constexpr (lanes_per_slot == 2) return _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
  return halves;
}

// One mask bit per 32-bit lane of four registers' compares: all-ones lanes narrow to all-ones
// bytes, and the bytes' sign bits make the mask.
__attribute__((target("sse2"))) inline unsigned lane_mask(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
}

__attribute__((target("sse2"))) inline __m128i broadcast(const volatile void* addr) noexcept {
  if constexpr (lanes_per_slot == 2) return _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(addr)));
  return _mm_set1_epi32(static_cast<int>(reinterpret_cast<std::uintptr_t>(addr)));
}

std::size_t slot_of_lowest_bit(unsigned mask) noexcept {
  return static_cast<std::size_t>(__builtin_ctz(mask)) / lanes_per_slot;
}

std::size_t select_and_find(const volatile void* addr, const volatile void* const* addresses,
                            std::size_t count) noexcept;

// Starts at the selector; racing first searches store the same choice.
std::atomic<find_address_function> selected_search{&select_and_find};

std::size_t select_and_find(const volatile void* addr, const volatile void* const* addresses,
                            std::size_t count) noexcept {
  const find_address_function search = processor_has_sse2() ? &find_address_sse2 : &find_address_linear;
  selected_search.store(search, std::memory_order_relaxed);
  return search(addr, addresses, count);
}

}  // namespace

std::size_t find_address_linear(const volatile void* addr, const volatile void* const* addresses,
                                std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (addresses[i] == addr) return i;
  return count;
}

__attribute__((target("sse2"))) std::size_t find_address_sse2(const volatile void* addr,
                                                               const volatile void* const* addresses,
                                                               std::size_t count) noexcept {
  if (count < vector_search_from) return find_address_linear(addr, addresses, count);

  const __m128i key = broadcast(addr);
  const std::size_t end = round_up(count, slots_per_vector);
  const std::size_t large_steps_end = round_down(end, large_step);
  const __m128i none = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i < large_steps_end; i += large_step) {
    const unsigned mask =
        lane_mask(equal_slots(addresses + i, key), equal_slots(addresses + i + small_step, key),
                  equal_slots(addresses + i + 2 * small_step, key), equal_slots(addresses + i + 3 * small_step, key));
    if (mask != 0) return i + slot_of_lowest_bit(mask);
  }
  if (end - i >= middle_step) {
    const unsigned mask =
        lane_mask(equal_slots(addresses + i, key), equal_slots(addresses + i + small_step, key), none, none);
    if (mask != 0) return i + slot_of_lowest_bit(mask);
    i += middle_step;
  }
  if (i < end) {
    const unsigned mask = lane_mask(equal_slots(addresses + i, key), none, none, none);
    if (mask != 0) return i + slot_of_lowest_bit(mask);
  }
  return end;
}

bool processor_has_sse2() noexcept {
  constexpr unsigned features_leaf = 1;
  constexpr unsigned edx_sse2 = 1u << 26;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < features_leaf) return false;
  unsigned eax, ebx, ecx, edx;
  __cpuid(features_leaf, eax, ebx, ecx, edx);
  return (edx & edx_sse2) != 0;
}

std::size_t find_address(const volatile void* addr, const volatile void* const* addresses,
                         std::size_t count) noexcept {
  return selected_search.load(std::memory_order_relaxed)(addr, addresses, count);
}

}  // namespace halyx::atomics::detail::lock_pool
