// The plain and the SSE2 address searches, over every list length up to 40 and every position
// of the address searched for.
#include "find_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;

constexpr std::size_t word_bits = 8 * sizeof(std::uintptr_t);

// An address array as a list buffer holds it: 16-byte aligned, capacity a multiple of 4, slots
// past the live ones null.
struct address_array {
  static constexpr std::size_t capacity = 44;
  alignas(16) const volatile void* slots[capacity] = {};
};

const volatile void* as_address(std::uintptr_t value) { return reinterpret_cast<const volatile void*>(value); }

const std::uintptr_t key_value = (std::uintptr_t{0x5A5A} << (word_bits / 2)) | 0x3C30;
const volatile void* const key = as_address(key_value);

// The other live slots hold addresses that agree with the key in all but the upper or the lower
// half of the word, so that a compare of only one half would take them for it.
address_array with_neighbours(std::size_t count) {
  address_array a;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uintptr_t differs = i % 2 ? (std::uintptr_t{i + 1} << (word_bits / 2)) : (i + 1) << 4;
    a.slots[i] = as_address(key_value ^ differs);
  }
  return a;
}

// What the SSE2 search answers when nothing matches: plain below the threshold, else the count
// rounded up to a whole register.
std::size_t vector_miss(std::size_t count) {
  if (count < pool::vector_search_from) return count;
  return (count + pool::slots_per_vector - 1) / pool::slots_per_vector * pool::slots_per_vector;
}

TEST(FindAddress, BothSearchesFindEveryPositionInEveryLength) {
  for (std::size_t count = 0; count <= 40; ++count) {
    SCOPED_TRACE(count);
    address_array a = with_neighbours(count);
    EXPECT_EQ(pool::find_address_linear(key, a.slots, count), count);
    EXPECT_EQ(pool::find_address_sse2(key, a.slots, count), vector_miss(count));
    for (std::size_t at = 0; at < count; ++at) {
      SCOPED_TRACE(at);
      address_array hit = a;
      hit.slots[at] = key;
      if (at + 1 < count) hit.slots[count - 1] = key;  // only the first match counts
      EXPECT_EQ(pool::find_address_linear(key, hit.slots, count), at);
      EXPECT_EQ(pool::find_address_sse2(key, hit.slots, count), at);
    }
  }
}

// The vector search reads whole registers, so it may see the key in a slot just past the live
// ones; it then answers an index that callers take as absent.
TEST(FindAddress, AHitPastTheLiveSlotsReadsAsAbsent) {
  for (std::size_t count = pool::vector_search_from; count <= 40; ++count) {
    for (std::size_t past = count; past < vector_miss(count); ++past) {
      address_array a = with_neighbours(count);
      a.slots[past] = key;
      EXPECT_GE(pool::find_address_sse2(key, a.slots, count), count) << count << ", " << past;
    }
  }
}

// With 4-byte slots (i386) these are the numbers of the library's design; with 8-byte slots a
// register holds two, and counts round up to even numbers.
TEST(FindAddress, RoundsMissesUpToAWholeRegister) {
  struct row {
    std::size_t count;
    std::size_t match;  // == count: absent
    std::size_t answer_i386, answer_x86_64;
  };
  const row rows[] = {
      {12, 11, 11, 11}, {12, 12, 12, 12}, {10, 10, 12, 10}, {11, 11, 12, 12}, {9, 9, 9, 9}, {17, 17, 20, 18},
  };
  for (const row& r : rows) {
    address_array a = with_neighbours(r.count);
    if (r.match < r.count) a.slots[r.match] = key;
    const std::size_t expected = sizeof(void*) == 4 ? r.answer_i386 : r.answer_x86_64;
    EXPECT_EQ(pool::find_address_sse2(key, a.slots, r.count), expected) << r.count << ", " << r.match;
  }
}

TEST(FindAddress, TheChosenSearchAgreesWithThePlainOne) {
#if defined(__x86_64__)
  EXPECT_TRUE(pool::processor_has_sse2());  // every x86-64 processor has it
#endif
  address_array a = with_neighbours(30);
  a.slots[21] = key;
  EXPECT_EQ(pool::find_address(key, a.slots, 30), 21u);
  EXPECT_GE(pool::find_address(key, a.slots, 20), 20u);
}

}  // namespace
