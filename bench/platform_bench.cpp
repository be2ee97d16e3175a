// The platform layer's cost over the Linux call it wraps: the fault-injection hook must not show.
#include <halyx/platform/sync.hpp>
#include <halyx/platform/time.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

void BM_QueryPerformanceCounter(benchmark::State& state) {
  LARGE_INTEGER count;
  for (auto _ : state) {
    QueryPerformanceCounter(&count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_QueryPerformanceCounter);

void BM_clock_gettime_monotonic(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_clock_gettime_monotonic);

// CPU times: the thread clock and the process clocks of the libraries read these.
void BM_GetThreadTimes(benchmark::State& state) {
  FILETIME creation, exit, kernel, user;
  for (auto _ : state) {
    GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
    benchmark::DoNotOptimize(user);
  }
}
BENCHMARK(BM_GetThreadTimes);

void BM_clock_gettime_thread_cputime(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_clock_gettime_thread_cputime);

void BM_GetProcessTimes(benchmark::State& state) {
  FILETIME creation, exit, kernel, user;
  for (auto _ : state) {
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    benchmark::DoNotOptimize(user);
  }
}
BENCHMARK(BM_GetProcessTimes);

void BM_getrusage_self(benchmark::State& state) {
  rusage usage;
  for (auto _ : state) {
    getrusage(RUSAGE_SELF, &usage);
    benchmark::DoNotOptimize(usage);
  }
}
BENCHMARK(BM_getrusage_self);

// Locks: the lock pool of the atomic library is built on the slim lock.
void BM_SRWLock_exclusive(benchmark::State& state) {
  SRWLOCK lock = SRWLOCK_INIT;
  for (auto _ : state) {
    AcquireSRWLockExclusive(&lock);
    benchmark::ClobberMemory();
    ReleaseSRWLockExclusive(&lock);
  }
}
BENCHMARK(BM_SRWLock_exclusive);

void BM_std_mutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_std_mutex);

// Two threads hand a turn back and forth; one iteration is a round trip. `Waits` says how a
// thread sleeps until the turn changes and how it wakes the other.
template <class Waits>
void ping_pong(benchmark::State& state) {
  std::atomic<std::uint32_t> turn{0};
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (std::uint32_t expected = 1;; expected += 2) {
      std::uint32_t seen;
      while ((seen = turn.load()) != expected && !done) Waits::wait(turn, seen);
      if (done) return;
      turn.store(expected + 1);
      Waits::wake_one(turn);
    }
  });
  std::uint32_t mine = 0;
  for (auto _ : state) {
    turn.store(mine + 1);
    Waits::wake_one(turn);
    std::uint32_t seen;
    while ((seen = turn.load()) != mine + 2) Waits::wait(turn, seen);
    mine += 2;
  }
  done = true;
  turn.fetch_add(1);
  Waits::wake_all(turn);
  partner.join();
}

struct address_waits {
  static void wait(std::atomic<std::uint32_t>& turn, std::uint32_t seen) {
    WaitOnAddress(&turn, &seen, sizeof seen, INFINITE);
  }
  static void wake_one(std::atomic<std::uint32_t>& turn) { WakeByAddressSingle(&turn); }
  static void wake_all(std::atomic<std::uint32_t>& turn) { WakeByAddressAll(&turn); }
};

struct std_atomic_waits {
  static void wait(std::atomic<std::uint32_t>& turn, std::uint32_t seen) { turn.wait(seen); }
  static void wake_one(std::atomic<std::uint32_t>& turn) { turn.notify_one(); }
  static void wake_all(std::atomic<std::uint32_t>& turn) { turn.notify_all(); }
};

void BM_WaitOnAddress_ping_pong(benchmark::State& state) { ping_pong<address_waits>(state); }
BENCHMARK(BM_WaitOnAddress_ping_pong)->UseRealTime();

void BM_atomic_wait_ping_pong(benchmark::State& state) { ping_pong<std_atomic_waits>(state); }
BENCHMARK(BM_atomic_wait_ping_pong)->UseRealTime();

}  // namespace
