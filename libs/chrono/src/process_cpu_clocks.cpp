// The process clocks: real time from the run-time's clock(), user and kernel time from the
// platform's process times.
#include <halyx/chrono/process_cpu_clocks.hpp>

#include <halyx/platform/assert.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/platform/time.hpp>

#include "report.hpp"

#include <cerrno>

namespace halyx::chrono {

namespace {

constexpr std::int64_t nanoseconds_per_clock_tick = 1'000'000'000 / crt::clocks_per_second;

constexpr crt::clock_t clock_failed = -1;

using platform::cpu_time_split;

// The two overloads of the clocks built on the process times; `pick` makes the clock's tick count
// from the times read. The zero time point is the failure result of both.
template <class TimePoint, class Pick>
TimePoint from_process_times(Pick pick) noexcept {
  cpu_time_split times;
  if (!platform::read_process_cpu_time(times)) {
    HALYX_ASSERT(0 && "Halyx::Chrono - Internal Error");
    return TimePoint();
  }
  return TimePoint(typename TimePoint::duration(pick(times)));
}

template <class TimePoint, class Pick>
TimePoint from_process_times(system::error_code& ec, const char* label, Pick pick) {
  cpu_time_split times;
  if (!platform::read_process_cpu_time(times)) {
    system::detail::report_failure(ec, static_cast<int>(GetLastError()), label);
    return TimePoint();
  }
  system::detail::report_success(ec);
  return TimePoint(typename TimePoint::duration(pick(times)));
}

}  // namespace

const bool process_real_cpu_clock::is_steady = true;

process_real_cpu_clock::time_point process_real_cpu_clock::now() noexcept {
  const crt::clock_t c = crt::clock();
  if (c == clock_failed) {
    HALYX_ASSERT(0 && "Halyx::Chrono - Internal Error");
  }
  // A failed read carries on as -1 ms: the reading is then -1,000,000 ns.
  return time_point(duration(std::int64_t{c} * nanoseconds_per_clock_tick));
}

process_real_cpu_clock::time_point process_real_cpu_clock::now(system::error_code& ec) {
  const crt::clock_t c = crt::clock();
  if (c == clock_failed) {
    system::detail::report_failure(ec, errno, "chrono::process_real_cpu_clock");
    return time_point();
  }
  system::detail::report_success(ec);
  return time_point(duration(std::int64_t{c} * nanoseconds_per_clock_tick));
}

process_real_cpu_clock& process_real_cpu_clock::operator=(const process_real_cpu_clock&) noexcept {
  return *this;
}

const bool process_user_cpu_clock::is_steady = true;

process_user_cpu_clock::time_point process_user_cpu_clock::now() noexcept {
  return from_process_times<time_point>([](const cpu_time_split& t) { return t.user; });
}

process_user_cpu_clock::time_point process_user_cpu_clock::now(system::error_code& ec) {
  return from_process_times<time_point>(ec, "chrono::process_user_cpu_clock",
                                        [](const cpu_time_split& t) { return t.user; });
}

process_user_cpu_clock& process_user_cpu_clock::operator=(const process_user_cpu_clock&) noexcept {
  return *this;
}

const bool process_system_cpu_clock::is_steady = true;

process_system_cpu_clock::time_point process_system_cpu_clock::now() noexcept {
  return from_process_times<time_point>([](const cpu_time_split& t) { return t.kernel; });
}

process_system_cpu_clock::time_point process_system_cpu_clock::now(system::error_code& ec) {
  return from_process_times<time_point>(ec, "chrono::process_system_cpu_clock",
                                        [](const cpu_time_split& t) { return t.kernel; });
}

process_system_cpu_clock& process_system_cpu_clock::operator=(const process_system_cpu_clock&) noexcept {
  return *this;
}

namespace {

// The real part is read after the CPU times, with the argument-less overload: a failing clock()
// shows as -1 ms there and is not reported.
process_cpu_clock::times all_three(const cpu_time_split& t) noexcept {
  return {process_real_cpu_clock::now().time_since_epoch().count(), t.user, t.kernel};
}

}  // namespace

const bool process_cpu_clock::is_steady = true;

process_cpu_clock::time_point process_cpu_clock::now() noexcept {
  return from_process_times<time_point>(all_three);
}

process_cpu_clock::time_point process_cpu_clock::now(system::error_code& ec) {
  return from_process_times<time_point>(ec, "chrono::process_cpu_clock", all_three);
}

process_cpu_clock& process_cpu_clock::operator=(const process_cpu_clock&) noexcept { return *this; }

}  // namespace halyx::chrono
