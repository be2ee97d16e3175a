// The lock objects and the global lock that the library offers its callers.
#include <halyx/container/heap.hpp>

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

}  // namespace
}  // namespace halyx::container::test
