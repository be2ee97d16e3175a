// The thread clock: user plus kernel time of the calling thread.
#include <halyx/chrono/thread_clock.hpp>

#include <halyx/platform/assert.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>

#include "report.hpp"

namespace halyx::chrono {

namespace {

// On failure this leaves cpu_time unwritten, and both overloads pass in an uninitialized local, so
// they must test the result before they use the value.
bool read_thread_time(std::int64_t& cpu_time) noexcept {
  platform::cpu_time_split times;
  if (!platform::read_thread_cpu_time(times)) return false;
  // The parts are already nanoseconds here: 15,600,000 of user time and 700 of kernel time give
  // 15,600,700.
  cpu_time = times.user + times.kernel;
  return true;
}

}  // namespace

const bool thread_clock::is_steady = true;

thread_clock::time_point thread_clock::now() noexcept {
  std::int64_t cpu_time;
  if (!read_thread_time(cpu_time)) {
    HALYX_ASSERT(0 && "Halyx::Chrono - Internal Error");
    return time_point();
  }
  return time_point(duration(cpu_time));
}

thread_clock::time_point thread_clock::now(system::error_code& ec) {
  std::int64_t cpu_time;
  if (!read_thread_time(cpu_time)) {
    // GetLastError() is asked before any other platform call can replace the code left by the
    // failed read.
    system::detail::report_failure(ec, static_cast<int>(GetLastError()), "chrono::thread_clock");
    return time_point();
  }
  system::detail::report_success(ec);
  return time_point(duration(cpu_time));
}

thread_clock& thread_clock::operator=(const thread_clock&) noexcept { return *this; }

}  // namespace halyx::chrono
