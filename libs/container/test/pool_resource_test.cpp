// The pool resources, both classes through the same cases: options, pools and their chunks,
// oversized and over-aligned requests, refusals, and a failing upstream.
#include <halyx/container/pmr/synchronized_pool_resource.hpp>
#include <halyx/container/pmr/unsynchronized_pool_resource.hpp>

#include "resource_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halyx::container::test {
namespace {

using pmr::pool_options;

// A chunk from upstream starts with a header of two words, an oversized block with one of four;
// both are asked for with two words' alignment, an over-aligned block with its own.
constexpr std::size_t chunk_header = by_word<std::size_t>(8, 16);
constexpr std::size_t oversized_header = by_word<std::size_t>(16, 32);
constexpr std::size_t pool_entry = by_word<std::size_t>(12, 24);
constexpr std::size_t upstream_alignment = chunk_header;
constexpr std::size_t all_ones = ~std::size_t{0};

template <class Pool>
class PoolResource : public testing::Test {};
using pool_classes = testing::Types<pmr::unsynchronized_pool_resource, pmr::synchronized_pool_resource>;
class pool_class_names {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, pmr::synchronized_pool_resource> ? "synchronized" : "unsynchronized";
  }
};
TYPED_TEST_SUITE(PoolResource, pool_classes, pool_class_names);

TYPED_TEST(PoolResource, NormalisesItsOptions) {
  struct {
    pool_options given, normalised;
    std::size_t pool_count;
  } const cases[] = {
      {{0, 0}, {32, 4096}, 10}, {{100, 5}, {32, 8}, 1},  {{0, 3000}, {32, 4096}, 10},
      {{7, 1000}, {7, 1024}, 8}, {{1, 8192}, {1, 4096}, 10}, {{32, 9}, {32, 16}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "{" << c.given.max_blocks_per_chunk << ", "
                                    << c.given.largest_required_pool_block << "}");
    TypeParam r(c.given, pmr::null_memory_resource());
    EXPECT_EQ(r.options().max_blocks_per_chunk, c.normalised.max_blocks_per_chunk);
    EXPECT_EQ(r.options().largest_required_pool_block, c.normalised.largest_required_pool_block);
    EXPECT_EQ(r.pool_count(), c.pool_count);
    EXPECT_EQ(r.pool_index(c.normalised.largest_required_pool_block + 1), c.pool_count);
  }
}

// Pool i serves blocks of 8 << i bytes; an index past the last pool has no block size, no chunks
// to come and no cached blocks.
TYPED_TEST(PoolResource, MapsSizesToPools) {
  recording_resource upstream;
  TypeParam r(&upstream);
  const std::pair<std::size_t, std::size_t> indexes[] = {{0, 0}, {1, 0},    {8, 0},    {9, 1},
                                                         {16, 1}, {17, 2}, {4096, 9}, {4097, 10}};
  for (auto [bytes, index] : indexes) EXPECT_EQ(r.pool_index(bytes), index) << bytes;
  for (bool with_array : {false, true}) {
    SCOPED_TRACE(with_array ? "with the pool array" : "before the first allocation");
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(r.pool_block(i), std::size_t{8} << i);
      EXPECT_EQ(r.pool_next_blocks_per_chunk(i), 1u);
      EXPECT_EQ(r.pool_cached_blocks(i), 0u);
    }
    for (std::size_t i : {std::size_t{10}, std::size_t{64}, all_ones}) {
      EXPECT_EQ(r.pool_block(i), 0u);
      EXPECT_EQ(r.pool_next_blocks_per_chunk(i), 0u);
      EXPECT_EQ(r.pool_cached_blocks(i), 0u);
    }
    if (!with_array) {
      void* const p = r.allocate(4097, 8);  // oversized: the array, and no chunk
      r.deallocate(p, 4097, 8);
    }
  }
}

TYPED_TEST(PoolResource, TheFirstAllocationCreatesThePoolArrayAndAChunkOfOneBlock) {
  recording_resource upstream;
  TypeParam r(&upstream);
  void* const p = r.allocate(24, 8);
  ASSERT_EQ(upstream.allocations.size(), 2u);
  EXPECT_EQ(upstream.allocations[0].bytes, 10 * pool_entry);  // 120 bytes on 32-bit targets
  EXPECT_EQ(upstream.allocations[0].alignment, upstream_alignment);
  EXPECT_EQ(upstream.allocations[1].bytes, 32 + chunk_header);  // 40
  EXPECT_EQ(upstream.allocations[1].alignment, upstream_alignment);
  EXPECT_EQ(p, static_cast<char*>(upstream.allocations[1].p) + chunk_header);
  EXPECT_EQ(r.pool_next_blocks_per_chunk(2), 2u);
  EXPECT_EQ(r.pool_cached_blocks(2), 0u);

  r.deallocate(p, 24, 8);
  EXPECT_EQ(r.pool_cached_blocks(2), 1u);
  EXPECT_EQ(r.allocate(24, 8), p);
  EXPECT_EQ(upstream.allocations.size(), 2u);
  EXPECT_EQ(upstream.deallocations, 0u);  // blocks stay in their pool
}

