// The process heap's per-thread caches of small chunks, seen through the exported functions: the
// counts stay exact, a thread's freed block serves its next request of that size, a second free
// of a cached block ends the process, and a thread's cache goes back to the heap when it ends.
#include "heap_fixture.hpp"

#include <halyx/platform/errors.hpp>

#include <atomic>
#include <functional>
#include <latch>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace halyx::container::test {
namespace {

TEST(ThreadCache, CountsStayExactWhileBlocksWaitInTheCache) {
  halyx_cont_malloc_check();  // the caller's cache starts empty
  const std::size_t in_use = halyx_cont_in_use_memory();
  const halyx_cont_malloc_stats_impl before = halyx_cont_malloc_stats();
  std::vector<void*> blocks;
  std::size_t chunks = 0;
  for (std::size_t bytes = 1; bytes <= max_small_request; bytes += 7) {
    blocks.push_back(halyx_cont_malloc(bytes));
    chunks += halyx_cont_chunksize(blocks.back());
  }
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use + chunks);
  for (void* p : blocks) halyx_cont_free(p);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  EXPECT_EQ(all_caches().cached_bytes != 0, true);  // some of them wait in this thread's cache
  const halyx_cont_malloc_stats_impl after = halyx_cont_malloc_stats();
  EXPECT_EQ(after.in_use_bytes, before.in_use_bytes);
  EXPECT_EQ(halyx_cont_all_deallocated(), in_use == 0 ? 1 : 0);
}

// The cache is last in, first out, for each chunk size.
TEST(ThreadCache, AFreedBlockServesTheNextRequestOfItsSize) {
  void* const a = halyx_cont_malloc(40);
  void* const b = halyx_cont_malloc(40);
  halyx_cont_free(a);
  halyx_cont_free(b);
  EXPECT_EQ(halyx_cont_malloc(40), b);
  EXPECT_EQ(halyx_cont_malloc(39), a);  // the same chunk size, on both word sizes
  halyx_cont_free(a);
  halyx_cont_free(b);
}

TEST(ThreadCacheDeathTest, FreeingACachedBlockAgainEndsTheProcess) {
  void* const a = halyx_cont_malloc(24);
  halyx_cont_free(a);
  EXPECT_DEATH(halyx_cont_free(a), "");
}

// A larger block that the thread frees waits for the thread's next call to the heap, which frees
// it first, under the lock that it takes anyway: the counts stay exact meanwhile, and the call
// can reuse the block's memory.
TEST(ThreadCache, ALargerFreedBlockWaitsForTheThreadsNextCall) {
  halyx_cont_malloc_check();  // the caller's cache starts empty
  void* const a = halyx_cont_malloc(1960);
  void* const guard = halyx_cont_malloc(1960);  // keeps a out of the top chunk
  const std::size_t in_use = halyx_cont_in_use_memory();
  const word size = halyx_cont_chunksize(a);
  halyx_cont_free(a);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use - size);
  EXPECT_EQ(all_caches().cached_bytes, size);
  EXPECT_EQ(halyx_cont_malloc(1960), a);
  EXPECT_EQ(all_caches().cached_bytes, 0u);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  halyx_cont_free(a);
  halyx_cont_free(guard);  // frees a, which waited
  EXPECT_EQ(all_caches().cached_bytes, size);
  halyx_cont_malloc_check();
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use - 2 * size);

  // A block of the mapping threshold or more, in a segment (mappings are off), is freed at once.
  const word threshold = parameters.direct_map_threshold;
  ASSERT_EQ(halyx_cont_mallopt(-3, -1), 1);
  void* const large = halyx_cont_malloc(threshold);
  parameters.direct_map_threshold = threshold;
  ASSERT_NE(large, nullptr);
  halyx_cont_free(large);
  EXPECT_EQ(all_caches().cached_bytes, 0u);
}

// Every call of the thread that takes the heap lock frees the waiting block first.
TEST(ThreadCache, TheThreadsCallsToTheHeapFreeTheWaitingBlock) {
  halyx_cont_malloc_check();
  const std::size_t in_use = halyx_cont_in_use_memory();
  void* const kept = halyx_cont_malloc(3000);
  std::vector<void*> allocated;
  word received = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"malloc", [&] { allocated.push_back(halyx_cont_malloc(5000)); }},
      {"a small malloc that the cache cannot serve", [&] { allocated.push_back(halyx_cont_malloc(1)); }},
      {"alloc", [&] { allocated.push_back(halyx_cont_alloc(100, 200, &received)); }},
      {"a new block", [&] {
         allocated.push_back(halyx_cont_allocation_command(ALLOCATE_NEW, 1, 100, 100, &received, nullptr).first);
       }},
      {"a shrink", [&] { halyx_cont_allocation_command(TRY_SHRINK_IN_PLACE, 1, 3000, 100, &received, kept); }},
      {"malloc_check", [] { halyx_cont_malloc_check(); }},
      {"malloc_stats", [] { halyx_cont_malloc_stats(); }},
      {"allocated_memory", [] { halyx_cont_allocated_memory(); }},
      {"trim", [] { halyx_cont_trim(0); }},
      {"another larger free", [] { halyx_cont_free(halyx_cont_malloc(700)); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    void* const a = halyx_cont_malloc(1000);
    const word size = halyx_cont_chunksize(a);
    halyx_cont_free(a);
    ASSERT_EQ(all_caches().cached_bytes, size);
    call();
    EXPECT_NE(all_caches().cached_bytes, size);
  }
  for (void* p : allocated) halyx_cont_free(p);
  halyx_cont_free(kept);
  halyx_cont_malloc_check();
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
}

