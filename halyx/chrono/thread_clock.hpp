// CPU time (user plus kernel) consumed by the calling thread, in nanoseconds since it started.
//
//   auto before = halyx::chrono::thread_clock::now();
//   work();
//   halyx::chrono::nanoseconds spent = halyx::chrono::thread_clock::now() - before;
#ifndef HALYX_CHRONO_THREAD_CLOCK_HPP
#define HALYX_CHRONO_THREAD_CLOCK_HPP

#include <halyx/chrono/duration.hpp>
#include <halyx/config.hpp>
#include <halyx/system/error_code.hpp>

#include <cstdint>

namespace halyx::chrono {

class HALYX_EXPORT thread_clock {
 public:
  using rep = std::int64_t;
  using period = nano;
  using duration = chrono::duration<rep, period>;
  using time_point = chrono::time_point<thread_clock, duration>;

  static const bool is_steady;

  static time_point now() noexcept;
  // Failure: the thread's times cannot be read ("chrono::thread_clock").
  static time_point now(system::error_code& ec);

  thread_clock() = default;
  thread_clock(const thread_clock&) = default;
  thread_clock& operator=(const thread_clock&) noexcept;
};

}  // namespace halyx::chrono

#endif
