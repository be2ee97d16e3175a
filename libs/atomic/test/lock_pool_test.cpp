// Selecting and locking pool entries, and the fences beside them.
#include "wait_state_list.hpp"
#include <halyx/atomic/lock_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;
using namespace std::chrono_literals;

std::uintptr_t address_of(void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

void* locked_and_released(void* (*lock)(std::size_t), std::size_t hash) {
  void* handle = lock(hash);
  pool::unlock(handle);
  return handle;
}

TEST(LockPool, EntryIsTheLowEightBitsOfTheHash) {
  const std::uintptr_t base = address_of(locked_and_released(&pool::short_lock, 0));
  EXPECT_EQ(base % 64, 0u) << "entries are aligned to cache lines";
  const std::size_t hashes[] = {1, 2, 127, 255, 256, 257, 511, 0x12345678, SIZE_MAX};
  for (std::size_t h : hashes) {
    SCOPED_TRACE(h);
    void* handle = locked_and_released(&pool::short_lock, h);
    EXPECT_EQ(address_of(handle), base + 64 * (h & 0xFF));
    EXPECT_EQ(locked_and_released(&pool::long_lock, h), handle);
    EXPECT_EQ(locked_and_released(&pool::short_lock, h + 256), handle);
  }
  EXPECT_EQ(sizeof(pool::lock_state) * pool::pool_size, 16384u);
}

// A thread that wants an entry that another holds waits for it; one that wants another entry
// does not.
TEST(LockPool, BlocksOnAHeldEntryOnly) {
  void* held = pool::short_lock(10);
  std::atomic<bool> other_entry_taken{false}, same_entry_taken{false};
  std::thread other([&] {
    pool::unlock(pool::short_lock(11));
    other_entry_taken = true;
  });
  std::thread same([&] {
    void* handle = pool::long_lock(10 + 256);
    same_entry_taken = true;
    pool::unlock(handle);
  });
  other.join();
  EXPECT_TRUE(other_entry_taken);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(same_entry_taken);
  pool::unlock(held);
  same.join();
  EXPECT_TRUE(same_entry_taken);
}

// Store buffering: each thread stores its flag, fences, then loads the other's. Without a full
// fence both loads may see 0 (the stores still wait in the store buffers); with one they cannot.
TEST(ThreadFence, OrdersAStoreBeforeALaterLoad) {
#if defined(__i386__)
  constexpr int rounds = 5'000;  // emulated: the emulator keeps stores in order anyway
#else
  constexpr int rounds = 20'000;  // a fence that does not order shows in about one round of 200
#endif
  std::atomic<int> x{0}, y{0};
  std::atomic<int> round{0}, finished{-1};
  int seen_by_other = 0;
  std::thread other([&] {
    for (int r = 0; r < rounds; ++r) {
      while (round.load(std::memory_order_acquire) != r) {
      }
      y.store(1, std::memory_order_relaxed);
      pool::thread_fence();
      seen_by_other = x.load(std::memory_order_relaxed);
      finished.store(r, std::memory_order_release);
    }
  });
  int both_zero = 0;
  for (int r = 0; r < rounds; ++r) {
    round.store(r, std::memory_order_release);
    // The other thread starts its part once it sees the new round; a varying head start here lets
    // the two parts overlap at every offset.
    for (int i = r % 64; i > 0; --i) __builtin_ia32_pause();
    x.store(1, std::memory_order_relaxed);
    pool::thread_fence();
    const int seen_here = y.load(std::memory_order_relaxed);
    while (finished.load(std::memory_order_acquire) != r) {
    }
    if (seen_here == 0 && seen_by_other == 0) ++both_zero;
    x.store(0, std::memory_order_relaxed);
    y.store(0, std::memory_order_relaxed);
  }
  other.join();
  EXPECT_EQ(both_zero, 0);
}

}  // namespace