TEST(ThreadCacheDeathTest, FreeingAWaitingBlockAgainEndsTheProcess) {
  void* const a = halyx_cont_malloc(1000);
  halyx_cont_free(a);
  EXPECT_DEATH(halyx_cont_free(a), "");
}

// A thread's cached chunks go back to the heap when it ends; blocks freed by another thread than
// the one that allocated them are counted where they are freed, and the sum stays exact.
TEST(ThreadCache, AnEndingThreadGivesItsCacheBack) {
  halyx_cont_malloc_check();
  const std::size_t in_use = halyx_cont_in_use_memory();
  const word cached_here = all_caches().cached_chunks;
  std::vector<void*> from_main;
  for (int i = 0; i < 50; ++i) from_main.push_back(halyx_cont_malloc(16 + static_cast<std::size_t>(i)));
  std::atomic<word> cached_in_thread{0};
  std::thread([&] {
    for (void* p : from_main) halyx_cont_free(p);
    std::vector<void*> own;
    for (int i = 0; i < 50; ++i) own.push_back(halyx_cont_malloc(100));
    for (void* p : own) halyx_cont_free(p);
    cached_in_thread = all_caches().cached_chunks - cached_here;
  }).join();
  EXPECT_GT(cached_in_thread.load(), 0u);
  EXPECT_EQ(all_caches().cached_chunks, cached_here);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
}

// Rounds of allocating and then freeing blocks of the given request sizes, in a thread of its own
// (whose cache starts with its first rooms); after each round, what waits in that thread's cache
// (chunks or bytes). With `trim_after`, the thread trims after that round.
std::vector<word> cached_after_rounds(word cache_totals::*what, const std::vector<std::size_t>& requests, int rounds,
                                      int trim_after = -1) {
  halyx_cont_malloc_check();
  const word cached_here = all_caches().*what;
  std::vector<word> cached;
  std::thread([&] {
    std::vector<void*> blocks(requests.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < requests.size(); ++i) blocks[i] = halyx_cont_malloc(requests[i]);
      for (void* p : blocks) halyx_cont_free(p);
      cached.push_back(all_caches().*what - cached_here);
      if (round == trim_after) halyx_cont_trim(0);
    }
  }).join();
  return cached;
}

// A size that the thread both runs out of and overflows doubles its room, round by round, until
// the thread's churn fits; a trim gives it its first room again.
TEST(ThreadCache, ASizeThatTheThreadChurnsGetsMoreRoom) {
  constexpr word first = cache_first_room;
  const auto chunks = &cache_totals::cached_chunks;
  // The thread sets its cache up with its first request, so its first round runs out already.
  EXPECT_EQ(cached_after_rounds(chunks, std::vector<std::size_t>(1000, 40), 6, 4),
            (std::vector<word>{2 * first, 4 * first, 1000, 1000, 1000, 2 * first}));
  // A list grows once per running out: a thread that frees far more than it reuses gives the
  // rest to the heap.
  EXPECT_EQ(cached_after_rounds(chunks, std::vector<std::size_t>(5000, 40), 2),
            (std::vector<word>{2 * first, 4 * first}));
}

// The rooms of all sizes together stay within the thread's budget: a churn of two large cached
// sizes, each of which alone would fit, stops growing there.
TEST(ThreadCache, TheRoomsStayWithinTheBudget) {
  std::vector<std::size_t> requests;
  for (word i = 0; i < cache_most_room; ++i) {
    requests.push_back(2 * tree_chunk_threshold - 64);
    requests.push_back(2 * tree_chunk_threshold - 128);
  }
  ASSERT_GT(requests.size() / 2 * (chunk_size_for(requests[0]) + chunk_size_for(requests[1])), cache_room_budget);
  const std::vector<word> cached = cached_after_rounds(&cache_totals::cached_bytes, requests, 10);
  EXPECT_LE(cached.back(), cache_room_budget);
  EXPECT_GE(cached.back(), 4 * cached.front());  // it grew
  EXPECT_EQ(cached[cached.size() - 2], cached.back());  // grown as far as it goes
}

// The cache lines that the chunks of these blocks lie on.
std::set<word> lines_of(const std::vector<void*>& blocks) {
  std::set<word> lines;
  for (void* mem : blocks) {
    const auto start = reinterpret_cast<word>(chunk_of(mem));
    for (word line = start / 64; line <= (start + halyx_cont_chunksize(mem) - 1) / 64; ++line) lines.insert(line);
  }
  return lines;
}

