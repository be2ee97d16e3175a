// The wall clock's conversions and the steady clock's two overloads, with the counter and its
// frequency made to fail or fed through fault injection.
#include <halyx/chrono/system_clocks.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using halyx::chrono::steady_clock;
using halyx::chrono::system_clock;
using halyx::platform::inject_fault;
using halyx::platform::operation;
using halyx::platform::scoped_faults;
using halyx::platform::substitute_result;
using halyx::system::error_code;
using halyx::system::system_category;
using halyx::system::system_error;
using halyx::system::throws_sentinel;

// FILETIME counts from 1601: 134,774 days of 86,400 seconds at 10,000,000 units a second. The
// value is written out here and not taken from the platform header, so a wrong constant there
// would fail the test.
constexpr std::int64_t filetime_units_before_1970 = 116'444'736'000'000'000;

TEST(SystemClock, CountsHundredNanosecondsFrom1970) {
  EXPECT_FALSE(system_clock::is_steady);
  // The cases are the epoch itself, the earliest FILETIME, which must come out negative, and a
  // time 1,700,000,000 seconds after 1970.
  const struct {
    std::uint64_t filetime;
    std::int64_t ticks;
  } cases[] = {
      {filetime_units_before_1970, 0},
      {0, -filetime_units_before_1970},
      {filetime_units_before_1970 + 17'000'000'000'000'000, 17'000'000'000'000'000},
  };
  for (const auto& c : cases) {
    scoped_faults faults;
    substitute_result(operation::GetSystemTimeAsFileTime, c.filetime);
    EXPECT_EQ(system_clock::now().time_since_epoch().count(), c.ticks) << c.filetime;
    // Starting from an error shows that the overload clears the code on success.
    error_code ec(ERROR_ACCESS_DENIED, system_category());
    EXPECT_EQ(system_clock::now(ec).time_since_epoch().count(), c.ticks) << c.filetime;
    EXPECT_FALSE(ec);
    // With the sentinel a successful reading returns normally; only a failure throws.
    EXPECT_EQ(system_clock::now(throws_sentinel()).time_since_epoch().count(), c.ticks);
  }
}

