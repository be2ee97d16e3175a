// The container extensions: the allocation command (forward and backward expansion, shrinking),
// grow and shrink, multi-allocation into chains, and statistics.
#include "heap_fixture.hpp"

#include <halyx/platform/errors.hpp>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace halyx::container::test {
namespace {

using halyx::platform::every_call;
using halyx::platform::inject_fault;
using halyx::platform::operation;

word chunk_size(void* mem) { return size_of(chunk_of(mem)); }

halyx_cont_memchain_impl empty_chain() { return {0, {nullptr}, nullptr}; }
void reset(halyx_cont_memchain_impl& chain) { chain = {0, {nullptr}, &chain.head_link}; }

std::vector<void*> blocks_of(const halyx_cont_memchain_impl& chain) {
  std::vector<void*> blocks;
  for (halyx_cont_memchain_node* n = chain.head_link.next; n != nullptr; n = n->next) blocks.push_back(n);
  return blocks;
}

TEST_F(fresh_heap, APreferredSizeBelowTheMinimumIsRefused) {
  word received = 99;
  const halyx_cont_command_ret_impl r = h().allocation_command(ALLOCATE_NEW, 1, 100, 50, &received, nullptr);
  EXPECT_EQ(r.first, nullptr);
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(received, 0u);
}

TEST_F(fresh_heap, ANewBlockGetsThePreferredSize) {
  word received = 0;
  const halyx_cont_command_ret_impl r = h().allocation_command(ALLOCATE_NEW, 1, 100, 500, &received, nullptr);
  ASSERT_NE(r.first, nullptr);
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(received, pad_request(500) - chunk_overhead);
  EXPECT_EQ(h().in_use_counter.load(), pad_request(500));
}

TEST_F(fresh_heap, ForwardExpansionIntoTheTopChunk) {
  void* const block = h().malloc(lane(60, 56));  // usable size 60 on i386
  const word top_end = reinterpret_cast<word>(h().top_chunk) + h().top_size;
  word received = 0;
  const halyx_cont_command_ret_impl r = h().allocation_command(EXPAND_FWD, 1, 100, 200, &received, block);
  EXPECT_EQ(r.first, block);
  EXPECT_EQ(r.second, 1);
  EXPECT_EQ(received, lane(204, 200));
  EXPECT_EQ(chunk_size(block), 208u);
  EXPECT_EQ(reinterpret_cast<word>(h().top_chunk) + h().top_size, top_end);
  EXPECT_EQ(h().in_use_counter.load(), 208u);
  expect_consistent();

  // A minimum the block already meets: the same block at once, nothing changed.
  const halyx_cont_command_ret_impl again = h().allocation_command(EXPAND_FWD, 1, 150, 1000, &received, block);
  EXPECT_EQ(again.first, block);
  EXPECT_EQ(again.second, 1);
  EXPECT_EQ(chunk_size(block), 208u);
}

// A block below the top chunk grows past the end of its segment's memory: the segment commits
// more of the address space reserved behind it, and the block stays where it is, however large.
TEST_F(fresh_heap, ForwardExpansionGrowsTheTopSegmentInPlace) {
  void* const block = h().malloc(1000);
  std::memset(block, 0x5A, 1000);
  const word segment_size = h().segment.size;
  const word footprint = h().footprint.load();
  // Past the segment and, on x86-64, past the mapping threshold too (i386 reserves twice the segment).
  const word wanted = lane(100000, 4 * parameters.direct_map_threshold);
  word received = 0;
  EXPECT_EQ(h().grow(block, wanted, wanted, &received), 1);
  EXPECT_GE(received, wanted);
  EXPECT_EQ(h().footprint.load(), footprint + (h().segment.size - segment_size));
  EXPECT_GT(h().segment.size, segment_size);
  EXPECT_EQ(static_cast<unsigned char*>(block)[999], 0x5A);
  static_cast<unsigned char*>(block)[received - 1] = 0xA5;
  expect_consistent();

  // The system refuses the commit: refused, nothing changes.
  const word size = chunk_size(block);
  const word further = received + 2 * parameters.granularity;  // more than the top chunk holds
  inject_fault(operation::VirtualAlloc, every_call, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(h().grow(block, further, further, &received), 0);
  halyx::platform::clear_faults();
  EXPECT_EQ(chunk_size(block), size);
  // Beyond the reservation: refused as well.
  const word beyond = h().segment.size + std::max(reservation_factor * segment_size, least_reservation);
  EXPECT_EQ(h().grow(block, beyond, beyond, &received), 0);
  EXPECT_EQ(chunk_size(block), size);
  h().free(block);
  expect_consistent();
}

TEST_F(fresh_heap, ForwardExpansionIntoTheSpareAndFreeChunksAbove) {
  // A free chunk above the block, in a small bin.
  void* const block = h().malloc(40);
  void* const above = h().malloc(120);
  void* const guard = h().malloc(8);
  h().free(above);
  word received = 0;
  EXPECT_EQ(h().grow(block, 100, 100, &received), 1);
  EXPECT_EQ(received, chunk_size_for(100) - chunk_overhead);
  expect_consistent();
  // Taking all of it when the rest would be too small for a chunk.
  EXPECT_EQ(h().grow(block, 150, 10000, &received), 1);
  EXPECT_EQ(chunk_at(chunk_of(block), chunk_size(block)), chunk_of(guard));
  expect_consistent();
  // The next chunk is in use: refused, nothing changes.
  const word size = chunk_size(block);
  EXPECT_EQ(h().grow(block, 1000, 1000, &received), 0);
  EXPECT_EQ(chunk_size(block), size);

  // Into the spare chunk: a small request splits a tree chunk, the rest is the spare chunk.
  void* const big = h().malloc(2000);
  void* const guard2 = h().malloc(8);
  h().free(big);
  void* const small = h().malloc(24);
  ASSERT_EQ(h().spare_chunk, chunk_at(chunk_of(small), chunk_size(small)));
  const word spare_end = reinterpret_cast<word>(h().spare_chunk) + h().spare_size;
  EXPECT_EQ(h().grow(small, 500, 600, &received), 1);
  EXPECT_EQ(chunk_size(small), chunk_size_for(600));
  EXPECT_EQ(reinterpret_cast<word>(h().spare_chunk) + h().spare_size, spare_end);
  expect_consistent();
  // A maximum below the current size shrinks the block.
  EXPECT_EQ(h().grow(small, 10, 100, &received), 1);
  EXPECT_EQ(chunk_size(small), chunk_size_for(100));
  expect_consistent();
  h().free(guard2);
  EXPECT_EQ(h().in_use_counter.load(), chunk_size(block) + chunk_size(guard) + chunk_size(small));
  expect_consistent();
}

TEST_F(fresh_heap, SizesBeyondTheLargestRequestAreRefused) {
  void* const block = h().malloc(100);
  const word size = chunk_size(block);
  word received = 0;
  EXPECT_EQ(h().grow(block, request_limit, request_limit, &received), 0);
  EXPECT_EQ(h().grow(block, 200, all_ones, &received), 0);
  EXPECT_EQ(h().allocation_command(EXPAND_FWD | EXPAND_BWD, 1, all_ones - 2, all_ones, &received, block).first,
            nullptr);
  EXPECT_EQ(h().shrink(block, 10, all_ones, &received, true), 0);
  halyx_cont_memchain_impl chain = empty_chain();
  reset(chain);
  EXPECT_EQ(h().multialloc_nodes(2, all_ones - 8, 1, &chain), 0);
  const word counts[] = {all_ones / 2, all_ones / 2};
  EXPECT_EQ(h().multialloc_arrays(2, counts, 1, 0, &chain), 0);  // each alone is too big; no wrap to small
  EXPECT_EQ(chain.count, 0u);
  EXPECT_EQ(chunk_size(block), size);
  EXPECT_EQ(h().in_use_counter.load(), size);
  expect_consistent();
}

// Backward expansion moves the block's start down by whole objects into the free chunk below.
struct backward_case {
  const char* name;
  word object_size;
  word block_request;  // the reuse block
  word below_request;  // the block whose freed chunk lies directly below
  word target;
  word moved;          // how far the start moves down; 0: refused
  word free_left;      // what stays of the free chunk below
};

TEST_F(fresh_heap, BackwardExpansionMovesByWholeObjects) {
  const backward_case cases_i386[] = {
      {"split, step 24", 12, 36, 44, 60, 24, 24},
      {"whole chunk, step 8", 4, 36, 20, 52, 24, 0},
      {"whole chunk not a whole step", 12, 36, 28, 48, 0, 32},
      {"too small", 8, 36, 20, 80, 0, 24},
      {"odd objects, step 8 objects", 3, 36, 100, 45, 24, 80},
  };
  const backward_case cases_x86_64[] = {
      {"split, step 48", 12, 40, 88, 60, 48, 48},
      {"whole chunk, step 16", 4, 40, 8, 52, 32, 0},
      {"whole chunk not a whole step", 12, 40, 56, 48, 0, 64},
      {"too small", 8, 40, 8, 96, 0, 32},
      {"odd objects, step 16 objects", 3, 40, 100, 45, 48, 64},
  };
  for (const backward_case& c : word32 ? std::span<const backward_case>(cases_i386) : std::span<const backward_case>(cases_x86_64)) {
    SCOPED_TRACE(c.name);
    void* const below = h().malloc(c.below_request);
    void* const block = h().malloc(c.block_request);
    void* const guard = h().malloc(8);
    const word below_size = chunk_size(below);
    const word block_size = chunk_size(block);
    ASSERT_EQ(chunk_at(chunk_of(below), below_size), chunk_of(block));
    std::memset(block, 0x77, c.block_request);
    h().free(below);
    const word in_use = h().in_use_counter.load();
    word received = 0;
    const halyx_cont_command_ret_impl r =
        h().allocation_command(EXPAND_BWD, c.object_size, c.target, c.target, &received, block);
    if (c.moved == 0) {
      EXPECT_EQ(r.first, nullptr);
      EXPECT_EQ(received, block_size - chunk_overhead);
      EXPECT_EQ(h().in_use_counter.load(), in_use);
      h().free(block);
    } else {
      ASSERT_NE(r.first, nullptr);
      EXPECT_EQ(r.second, 1);
      EXPECT_EQ(static_cast<char*>(block) - static_cast<char*>(r.first), static_cast<std::ptrdiff_t>(c.moved));
      EXPECT_EQ(received, c.moved + block_size - chunk_overhead);
      EXPECT_GE(received, c.target);
      EXPECT_EQ(c.moved % c.object_size, 0u);
      EXPECT_EQ(h().in_use_counter.load(), in_use + c.moved);
      if (c.free_left != 0) {
        EXPECT_EQ(size_of(chunk_of(below)), c.free_left);
      }
      EXPECT_EQ(below_size - c.moved, c.free_left);
      h().free(r.first);
    }
    expect_consistent();
    h().free(guard);
    expect_consistent();
  }
  EXPECT_EQ(h().in_use_counter.load(), 0u);
}

TEST_F(fresh_heap, ExpansionTriesForwardsThenBackwardsThenANewBlock) {
  void* const below = h().malloc(200);
  void* const block = h().malloc(100);
  void* const guard = h().malloc(8);
  h().free(below);
  word received = 0;
  // Forward is blocked by the guard; backward reaches the preferred size.
  halyx_cont_command_ret_impl r = h().allocation_command(EXPAND_FWD | EXPAND_BWD | ALLOCATE_NEW, 1, 150, 250,
                                                         &received, block);
  EXPECT_EQ(r.second, 1);
  EXPECT_LT(r.first, block);
  EXPECT_GE(received, 250u);
  expect_consistent();
  // Nothing in place reaches 10000: a new block, and the old one stays the caller's to free.
  void* const grown = r.first;
  r = h().allocation_command(EXPAND_FWD | EXPAND_BWD | ALLOCATE_NEW, 1, 5000, 10000, &received, grown);
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(received, chunk_size_for(10000) - chunk_overhead);
  h().free(grown);
  h().free(r.first);
  h().free(guard);
  expect_consistent();
}

// A block that must move to grow skips the free chunk that fits it best, where it would have no
// room to grow again: from the mapping threshold up it moves into a mapping of its own, from 64 KiB
// up to the start of the top chunk, and below that into a free chunk of twice its size or more;
// each time its next growth is in place.
TEST_F(fresh_heap, ABlockThatMustMoveToGrowMovesWhereItCanGoOnGrowing) {
  const word large = growth_at_top_from;
  const word threshold = parameters.direct_map_threshold;
  // One after the other from a top chunk made large enough for all of them: for each case a free
  // chunk that fits the grown size exactly, kept apart from the next, and a block with a guard
  // above it; and a free chunk with room for the small block to double.
  h().mode_flags = parameters.default_mode_flags & ~direct_map_flag;
  h().free(h().malloc(4 * threshold));
  const word sizes[] = {2 * large, 8, threshold, 8, large, 8, 2048, 8, 8192, 8, 1024, 8};
  void* blocks[std::size(sizes)];
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    blocks[i] = h().malloc(sizes[i]);
    if (i > 0) {
      chunk* const below = chunk_of(blocks[i - 1]);
      ASSERT_EQ(payload_of(chunk_at(below, size_of(below))), blocks[i]);
    }
  }
  h().mode_flags = parameters.default_mode_flags;
  void* const top_hole = blocks[0];
  void* const block = blocks[4];
  void* const small_hole = blocks[6];
  void* const roomy = blocks[8];
  void* const small_block = blocks[10];
  for (void* hole : {top_hole, blocks[2], small_hole, roomy}) h().free(hole);
  word received = 0;
  // Moves, then grows where it went.
  auto expect_move_then_growth = [&](void* from, word moved_size, word grown_size) {
    halyx_cont_command_ret_impl r =
        h().allocation_command(EXPAND_FWD | ALLOCATE_NEW, 1, moved_size, moved_size, &received, from);
    EXPECT_EQ(r.second, 0);
    h().free(from);
    void* const moved = r.first;
    r = h().allocation_command(EXPAND_FWD | ALLOCATE_NEW, 1, grown_size, grown_size, &received, moved);
    EXPECT_EQ(r.first, moved);
    EXPECT_EQ(r.second, 1);
    expect_consistent();
    return moved;
  };

  EXPECT_EQ(expect_move_then_growth(small_block, 2048, 4096), roomy);

  void* const mapped = expect_move_then_growth(block, threshold, threshold + large);
  EXPECT_TRUE(is_direct_mapped(chunk_of(mapped)));
  h().free(mapped);

  void* const again = h().malloc(large);
  ASSERT_EQ(again, block) << "the block's old place, below its guard";
  void* const at_top = expect_move_then_growth(again, 2 * large, 3 * large);
  EXPECT_NE(at_top, top_hole);
  EXPECT_EQ(chunk_at(chunk_of(at_top), size_of(chunk_of(at_top))), h().top_chunk);
  h().free(at_top);
  for (std::size_t i : {1, 3, 5, 7, 9, 11}) h().free(blocks[i]);
  h().free(roomy);
  expect_consistent();
}

// A direct-mapped block grows in place into the address space reserved behind it, by whole
// granules, and never backwards; past its reservation it does not grow.
TEST_F(fresh_heap, DirectMappedBlocksGrowIntoTheirReservationAndNeverBackwards) {
  h().malloc(1);
  const word before = h().footprint.load();
  void* const big = h().malloc(parameters.direct_map_threshold);
  ASSERT_TRUE(is_direct_mapped(chunk_of(big)));
  const word usable = usable_size(chunk_of(big));
  const word footprint = h().footprint.load();
  word received = 0;
  // Still inside the committed part: accepted without change.
  EXPECT_EQ(h().grow(big, usable - 1000, usable - 1000, &received), 1);
  EXPECT_EQ(received, usable);
  std::memset(big, 0x5A, usable);
  EXPECT_EQ(h().grow(big, usable + 1, usable + 1, &received), 1);
  EXPECT_EQ(received, usable + parameters.granularity);
  EXPECT_EQ(h().footprint.load(), footprint + parameters.granularity);
  EXPECT_EQ(static_cast<unsigned char*>(big)[usable - 1], 0x5A);
  static_cast<unsigned char*>(big)[received - 1] = 0xA5;
  expect_consistent();
  // The whole reservation is the limit.
  const word reservation = std::max(reservation_factor * (usable + direct_map_padding), least_reservation);
  EXPECT_EQ(h().grow(big, reservation, reservation, &received), 0);
  EXPECT_EQ(received, usable + parameters.granularity);
  const halyx_cont_command_ret_impl r =
      h().allocation_command(EXPAND_BWD, 1, received + 100, received + 100, &received, big);
  EXPECT_EQ(r.first, nullptr);
  EXPECT_EQ(received, usable + parameters.granularity);
  // Shrinking a mapping in place is refused, and says how big it is.
  received = 0;
  EXPECT_EQ(h().shrink(big, 100, 200, &received, true), 0);
  EXPECT_EQ(received, usable + parameters.granularity);
  h().free(big);
  h().trim(0);
  EXPECT_EQ(h().footprint.load(), before);
}

TEST_F(fresh_heap, ShrinkReportsOrCutsTheBlock) {
  void* const block = h().malloc(1000);
  void* const guard = h().malloc(8);
  word received = 0;
  EXPECT_EQ(h().shrink(block, 10, 100, &received, false), 1);
  EXPECT_EQ(received, lane(12, 24));
  EXPECT_EQ(chunk_size(block), pad_request(1000));  // unchanged

  halyx_cont_command_ret_impl r = h().allocation_command(TRY_SHRINK_IN_PLACE, 1, 100, 10, &received, block);
  EXPECT_EQ(r.first, block);
  EXPECT_EQ(chunk_size(block), pad_request(1000));
  r = h().allocation_command(SHRINK_IN_PLACE, 1, 100, 10, &received, block);
  EXPECT_EQ(r.first, block);
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(chunk_size(block), min_chunk_size);
  EXPECT_EQ(h().in_use_counter.load(), min_chunk_size + chunk_size(guard));
  expect_consistent();

  EXPECT_EQ(h().shrink(block, 200, 100, &received, true), 0);  // minimum above maximum
  EXPECT_EQ(h().shrink(block, 1, 8, &received, true), 0);      // nothing left to cut
  expect_consistent();
}

TEST_F(fresh_heap, NodesComeInRunsCutFromFewBlocks) {
  halyx_cont_memchain_impl chain = empty_chain();
  reset(chain);
  const word e = chunk_size_for(24);
  ASSERT_EQ(h().multialloc_nodes(10, 24, 0, &chain), 1);
  EXPECT_EQ(chain.count, 10u);
  std::vector<void*> blocks = blocks_of(chain);
  ASSERT_EQ(blocks.size(), 10u);
  EXPECT_EQ(static_cast<void*>(chain.last), blocks.back());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(usable_size(chunk_of(blocks[i])), lane(28, 24));
    if (i > 0) {
      EXPECT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), static_cast<std::ptrdiff_t>(e));
    }
  }
  EXPECT_EQ(h().in_use_counter.load(), 10 * e);
  expect_consistent();

  // Appended behind what the chain holds, from one block for all nodes.
  ASSERT_EQ(h().multialloc_nodes(5, 24, all_ones, &chain), 1);
  EXPECT_EQ(chain.count, 15u);
  blocks = blocks_of(chain);
  ASSERT_EQ(blocks.size(), 15u);
  for (std::size_t i = 11; i < 15; ++i) EXPECT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), static_cast<std::ptrdiff_t>(e));

  // Fewer nodes than one block must hold: refused, the chain as it was.
  EXPECT_EQ(h().multialloc_nodes(3, 24, 5, &chain), 0);
  EXPECT_EQ(h().multialloc_nodes(3, 0, 0, &chain), 0);
  EXPECT_EQ(chain.count, 15u);
  EXPECT_EQ(h().multialloc_nodes(0, 24, 0, &chain), 1);
  EXPECT_EQ(chain.count, 15u);

  h().multidealloc(&chain);
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  expect_consistent();
}