// Two threads that take small blocks strictly in turn get them from memory apart: taken one at a
// time, their blocks would alternate, and most cache lines would be written by both threads'
// processors. Meanwhile the chunks that each took beside its block wait in its cache, and the
// counts stay exact.
TEST(ThreadCache, ThreadsTakingSmallBlocksInTurnShareHardlyAnyCacheLine) {
  halyx_cont_malloc_check();
  const std::size_t in_use = halyx_cont_in_use_memory();
  constexpr int blocks_each = 1000;
  std::vector<void*> blocks[2];
  std::atomic<int> turn{0};
  std::latch taken(2);
  std::latch looked(1);
  auto work = [&](int me) {
    std::mt19937 random(static_cast<unsigned>(me));
    for (int i = 0; i < blocks_each; ++i) {
      while (turn.load() % 2 != me) std::this_thread::yield();
      blocks[me].push_back(halyx_cont_malloc(std::uniform_int_distribution<std::size_t>(8, 256)(random)));
      turn.fetch_add(1);
    }
    taken.count_down();
    looked.wait();
    for (void* p : blocks[me]) halyx_cont_free(p);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  taken.wait();
  std::size_t chunks = 0;
  for (const auto& own : blocks)
    for (void* p : own) chunks += halyx_cont_chunksize(p);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use + chunks);
  const std::set<word> lines = lines_of(blocks[0]);
  std::size_t shared = 0;
  for (word line : lines_of(blocks[1])) shared += lines.count(line);
  EXPECT_LT(shared, lines.size() / 10);
  looked.count_down();
  first.join();
  second.join();
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  halyx_cont_malloc_check();  // the walk agrees with the chunks that the batches were cut into
}

// When the heap has no room for a batch and the system gives no more memory, a request still
// gets a chunk of its own size where the heap has room for one.
TEST(ThreadCache, WithoutRoomForABatchARequestTakesOneChunk) {
  std::latch ready(1);
  std::latch done(1);
  std::thread other([&] {  // a second cache, so that requests take batches
    halyx_cont_free(halyx_cont_malloc(40));
    ready.count_down();
    done.wait();
  });
  ready.wait();
  halyx_cont_malloc_check();
  const std::size_t in_use = halyx_cont_in_use_memory();
  void* const spare = halyx_cont_malloc(1000);
  EXPECT_LT(halyx_cont_chunksize(spare), cache_batch_bytes / chunk_size_for(40) * chunk_size_for(40));
  halyx::platform::scoped_faults faults;
  halyx::platform::inject_fault(halyx::platform::operation::VirtualAlloc, halyx::platform::every_call,
                                ERROR_NOT_ENOUGH_MEMORY);
  std::vector<void*> held;
  for (const std::size_t bytes : {4096, 1000, 40})
    while (void* p = halyx_cont_malloc(bytes)) held.push_back(p);
  halyx_cont_free(spare);  // the one chunk with room for a 40-byte request, but not for a batch
  void* const mem = halyx_cont_malloc(40);
  EXPECT_NE(mem, nullptr);
  if (mem != nullptr) {
    EXPECT_EQ(halyx_cont_chunksize(mem), chunk_size_for(40));
    held.push_back(mem);
  }
  halyx::platform::clear_faults();
  for (void* p : held) halyx_cont_free(p);
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  done.count_down();
  other.join();
}

// Threads passing blocks to one another while allocating and freeing through their caches: every
// block keeps its contents, and the count comes back to where it started (run under the thread
// sanitizer too).
TEST(ThreadCache, ThreadsPassingBlocksKeepTheirContentsAndTheCount) {
  const std::size_t in_use = halyx_cont_in_use_memory();
  constexpr int rounds = word32 ? 2'000 : 20'000;
  std::atomic<void*> handed{nullptr};
  auto work = [&](unsigned char pattern) {
    std::vector<void*> mine;
    for (int i = 0; i < rounds; ++i) {
      const std::size_t bytes = 8 + static_cast<std::size_t>(i * 37 % 240);
      auto* p = static_cast<unsigned char*>(halyx_cont_malloc(bytes));
      ASSERT_NE(p, nullptr);
      p[0] = pattern;
      p[bytes - 1] = pattern;
      mine.push_back(p);
      if (mine.size() > 20) {
        auto* q = static_cast<unsigned char*>(mine.front());
        mine.erase(mine.begin());
        EXPECT_EQ(q[0], pattern);
        // Half of them go to the other thread, which frees the one it finds there.
        void* const theirs = handed.exchange(i % 2 == 0 ? q : nullptr);
        if (i % 2 != 0) halyx_cont_free(q);
        if (theirs != nullptr) halyx_cont_free(theirs);
      }
    }
    for (void* p : mine) halyx_cont_free(p);
  };
  std::thread other(work, 0x11);
  work(0x22);
  other.join();
  halyx_cont_free(handed.exchange(nullptr));
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
}

}  // namespace
}  // namespace halyx::container::test
