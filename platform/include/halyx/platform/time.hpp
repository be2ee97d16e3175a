// Wall time, the performance counter, and process and thread CPU times.
#ifndef HALYX_PLATFORM_TIME_HPP
#define HALYX_PLATFORM_TIME_HPP

#include <halyx/platform/function_tables.hpp>

#include <cstdint>

// The counter counts nanoseconds of CLOCK_MONOTONIC, so its frequency is this many per second and
// a conversion to nanoseconds loses nothing.
inline constexpr LONGLONG performance_counter_frequency = 1'000'000'000;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/time_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

// FILETIME arithmetic and the CPU-time readings that the clocks and the timer share.
namespace halyx::platform {

// 100 ns units from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
inline constexpr std::uint64_t filetime_units_before_1970 = 0x019DB1DED53E8000;
static_assert(filetime_units_before_1970 == 116'444'736'000'000'000);

inline constexpr std::int64_t nanoseconds_per_filetime_unit = 100;

constexpr std::uint64_t join_filetime(const FILETIME& t) noexcept {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

constexpr FILETIME split_filetime(std::uint64_t units) noexcept {
  return {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// In 64-bit arithmetic, without an overflow check: no CPU time comes near 29,000 years.
constexpr std::int64_t filetime_to_nanoseconds(const FILETIME& t) noexcept {
  return static_cast<std::int64_t>(join_filetime(t) * nanoseconds_per_filetime_unit);
}

struct cpu_time_split {
  std::int64_t user;    // nanoseconds
  std::int64_t kernel;  // nanoseconds
};

// User and kernel time of the calling process, or of the calling thread; FALSE (with the last
// error set by the platform) when they cannot be read.
inline BOOL read_process_cpu_time(cpu_time_split& times) noexcept {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return FALSE;
  times = {filetime_to_nanoseconds(user), filetime_to_nanoseconds(kernel)};
  return TRUE;
}

inline BOOL read_thread_cpu_time(cpu_time_split& times) noexcept {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return FALSE;
  times = {filetime_to_nanoseconds(user), filetime_to_nanoseconds(kernel)};
  return TRUE;
}

}  // namespace halyx::platform

#endif
