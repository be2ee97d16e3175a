// The wall clock and the monotonic clock.
//
//   halyx::chrono::system_clock::time_point now = halyx::chrono::system_clock::now();
//   std::int64_t seconds_since_1970 = halyx::chrono::system_clock::to_time_t(now);
//
//   halyx::system::error_code ec;
//   auto t = halyx::chrono::steady_clock::now(ec);  // on failure: ec is set and t is 0
//
// Each clock has two now() overloads: the one without arguments never throws (a debug build
// reports an internal failure; the result is then the clock's epoch), the one taking an
// error_code stores a failure there, or throws system_error when handed throws_sentinel().
#ifndef HALYX_CHRONO_SYSTEM_CLOCKS_HPP
#define HALYX_CHRONO_SYSTEM_CLOCKS_HPP

#include <halyx/chrono/duration.hpp>
#include <halyx/config.hpp>
#include <halyx/system/error_code.hpp>

#include <cstdint>

namespace halyx::chrono {

// Wall time in 100 ns ticks since 1970-01-01 00:00:00 UTC.
class HALYX_EXPORT system_clock {
 public:
  using rep = std::int64_t;
  using period = ratio<1, 10'000'000>;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<system_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  // Cannot fail: clears `ec` (unless it is throws_sentinel()).
  static time_point now(system::error_code& ec) noexcept;

  // Whole seconds since 1970, truncated toward zero.
  static std::int64_t to_time_t(const time_point& t) noexcept;
  static time_point from_time_t(std::int64_t t) noexcept;

  system_clock() = default;
  system_clock(const system_clock&) = default;
  system_clock& operator=(const system_clock&) noexcept;
};

// Monotonic time in nanoseconds since the zero of the performance counter.
class HALYX_EXPORT steady_clock {
 public:
  using rep = std::int64_t;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<steady_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  // Failure: the counter's frequency or value cannot be read ("chrono::steady_clock").
  static time_point now(system::error_code& ec);

  steady_clock() = default;
  steady_clock(const steady_clock&) = default;
  steady_clock& operator=(const steady_clock&) noexcept;
};

}  // namespace halyx::chrono

#endif
