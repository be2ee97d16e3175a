// Many threads on the lock pool at once: objects guarded by pool entries never tear, and waiters
// looping on their condition never miss a notification.
#include <halyx/atomic/lock_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;
using namespace std::chrono_literals;

// How much work each test does: the full amount natively (under the thread sanitizer too), less
// where the emulator makes every instruction cost many more.
#if defined(__i386__)
constexpr std::size_t work_divisor = 10;
#else
constexpr std::size_t work_divisor = 1;
#endif

std::size_t hash_of(const volatile void* object, unsigned shift) {
  return reinterpret_cast<std::uintptr_t>(object) >> shift;
}

template <class Body>
void run_threads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (auto& t : threads) t.join();
}

TEST(PoolLockedObjects, CounterLosesNoIncrement) {
  constexpr int threads = 4;
  const std::size_t increments = 400'000 / work_divisor;
  std::uint64_t counter = 0;  // guarded by its pool entry only
  run_threads(threads, [&](int) {
    for (std::size_t i = 0; i < increments; ++i) {
      void* vls = pool::short_lock(hash_of(&counter, 4));
      counter = counter + 1;
      pool::unlock(vls);
    }
  });
  EXPECT_EQ(counter, threads * increments);
}

// Writers store one value into all three words; readers must never see a mix.
TEST(PoolLockedObjects, TwentyFourByteObjectNeverTears) {
  struct triple {
    std::uint64_t a, b, c;
  };
  static_assert(sizeof(triple) == 24);
  const std::size_t operations = 200'000 / work_divisor;
  triple shared{0, 0, 0};
  std::atomic<std::size_t> torn{0};
  run_threads(4, [&](int t) {
    for (std::size_t i = 1; i <= operations; ++i) {
      void* vls = pool::long_lock(hash_of(&shared, 4));
      if (t % 2 == 0) {
        const std::uint64_t v = (std::uint64_t{static_cast<unsigned>(t)} << 56) | i;
        shared.a = v;
        shared.b = v;
        shared.c = v;
      } else {
        const triple seen = shared;
        if (seen.a != seen.b || seen.b != seen.c) ++torn;
      }
      pool::unlock(vls);
    }
  });
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(shared.a, shared.c);
}

// Groups of threads take turns on one counter each. A thread waits until the counter says its
// turn, advances it and notifies; every turn depends on one wake-up, so a lost one stops its group
// for good, which the watchdog reports. Pairs notify one waiter, trios all of them (only the next
// in turn may go on). The counters sit 16 bytes apart and hash to one pool entry, whose list then
// holds a dozen addresses at once.
TEST(WaitAndNotify, ManyWaitersOnManyAddressesLoseNoWakeUp) {
  constexpr std::size_t groups = 12;
  constexpr unsigned entry_shift = 8;  // every counter of the block maps to one entry
  struct alignas(16) turn_counter {
    std::uint64_t turn;
  };
  alignas(256) static turn_counter counters[groups];
  static_assert(sizeof counters <= 256);

  const std::size_t handoffs = 1'000'000 / work_divisor;
  const std::size_t turns_per_group = handoffs / groups;
  std::atomic<std::size_t> groups_done{0};
  std::vector<std::thread> threads;
  for (std::size_t g = 0; g < groups; ++g) {
    counters[g].turn = 0;
    const unsigned members = g % 2 == 0 ? 2 : 3;
    for (unsigned m = 0; m < members; ++m) {
      threads.emplace_back([&, g, members, m] {
        std::uint64_t& turn = counters[g].turn;
        const std::size_t hash = hash_of(&turn, entry_shift);
        for (;;) {
          void* vls = pool::short_lock(hash);
          pool::wait_state* w = pool::allocate_wait_state(vls, &turn);
          while (turn % members != m && turn < turns_per_group) pool::wait(vls, w);
          pool::free_wait_state(vls, w);
          const bool finished = turn >= turns_per_group;
          if (!finished) {
            ++turn;
            members == 2 ? pool::notify_one(vls, &turn) : pool::notify_all(vls, &turn);
            if (turn == turns_per_group) {
              pool::notify_all(vls, &turn);
              ++groups_done;
            }
          }
          pool::unlock(vls);
          if (finished) return;
        }
      });
    }
  }

  // A lost wake-up stops its group for good, while a loaded machine (or emulation) only slows
  // every group down: the watchdog reports a group that has not moved for a long while.
  constexpr auto stall_limit = 120s;
  const auto turn_of = [&](std::size_t g) {
    void* vls = pool::short_lock(hash_of(&counters[g].turn, entry_shift));
    const std::uint64_t turn = counters[g].turn;
    pool::unlock(vls);
    return turn;
  };
  std::vector<std::uint64_t> last_turn(groups, 0);
  std::vector<std::chrono::steady_clock::time_point> last_move(groups, std::chrono::steady_clock::now());
  while (groups_done != groups) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint64_t turn = turn_of(g);
      if (turn != last_turn[g] || turn >= turns_per_group) {
        last_turn[g] = turn;
        last_move[g] = now;
      } else if (now - last_move[g] > stall_limit) {
        std::fprintf(stderr, "group %zu stopped at turn %llu of %zu: a wake-up was lost\n", g,
                     static_cast<unsigned long long>(turn), turns_per_group);
        std::abort();
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  for (auto& t : threads) t.join();
  for (const turn_counter& c : counters) EXPECT_EQ(c.turn, turns_per_group);
}

}  // namespace
