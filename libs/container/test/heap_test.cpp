// The heap's core and its system memory: request sizes, bins, the spare and top chunks, aligned
// allocation, direct mappings, trimming, and system memory that fails.
#include "heap_fixture.hpp"

#include <halyx/platform/errors.hpp>
#include <halyx/platform/memory.hpp>

#include <cstdint>
#include <cstring>
#include <utility>

namespace halyx::container::test {
namespace {

using halyx::platform::call_count;
using halyx::platform::count_calls;
using halyx::platform::every_call;
using halyx::platform::inject_fault;
using halyx::platform::operation;

word chunk_size(void* mem) { return size_of(chunk_of(mem)); }

struct size_case {
  word request;
  word chunk_i386;
  word chunk_x86_64;
};

TEST_F(fresh_heap, RequestsBecomeChunkSizes) {
  const size_case cases[] = {
      {0, 16, 32},    {1, 16, 32},     {12, 16, 32},    {13, 24, 32},      {100, 104, 112},
      {244, 248, 256}, {245, 256, 256}, {1000, 1008, 1008}, {70000, 70008, 70016},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.request);
    void* const mem = h().malloc(c.request);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(reinterpret_cast<word>(mem) % chunk_alignment, 0u);
    EXPECT_EQ(chunk_size(mem), lane(c.chunk_i386, c.chunk_x86_64));
    EXPECT_EQ(usable_size(chunk_of(mem)), chunk_size(mem) - word_size);
    std::memset(mem, 0xA5, c.request);
  }
  expect_consistent();
}

TEST(HeapBins, TreeIndexesSplitEachPowerOfTwoInHalves) {
  const struct {
    word size;
    unsigned index;
  } cases[] = {{256, 0},  {383, 0},  {384, 1},  {511, 1},        {512, 2},         {768, 3},
               {1024, 4}, {1535, 4}, {1536, 5}, {0xBFFFF8, 30}, {0xC00000, 31}, {0x7FFFFFF8, 31}};
  for (const auto& c : cases) EXPECT_EQ(tree_index(c.size), c.index) << c.size;
}

TEST_F(fresh_heap, ZeroByteRequestsGetDistinctMinimumChunks) {
  void* const a = h().malloc(0);
  void* const b = h().malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(chunk_size(a), min_chunk_size);
  EXPECT_EQ(usable_size(chunk_of(a)), lane(12, 24));
}

TEST_F(fresh_heap, SmallBinsAreLastInFirstOut) {
  void* const a = h().malloc(100);
  void* const guard1 = h().malloc(8);
  void* const b = h().malloc(100);
  void* const guard2 = h().malloc(8);
  h().free(a);
  h().free(b);
  expect_consistent();
  EXPECT_EQ(h().malloc(100), b);
  EXPECT_EQ(h().malloc(100), a);
  h().free(guard1);
  h().free(guard2);
  expect_consistent();
}

// Freed chunks of 256 bytes or more go to the tries; a request takes the best fit.
TEST_F(fresh_heap, LargeRequestsTakeTheBestFitAndFileTheRest) {
  const word sizes[] = {2000, 1000, 3000, 1500, 1500, 1500, 4000, 600};
  void* blocks[std::size(sizes)];
  void* guards[std::size(sizes)];
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    blocks[i] = h().malloc(sizes[i]);
    guards[i] = h().malloc(8);
  }
  for (void* b : blocks) h().free(b);
  expect_consistent();
  void* const fit = h().malloc(1400);  // best fit: one of the three 1500-byte chunks
  EXPECT_TRUE(fit == blocks[3] || fit == blocks[4] || fit == blocks[5]);
  EXPECT_EQ(chunk_size(fit), pad_request(1400));
  expect_consistent();
  EXPECT_EQ(h().malloc(2000), blocks[0]);  // exact fit
  EXPECT_EQ(h().malloc(3500), blocks[6]);  // nothing on the path: the next larger bin
  expect_consistent();
  for (void* g : guards) h().free(g);
  expect_consistent();
}

