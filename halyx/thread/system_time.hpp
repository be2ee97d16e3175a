// An absolute time (UTC, microseconds since 1970-01-01 00:00): what the thread object's sleep()
// and timed_join() wait until.
//
//   halyx::thread::sleep(halyx::system_time::now() + std::chrono::milliseconds(250));
#ifndef HALYX_THREAD_SYSTEM_TIME_HPP
#define HALYX_THREAD_SYSTEM_TIME_HPP

#include <chrono>

namespace halyx {

// Holds a point in time as one microsecond count, kept apart from plain durations by the explicit
// constructor. Adding or subtracting a duration yields a new point and leaves the operand
// unchanged.
class system_time {
 public:
  constexpr explicit system_time(std::chrono::microseconds since_1970) noexcept : since_1970_(since_1970) {}

  static system_time now() noexcept {
    // The clock's own tick may be finer than a microsecond, so the cast is explicit and drops the
    // remainder: 1,999 ns becomes 1 us.
    return system_time(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()));
  }

  constexpr std::chrono::microseconds since_1970() const noexcept { return since_1970_; }

  // Coarser durations convert implicitly, so 250 ms adds 250,000.
  friend constexpr system_time operator+(system_time t, std::chrono::microseconds d) noexcept {
    return system_time(t.since_1970_ + d);
  }
  friend constexpr system_time operator-(system_time t, std::chrono::microseconds d) noexcept {
    return system_time(t.since_1970_ - d);
  }

 private:
  std::chrono::microseconds since_1970_;
};

}  // namespace halyx

#endif
