// The lock objects and the global lock that the library offers its callers.
#include <halyx/container/heap.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>

namespace halyx::container::test {
namespace {

// Lock objects and the global lock keep two threads out of each other's critical sections.
TEST(ProcessHeap, LockObjectsExcludeEachOther) {
  void* const sync = halyx_cont_sync_create();
  ASSERT_NE(sync, nullptr);
  const std::size_t in_use = halyx_cont_in_use_memory();
  int counter = 0;
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  auto work = [&](bool use_global) {
    for (int i = 0; i < 2000; ++i) {
      if (use_global) {
        EXPECT_TRUE(halyx_cont_global_sync_lock());
      } else {
        EXPECT_TRUE(halyx_cont_sync_lock(sync));
      }
      if (inside.exchange(true)) overlapped = true;
      ++counter;
      inside = false;
      if (use_global) {
        halyx_cont_global_sync_unlock();
      } else {
        halyx_cont_sync_unlock(sync);
      }
    }
  };
  for (bool use_global : {false, true}) {
    counter = 0;
    std::thread other(work, use_global);
    work(use_global);
    other.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_FALSE(overlapped);
  }
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use);
  halyx_cont_sync_destroy(sync);
}

// A thread that finds the lock held goes to sleep on the lock word and is woken by the release:
// it never sleeps for a fixed time. When its waits fail (or return early) it looks again, and
// still gets the lock once it is free.
TEST(ProcessHeap, LockWaiterSleepsUntilTheRelease) {
  using halyx::platform::call_count;
  using halyx::platform::operation;
  for (const bool waits_fail : {false, true}) {
    SCOPED_TRACE(waits_fail ? "every wait fails" : "waits succeed");
    halyx::platform::scoped_faults faults;
    halyx::platform::count_calls();
    if (waits_fail) halyx::platform::inject_fault(operation::WaitOnAddress, halyx::platform::every_call, ERROR_TIMEOUT);
    ASSERT_TRUE(halyx_cont_global_sync_lock());
    std::atomic<bool> got_it{false};
    std::thread waiter([&] {
      halyx_cont_global_sync_lock();
      got_it = true;
      halyx_cont_global_sync_unlock();
    });
    while (call_count(operation::WaitOnAddress) == 0 && call_count(operation::SleepEx) == 0) std::this_thread::yield();
    EXPECT_FALSE(got_it);
    halyx_cont_global_sync_unlock();
    waiter.join();
    EXPECT_TRUE(got_it);
    EXPECT_EQ(call_count(operation::SleepEx), 0u);
  }
}

}  // namespace
}  // namespace halyx::container::test
