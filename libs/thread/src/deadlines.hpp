// Time arithmetic of the thread support: the monotonic clock that timed waits take deadlines
// on, and the distance to an absolute time. Everything saturates at the ends of the signed
// 64-bit range instead of overflowing, so a deadline far in the future or the past is just
// "never" or "already".
#ifndef HALYX_THREAD_SRC_DEADLINES_HPP
#define HALYX_THREAD_SRC_DEADLINES_HPP

#include <halyx/thread/system_time.hpp>
#include <halyx/thread/thread.hpp>

#include <halyx/platform/time.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace halyx::detail {

inline constexpr std::int64_t max_nanoseconds = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t min_nanoseconds = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? max_nanoseconds : min_nanoseconds;
}

constexpr std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? max_nanoseconds : min_nanoseconds;
}

constexpr std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? min_nanoseconds : max_nanoseconds;
}

// The monotonic clock in nanoseconds: the performance counter scaled by its frequency in
// extended precision, truncated. A counter that cannot be read gives 0, consistently, so that
// a deadline taken from it is still the same distance ahead of it.
inline std::int64_t monotonic_now() noexcept {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
  constexpr int counter_reads = 4;
  for (int i = 0; i < counter_reads; ++i) {
    LARGE_INTEGER counter;
    if (!QueryPerformanceCounter(&counter)) continue;
    const long double nanoseconds =
        static_cast<long double>(counter.QuadPart) * 1e9L / static_cast<long double>(frequency.QuadPart);
    if (nanoseconds >= static_cast<long double>(max_nanoseconds)) return max_nanoseconds;
    if (nanoseconds <= static_cast<long double>(min_nanoseconds)) return min_nanoseconds;
    return static_cast<std::int64_t>(nanoseconds);
  }
  return 0;
}

// How long a slice of a wait for an absolute time may be, so that a change of the system time
// is noticed within it.
inline constexpr std::int64_t wait_slice_nanoseconds = 100'000'000;

// The deadline of the next slice of a wait with `remaining` nanoseconds to go.
inline monotonic_deadline next_slice_deadline(std::int64_t remaining) noexcept {
  return {saturating_add(monotonic_now(), std::min(remaining, wait_slice_nanoseconds))};
}

constexpr std::int64_t nanoseconds_since_1970(const system_time& t) noexcept {
  const std::int64_t microseconds = t.since_1970().count();
  return saturating_add(saturating_multiply(microseconds / 1'000'000, 1'000'000'000),
                        (microseconds % 1'000'000) * 1000);
}

constexpr std::int64_t nanoseconds_since_1970(const FILETIME& t) noexcept {
  const std::uint64_t units = platform::join_filetime(t);
  constexpr std::uint64_t epoch = platform::filetime_units_before_1970;
  // Both distances from the epoch fit in 64 unsigned bits; scaled, they saturate.
  if (units >= epoch) {
    const std::uint64_t after = units - epoch;
    return after > static_cast<std::uint64_t>(max_nanoseconds / platform::nanoseconds_per_filetime_unit)
               ? max_nanoseconds
               : static_cast<std::int64_t>(after) * platform::nanoseconds_per_filetime_unit;
  }
  const std::uint64_t before = epoch - units;
  return before > static_cast<std::uint64_t>(max_nanoseconds / platform::nanoseconds_per_filetime_unit)
             ? min_nanoseconds
             : -static_cast<std::int64_t>(before) * platform::nanoseconds_per_filetime_unit;
}

// Nanoseconds from the system time now until `t`; negative once `t` has passed.
inline std::int64_t remaining_until(const system_time& t) noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return saturating_subtract(nanoseconds_since_1970(t), nanoseconds_since_1970(now));
}

// What a wait of the platform takes for a deadline: milliseconds from now, rounded up so that
// the wait never ends early; INFINITE is never asked for.
inline DWORD milliseconds_until(const monotonic_deadline& deadline) noexcept {
  const std::int64_t left = saturating_subtract(deadline.nanoseconds, monotonic_now());
  if (left <= 0) return 0;
  const std::int64_t milliseconds = left / 1'000'000 + (left % 1'000'000 != 0);
  return milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
}

}  // namespace halyx::detail

#endif