TEST_F(fresh_heap, TheSplitRemainderOfASmallRequestBecomesTheSpareChunk) {
  void* const big = h().malloc(1000);
  void* const guard = h().malloc(8);
  h().free(big);
  void* const small = h().malloc(40);  // from the tree chunk; the rest becomes the spare chunk
  EXPECT_EQ(small, big);
  EXPECT_EQ(h().spare_chunk, chunk_at(chunk_of(small), chunk_size(small)));
  EXPECT_EQ(h().spare_size, pad_request(1000) - chunk_size(small));
  void* const next_small = h().malloc(40);  // served from the spare chunk
  EXPECT_EQ(chunk_of(next_small), chunk_at(chunk_of(small), chunk_size(small)));
  expect_consistent();

  // Freeing the block just below the spare chunk grows the spare chunk down.
  const word spare_before = h().spare_size;
  h().free(next_small);
  EXPECT_EQ(h().spare_chunk, chunk_of(next_small));
  EXPECT_EQ(h().spare_size, spare_before + chunk_size(small));
  expect_consistent();
  h().free(small);
  EXPECT_EQ(h().spare_chunk, chunk_of(small));
  h().free(guard);
  expect_consistent();
}

TEST_F(fresh_heap, FreeingBelowTheTopMergesAndAFailedTrimStopsFurtherTrims) {
  void* const a = h().malloc(200000);  // a segment of several granules
  ASSERT_EQ(chunk_at(chunk_of(a), chunk_size(a)), h().top_chunk);
  const word top_before = h().top_size;
  h().trim_trigger = 0;  // any top size now asks for a trim
  inject_fault(operation::VirtualFree, every_call, ERROR_INVALID_ADDRESS);
  h().free(a);
  EXPECT_EQ(h().top_chunk, chunk_of(a));
  EXPECT_EQ(h().top_size, top_before + pad_request(200000));
  // The system refused to decommit the segment's tail.
  EXPECT_EQ(call_count(operation::VirtualFree), 1u);
  EXPECT_EQ(h().trim_trigger, all_ones);
  const unsigned queries = call_count(operation::VirtualQuery);
  h().free(h().malloc(1000));
  EXPECT_EQ(call_count(operation::VirtualQuery), queries);
  EXPECT_EQ(call_count(operation::VirtualFree), 1u);
  expect_consistent();
}

// The top segment gives back its tail by decommitting it, and grows back into the same addresses
// by committing them again; a commit the system refuses leaves a new segment to meet the request.
TEST_F(fresh_heap, TheTopSegmentShrinksAndGrowsInItsReservation) {
  void* const a = h().malloc(200000);
  const word footprint = h().footprint.load();
  const word segment_size = h().segment.size;
  h().free(a);
  EXPECT_EQ(h().trim(0), 1);
  EXPECT_EQ(h().segment.size, parameters.granularity);
  EXPECT_EQ(h().footprint.load(), footprint - (segment_size - parameters.granularity));
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(h().segment.base + h().segment.size, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, MEM_RESERVE);
  expect_consistent();

  void* const again = h().malloc(200000);
  EXPECT_EQ(again, a);
  EXPECT_EQ(h().segment.size, segment_size);
  EXPECT_EQ(h().footprint.load(), footprint);
  EXPECT_EQ(h().segment.next, nullptr);
  expect_consistent();

  inject_fault(operation::VirtualAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);  // the commit behind the segment
  void* const beyond = h().malloc(200000);
  ASSERT_NE(beyond, nullptr);
  EXPECT_NE(h().segment.next, nullptr);
  EXPECT_EQ(h().segment_holding(beyond), &h().segment);
  expect_consistent();
  h().free(beyond);
  h().free(again);
  expect_consistent();
}

TEST_F(fresh_heap, NullIsFreedWithoutEffect) {
  h().free(nullptr);
  EXPECT_EQ(h().top_chunk, nullptr);
  h().free(h().malloc(1));
  h().free(nullptr);
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  halyx_cont_free(nullptr);
}

struct alignment_case {
  word bytes;
  word alignment;
  word expected_alignment;
};