TEST_F(fresh_heap, ArraysAreGroupedUpToTheByteLimit) {
  halyx_cont_memchain_impl chain = empty_chain();
  reset(chain);
  const word counts[] = {1, 2, 3, 50, 1};
  const word element = 100;
  ASSERT_EQ(h().multialloc_arrays(std::size(counts), counts, element, 0, &chain), 1);
  EXPECT_EQ(chain.count, 5u);
  const std::vector<void*> arrays = blocks_of(chain);
  ASSERT_EQ(arrays.size(), 5u);
  EXPECT_EQ(chain.last->next, nullptr);
  word total = 0;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    EXPECT_GE(usable_size(chunk_of(arrays[i])), counts[i] * element);
    std::memset(static_cast<char*>(arrays[i]) + word_size, 0x3C, counts[i] * element - word_size);
    total += chunk_size(arrays[i]);
  }
  // The first three share one block: each follows the one before.
  EXPECT_EQ(static_cast<char*>(arrays[1]) - static_cast<char*>(arrays[0]), static_cast<std::ptrdiff_t>(chunk_size_for(100)));
  EXPECT_EQ(static_cast<char*>(arrays[2]) - static_cast<char*>(arrays[1]), static_cast<std::ptrdiff_t>(chunk_size_for(200)));
  EXPECT_EQ(h().in_use_counter.load(), total);
  expect_consistent();
  EXPECT_EQ(h().multialloc_arrays(1, counts, 0, 0, &chain), 0);
  EXPECT_EQ(h().multialloc_arrays(1, counts, element, all_ones / 2, &chain), 0);
  h().multidealloc(&chain);
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  expect_consistent();
}

