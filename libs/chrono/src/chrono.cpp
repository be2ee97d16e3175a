// The wall clock and the steady clock, read from the platform's system time and performance
// counter.
#include <halyx/chrono/system_clocks.hpp>

#include <halyx/platform/assert.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>

#include "report.hpp"

namespace halyx::chrono {

namespace {

using platform::filetime_units_before_1970;
using platform::join_filetime;

constexpr std::int64_t ticks_per_second = system_clock::period::den;

constexpr LONGLONG nanoseconds_per_second = 1'000'000'000;

// The counter's frequency is asked on every reading rather than kept, so that the clock holds no
// state; the platform answers it from a constant. 0 when the frequency cannot be read.
double nanoseconds_per_tick() noexcept {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  // A counter of nanoseconds (the usual one) gives exactly 1: skip the division, which would
  // otherwise be the dearest step of a reading.
  if (frequency.QuadPart == nanoseconds_per_second) return 1.0;
  return static_cast<double>(nanoseconds_per_second) / static_cast<double>(frequency.QuadPart);
}

// Every integer of magnitude below 2^53 is a double.
constexpr LONGLONG exact_in_double = LONGLONG{1} << 53;

steady_clock::time_point counter_to_time_point(LONGLONG counter, double nanoseconds_per_tick) noexcept {
  // One nanosecond per tick and a counter that double holds exactly: the arithmetic below would
  // give the counter back, and its conversions would only lengthen the reading.
  if (nanoseconds_per_tick == 1.0 && counter < exact_in_double && counter > -exact_in_double) {
    return steady_clock::time_point(steady_clock::duration(counter));
  }
  // The product is rounded to double before it is truncated to whole nanoseconds.
  const double nanoseconds = static_cast<double>(counter) * nanoseconds_per_tick;
  return steady_clock::time_point(steady_clock::duration(static_cast<std::int64_t>(nanoseconds)));
}

// One read and three retries before the argument-less overload gives up.
constexpr int counter_reads = 4;

}  // namespace

const bool system_clock::is_steady = false;

system_clock::time_point system_clock::now() noexcept {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  return time_point(duration(static_cast<rep>(join_filetime(time) - filetime_units_before_1970)));
}

system_clock::time_point system_clock::now(system::error_code& ec) noexcept {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  system::detail::report_success(ec);
  return time_point(duration(static_cast<rep>(join_filetime(time) - filetime_units_before_1970)));
}

std::int64_t system_clock::to_time_t(const time_point& t) noexcept {
  return t.time_since_epoch().count() / ticks_per_second;
}

system_clock::time_point system_clock::from_time_t(std::int64_t t) noexcept {
  return time_point(duration(t * ticks_per_second));
}

system_clock& system_clock::operator=(const system_clock&) noexcept { return *this; }

const bool steady_clock::is_steady = true;

steady_clock::time_point steady_clock::now() noexcept {
  const double per_tick = nanoseconds_per_tick();
  if (per_tick <= 0) {
    HALYX_ASSERT(0 && "Halyx::Chrono - get_nanosecs_per_tic Internal Error");
    return time_point();
  }
  LARGE_INTEGER counter;
  for (int failed_reads = 0; !QueryPerformanceCounter(&counter);) {
    if (++failed_reads == counter_reads) {
      HALYX_ASSERT(0 && "Halyx::Chrono - QueryPerformanceCounter Internal Error");
      return time_point();
    }
  }
  return counter_to_time_point(counter.QuadPart, per_tick);
}

steady_clock::time_point steady_clock::now(system::error_code& ec) {
  const double per_tick = nanoseconds_per_tick();
  if (per_tick <= 0) {
    system::detail::report_failure(ec, ERROR_NOT_SUPPORTED, "chrono::steady_clock");
    return time_point();
  }
  LARGE_INTEGER counter;
  if (!QueryPerformanceCounter(&counter)) {
    system::detail::report_failure(ec, static_cast<int>(GetLastError()), "chrono::steady_clock");
    return time_point();
  }
  system::detail::report_success(ec);
  return counter_to_time_point(counter.QuadPart, per_tick);
}

steady_clock& steady_clock::operator=(const steady_clock&) noexcept { return *this; }

}  // namespace halyx::chrono