TEST_F(fresh_heap, AlignedAllocationRoundsTheAlignmentToAPowerOfTwo) {
  const alignment_case cases[] = {
      {100, 64, 64}, {100, 48, 64}, {100, 24, 32}, {1, 4096, 4096}, {5000, 256, 256}, {0, 17, 32}, {300000, 65536, 65536},
  };
  for (const alignment_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " at " << c.alignment);
    const word in_use_before = h().in_use_counter.load();
    void* const mem = h().memalign(c.bytes, c.alignment);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(reinterpret_cast<word>(mem) % c.expected_alignment, 0u);
    EXPECT_GE(usable_size(chunk_of(mem)), c.bytes);
    // Only the returned block counts, once; the trimmed pieces went back to the bins.
    EXPECT_EQ(h().in_use_counter.load() - in_use_before, chunk_size(mem));
    EXPECT_LE(chunk_size(mem), chunk_size_for(c.bytes) + (is_direct_mapped(chunk_of(mem)) ? 2 * parameters.granularity : min_chunk_size));
    std::memset(mem, 0x5A, c.bytes);
    expect_consistent();
    h().free(mem);
    expect_consistent();
  }
  EXPECT_EQ(h().in_use_counter.load(), 0u);
}

TEST_F(fresh_heap, AlignmentUpToTheHeapsOwnIsAPlainAllocation) {
  void* const a = h().memalign(100, chunk_alignment);
  void* const b = h().malloc(100);
  EXPECT_EQ(chunk_size(a), chunk_size(b));
  EXPECT_EQ(chunk_at(chunk_of(a), chunk_size(a)), chunk_of(b));  // both straight off the top chunk
}

TEST_F(fresh_heap, OversizedRequestsFailWithoutEffect) {
  h().free(h().malloc(1));
  const word footprint = h().footprint.load();
  EXPECT_EQ(h().malloc(request_limit), nullptr);
  EXPECT_EQ(h().malloc(all_ones), nullptr);
  EXPECT_EQ(h().memalign(request_limit - 64, 64), nullptr);
  EXPECT_EQ(h().memalign(all_ones - 100, 4096), nullptr);
  EXPECT_EQ(h().footprint.load(), footprint);
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  expect_consistent();
}

// Requests below the largest request that the system cannot serve (16 TiB on x86-64, nearly the
// whole address space on i386, the largest request itself): null, the heap as it was, and usable.
TEST_F(fresh_heap, RequestsTheSystemCannotServeFailWithoutEffect) {
  void* const before = h().malloc(100);
  const word footprint = h().footprint.load();
  const word in_use = h().in_use_counter.load();
  for (const word bytes : {lane(0xF0000000u, static_cast<word>(std::uint64_t{1} << 44)), request_limit - 1}) {
    EXPECT_EQ(h().malloc(bytes), nullptr) << bytes;
    // (Half of it fits an i386 process under emulation, where mappings need no alignment slack.)
    EXPECT_EQ(h().memalign(bytes - 2 * 4096, 4096), nullptr) << bytes;
    EXPECT_EQ(h().footprint.load(), footprint);
    EXPECT_EQ(h().in_use_counter.load(), in_use);
  }
  expect_consistent();
  h().free(before);
  void* const after = h().malloc(100);
  EXPECT_NE(after, nullptr);
  h().free(after);
}

// ---- System memory ------------------------------------------------------------------------

TEST_F(fresh_heap, TheFirstAllocationTakesOneGranule) {
  void* const mem = h().malloc(1);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(h().footprint.load(), parameters.granularity);
  EXPECT_EQ(h().peak_footprint, parameters.granularity);
  EXPECT_EQ(h().segment.size, parameters.granularity);
  EXPECT_EQ(h().top_size, parameters.granularity - top_reserve - chunk_size(mem));
  EXPECT_EQ(h().lowest_address, h().segment.base);
}

TEST_F(fresh_heap, AVeryFirstLargeRequestIsServedFromASegment) {
  void* const mem = h().malloc(parameters.direct_map_threshold);
  ASSERT_NE(mem, nullptr);
  EXPECT_FALSE(is_direct_mapped(chunk_of(mem)));
  EXPECT_EQ(h().footprint.load(), 5 * parameters.granularity);  // 256 KiB + header + reserve
  expect_consistent();
}

