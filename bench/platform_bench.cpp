// The platform layer's cost over the Linux call it wraps: the fault-injection hook must not show.
#include <halyx/platform/time.hpp>

#include <benchmark/benchmark.h>

#include <time.h>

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

}  // namespace
