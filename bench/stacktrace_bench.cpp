// Stack traces beside glibc's backtrace() and backtrace_symbols(): capturing 20 frames, and
// turning 20 frames into text the first time in a process (a fresh process for each run) and
// again. backtrace_symbols names a frame from the dynamic symbol table only, with the module and
// the offset; the trace text adds every function's name, file and line.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using halyx::stacktrace::frame;
using halyx::stacktrace::native_frame_ptr_t;
using halyx::stacktrace::detail::this_thread_frames;

constexpr int frames_wanted = 20;

// Runs `body` with `depth` more frames of this program beneath it than there are here, so that
// every capture has its 20 frames.
[[gnu::noinline]] void beneath(int depth, const std::function<void()>& body) {
  if (depth == 0) {
    body();
  } else {
    beneath(depth - 1, body);
  }
  asm volatile("");
}

void BM_collect_20_frames(benchmark::State& state) {
  beneath(frames_wanted, [&] {
    native_frame_ptr_t frames[frames_wanted];
    for (auto _ : state) benchmark::DoNotOptimize(this_thread_frames::collect(frames, frames_wanted, 0));
    if (this_thread_frames::collect(frames, frames_wanted, 0) != frames_wanted) state.SkipWithError("short trace");
  });
}
BENCHMARK(BM_collect_20_frames);

void BM_glibc_backtrace_20_frames(benchmark::State& state) {
  beneath(frames_wanted, [&] {
    void* frames[frames_wanted];
    for (auto _ : state) benchmark::DoNotOptimize(::backtrace(frames, frames_wanted));
    if (::backtrace(frames, frames_wanted) != frames_wanted) state.SkipWithError("short trace");
  });
}
BENCHMARK(BM_glibc_backtrace_20_frames);

// 20 frames of this program, captured once.
std::vector<frame> twenty_frames() {
  std::vector<frame> frames;
  beneath(frames_wanted, [&] {
    native_frame_ptr_t addresses[frames_wanted];
    const std::size_t count = this_thread_frames::collect(addresses, frames_wanted, 0);
    frames = std::vector<frame>(addresses, addresses + count);
  });
  return frames;
}

// The first trace of a process: a run of this program with --first-trace or
// --first-backtrace-symbols captures 20 frames, turns them into text once, and prints the
// nanoseconds of CPU time that took (the thread's, which counts the page faults that read the
// debug information in but not the waits for a core on a busy machine).
long long run_first_trace(const char* mode) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  ::posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const char* arguments[] = {"/proc/self/exe", mode, nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, const_cast<char**>(arguments), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(pipe_ends[0]);
  if (spawned != 0) return -1;
  ::waitpid(child, nullptr, 0);
  return output.empty() ? -1 : std::atoll(output.c_str());
}

void first_trace(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    const long long nanoseconds = run_first_trace(mode);
    if (nanoseconds < 0) {
      state.SkipWithError("the child run failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
  }
}

void BM_first_trace_text_20_frames(benchmark::State& state) { first_trace(state, "--first-trace"); }
BENCHMARK(BM_first_trace_text_20_frames)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_glibc_first_backtrace_symbols_20_frames(benchmark::State& state) {
  first_trace(state, "--first-backtrace-symbols");
}
BENCHMARK(BM_glibc_first_backtrace_symbols_20_frames)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_trace_text_20_frames(benchmark::State& state) {
  const std::vector<frame> frames = twenty_frames();
  halyx::stacktrace::detail::to_string(frames.data(), frames.size());  // the first one, not measured here
  for (auto _ : state) benchmark::DoNotOptimize(halyx::stacktrace::detail::to_string(frames.data(), frames.size()));
}
BENCHMARK(BM_trace_text_20_frames)->Unit(benchmark::kMicrosecond);

void BM_frame_names_20_frames(benchmark::State& state) {
  const std::vector<frame> frames = twenty_frames();
  for (auto _ : state) {
    for (const frame& f : frames) benchmark::DoNotOptimize(f.name());
  }
}
BENCHMARK(BM_frame_names_20_frames)->Unit(benchmark::kMicrosecond);

void BM_glibc_backtrace_symbols_20_frames(benchmark::State& state) {
  const std::vector<frame> frames = twenty_frames();
  void* addresses[frames_wanted];
  for (std::size_t i = 0; i < frames.size(); ++i) addresses[i] = const_cast<void*>(frames[i].address());
  for (auto _ : state) {
    char** symbols = ::backtrace_symbols(addresses, static_cast<int>(frames.size()));
    benchmark::DoNotOptimize(symbols);
    std::free(symbols);
  }
}
BENCHMARK(BM_glibc_backtrace_symbols_20_frames)->Unit(benchmark::kMicrosecond);

long long thread_cpu_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The child runs of the first-trace cases.
int first_trace_child(const char* mode) {
  long long nanoseconds = 0;
  beneath(frames_wanted, [&] {
    if (std::strcmp(mode, "--first-trace") == 0) {
      native_frame_ptr_t addresses[frames_wanted];
      const std::size_t count = this_thread_frames::collect(addresses, frames_wanted, 0);
      const std::vector<frame> frames(addresses, addresses + count);
      const long long start = thread_cpu_nanoseconds();
      benchmark::DoNotOptimize(halyx::stacktrace::detail::to_string(frames.data(), frames.size()));
      nanoseconds = thread_cpu_nanoseconds() - start;
    } else {
      void* addresses[frames_wanted];
      const int count = ::backtrace(addresses, frames_wanted);
      const long long start = thread_cpu_nanoseconds();
      char** symbols = ::backtrace_symbols(addresses, count);
      nanoseconds = thread_cpu_nanoseconds() - start;
      std::free(symbols);
    }
  });
  std::printf("%lld\n", nanoseconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--first-", 8) == 0) return first_trace_child(argv[1]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