TEST(SystemClock, ReadsTheRealTime) {
  // Any day after this code was written and before the year 2200.
  const std::int64_t seconds = system_clock::to_time_t(system_clock::now());
  EXPECT_GT(seconds, 1'700'000'000);
  EXPECT_LT(seconds, 7'258'118'400);
}

TEST(SystemClock, TimeTConversionsTruncateTowardZero) {
  // Integer division drops the fraction toward zero: -15,000,000 ticks are -1.5 seconds and give
  // -1, where rounding down would give -2. Every time less than a second either side of 1970
  // therefore gives 0.
  const struct {
    std::int64_t ticks;
    std::int64_t seconds;
  } cases[] = {
      {9'999'999, 0}, {-9'999'999, 0}, {-15'000'000, -1}, {10'000'000, 1}, {25'000'000, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_clock::to_time_t(system_clock::time_point(system_clock::duration(c.ticks))), c.seconds)
        << c.ticks;
  }
  // This direction is a plain multiplication by 10,000,000, so whole seconds convert exactly,
  // negative ones included.
  EXPECT_EQ(system_clock::from_time_t(1).time_since_epoch().count(), 10'000'000);
  EXPECT_EQ(system_clock::from_time_t(-3).time_since_epoch().count(), -30'000'000);
}

TEST(SteadyClock, ConvertsTheCounterByItsFrequencyInDouble) {
  EXPECT_TRUE(steady_clock::is_steady);
  constexpr std::int64_t two_to_53 = std::int64_t{1} << 53;
  // The cases cover both ways through the conversion. At 1,000,000,000 ticks a second, 2^53 - 1 is
  // returned as it stands, while 2^53 + 1 goes through double, where neighbours are 2 apart, and
  // lands on 2^53. At 10,000,000 a tick is 100 ns, so 2^46 + 1 ticks give 100 times that, still
  // exact below 2^53. At 3,000,000,000 ten ticks make 3.33 ns, truncated to 3.
  const struct {
    std::uint64_t frequency;
    std::int64_t counter;
    std::int64_t ticks;
  } cases[] = {
      // three ticks a second: 333,333,333.33... ns per tick, the product truncated toward zero
      {3, 7, 2'333'333'333},
      {1'000'000'000, 123'456'789, 123'456'789},
      {1'000'000'000, two_to_53 - 1, two_to_53 - 1},
      // beyond 2^53 the counter is rounded to double (to even) before it is truncated
      {1'000'000'000, two_to_53 + 1, two_to_53},
      {1'000'000'000, two_to_53 + 3, two_to_53 + 4},
      {10'000'000, two_to_53 / 128 + 1, two_to_53 * 100 / 128 + 100},
      {3'000'000'000, 10, 3},
  };
  for (const auto& c : cases) {
    scoped_faults faults;
    substitute_result(operation::QueryPerformanceFrequency, c.frequency);
    substitute_result(operation::QueryPerformanceCounter, static_cast<std::uint64_t>(c.counter));
    EXPECT_EQ(steady_clock::now().time_since_epoch().count(), c.ticks) << c.frequency << " " << c.counter;
    error_code ec;
    EXPECT_EQ(steady_clock::now(ec).time_since_epoch().count(), c.ticks) << c.frequency << " " << c.counter;
  }
}

TEST(SteadyClock, NeverRunsBackwards) {
  error_code ec;
  steady_clock::time_point previous = steady_clock::now(ec);
  for (int i = 0; i < 1000; ++i) {
    // The overloads alternate because they must share one time line: a reading from either may be
    // compared with one from the other.
    const steady_clock::time_point t = i % 2 ? steady_clock::now() : steady_clock::now(ec);
    // Equal readings are allowed, since two calls can fall within one tick of the counter.
    ASSERT_GE(t, previous);
    previous = t;
  }
  EXPECT_GT(previous.time_since_epoch().count(), 0);
}

TEST(SteadyClock, SuccessClearsWhateverTheCodeHeld) {
  // Both the value and the category differ from the success result, so the checks below show that
  // each of them is replaced.
  error_code ec(87, halyx::system::generic_category());
  steady_clock::now(ec);
  EXPECT_EQ(ec.value(), 0);
  EXPECT_EQ(ec.category(), system_category());  // the library's own copy of the category
}

TEST(SteadyClock, UnreadableFrequency) {
  scoped_faults faults;
  inject_fault(operation::QueryPerformanceFrequency, halyx::platform::every_call, ERROR_GEN_FAILURE);
  halyx::platform::count_calls();

  EXPECT_EQ(steady_clock::now().time_since_epoch().count(), 0);
  // The frequency is asked first, and its failure returns before the counter is touched.
  EXPECT_EQ(halyx::platform::call_count(operation::QueryPerformanceCounter), 0u);

  error_code ec;
  EXPECT_EQ(steady_clock::now(ec).time_since_epoch().count(), 0);
  EXPECT_EQ(ec, error_code(ERROR_NOT_SUPPORTED, system_category()));  // whatever the last error

  try {
    steady_clock::now(throws_sentinel());
    FAIL() << "no exception";
  } catch (const system_error& e) {
    EXPECT_EQ(e.code(), error_code(ERROR_NOT_SUPPORTED, system_category()));
    EXPECT_EQ(std::string(e.what()), "chrono::steady_clock: " + system_category().message(ERROR_NOT_SUPPORTED));
  }
}

TEST(SteadyClock, ArgumentlessOverloadRetriesTheCounterThreeTimes) {
  scoped_faults faults;
  substitute_result(operation::QueryPerformanceCounter, 42);
  // Reads one to three fail and the fourth gives 42, the last chance before the overload gives up.
  // The frequency is not substituted, so 42 ticks read as 42 ns only where the platform's counter
  // runs at one tick per nanosecond.
  inject_fault(operation::QueryPerformanceCounter, 3, ERROR_INVALID_HANDLE);
  EXPECT_EQ(steady_clock::now().time_since_epoch().count(), 42);

  // Now the fourth read fails too, and the zero time point is returned without a fifth.
  inject_fault(operation::QueryPerformanceCounter, 4, ERROR_INVALID_HANDLE);
  EXPECT_EQ(steady_clock::now().time_since_epoch().count(), 0);
  EXPECT_EQ(steady_clock::now().time_since_epoch().count(), 42);  // the fourth failure was the last
}

TEST(SteadyClock, ErrorCodeOverloadFailsAtTheFirstFailedRead) {
  scoped_faults faults;
  substitute_result(operation::QueryPerformanceCounter, 42);
  // A single failure is enough to tell the overloads apart: a retry would have found the
  // substituted 42 and returned it.
  inject_fault(operation::QueryPerformanceCounter, 1, ERROR_INVALID_HANDLE);
  error_code ec;
  EXPECT_EQ(steady_clock::now(ec).time_since_epoch().count(), 0);
  EXPECT_EQ(ec, error_code(ERROR_INVALID_HANDLE, system_category()));

  inject_fault(operation::QueryPerformanceCounter, 1, 1117);
  try {
    steady_clock::now(throws_sentinel());
    FAIL() << "no exception";
  } catch (const system_error& e) {
    // A counter failure passes on the platform's last error as it is, unlike a frequency failure,
    // which has a fixed code.
    EXPECT_EQ(e.code(), error_code(1117, system_category()));
  }
  // Both injected failures are used up by now, so the reading succeeds, and it clears the
  // ERROR_INVALID_HANDLE that ec still held from the first call.
  EXPECT_EQ(steady_clock::now(ec).time_since_epoch().count(), 42);
  EXPECT_FALSE(ec);
}

}  // namespace
