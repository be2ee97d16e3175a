// What execute() costs around an empty function when nothing goes wrong, beside a plain call of
// the same function and a bare sigsetjmp guard around it; and the parts of that cost.
#include <halyx/execution_monitor/debug.hpp>
#include <halyx/execution_monitor/execution_monitor.hpp>

#include <benchmark/benchmark.h>

#include <setjmp.h>

namespace {

const halyx::function<int()> empty_function = [] { return 0; };

void BM_plain_call(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(empty_function());
}
BENCHMARK(BM_plain_call);

// The least a guard does: a jump buffer that saves the signal mask, registered for the thread's
// signal handler to find, and unregistered after the call.
thread_local sigjmp_buf* innermost_guard = nullptr;

void BM_sigsetjmp_guard(benchmark::State& state) {
  for (auto _ : state) {
    sigjmp_buf guard;
    sigjmp_buf* const outer = innermost_guard;
    if (sigsetjmp(guard, 1) == 0) {
      innermost_guard = &guard;
      benchmark::DoNotOptimize(empty_function());
    }
    innermost_guard = outer;
  }
}
BENCHMARK(BM_sigsetjmp_guard);

void BM_execute(benchmark::State& state) {
  halyx::execution_monitor monitor;
  for (auto _ : state) benchmark::DoNotOptimize(monitor.execute(empty_function));
}
BENCHMARK(BM_execute);

// The parts: execute() with nothing to catch (no tracer check, no guard), and the tracer check.
void BM_execute_not_catching(benchmark::State& state) {
  halyx::execution_monitor monitor;
  monitor.catch_system_errors = false;
  for (auto _ : state) benchmark::DoNotOptimize(monitor.execute(empty_function));
}
BENCHMARK(BM_execute_not_catching);

void BM_under_debugger(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halyx::debug::under_debugger());
}
BENCHMARK(BM_under_debugger);

}  // namespace
