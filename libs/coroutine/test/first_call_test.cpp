// Both libraries' page sizes, first asked by several threads at once. A program of its own, so
// that nothing has asked before.
#include <halyx/context/stack_traits.hpp>
#include <halyx/coroutine/stack_traits.hpp>

#include <halyx/platform/fault.hpp>
#include <halyx/platform/memory.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using namespace halyx::platform;

TEST(PageSize, ConcurrentFirstCallsAskTheSystemOncePerLibrary) {
  constexpr int threads = 8;
  std::size_t context_sizes[threads] = {};
  std::size_t coroutine_sizes[threads] = {};
  std::atomic<int> ready{0};
  {
    scoped_faults faults;
    // Counting starts before any thread exists, so no first call can be missed.
    count_calls();
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i)
      callers.emplace_back([&, i] {
        // A start gate: each thread counts itself in and spins until all eight have arrived, which
        // makes the first calls likely to overlap.
        ++ready;
        while (ready < threads) std::this_thread::yield();
        context_sizes[i] = halyx::context::stack_traits::page_size();
        coroutine_sizes[i] = halyx::coroutines::stack_traits::page_size();
      });
    for (auto& c : callers) c.join();
    // Sixteen page_size() calls, but one query for each library's own cache.
    EXPECT_EQ(call_count(operation::GetSystemInfo), 2u);
  }
  // Asked after the scope has closed, so this query is not part of the count above.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ(context_sizes[i], info.dwPageSize);
    EXPECT_EQ(coroutine_sizes[i], info.dwPageSize);
  }
}

}  // namespace
