/*
 * Checks what the interlocked operations return, that concurrent updates are not lost, and that
 * calls are counted per operation. Increment and decrement return the new value, while exchange
 * and compare-exchange return the old one.
 */
#include <halyx/platform/fault.hpp>
#include <halyx/platform/interlocked.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace halyx::platform;

TEST(Interlocked, EachOperationReturnsWhatItsContractSays) {
  LONG word = 5;
  EXPECT_EQ(InterlockedIncrement(&word), 6);
  EXPECT_EQ(InterlockedDecrement(&word), 5);
  EXPECT_EQ(InterlockedExchange(&word, -7), 5);
  EXPECT_EQ(word, -7);
  EXPECT_EQ(InterlockedCompareExchange(&word, 9, 1), -7) << "comparand differs: nothing stored";
  EXPECT_EQ(word, -7);
  // A successful swap also returns the old value, so callers detect success by comparing the
  // result with the comparand: -7 equals -7 here, while -7 differed from 1 above.
  EXPECT_EQ(InterlockedCompareExchange(&word, 9, -7), -7);
  EXPECT_EQ(word, 9);
}

TEST(Interlocked, IncrementsFromSeveralThreadsAreNeverLost) {
  LONG count = 0;
  constexpr int threads = 4, each = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        InterlockedIncrement(&count);
        InterlockedIncrement(&count);
        InterlockedDecrement(&count);
      }
    });
  // The joins make the plain read of count below well defined. Each round adds a net 1, so 4
  // threads of 20000 rounds give 80000.
  for (auto& w : workers) w.join();
  EXPECT_EQ(count, threads * each);
}

TEST(Interlocked, CallsAreCounted) {
  scoped_faults faults;
  count_calls();
  LONG word = 0;
  InterlockedIncrement(&word);
  InterlockedIncrement(&word);
  InterlockedCompareExchange(&word, 0, 2);
  EXPECT_EQ(call_count(operation::InterlockedIncrement), 2u);
  EXPECT_EQ(call_count(operation::InterlockedCompareExchange), 1u);
  // An operation that was not called reads as 0.
  EXPECT_EQ(call_count(operation::InterlockedDecrement), 0u);
}

}  // namespace