// From the direct-map threshold on, a request the heap cannot meet gets a region of its own,
// once a top chunk exists; freeing it gives the region back at once.
TEST_F(fresh_heap, LargeRequestsGetARegionOfTheirOwn) {
  h().malloc(1);
  const word base_footprint = h().footprint.load();
  const word at_threshold = parameters.direct_map_threshold - chunk_overhead;  // chunk size == threshold
  ASSERT_EQ(chunk_size_for(at_threshold), parameters.direct_map_threshold);

  void* const below = h().malloc(at_threshold - chunk_alignment);
  ASSERT_NE(below, nullptr);
  EXPECT_FALSE(is_direct_mapped(chunk_of(below)));
  const word with_segment = h().footprint.load();

  void* const mapped = h().malloc(at_threshold);
  ASSERT_NE(mapped, nullptr);
  chunk* const p = chunk_of(mapped);
  EXPECT_TRUE(is_direct_mapped(p));
  EXPECT_EQ(p->prev_size, 0u);  // regions start on a 64 KiB boundary: no padding
  const word region = 5 * parameters.granularity;
  EXPECT_EQ(size_of(p), region - direct_map_trailer);
  EXPECT_EQ(usable_size(p), size_of(p) - 2 * word_size);
  EXPECT_EQ(chunk_at(p, size_of(p))->size_word, fencepost);
  EXPECT_EQ(h().footprint.load(), with_segment + region);
  EXPECT_GT(h().peak_footprint, with_segment);
  std::memset(mapped, 0x11, at_threshold);

  // The freed mapping stays for reuse with its memory, within a budget of trim thresholds:
  // the next large request of that size reuses it without a system call. A trim gives it back.
  h().free(mapped);
  EXPECT_EQ(h().footprint.load(), with_segment + region);
  count_calls();
  void* const again = h().malloc(at_threshold);
  EXPECT_EQ(again, mapped);
  EXPECT_EQ(call_count(operation::VirtualAlloc) + call_count(operation::VirtualFree), 0u);
  EXPECT_EQ(h().footprint.load(), with_segment + region);
  h().free(again);
  EXPECT_EQ(h().trim(0), 1);
  EXPECT_EQ(h().footprint.load(), with_segment);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(p, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, MEM_FREE);
  EXPECT_GT(with_segment, base_footprint);
  expect_consistent();

  // Past the budget, a freed mapping gives its memory back at once and keeps its address space.
  const word trim_threshold = parameters.trim_threshold;
  ASSERT_EQ(halyx_cont_mallopt(-1, 0), 1);
  void* const third = h().malloc(at_threshold);
  h().free(third);
  EXPECT_EQ(h().footprint.load(), with_segment);
  ASSERT_NE(VirtualQuery(chunk_of(third), &info, sizeof info), 0u);
  EXPECT_EQ(info.State, MEM_COMMIT);
  parameters.trim_threshold = trim_threshold;
  expect_consistent();
}

// Two direct mappings of `first` and `second` bytes, once the heap has a segment.
std::pair<void*, void*> two_mappings(heap& h, word first, word second) {
  h.malloc(1);
  const std::pair<void*, void*> mappings{h.malloc(first), h.malloc(second)};
  EXPECT_TRUE(is_direct_mapped(chunk_of(mappings.first)));
  EXPECT_TRUE(is_direct_mapped(chunk_of(mappings.second)));
  return mappings;
}

// Within the budget, the mapping freed last keeps its memory: older cached ones give theirs back
// to make room for it, oldest first.
TEST_F(fresh_heap, TheMappingFreedLastKeepsItsMemory) {
  const word at_threshold = parameters.direct_map_threshold - chunk_overhead;
  const auto [older, newer] = two_mappings(h(), at_threshold, at_threshold);
  const word region = 5 * parameters.granularity;
  const word trim_threshold = parameters.trim_threshold;
  parameters.trim_threshold = region / cached_memory_per_trim_threshold;  // a budget of one region
  h().free(older);
  const word footprint = h().footprint.load();
  h().free(newer);
  EXPECT_EQ(h().footprint.load(), footprint - region);
  ASSERT_EQ(h().cached_regions, 2u);
  EXPECT_FALSE(h().region_cache[0].memory_kept);
  EXPECT_TRUE(h().region_cache[1].memory_kept);
  EXPECT_EQ(h().region_cache[1].base, reinterpret_cast<char*>(chunk_of(newer)));
  EXPECT_EQ(h().cached_memory, region);
  parameters.trim_threshold = trim_threshold;
  expect_consistent();
}

