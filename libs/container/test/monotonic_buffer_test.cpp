// The monotonic buffer resource: its sizes, its buffers, and its refusals.
#include <halyx/container/pmr/monotonic_buffer_resource.hpp>

#include "resource_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace halyx::container::test {
namespace {

using pmr::monotonic_buffer_resource;

// A block from upstream starts with a header of two words and is asked for with that alignment.
constexpr std::size_t header = by_word<std::size_t>(8, 16);
constexpr std::size_t all_ones = ~std::size_t{0};

TEST(MonotonicBuffer, ConstructorsChooseTheFirstBlockSize) {
  recording_resource upstream;
  alignas(16) static char buffer[1000];
  struct {
    const char* name;
    monotonic_buffer_resource resource;
    std::size_t next_size;
    void* current;
  } cases[] = {
      {"upstream only", monotonic_buffer_resource(&upstream), 128, nullptr},
      {"initial size 0", monotonic_buffer_resource(std::size_t{0}, &upstream), header, nullptr},
      {"initial size 100", monotonic_buffer_resource(100, &upstream), 128, nullptr},
      {"initial size 4096", monotonic_buffer_resource(4096, &upstream), 4096, nullptr},
      {"initial size 5000", monotonic_buffer_resource(5000, &upstream), 8192, nullptr},
      {"initial size above half the address space", monotonic_buffer_resource(all_ones / 2 + 2, &upstream),
       all_ones / 2 + 2, nullptr},
      {"1000-byte buffer", monotonic_buffer_resource(buffer, 1000, &upstream), 1024, buffer},
      {"10-byte buffer", monotonic_buffer_resource(buffer, 10, &upstream), 256, buffer},
  };
  EXPECT_EQ(monotonic_buffer_resource::initial_next_buffer_size, 128u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.resource.next_buffer_size(), c.next_size);
    EXPECT_EQ(c.resource.current_buffer(), c.current);
    EXPECT_EQ(c.resource.upstream_resource(), &upstream);
  }
  EXPECT_TRUE(upstream.allocations.empty());
}

TEST(MonotonicBuffer, UsesUpstreamAsRarelyAsItsDoublingAllows) {
  recording_resource upstream;
  monotonic_buffer_resource r(&upstream);
  char* const first = static_cast<char*>(r.allocate(1, 1));
  ASSERT_EQ(upstream.allocations.size(), 1u);
  EXPECT_EQ(upstream.allocations[0].bytes, 128 + header);  // 136 bytes on 32-bit targets
  EXPECT_EQ(upstream.allocations[0].alignment, header);
  EXPECT_EQ(first, static_cast<char*>(upstream.allocations[0].p) + header);
  EXPECT_EQ(r.next_buffer_size(), 256u);
  EXPECT_EQ(r.current_buffer(), first + 1);
  EXPECT_EQ(r.remaining_storage(1), 127u);

  // A request that the next size cannot hold raises it to a power of two first.
  (void)r.allocate(1000, 8);
  ASSERT_EQ(upstream.allocations.size(), 2u);
  EXPECT_EQ(upstream.allocations[1].bytes, 1024 + header);
  EXPECT_EQ(r.next_buffer_size(), 2048u);

  // 60,000 bytes in 100-byte pieces cost five further blocks, each twice the one before.
  for (int i = 0; i < 600; ++i) (void)r.allocate(100, 4);
  ASSERT_EQ(upstream.allocations.size(), 7u);
  for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(upstream.allocations[i].bytes, (std::size_t{2048} << (i - 2)) + header);
  r.deallocate(first, 1, 1);  // does nothing
  EXPECT_EQ(upstream.deallocations, 0u);

  // Newest first, and the next block is the usual first size again.
  r.release();
  EXPECT_TRUE(upstream.live.empty());
  EXPECT_EQ(r.current_buffer(), nullptr);
  EXPECT_EQ(r.remaining_storage(1), 0u);
  EXPECT_EQ(r.next_buffer_size(), 128u);
}

TEST(MonotonicBuffer, ServesFromTheCallersBufferFirstAndAgainAfterRelease) {
  recording_resource upstream;
  alignas(16) char buffer[1000];
  monotonic_buffer_resource r(buffer, sizeof buffer, &upstream);
  EXPECT_EQ(r.allocate(600, 8), buffer);
  EXPECT_EQ(r.allocate(1, 1), buffer + 600);
  EXPECT_EQ(r.allocate(8, 8), buffer + 608);
  EXPECT_EQ(r.remaining_storage(1), 384u);
  EXPECT_TRUE(upstream.allocations.empty());

  // What is left of the buffer is abandoned for a block from upstream.
  void* const p = r.allocate(400, 8);
  ASSERT_EQ(upstream.allocations.size(), 1u);
  EXPECT_EQ(upstream.allocations[0].bytes, 1024 + header);
  EXPECT_EQ(p, static_cast<char*>(upstream.allocations[0].p) + header);

  r.release();
  EXPECT_TRUE(upstream.live.empty());
  EXPECT_EQ(r.current_buffer(), buffer);
  EXPECT_EQ(r.remaining_storage(1), sizeof buffer);
  EXPECT_EQ(r.next_buffer_size(), 128u);
  EXPECT_EQ(r.allocate(10, 2), buffer);
}

