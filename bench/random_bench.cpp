// The random device beside the C++ library's, each read for one 32-bit number, and beside the
// kernel call that each read would cost without the platform's buffered generator.
#include <halyx/random/random_device.hpp>

#include <benchmark/benchmark.h>

#include <sys/random.h>

#include <cstdint>
#include <random>

namespace {

void BM_random_device(benchmark::State& state) {
  halyx::random::random_device device;
  for (auto _ : state) benchmark::DoNotOptimize(device());
}
BENCHMARK(BM_random_device);

void BM_std_random_device(benchmark::State& state) {
  std::random_device device;
  for (auto _ : state) benchmark::DoNotOptimize(device());
}
BENCHMARK(BM_std_random_device);

void BM_getrandom(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t value;
    benchmark::DoNotOptimize(getrandom(&value, sizeof value, 0));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_getrandom);

}  // namespace