// A cached mapping that kept its memory serves a large request before a smaller one whose pages
// were reset, and serves whole: its pages need not be faulted in again.
TEST_F(fresh_heap, ACachedMappingWithItsMemoryServesFirst) {
  const word at_threshold = parameters.direct_map_threshold - chunk_overhead;
  const auto [reset, kept] = two_mappings(h(), at_threshold, 2 * at_threshold);
  const word kept_size = chunk_size(kept);
  const word trim_threshold = parameters.trim_threshold;
  parameters.trim_threshold = 0;  // no budget: the first freed mapping is reset
  h().free(reset);
  parameters.trim_threshold = trim_threshold;
  h().free(kept);
  void* const again = h().malloc(at_threshold);
  EXPECT_EQ(again, kept);
  EXPECT_EQ(chunk_size(again), kept_size);
  expect_consistent();
  h().free(again);
  expect_consistent();
}

// A large block freed into the top chunk lets the top keep twice the block before a trim, within
// the budget of kept memory; without a budget the top is trimmed at once, as before.
TEST_F(fresh_heap, ALargeBlockFreedIntoTheTopRaisesTheTrimTrigger) {
  h().malloc(1);
  h().mode_flags.fetch_and(~direct_map_flag);  // large blocks come from segments
  const word large = 2 * parameters.trim_threshold;
  void* const block = h().malloc(large);
  ASSERT_EQ(chunk_at(chunk_of(block), chunk_size(block)), h().top_chunk);
  const word block_size = chunk_size(block);
  const word footprint = h().footprint.load();
  h().free(block);
  EXPECT_EQ(h().trim_trigger, 2 * block_size);
  EXPECT_EQ(h().footprint.load(), footprint);
  expect_consistent();

  const word trim_threshold = parameters.trim_threshold;
  ASSERT_EQ(halyx_cont_mallopt(-1, 0), 1);
  void* const again = h().malloc(large);
  EXPECT_EQ(again, block);
  h().trim_trigger = 0;
  h().free(again);
  EXPECT_EQ(h().trim_trigger, 0u);
  EXPECT_LE(h().footprint.load(), footprint - large);
  parameters.trim_threshold = trim_threshold;
  expect_consistent();
}

