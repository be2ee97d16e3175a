// Clocks of the time the process has consumed, in nanoseconds since it started: real (wall)
// time, user-mode CPU time, kernel-mode CPU time, or all three at once.
//
//   halyx::chrono::process_cpu_clock::time_point t = halyx::chrono::process_cpu_clock::now();
//   const auto& times = t.time_since_epoch().count();  // times.real, times.user, times.system
//
// The error-code overloads report failures as the other clocks do, each under its own label
// ("chrono::process_user_cpu_clock", ...).
#ifndef HALYX_CHRONO_PROCESS_CPU_CLOCKS_HPP
#define HALYX_CHRONO_PROCESS_CPU_CLOCKS_HPP

#include <halyx/chrono/duration.hpp>
#include <halyx/config.hpp>
#include <halyx/system/error_code.hpp>

#include <cstdint>

namespace halyx::chrono {

// Real, user and system time taken together; the representation of process_cpu_clock.
template <class Rep>
struct process_times {
  Rep real{};
  Rep user{};
  Rep system{};

  constexpr process_times() = default;
  constexpr process_times(Rep r, Rep u, Rep s) : real(r), user(u), system(s) {}

  constexpr process_times& operator+=(const process_times& t) {
    real += t.real;
    user += t.user;
    system += t.system;
    return *this;
  }
  constexpr process_times& operator-=(const process_times& t) {
    real -= t.real;
    user -= t.user;
    system -= t.system;
    return *this;
  }
  constexpr process_times operator-() const { return process_times(-real, -user, -system); }
  friend constexpr process_times operator+(process_times a, const process_times& b) { return a += b; }
  friend constexpr process_times operator-(process_times a, const process_times& b) { return a -= b; }
  friend constexpr bool operator==(const process_times&, const process_times&) = default;
};

// Wall time since the process started, from the run-time's clock() (millisecond resolution).
// A failed read gives -1,000,000 ns from the argument-less overload.
class HALYX_EXPORT process_real_cpu_clock {
 public:
  using rep = std::int64_t;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<process_real_cpu_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  static time_point now(system::error_code& ec);

  process_real_cpu_clock() = default;
  process_real_cpu_clock(const process_real_cpu_clock&) = default;
  process_real_cpu_clock& operator=(const process_real_cpu_clock&) noexcept;
};

// User-mode CPU time of all threads of the process.
class HALYX_EXPORT process_user_cpu_clock {
 public:
  using rep = std::int64_t;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<process_user_cpu_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  static time_point now(system::error_code& ec);

  process_user_cpu_clock() = default;
  process_user_cpu_clock(const process_user_cpu_clock&) = default;
  process_user_cpu_clock& operator=(const process_user_cpu_clock&) noexcept;
};

// Kernel-mode CPU time of all threads of the process.
class HALYX_EXPORT process_system_cpu_clock {
 public:
  using rep = std::int64_t;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<process_system_cpu_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  static time_point now(system::error_code& ec);

  process_system_cpu_clock() = default;
  process_system_cpu_clock(const process_system_cpu_clock&) = default;
  process_system_cpu_clock& operator=(const process_system_cpu_clock&) noexcept;
};

// Real, user and system time in one reading. The real part comes from process_real_cpu_clock
// after the CPU times are read; a failure of that clock alone is not reported.
class HALYX_EXPORT process_cpu_clock {
 public:
  using times = process_times<std::int64_t>;
  using rep = times;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<process_cpu_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  static time_point now(system::error_code& ec);

  process_cpu_clock() = default;
  process_cpu_clock(const process_cpu_clock&) = default;
  process_cpu_clock& operator=(const process_cpu_clock&) noexcept;
};

}  // namespace halyx::chrono

#endif
