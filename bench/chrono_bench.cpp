// The clocks and the CPU timer beside the reading a program would otherwise make itself.
#include <halyx/chrono/chrono.hpp>
#include <halyx/timer/timer.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Widening tv_sec before the multiplication keeps the product in 64 bits even where time_t is
// narrower. {2 s, 500 ns} gives 2'000'000'500.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The argument type picks this overload for the rusage fields, which count microseconds, hence the
// factor of 1'000: {1 s, 250'000 us} gives 1'250'000'000.
std::int64_t nanoseconds(const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_usec * 1'000; }

void BM_steady_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halyx::chrono::steady_clock::now());
}
BENCHMARK(BM_steady_clock);

void BM_std_steady_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_std_steady_clock);

void BM_thread_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halyx::chrono::thread_clock::now());
}
BENCHMARK(BM_thread_clock);

void BM_clock_gettime_thread_cputime(benchmark::State& state) {
  for (auto _ : state) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Folding the reading into one integer is part of the timed work, since a program needs that
    // step before it can subtract two readings.
    benchmark::DoNotOptimize(nanoseconds(t));
  }
}
BENCHMARK(BM_clock_gettime_thread_cputime);

void BM_process_cpu_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halyx::chrono::process_cpu_clock::now());
}
BENCHMARK(BM_process_cpu_clock);

// All fields are nanoseconds. wall has an arbitrary origin (CLOCK_MONOTONIC), so it means
// something only as a difference between two readings.
struct own_times {
  std::int64_t wall, user, system;
};

// What a program reads for real, user and system time without the library.
own_times read_getrusage_and_clock() {
  rusage usage;
  // RUSAGE_SELF sums the CPU time of all threads in the process, so this is not comparable with
  // the thread clock above.
  getrusage(RUSAGE_SELF, &usage);
  timespec wall;
  clock_gettime(CLOCK_MONOTONIC, &wall);
  return {nanoseconds(wall), nanoseconds(usage.ru_utime), nanoseconds(usage.ru_stime)};
}

void BM_getrusage_and_clock_gettime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_getrusage_and_clock());
}
BENCHMARK(BM_getrusage_and_clock_gettime);

void BM_cpu_timer_elapsed(benchmark::State& state) {
  // Constructed outside the loop, so only elapsed() is timed, against one fixed start.
  const halyx::timer::cpu_timer timer;
  for (auto _ : state) benchmark::DoNotOptimize(timer.elapsed());
}
BENCHMARK(BM_cpu_timer_elapsed);

void BM_hand_rolled_elapsed(benchmark::State& state) {
  const own_times start = read_getrusage_and_clock();
  for (auto _ : state) {
    const own_times now = read_getrusage_and_clock();
    // Subtracting field by field cancels the origin of the wall clock. This is the extra work over
    // BM_getrusage_and_clock_gettime.
    benchmark::DoNotOptimize(own_times{now.wall - start.wall, now.user - start.user, now.system - start.system});
  }
}
BENCHMARK(BM_hand_rolled_elapsed);

constexpr halyx::timer::cpu_times sample{2'000'000'000, 1'500'000'000, 250'000'000};

void BM_timer_format(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halyx::timer::format(sample));
}
BENCHMARK(BM_timer_format);

// The same line as the default format, written with snprintf.
void BM_snprintf_line(benchmark::State& state) {
  for (auto _ : state) {
    const double wall = static_cast<double>(sample.wall) / 1e9;
    const double user = static_cast<double>(sample.user) / 1e9;
    const double system = static_cast<double>(sample.system) / 1e9;
    // The integers are added before the conversion to seconds. With 2 s wall, 1.5 s user and 0.25
    // s system, total is 1.75 and the percentage 1.75 / 2 * 100 = 87.5. wall must not be zero.
    const double total = static_cast<double>(sample.user + sample.system) / 1e9;
    char line[128];
    const int length = std::snprintf(line, sizeof line, " %.6fs wall, %.6fs user + %.6fs system = %.6fs CPU (%.1f%%)\n",
                                     wall, user, system, total, total / wall * 100.0);
    // snprintf returns the length without the terminating null, which is what the string
    // constructor needs. That length is valid only while the text fits in line; this sample takes
    // about 75 of the 128 bytes.
    benchmark::DoNotOptimize(std::string(line, static_cast<std::size_t>(length)));
  }
}
BENCHMARK(BM_snprintf_line);

}  // namespace