TEST(MonotonicBuffer, RemainingStorageCountsThePaddingOfAnAlignment) {
  alignas(64) char buffer[64];
  monotonic_buffer_resource r(buffer + 4, 60, pmr::null_memory_resource());
  struct {
    std::size_t alignment, remaining, wasted;
  } const cases[] = {
      {1, 60, 0}, {4, 60, 0}, {8, 56, 4}, {16, 48, 12}, {64, 0, 60}, {3, 0, 0}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    std::size_t wasted = 99;
    EXPECT_EQ(r.remaining_storage(c.alignment, wasted), c.remaining);
    EXPECT_EQ(wasted, c.wasted);
    EXPECT_EQ(r.remaining_storage(c.alignment), c.remaining);
  }
}

// Zero-byte requests take a byte each, so no two results are the same; one whose padding alone
// exceeds what is left takes a new block instead of running the cursor past the buffer's end.
TEST(MonotonicBuffer, ZeroByteRequestsGetDistinctAddressesAndNeverRunPastTheBuffer) {
  recording_resource upstream;
  alignas(8) char buffer[8];
  monotonic_buffer_resource r(buffer + 1, 3, &upstream);
  EXPECT_EQ(r.allocate(0, 1), buffer + 1);
  EXPECT_EQ(r.allocate(0, 1), buffer + 2);
  void* const p = r.allocate(0, 8);  // the padding to 8 (5 bytes) exceeds the 1 byte left
  ASSERT_EQ(upstream.allocations.size(), 1u);
  EXPECT_EQ(p, static_cast<char*>(upstream.allocations[0].p) + header);
  EXPECT_EQ(r.remaining_storage(1), 255u);
}

TEST(MonotonicBuffer, RefusesAlignmentsAboveTwoWordsBadAlignmentsAndUnholdableSizesChangingNothing) {
  recording_resource upstream;
  monotonic_buffer_resource r(&upstream);
  (void)r.allocate(1, 1);
  struct {
    std::size_t bytes, alignment;
  } const cases[] = {
      {10, 2 * header}, {10, 4096}, {10, 3}, {10, 0}, {all_ones, 1}, {all_ones - header + 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << ", " << c.alignment);
    expect_bad_alloc([&] { (void)r.allocate(c.bytes, c.alignment); });
    EXPECT_EQ(r.next_buffer_size(), 256u);
    EXPECT_EQ(r.remaining_storage(1), 127u);
    EXPECT_EQ(upstream.allocations.size(), 1u);
  }
  EXPECT_TRUE(aligned_to(r.allocate(10, header), header));
}

TEST(MonotonicBuffer, AFailingUpstreamLeavesTheResourceAsItWas) {
  recording_resource upstream;
  monotonic_buffer_resource r(&upstream);
  (void)r.allocate(100, 8);
  void* const current = r.current_buffer();
  upstream.fail(1);
  expect_bad_alloc([&] { (void)r.allocate(5000, 8); });
  EXPECT_EQ(r.current_buffer(), current);
  EXPECT_EQ(r.next_buffer_size(), 256u);
  EXPECT_EQ(r.remaining_storage(1), 28u);
  (void)r.allocate(5000, 8);
  EXPECT_EQ(upstream.allocations.back().bytes, 8192 + header);
}

TEST(MonotonicBuffer, TakesTheDefaultResourceAsUpstreamAndIsEqualOnlyToItself) {
  recording_resource upstream;
  {
    scoped_default_resource default_resource(&upstream);
    monotonic_buffer_resource r;
    monotonic_buffer_resource other(std::size_t{64}, nullptr);
    EXPECT_EQ(r.upstream_resource(), &upstream);
    EXPECT_EQ(other.upstream_resource(), &upstream);
    EXPECT_TRUE(r.is_equal(r));
    EXPECT_FALSE(r.is_equal(other));
    (void)r.allocate(1000, 8);
    (void)other.allocate(10, 8);
  }
  EXPECT_EQ(upstream.allocations.size(), 2u);  // and both came back when the resources went
}

}  // namespace
}  // namespace halyx::container::test