// Chunks double from one block up to the options' maximum; within a chunk the highest block is
// handed out first.
TYPED_TEST(PoolResource, ChunksGrowGeometricallyUpToTheMaximum) {
  recording_resource upstream;
  TypeParam r(pool_options{5, 64}, &upstream);
  std::vector<void*> blocks;
  for (int i = 0; i < 17; ++i) blocks.push_back(r.allocate(8, 8));
  ASSERT_EQ(upstream.allocations.size(), 6u);  // the array and five chunks
  const std::size_t blocks_per_chunk[] = {1, 2, 4, 5, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(upstream.allocations[i + 1].bytes, chunk_header + 8 * blocks_per_chunk[i]) << i;
  }
  char* const second_chunk = static_cast<char*>(upstream.allocations[2].p) + chunk_header;
  EXPECT_EQ(blocks[1], second_chunk + 8);
  EXPECT_EQ(blocks[2], second_chunk);
  EXPECT_EQ(r.pool_next_blocks_per_chunk(0), 5u);
  for (void* p : blocks) r.deallocate(p, 8, 8);
  EXPECT_EQ(r.pool_cached_blocks(0), 17u);
}

// Oversized blocks come from upstream one by one, behind a header; release() gives them back with
// every chunk, but keeps the pool array.
TYPED_TEST(PoolResource, OversizedBlocksGoToUpstreamAndReleaseGivesBackAllButTheArray) {
  recording_resource upstream;
  TypeParam r(&upstream);
  void* const big = r.allocate(5000, 8);
  ASSERT_EQ(upstream.allocations.size(), 2u);
  EXPECT_EQ(upstream.allocations[1].bytes, 5000 + oversized_header);
  EXPECT_EQ(upstream.allocations[1].alignment, upstream_alignment);
  EXPECT_EQ(big, static_cast<char*>(upstream.allocations[1].p) + oversized_header);
  r.deallocate(big, 5000, 8);
  EXPECT_EQ(upstream.live.size(), 1u);  // back at once

  for (std::size_t bytes : {5000u, 4097u, 100000u, 8u, 24u, 24u, 4096u}) (void)r.allocate(bytes, 8);
  r.release();
  ASSERT_EQ(upstream.live.size(), 1u);
  EXPECT_EQ(upstream.live[0].bytes, 10 * pool_entry);
  EXPECT_EQ(r.pool_count(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(r.pool_next_blocks_per_chunk(i), 1u);
    EXPECT_EQ(r.pool_cached_blocks(i), 0u);
  }
  // The resources work on after a release, and give back the array when they go.
  (void)r.allocate(24, 8);
  (void)r.allocate(5000, 8);
  EXPECT_EQ(upstream.live.size(), 3u);
}

// A request gets a block aligned as asked: from the pool of the larger of its size and its
// alignment while that is at most two words, and from upstream with its alignment beyond that.
TYPED_TEST(PoolResource, HonoursEveryAlignment) {
  struct {
    std::size_t bytes, alignment;
    bool oversized;
  } const cases[] = {
      {16, 16, by_word(true, false)}, {8, 16, by_word(true, false)}, {1, 64, true},   {3000, 4096, true},
      {24, 8, false},                 {4096, 8, false},              {4097, 1, true}, {0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << ", " << c.alignment);
    recording_resource upstream;
    TypeParam r(&upstream);
    void* const p = r.allocate(c.bytes, c.alignment);
    EXPECT_TRUE(aligned_to(p, c.alignment));
    const recording_resource::block& last = upstream.allocations.back();
    if (c.oversized) {
      const std::size_t alignment = std::max(c.alignment, upstream_alignment);
      EXPECT_EQ(last.alignment, alignment);
      EXPECT_EQ(last.bytes, std::max(oversized_header, alignment) + c.bytes);
      EXPECT_EQ(p, static_cast<char*>(last.p) + std::max(oversized_header, alignment));
    } else {
      EXPECT_EQ(last.alignment, upstream_alignment);
      EXPECT_EQ(last.bytes, chunk_header + r.pool_block(r.pool_index(std::max(c.bytes, c.alignment))));
    }
    r.deallocate(p, c.bytes, c.alignment);
    EXPECT_EQ(upstream.live.size(), c.oversized ? 1u : 2u);
    (void)r.allocate(c.bytes, c.alignment);  // left for the destructor
  }
}

TYPED_TEST(PoolResource, RefusesBadAlignmentsAndUnholdableSizesChangingNothing) {
  recording_resource upstream;
  TypeParam r(&upstream);
  struct {
    std::size_t bytes, alignment;
  } const cases[] = {
      {16, 3}, {16, 0}, {all_ones, 8}, {all_ones - oversized_header + 1, 8}, {all_ones - 4096 + 1, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << ", " << c.alignment);
    expect_bad_alloc([&] { (void)r.allocate(c.bytes, c.alignment); });
    EXPECT_TRUE(upstream.allocations.empty());
  }
}

// Makes each upstream allocation of a run fail in turn: the request that met the failure throws
// it and leaves the resource as it was, and the same request then succeeds.
TYPED_TEST(PoolResource, AFailingUpstreamLeavesTheResourceAsItWasAtEachAllocation) {
  struct {
    std::size_t bytes, alignment;
  } const requests[] = {{24, 8}, {24, 8}, {5000, 8}, {8, 8}, {100, 8}, {24, 8}, {1, 64}};
  constexpr std::size_t upstream_allocations = 7;  // the array, four chunks, two oversized blocks
  for (std::size_t failing = 0; failing < upstream_allocations; ++failing) {
    SCOPED_TRACE(failing);
    recording_resource upstream;
    TypeParam r(&upstream);
    // The pool array stays once it is made; everything else is as it was before the request.
    const auto state = [&] {
      std::vector<std::size_t> s;
      for (const recording_resource::block& b : upstream.live) {
        if (b.bytes != 10 * pool_entry) s.push_back(b.bytes);
      }
      for (std::size_t i = 0; i < r.pool_count(); ++i) {
        s.push_back(r.pool_next_blocks_per_chunk(i));
        s.push_back(r.pool_cached_blocks(i));
      }
      return s;
    };
    upstream.fail(1, failing);
    int failures = 0;
    for (const auto& request : requests) {
      const std::vector<std::size_t> before = state();
      try {
        (void)r.allocate(request.bytes, request.alignment);
        continue;
      } catch (const std::bad_alloc&) {
        ++failures;
      }
      EXPECT_EQ(state(), before);
      (void)r.allocate(request.bytes, request.alignment);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(upstream.allocations.size(), upstream_allocations);
  }
}

TYPED_TEST(PoolResource, TakesTheDefaultResourceAsUpstreamAndIsEqualOnlyToItself) {
  recording_resource upstream;
  scoped_default_resource default_resource(&upstream);
  TypeParam by_default;
  TypeParam with_options(pool_options{4, 256});
  TypeParam given_null(nullptr);
  TypeParam given_options_and_null(pool_options{4, 256}, nullptr);
  for (TypeParam* r : {&by_default, &with_options, &given_null, &given_options_and_null}) {
    EXPECT_EQ(r->upstream_resource(), &upstream);
    EXPECT_TRUE(r->is_equal(*r));
    EXPECT_FALSE(r->is_equal(r == &by_default ? with_options : by_default));
  }
}

// Upstream runs inside the synchronized resource's critical section, and may call back into the
// resource, also for another allocation.
TEST(SynchronizedPoolResource, UpstreamMayCallBackIntoTheResource) {
  recording_resource upstream;
  pmr::synchronized_pool_resource r(&upstream);
  std::vector<std::size_t> seen;  // cached blocks and blocks of the next chunk of pool 0
  bool nested_once = false;
  void* nested = nullptr;
  upstream.on_allocate = [&] {
    seen.push_back(r.pool_cached_blocks(0));
    seen.push_back(r.pool_next_blocks_per_chunk(0));
    // While the outer request's chunk is on its way, another request for the same pool.
    if (upstream.allocations.size() == 1 && !nested_once) {
      nested_once = true;
      nested = r.allocate(8, 8);
    }
  };
  void* const outer = r.allocate(8, 8);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 0, 1, 0, 1}));  // the array, the outer and the nested chunk
  ASSERT_NE(nested, nullptr);
  EXPECT_NE(outer, nested);
  r.deallocate(nested, 8, 8);
  r.deallocate(outer, 8, 8);
  EXPECT_EQ(r.pool_cached_blocks(0), 2u);  // one block of each chunk
}

}  // namespace
}  // namespace halyx::container::test
