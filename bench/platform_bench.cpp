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

// Two threads hand a turn back and forth through address waits; one iteration is a round trip.
void BM_WaitOnAddress_ping_pong(benchmark::State& state) {
  std::atomic<std::uint32_t> turn{0};
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (std::uint32_t expected = 1;; expected += 2) {
      std::uint32_t seen;
      while ((seen = turn.load()) != expected && !done) WaitOnAddress(&turn, &seen, sizeof seen, INFINITE);
      if (done) return;
      turn.store(expected + 1);
      WakeByAddressSingle(&turn);
    }
  });
  std::uint32_t mine = 0;
  for (auto _ : state) {
    turn.store(mine + 1);
    WakeByAddressSingle(&turn);
    std::uint32_t seen;
    while ((seen = turn.load()) != mine + 2) WaitOnAddress(&turn, &seen, sizeof seen, INFINITE);
    mine += 2;
  }
  done = true;
  turn.fetch_add(1);
  WakeByAddressAll(&turn);
  partner.join();
}
BENCHMARK(BM_WaitOnAddress_ping_pong)->UseRealTime();

void BM_atomic_wait_ping_pong(benchmark::State& state) {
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
BENCHMARK(BM_atomic_wait_ping_pong)->UseRealTime();

}  // namespace

// glibc's mutexes skip their atomic instructions while a process has only ever had one thread.
// A program that uses these primitives has threads, so start one before measuring.
int main(int argc, char** argv) {
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
