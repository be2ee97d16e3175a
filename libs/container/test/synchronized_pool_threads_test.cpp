// The synchronized pool resource shared by threads: each thread's blocks keep their contents while
// the others allocate and free beside them, and the queries read a consistent state. Built on the
// shipped library, and run under the thread sanitizer too (the tsan preset).
#include <halyx/container/pmr/synchronized_pool_resource.hpp>

#include "resource_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace halyx::container::test {
namespace {

TEST(SynchronizedPoolThreads, ThreadsShareThePoolsWithoutDisturbingEachOther) {
  recording_resource upstream;  // called only inside the pool's critical section
  {
    pmr::synchronized_pool_resource pools({8, 512}, &upstream);
    constexpr int thread_count = 4;
    constexpr int steps = 4000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        struct held {
          unsigned char* p;
          std::size_t bytes;
        };
        std::vector<held> blocks;
        const auto pattern = static_cast<unsigned char>(t + 1);
        for (int step = 0; step < steps; ++step) {
          if (blocks.empty() || random() % 2 == 0) {
            // Pool blocks mostly, and a few oversized ones.
            const std::size_t bytes = random() % 8 == 0 ? 600 + random() % 400 : 1 + random() % 200;
            auto* const p = static_cast<unsigned char*>(pools.allocate(bytes, 8));
            std::fill(p, p + bytes, pattern);
            blocks.push_back({p, bytes});
          } else {
            const std::size_t i = random() % blocks.size();
            const held b = blocks[i];
            ASSERT_TRUE(std::all_of(b.p, b.p + b.bytes, [&](unsigned char c) { return c == pattern; }));
            pools.deallocate(b.p, b.bytes, 8);
            blocks[i] = blocks.back();
            blocks.pop_back();
          }
        }
        for (const held& b : blocks) pools.deallocate(b.p, b.bytes, 8);
      });
    }
    // A reader of the pools' state beside them: the free lists it walks are never half changed.
    std::thread reader([&] {
      do {
        std::size_t cached = 0;
        for (std::size_t i = 0; i < pools.pool_count(); ++i) cached += pools.pool_cached_blocks(i);
        EXPECT_LT(cached, std::size_t{thread_count} * steps);
      } while (!done);
    });
    for (std::thread& t : threads) t.join();
    done = true;
    reader.join();
    EXPECT_GT(upstream.allocations.size(), 20u);
  }
  EXPECT_TRUE(upstream.live.empty());
}

}  // namespace
}  // namespace halyx::container::test
