// Time on Linux clocks: CLOCK_REALTIME for wall time, CLOCK_MONOTONIC for the performance counter,
// getrusage for the split of CPU time into user and kernel time.
#include <halyx/platform/time.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"
#include "clocks.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace halyx::platform::detail {
namespace {

std::uint64_t units_of(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 10'000'000u + static_cast<std::uint64_t>(tv.tv_usec) * 10u;
}

std::uint64_t wall_units() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return filetime_units_before_1970 + static_cast<std::uint64_t>(ts.tv_sec) * 10'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

// Fills the four FILETIMEs from kernel and user times in 100 ns units; creation is `created`.
BOOL report_times(std::uint64_t created, std::uint64_t kernel_units, std::uint64_t user_units, FILETIME* creation,
                  FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  if (!creation || !exit || !kernel || !user) return fail_with(ERROR_NOACCESS);
  *creation = split_filetime(created);
  *exit = split_filetime(0);
  *kernel = split_filetime(kernel_units);
  *user = split_filetime(user_units);
  return TRUE;
}

const HANDLE current_process_handle = reinterpret_cast<HANDLE>(~std::uintptr_t{0});     // -1
const HANDLE current_thread_handle = reinterpret_cast<HANDLE>(~std::uintptr_t{0} - 1);  // -2

struct process_start {
  std::uint64_t wall = wall_units();
  std::int64_t monotonic_ns = monotonic_nanoseconds();
};

// Taken while the layer loads, which is as close to the start of the process as a library gets.
const process_start started;

thread_local std::uint64_t thread_created = 0;

}  // namespace

std::int64_t monotonic_nanoseconds() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t milliseconds_since_start() noexcept { return (monotonic_nanoseconds() - started.monotonic_ns) / 1'000'000; }

}  // namespace halyx::platform::detail

using namespace halyx::platform;

void GetSystemTimeAsFileTime(FILETIME* time) {
  const auto hook = detail::intercept(operation::GetSystemTimeAsFileTime);
  *time = split_filetime(hook.substitute ? hook.first : detail::wall_units());
}

namespace halyx::platform::detail {
namespace {

// A steady-clock reading asks for both the frequency and the counter, so their unhooked paths are
// kept to a load, a branch and the answer; what a test arms is handled out of line.
[[gnu::noinline, gnu::cold]] BOOL read_counter_armed(operation op, LARGE_INTEGER* value, LONGLONG (*read)()) {
  const auto hook = intercept_armed(op);
  if (hook.fail) return FALSE;
  value->QuadPart = hook.substitute ? static_cast<LONGLONG>(hook.first) : read();
  return TRUE;
}

LONGLONG counter_frequency() { return performance_counter_frequency; }

LONGLONG counter_value() { return monotonic_nanoseconds(); }

}  // namespace
}  // namespace halyx::platform::detail

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (HALYX_LIKELY(!detail::faults_armed.load(std::memory_order_relaxed))) {
    frequency->QuadPart = performance_counter_frequency;
    return TRUE;
  }
  return detail::read_counter_armed(operation::QueryPerformanceFrequency, frequency, detail::counter_frequency);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (HALYX_LIKELY(!detail::faults_armed.load(std::memory_order_relaxed))) {
    count->QuadPart = detail::monotonic_nanoseconds();
    return TRUE;
  }
  return detail::read_counter_armed(operation::QueryPerformanceCounter, count, detail::counter_value);
}

HANDLE GetCurrentProcess() { return detail::current_process_handle; }

HANDLE GetCurrentThread() { return detail::current_thread_handle; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  const auto hook = detail::intercept(operation::GetProcessTimes);
  if (hook.fail) return FALSE;
  if (process != detail::current_process_handle) return detail::fail_with(ERROR_INVALID_HANDLE);
  if (hook.substitute) return detail::report_times(detail::started.wall, hook.first, hook.second, creation, exit, kernel, user);
  rusage usage;
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return detail::fail_with_errno();
  return detail::report_times(detail::started.wall, detail::units_of(usage.ru_stime), detail::units_of(usage.ru_utime),
                              creation, exit, kernel, user);
}

BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  const auto hook = detail::intercept(operation::GetThreadTimes);
  if (hook.fail) return FALSE;
  if (thread != detail::current_thread_handle) return detail::fail_with(ERROR_INVALID_HANDLE);
  // A thread's creation time is first asked for here; Linux keeps no wall time for it.
  if (detail::thread_created == 0) detail::thread_created = detail::wall_units();
  if (hook.substitute) return detail::report_times(detail::thread_created, hook.first, hook.second, creation, exit, kernel, user);
  rusage usage;
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return detail::fail_with_errno();
  return detail::report_times(detail::thread_created, detail::units_of(usage.ru_stime), detail::units_of(usage.ru_utime),
                              creation, exit, kernel, user);
}
