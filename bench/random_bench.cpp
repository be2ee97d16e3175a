// The random device beside the C++ library's, each read for one 32-bit number.
#include <halyx/random/random_device.hpp>

#include <benchmark/benchmark.h>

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

}  // namespace
