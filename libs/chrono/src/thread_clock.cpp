// The thread clock: user plus kernel time of the calling thread.
#include <halyx/assert.hpp>
#include <halyx/chrono/detail/inlined/win/filetime.hpp>
#include <halyx/chrono/thread_clock.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>
#include <halyx/system/report.hpp>

namespace halyx::chrono {

namespace {

bool read_thread_time(std::int64_t& cpu_time) noexcept {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return false;
  cpu_time = detail::filetime_to_nanoseconds(user) + detail::filetime_to_nanoseconds(kernel);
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
    system::detail::report_failure(ec, static_cast<int>(GetLastError()), "chrono::thread_clock");
    return time_point();
  }
  system::detail::report_success(ec);
  return time_point(duration(cpu_time));
}

thread_clock& thread_clock::operator=(const thread_clock&) noexcept { return *this; }

}  // namespace halyx::chrono