TEST_F(fresh_heap, AFailedMultiAllocationTakesItsBlocksBack) {
  halyx_cont_memchain_impl chain = empty_chain();
  reset(chain);
  ASSERT_EQ(h().multialloc_nodes(2, 100, 1, &chain), 1);  // the chain holds two nodes already
  const word in_use = h().in_use_counter.load();
  halyx_cont_memchain_node* const last = chain.last;
  // Three 20000-byte nodes fit in the first segment; the fourth needs a new one, which fails.
  inject_fault(operation::VirtualAlloc, every_call, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(h().multialloc_nodes(6, 20000, 1, &chain), 0);
  const word counts[] = {200, 200, 200, 200};
  EXPECT_EQ(h().multialloc_arrays(4, counts, 100, 1, &chain), 0);
  EXPECT_EQ(chain.count, 2u);
  EXPECT_EQ(chain.last, last);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(h().in_use_counter.load(), in_use);
  expect_consistent();
  h().multidealloc(&chain);
  EXPECT_EQ(h().in_use_counter.load(), 0u);
}

// Blocks of a chain are cut from segment memory, however large: never a mapping of their own.
TEST_F(fresh_heap, MultiAllocationNeverMapsABlockOfItsOwn) {
  h().free(h().malloc(1));  // a top chunk: from now on large requests get mappings
  void* const mapped = h().malloc(parameters.direct_map_threshold);
  ASSERT_TRUE(is_direct_mapped(chunk_of(mapped)));
  halyx_cont_memchain_impl chain = empty_chain();
  reset(chain);
  ASSERT_EQ(h().multialloc_nodes(1, parameters.direct_map_threshold, 1, &chain), 1);
  const word counts[] = {parameters.direct_map_threshold};
  ASSERT_EQ(h().multialloc_arrays(1, counts, 1, 0, &chain), 1);
  for (void* block : blocks_of(chain)) EXPECT_FALSE(is_direct_mapped(chunk_of(block)));
  h().multidealloc(&chain);
  h().free(mapped);
  expect_consistent();
}

TEST_F(fresh_heap, StatisticsCountChunksAndFreeSpace) {
  EXPECT_EQ(h().malloc_stats().system_bytes, 0u);
  EXPECT_EQ(h().allocated_memory(), 0u);
  void* blocks[3];
  void* guards[3];
  for (int i = 0; i < 3; ++i) {
    blocks[i] = h().malloc(1);
    guards[i] = h().malloc(1);
  }
  const word granule = parameters.granularity;
  halyx_cont_malloc_stats_impl stats = h().malloc_stats();
  EXPECT_EQ(stats.max_system_bytes, granule);
  EXPECT_EQ(stats.system_bytes, granule);
  EXPECT_EQ(stats.in_use_bytes, 6 * min_chunk_size);
  EXPECT_EQ(h().allocated_memory(), 6 * min_chunk_size);
  for (void* b : blocks) h().free(b);
  stats = h().malloc_stats();
  EXPECT_EQ(stats.in_use_bytes, 3 * min_chunk_size);
  // Each free chunk also counts its share of the reserve; that never goes below zero.
  EXPECT_EQ(h().allocated_memory(), 0u);
  for (void* g : guards) h().free(g);
  EXPECT_EQ(h().malloc_stats().in_use_bytes, 0u);
}

TEST(ProcessHeap, EverythingFreedMeansAllDeallocated) {
  const std::size_t in_use = halyx_cont_in_use_memory();
  void* const a = halyx_cont_malloc(100);
  std::size_t received = 0;
  void* const b = halyx_cont_alloc(10, 300, &received);
  halyx_cont_memchain_impl chain{0, {nullptr}, nullptr};
  chain.last = &chain.head_link;
  ASSERT_EQ(halyx_cont_multialloc_nodes(20, 40, 0, &chain), 1);
  void* const sync = halyx_cont_sync_create();
  ASSERT_NE(sync, nullptr);
  EXPECT_GT(halyx_cont_in_use_memory(), in_use);
  EXPECT_EQ(halyx_cont_chunksize(a), chunk_size(a));
  EXPECT_EQ(halyx_cont_size(b), received);
  halyx_cont_free(a);
  halyx_cont_free(b);
  halyx_cont_multidealloc(&chain);
  const std::size_t with_lock = halyx_cont_in_use_memory();
  halyx_cont_sync_destroy(sync);
  halyx_cont_sync_destroy(nullptr);
  EXPECT_EQ(with_lock - halyx_cont_in_use_memory(), min_chunk_size);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  if (in_use == 0) {
    EXPECT_EQ(halyx_cont_all_deallocated(), 1);
  }
  EXPECT_EQ(halyx_cont_malloc_check(), 1);
  EXPECT_GE(halyx_cont_footprint(), parameters.granularity);
}

}  // namespace
}  // namespace halyx::container::test
