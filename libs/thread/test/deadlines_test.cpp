/*
 * Checks the saturating time arithmetic against exact numbers. The wall-time conversions run on
 * plain values; the tests of remaining time, the monotonic clock and millisecond waits first
 * substitute what the platform's clocks return, so that results do not depend on when they run.
 * Those tests declare a scoped_faults object ahead of their substitutions. Ordinary values are
 * mixed with the ends of the 64-bit range, where results must clamp instead of wrapping.
 */
#include "deadlines.hpp"

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using namespace halyx::detail;
using namespace halyx::platform;
using std::chrono::microseconds;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

TEST(Deadlines, WallTimesTurnIntoNanosecondsSince1970AndSaturate) {
  struct filetime_case {
    std::uint64_t units;
    std::int64_t nanoseconds;
  };
  // One unit is 100 ns, so 7 units before the epoch give -700.
  const filetime_case filetimes[] = {
      {filetime_units_before_1970, 0},
      {filetime_units_before_1970 + 1, 100},
      {filetime_units_before_1970 - 7, -700},
      {0, int64_min},  // 1601 lies more than 292 years before 1970
      {~std::uint64_t{0}, int64_max},
  };
  for (const filetime_case& c : filetimes)
    EXPECT_EQ(nanoseconds_since_1970(split_filetime(c.units)), c.nanoseconds) << c.units;

  struct system_time_case {
    std::int64_t microseconds;
    std::int64_t nanoseconds;
  };
  // Whole seconds and the remainder are converted apart and both keep the sign: -2'500'001 splits
  // into -2 s and -500'001 us, giving -2'000'000'000 - 500'001'000. At the extremes the
  // multiplication clamps, and adding a remainder of the same sign clamps again.
  const system_time_case times[] = {
      {1'500'000, 1'500'000'000},
      {-1, -1000},
      {-2'500'001, -2'500'001'000},
      {int64_max, int64_max},
      {int64_min, int64_min},
  };
  for (const system_time_case& c : times)
    EXPECT_EQ(nanoseconds_since_1970(halyx::system_time(microseconds(c.microseconds))), c.nanoseconds)
        << c.microseconds;
}

TEST(Deadlines, RemainingTimeIsMeasuredOnTheSystemTimeAndSaturates) {
  scoped_faults faults;
  substitute_result(operation::GetSystemTimeAsFileTime, filetime_units_before_1970 + 10'000'000);  // 1970 + 1 s
  EXPECT_EQ(remaining_until(halyx::system_time(microseconds(1'250'000))), 250'000'000);
  EXPECT_EQ(remaining_until(halyx::system_time(microseconds(0))), -1'000'000'000);
  // The target clamps to int64_max before the second that has passed is subtracted, so the result
  // lies below the maximum. In the next case the same subtraction would overflow and clamps at
  // int64_min.
  EXPECT_EQ(remaining_until(halyx::system_time(microseconds(int64_max))), int64_max - 1'000'000'000);
  EXPECT_EQ(remaining_until(halyx::system_time(microseconds(int64_min))), int64_min);
}

TEST(Deadlines, TheMonotonicClockScalesTheCounterAndIsZeroWhenUnreadable) {
  scoped_faults faults;
  struct counter_case {
    std::int64_t frequency;
    std::int64_t counter;
    std::int64_t nanoseconds;
  };
  // 10 ticks at 3 per second are 3'333'333'333.3 ns, and the fraction is dropped. A frequency of 0
  // returns before the counter is read.
  const counter_case cases[] = {
      {1'000'000'000, 123'456'789'012, 123'456'789'012},
      {3, 10, 3'333'333'333},  // truncated
      {1, int64_max, int64_max},
      {0, 5, 0},  // no usable frequency
  };
  for (const counter_case& c : cases) {
    substitute_result(operation::QueryPerformanceFrequency, static_cast<std::uint64_t>(c.frequency));
    substitute_result(operation::QueryPerformanceCounter, static_cast<std::uint64_t>(c.counter));
    EXPECT_EQ(monotonic_now(), c.nanoseconds) << c.frequency << ", " << c.counter;
  }
  substitute_result(operation::QueryPerformanceFrequency, 1'000'000'000);
  // The counter still reads 5 from the last row above, which at this frequency is 5 ns.
  inject_fault(operation::QueryPerformanceCounter, 3, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(monotonic_now(), 5) << "the fourth read counts";
  // Four failures use up all the reads that monotonic_now() makes.
  inject_fault(operation::QueryPerformanceCounter, 4, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(monotonic_now(), 0);
  inject_fault(operation::QueryPerformanceFrequency, 1, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(monotonic_now(), 0);
}

TEST(Deadlines, WaitsGetWholeMillisecondsRoundedUp) {
  scoped_faults faults;
  substitute_result(operation::QueryPerformanceFrequency, 1'000'000'000);
  substitute_result(operation::QueryPerformanceCounter, 1'000'000'000);
  // The clock stands at 1'000'000'000 ns. A deadline of 1'001'000'001 leaves 1'000'001 ns, one
  // whole millisecond and a remainder, hence 2.
  const struct {
    std::int64_t deadline;
    DWORD milliseconds;
  } cases[] = {
      {1'000'000'001, 1}, {1'001'000'000, 1}, {1'001'000'001, 2}, {1'000'000'000, 0}, {5, 0},
      {int64_min, 0},     {int64_max, INFINITE - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(milliseconds_until({c.deadline}), c.milliseconds) << c.deadline;
}

}  // namespace
