// The atomic library beside the C++ standard library: locking a pool entry against std::mutex,
// waiting and notifying through the pool against std::atomic's wait and notify, and the vector
// address search against the plain one.
#include "find_address.hpp"
#include <halyx/atomic/lock_pool.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;

std::size_t hash_of(const volatile void* object) { return reinterpret_cast<std::uintptr_t>(object) >> 4; }

void BM_pool_short_lock_unlock(benchmark::State& state) {
  int object = 0;
  const std::size_t hash = hash_of(&object);
  for (auto _ : state) {
    void* vls = pool::short_lock(hash);
    benchmark::ClobberMemory();
    pool::unlock(vls);
  }
}
BENCHMARK(BM_pool_short_lock_unlock);

void BM_std_mutex_lock_unlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_std_mutex_lock_unlock);

// Notifying an address nobody waits on. Through the pool the notifier holds the entry, as it
// must to change the object; the entry has a list that holds other addresses.
void BM_pool_notify_one_no_waiter(benchmark::State& state) {
  int objects[3] = {};
  const std::size_t hash = hash_of(&objects[0]);
  void* vls = pool::short_lock(hash);
  pool::wait_state* other = pool::allocate_wait_state(vls, &objects[1]);
  pool::unlock(vls);
  for (auto _ : state) {
    vls = pool::short_lock(hash);
    pool::notify_one(vls, &objects[0]);
    pool::unlock(vls);
  }
  vls = pool::short_lock(hash);
  pool::free_wait_state(vls, other);
  pool::unlock(vls);
}
BENCHMARK(BM_pool_notify_one_no_waiter);

void BM_std_atomic_notify_one_no_waiter(benchmark::State& state) {
  std::atomic<int> object{0};
  for (auto _ : state) object.notify_one();
}
BENCHMARK(BM_std_atomic_notify_one_no_waiter);

// Two threads hand a turn back and forth through one address; one iteration is a round trip.
void BM_pool_wait_ping_pong(benchmark::State& state) {
  std::uint32_t turn = 0;  // guarded by its pool entry
  bool done = false;
  const std::size_t hash = hash_of(&turn);
  // Waits for `expected`, then passes the turn on. False once the other side has stopped.
  auto take_and_pass = [&](std::uint32_t expected, std::uint32_t next) {
    void* vls = pool::short_lock(hash);
    pool::wait_state* w = pool::allocate_wait_state(vls, &turn);
    while (turn != expected && !done) pool::wait(vls, w);
    pool::free_wait_state(vls, w);
    const bool going_on = !done;
    if (going_on && next != 0) {
      turn = next;
      pool::notify_one(vls, &turn);
    }
    pool::unlock(vls);
    return going_on;
  };
  std::thread partner([&] {
    for (std::uint32_t expected = 1; take_and_pass(expected, expected + 1); expected += 2) {
    }
  });
  std::uint32_t mine = 0;
  for (auto _ : state) {
    void* vls = pool::short_lock(hash);
    turn = mine + 1;
    pool::notify_one(vls, &turn);
    pool::unlock(vls);
    take_and_pass(mine + 2, 0);
    mine += 2;
  }
  void* vls = pool::short_lock(hash);
  done = true;
  pool::notify_all(vls, &turn);
  pool::unlock(vls);
  partner.join();
}
BENCHMARK(BM_pool_wait_ping_pong)->UseRealTime();

void BM_std_atomic_wait_ping_pong(benchmark::State& state) {
  std::atomic<std::uint32_t> turn{0};
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (std::uint32_t expected = 1;; expected += 2) {
      std::uint32_t seen;
      while ((seen = turn.load()) != expected && !done) turn.wait(seen);
      if (done) return;
      turn.store(expected + 1);
      turn.notify_one();
    }
  });
  std::uint32_t mine = 0;
  for (auto _ : state) {
    turn.store(mine + 1);
    turn.notify_one();
    std::uint32_t seen;
    while ((seen = turn.load()) != mine + 2) turn.wait(seen);
    mine += 2;
  }
  done = true;
  turn.fetch_add(1);
  turn.notify_all();
  partner.join();
}
BENCHMARK(BM_std_atomic_wait_ping_pong)->UseRealTime();

// A search for an address that is not in the list: every live slot is compared.
template <pool::find_address_function search>
void BM_find_absent_address(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<int> objects(count + 1);
  struct alignas(16) slot {
    const volatile void* address;
  };
  std::vector<slot> storage(count + pool::slots_per_vector);
  auto* addresses = &storage[0].address;
  for (std::size_t i = 0; i < count; ++i) addresses[i] = &objects[i];
  const volatile void* absent = &objects[count];
  for (auto _ : state) {
    benchmark::DoNotOptimize(absent);
    benchmark::DoNotOptimize(search(absent, addresses, count));
  }
}
BENCHMARK(BM_find_absent_address<pool::find_address_sse2>)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_find_absent_address<pool::find_address_linear>)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