TEST_F(fresh_heap, AFailedFirstSystemAllocationLeavesTheHeapEmptyAndUsable) {
  // The reservation with room to grow and the region to measure, in the attempt and its retry.
  inject_fault(operation::VirtualAlloc, 4, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(h().malloc(100), nullptr);
  EXPECT_EQ(h().footprint.load(), 0u);
  EXPECT_EQ(h().top_chunk, nullptr);
  EXPECT_EQ(h().in_use_counter.load(), 0u);

  inject_fault(operation::VirtualAlloc, 2, ERROR_NOT_ENOUGH_MEMORY);  // the retry succeeds
  void* const mem = h().malloc(100);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(h().footprint.load(), parameters.granularity);
  EXPECT_EQ(h().in_use_counter.load(), chunk_size(mem));
  expect_consistent();
}

TEST_F(fresh_heap, AFailedNewSegmentLeavesTheHeapAsItWas) {
  void* const first = h().malloc(1000);
  ASSERT_NE(first, nullptr);
  const word footprint = h().footprint.load();
  const word top = h().top_size;
  const word in_use = h().in_use_counter.load();
  inject_fault(operation::VirtualAlloc, every_call, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(h().malloc(100000), nullptr);
  EXPECT_EQ(h().memalign(100000, 4096), nullptr);
  EXPECT_EQ(h().footprint.load(), footprint);
  EXPECT_EQ(h().top_size, top);
  EXPECT_EQ(h().in_use_counter.load(), in_use);
  expect_consistent();
  void* const small = h().malloc(100);  // the top chunk still serves
  EXPECT_NE(small, nullptr);
  halyx::platform::clear_faults();
  void* const big = h().malloc(100000);
  EXPECT_NE(big, nullptr);
  expect_consistent();
}

TEST_F(fresh_heap, AFailedDirectMappingFallsBackToASegmentThenToNull) {
  h().malloc(1);
  const word big = 2 * parameters.direct_map_threshold;
  // The reservation with room to grow and the mapping to measure both fail; then the reservation
  // succeeds and its commit fails, and the reservation goes back.
  for (const unsigned successes : {0u, 1u}) {
    inject_fault(operation::VirtualAlloc, successes == 0 ? 2 : 1, ERROR_NOT_ENOUGH_MEMORY, 0, successes);
    void* const from_segment = h().malloc(big);
    ASSERT_NE(from_segment, nullptr);
    EXPECT_FALSE(is_direct_mapped(chunk_of(from_segment)));
    expect_consistent();
  }

  const word footprint = h().footprint.load();
  inject_fault(operation::VirtualAlloc, every_call, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(h().malloc(big), nullptr);
  EXPECT_EQ(h().footprint.load(), footprint);
  halyx::platform::clear_faults();
  void* const mapped = h().malloc(big);
  ASSERT_NE(mapped, nullptr);
  EXPECT_TRUE(is_direct_mapped(chunk_of(mapped)));

  // A reset the system refuses keeps the mapping and the footprint.
  const word with_mapping = h().footprint.load();
  inject_fault(operation::VirtualAlloc, 1, ERROR_INVALID_ADDRESS);
  h().free(mapped);
  EXPECT_EQ(h().footprint.load(), with_mapping);
  expect_consistent();
}

TEST_F(fresh_heap, GranularityCanBeRaisedToALargerPowerOfTwo) {
  EXPECT_EQ(halyx_cont_mallopt(-2, 4096 * 3), 0);
  EXPECT_EQ(halyx_cont_mallopt(-2, 1024), 0);  // below the page size
  EXPECT_EQ(halyx_cont_mallopt(5, 0), 0);
  ASSERT_EQ(halyx_cont_mallopt(-2, 131072), 1);
  h().malloc(1);
  EXPECT_EQ(h().footprint.load(), 131072u);
  ASSERT_EQ(halyx_cont_mallopt(-2, 65536), 1);
}

TEST_F(fresh_heap, MalloptSetsTheThresholds) {
  const word trim = parameters.trim_threshold;
  const word direct = parameters.direct_map_threshold;
  EXPECT_EQ(halyx_cont_mallopt(-1, -1), 1);
  EXPECT_EQ(parameters.trim_threshold, all_ones);
  EXPECT_EQ(halyx_cont_mallopt(-3, 100000), 1);
  EXPECT_EQ(parameters.direct_map_threshold, 100000u);
  h().malloc(1);
  EXPECT_TRUE(is_direct_mapped(chunk_of(h().malloc(100000))));
  EXPECT_EQ(h().trim_trigger, all_ones);  // taken over when the top chunk was set up
  halyx_cont_mallopt(-1, static_cast<int>(trim));
  halyx_cont_mallopt(-3, static_cast<int>(direct));
}

// The tests below place the system's regions themselves, apart from each other or side by side.
constexpr word beside_request = 100000;  // more than the first segment's top chunk holds
word beside_region() { return 2 * parameters.granularity; }  // 100000 + header + reserve, rounded

// The start of `length` bytes of address space that nothing uses now.
char* free_space(word length) {
  void* const probe = VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
  EXPECT_NE(probe, nullptr);
  VirtualFree(probe, 0, MEM_RELEASE);
  return static_cast<char*>(probe);
}

// Runs `allocate` with the system's next region placed at `where` and made to measure: the
// reservation with room behind it is refused.
template <class Allocate>
void* placed_at(char* where, Allocate allocate) {
  halyx::platform::substitute_result(operation::VirtualAlloc, reinterpret_cast<std::uintptr_t>(where));
  inject_fault(operation::VirtualAlloc, 1, ERROR_INVALID_ADDRESS);
  void* const mem = allocate();
  halyx::platform::clear_faults();
  return mem;
}

// A second region that does not touch the first becomes a segment of its own; its record sits
// at the end of the older segment. Once everything in the older segment is freed, a trim gives
// it back.
// Two segments with a gap between them.
void two_segments(heap& h, void*& a, void*& b) {
  char* const space = free_space(3 * parameters.granularity);
  a = placed_at(space, [&] { return h.malloc(40000); });
  b = placed_at(space + 2 * parameters.granularity, [&] { return h.malloc(40000); });  // a's top is too small
  ASSERT_EQ(h.segment.base, space + 2 * parameters.granularity);
  ASSERT_NE(h.segment.next, nullptr);
}

TEST_F(fresh_heap, EmptyOlderSegmentsGoBackOnTrim) {
  void* a;
  void* b;
  two_segments(h(), a, b);
  expect_consistent();
  const word footprint = h().footprint.load();
  const word old_size = h().segment.next->size;
  EXPECT_EQ(h().trim(0), 0);  // the older segment still holds a
  h().free(a);
  expect_consistent();
  EXPECT_EQ(h().trim(0), 1);
  EXPECT_EQ(h().footprint.load(), footprint - old_size);
  EXPECT_EQ(h().segment.next, nullptr);
  EXPECT_EQ(h().release_countdown, release_check_interval);
  expect_consistent();
  h().free(b);
  expect_consistent();
}

TEST_F(fresh_heap, ARefusedSegmentReleaseKeepsTheSegment) {
  void* a;
  void* b;
  two_segments(h(), a, b);
  h().free(a);
  const word footprint = h().footprint.load();
  inject_fault(operation::VirtualFree, every_call, ERROR_INVALID_ADDRESS);
  EXPECT_EQ(h().trim(0), 0);
  EXPECT_EQ(h().footprint.load(), footprint);
  EXPECT_NE(h().segment.next, nullptr);
  expect_consistent();
  halyx::platform::clear_faults();
  EXPECT_EQ(h().trim(0), 1);
  expect_consistent();
}

// A region right after the top chunk's segment: the segment and the top chunk grow. A region right
// before a segment: the segment's base moves down and the request is met there.
TEST_F(fresh_heap, ARegionRightAfterTheTopSegmentExtendsIt) {
  char* const space = free_space(parameters.granularity + beside_region());
  void* const first = placed_at(space, [&] { return h().malloc(1); });
  ASSERT_EQ(h().segment.base, space);
  chunk* const old_top = h().top_chunk;
  const word top_end = reinterpret_cast<word>(old_top) + h().top_size;
  void* const big = placed_at(space + parameters.granularity, [&] { return h().malloc(beside_request); });
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(h().segment.size, parameters.granularity + beside_region());
  EXPECT_EQ(h().segment.next, nullptr);
  EXPECT_EQ(chunk_of(big), old_top);
  EXPECT_EQ(reinterpret_cast<word>(h().top_chunk) + h().top_size, top_end + beside_region());
  expect_consistent();

  // Only now can the top segment be shortened: its tail is a whole system allocation.
  h().free(big);
  const word footprint = h().footprint.load();
  EXPECT_EQ(h().trim(0), 1);
  EXPECT_EQ(h().footprint.load(), footprint - beside_region());
  EXPECT_EQ(h().segment.size, parameters.granularity);
  expect_consistent();
  h().free(first);
  expect_consistent();
}

enum class first_chunk { top, free, in_use };

void prepend_case(heap& h, first_chunk kind) {
  char* const new_base = free_space(beside_region() + parameters.granularity);
  char* const old_base = new_base + beside_region();
  void* const a = placed_at(old_base, [&] { return h.malloc(kind == first_chunk::top ? 1 : 100); });
  ASSERT_EQ(h.segment.base, old_base);
  if (kind != first_chunk::top) h.malloc(1);
  if (kind != first_chunk::in_use) h.free(a);
  const word old_size = h.segment.size;
  void* const big = placed_at(new_base, [&] { return h.malloc(beside_request); });
  ASSERT_EQ(chunk_of(big), align_as_chunk(new_base));
  EXPECT_EQ(h.segment.base, new_base);
  EXPECT_EQ(h.segment.size, old_size + beside_region());
  EXPECT_EQ(h.lowest_address, new_base);
  chunk* const rest = chunk_at(chunk_of(big), chunk_size_for(beside_request));
  switch (kind) {
    case first_chunk::top:
      EXPECT_EQ(h.top_chunk, rest);
      break;
    case first_chunk::free:  // the freed first chunk joined the new free chunk
      EXPECT_EQ(size_of(rest), beside_region() - chunk_size_for(beside_request) + pad_request(100));
      break;
    case first_chunk::in_use:
      EXPECT_EQ(chunk_at(rest, size_of(rest)), chunk_of(a));
      break;
  }
  EXPECT_EQ(check_heap(h), "");
  h.free(big);
  EXPECT_EQ(check_heap(h), "");
}

TEST_F(fresh_heap, ARegionRightBeforeASegmentIsPrependedToTheTopChunk) { prepend_case(h(), first_chunk::top); }
TEST_F(fresh_heap, ARegionRightBeforeASegmentAbsorbsAFreeFirstChunk) { prepend_case(h(), first_chunk::free); }
TEST_F(fresh_heap, ARegionRightBeforeASegmentEndsBelowAnInUseFirstChunk) { prepend_case(h(), first_chunk::in_use); }

}  // namespace
}  // namespace halyx::container::test
