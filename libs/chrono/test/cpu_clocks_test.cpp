// The process and thread clocks: exact conversions from fed times, and every failure through
// both overloads and the throwing sentinel.
#include <halyx/chrono/process_cpu_clocks.hpp>
#include <halyx/chrono/thread_clock.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace {

namespace chrono = halyx::chrono;
using halyx::platform::inject_fault;
using halyx::platform::operation;
using halyx::platform::scoped_faults;
using halyx::platform::substitute_result;
using halyx::system::error_code;
using halyx::system::system_category;
using halyx::system::system_error;
using halyx::system::throws_sentinel;

// Times 100 ns this is 500,000,000 ns, the count expected of the system clock below; the user
// value gives 1,250,000,000 in the same way.
constexpr std::uint64_t kernel_half_second = 5'000'000;         // 100 ns units
constexpr std::uint64_t user_one_and_a_quarter = 12'500'000;    // 100 ns units

TEST(ProcessClocks, ConvertHundredNanosecondUnits) {
  scoped_faults faults;
  // The kernel time goes first and the user time second, the reverse of the order in
  // process_cpu_clock::times. The two values differ, so a swap of user and kernel anywhere on the
  // way would show.
  substitute_result(operation::GetProcessTimes, kernel_half_second, user_one_and_a_quarter);
  // The run-time's clock counts milliseconds, so 4321 ticks times 1,000,000 ns give the
  // 4,321,000,000 expected below.
  substitute_result(operation::clock, 4321);
  error_code ec;

  EXPECT_EQ(chrono::process_user_cpu_clock::now().time_since_epoch().count(), 1'250'000'000);
  EXPECT_EQ(chrono::process_user_cpu_clock::now(ec).time_since_epoch().count(), 1'250'000'000);
  EXPECT_EQ(chrono::process_system_cpu_clock::now().time_since_epoch().count(), 500'000'000);
  EXPECT_EQ(chrono::process_system_cpu_clock::now(ec).time_since_epoch().count(), 500'000'000);
  EXPECT_EQ(chrono::process_real_cpu_clock::now().time_since_epoch().count(), 4'321'000'000);
  EXPECT_EQ(chrono::process_real_cpu_clock::now(ec).time_since_epoch().count(), 4'321'000'000);

  // The parts stand in the order real, user, system, as all_three() fills them in.
  const chrono::process_cpu_clock::times expected(4'321'000'000, 1'250'000'000, 500'000'000);
  EXPECT_EQ(chrono::process_cpu_clock::now().time_since_epoch().count(), expected);
  EXPECT_EQ(chrono::process_cpu_clock::now(ec).time_since_epoch().count(), expected);
  EXPECT_FALSE(ec);
}

TEST(ThreadClock, AddsUserAndKernelTime) {
  scoped_faults faults;
  // With a kernel time of 0 the sum is the user time alone: 156,000 units of 100 ns are 15,600,000
  // ns.
  substitute_result(operation::GetThreadTimes, 0, 156'000);  // 15.6 ms in user mode
  EXPECT_EQ(chrono::thread_clock::now().time_since_epoch().count(), 15'600'000);
  // Seven units of kernel time add 700 ns to the same user time. A clock that dropped the kernel
  // part would still read 15,600,000 here.
  substitute_result(operation::GetThreadTimes, 7, 156'000);
  error_code ec;
  EXPECT_EQ(chrono::thread_clock::now(ec).time_since_epoch().count(), 15'600'700);
  EXPECT_FALSE(ec);
}

// No result is substituted in this test, so it runs on the platform's real times and checks only
// lower bounds and direction, never exact counts.
TEST(CpuClocks, ClimbWhileTheThreadWorks) {
  const auto thread_before = chrono::thread_clock::now();
  const auto process_before = chrono::process_cpu_clock::now().time_since_epoch().count();
  // Burn processor time until the run-time's clock shows 30 ms of wall time have passed.
  const halyx::crt::clock_t start = halyx::crt::clock();
  // Being volatile, the sink must really be read and written on each pass, so the compiler cannot
  // drop the work from the loop.
  volatile std::uint64_t sink = 0;
  while (halyx::crt::clock() - start < 30) sink = sink + 1;

  // Strictly greater is a fair demand only because the loop is long enough: the platform advances
  // a thread's times in coarse steps, commonly around 15.6 ms, and a shorter burn could end within
  // one step and leave the reading unchanged.
  EXPECT_GT(chrono::thread_clock::now(), thread_before);
  const auto process_after = chrono::process_cpu_clock::now().time_since_epoch().count();
  // The first real reading was taken before `start` and the last one after the loop ended, so the
  // difference covers the full 30 ticks, or 30,000,000 ns. A longer wait only makes it larger.
  EXPECT_GE(process_after.real - process_before.real, 30'000'000);
  // The sum is compared because the test does not control how the platform splits the work between
  // the two modes; either part alone may stand still.
  EXPECT_GT(process_after.user + process_after.system, process_before.user + process_before.system);
}

// One clock whose times the platform cannot read: what each overload gives, by its label.
struct failing_clock {
  const char* label;
  operation failing;
  // The clocks have different time_point types, so each comparison with the zero time point is
  // made inside a callable that returns bool. That lets one array hold all the clocks.
  std::function<bool()> argumentless_reads_zero;
  std::function<bool(error_code&)> reads_zero;
};

// The lambdas capture nothing: the clock they read is fixed by the template argument, which the
// caller must name because no parameter mentions it.
template <class Clock>
failing_clock make_case(const char* label, operation failing) {
  return {label, failing,
          [] { return Clock::now() == typename Clock::time_point(); },
          [](error_code& ec) { return Clock::now(ec) == typename Clock::time_point(); }};
}

TEST(CpuClocks, ReportFailuresByTheirLabels) {
  const failing_clock cases[] = {
      make_case<chrono::process_user_cpu_clock>("chrono::process_user_cpu_clock", operation::GetProcessTimes),
      make_case<chrono::process_system_cpu_clock>("chrono::process_system_cpu_clock", operation::GetProcessTimes),
      make_case<chrono::process_cpu_clock>("chrono::process_cpu_clock", operation::GetProcessTimes),
      make_case<chrono::thread_clock>("chrono::thread_clock", operation::GetThreadTimes),
  };
  for (const failing_clock& c : cases) {
    SCOPED_TRACE(c.label);
    scoped_faults faults;
    // The fault has to hold for every call, since each case reads its clock three times: without
    // an argument, with a code and with the sentinel.
    inject_fault(c.failing, halyx::platform::every_call, ERROR_ACCESS_DENIED);

    // This needs a build in which HALYX_ASSERT lets the function go on to its return; where the
    // check ends the process, the argument-less overload gives no value to compare.
    EXPECT_TRUE(c.argumentless_reads_zero());

    error_code ec;
    EXPECT_TRUE(c.reads_zero(ec));
    EXPECT_EQ(ec, error_code(ERROR_ACCESS_DENIED, system_category()));

    try {
      // The sentinel takes the place of a real error code and makes report_failure throw, so the
      // zero time point is not returned. A missing exception is recorded without leaving the test,
      // and the remaining clocks are still tried.
      c.reads_zero(throws_sentinel());
      ADD_FAILURE() << "no exception";
    } catch (const system_error& e) {
      EXPECT_EQ(e.code(), error_code(ERROR_ACCESS_DENIED, system_category()));
      EXPECT_EQ(std::string(e.what()), std::string(c.label) + ": " + system_category().message(ERROR_ACCESS_DENIED));
    }
  }
}

TEST(ProcessRealCpuClock, FailedClockReadsMinusOneMillisecond) {
  scoped_faults faults;
  // The last two arguments are the platform's last error and errno. The error-code overload of
  // this clock reports errno, so EINVAL is the value that matters and the last error stays 0.
  inject_fault(operation::clock, halyx::platform::every_call, 0, EINVAL);

  // The argument-less overload converts the failure value like any tick count: -1 times 1,000,000
  // ns.
  EXPECT_EQ(chrono::process_real_cpu_clock::now().time_since_epoch().count(), -1'000'000);

  error_code ec;
  // The error-code overload returns before the conversion, so the same failure gives 0 here and
  // not -1,000,000.
  EXPECT_EQ(chrono::process_real_cpu_clock::now(ec).time_since_epoch().count(), 0);
  EXPECT_EQ(ec, error_code(EINVAL, system_category()));  // errno, but in the system category

  try {
    chrono::process_real_cpu_clock::now(throws_sentinel());
    FAIL() << "no exception";
  } catch (const system_error& e) {
    EXPECT_EQ(e.code(), error_code(EINVAL, system_category()));
    // Searching backwards from position 0 can match only at the start, so this checks the label as
    // a prefix and leaves the message text after it open.
    EXPECT_EQ(std::string(e.what()).rfind("chrono::process_real_cpu_clock: ", 0), 0u) << e.what();
  }
}

TEST(ProcessCpuClock, FailedClockShowsOnlyInTheRealPart) {
  scoped_faults faults;
  substitute_result(operation::GetProcessTimes, kernel_half_second, user_one_and_a_quarter);
  inject_fault(operation::clock, halyx::platform::every_call, 0, EINVAL);
  // The code starts out holding an error, so the check at the end shows that a successful read of
  // the process times clears it even though clock() failed.
  error_code ec(ERROR_ACCESS_DENIED, system_category());
  // The real part comes from the argument-less overload of the real clock, which has no code to
  // report through; its -1 tick shows as -1,000,000 ns beside valid user and system times.
  EXPECT_EQ(chrono::process_cpu_clock::now(ec).time_since_epoch().count(),
            chrono::process_cpu_clock::times(-1'000'000, 1'250'000'000, 500'000'000));
  EXPECT_FALSE(ec);
}

// The process times are read first, and their failure returns before all_three() is called. The
// run-time's clock is therefore not asked in either overload, which the call count confirms.
TEST(ProcessCpuClock, FailedProcessTimesLeaveTheClockUnread) {
  scoped_faults faults;
  inject_fault(operation::GetProcessTimes, halyx::platform::every_call, ERROR_ACCESS_DENIED);
  halyx::platform::count_calls();
  error_code ec;
  EXPECT_EQ(chrono::process_cpu_clock::now().time_since_epoch().count(), chrono::process_cpu_clock::times());
  EXPECT_EQ(chrono::process_cpu_clock::now(ec).time_since_epoch().count(), chrono::process_cpu_clock::times(0, 0, 0));
  EXPECT_EQ(halyx::platform::call_count(operation::clock), 0u);
}

TEST(CpuClocks, AreSteady) {
  EXPECT_TRUE(chrono::process_real_cpu_clock::is_steady);
  EXPECT_TRUE(chrono::process_user_cpu_clock::is_steady);
  EXPECT_TRUE(chrono::process_system_cpu_clock::is_steady);
  EXPECT_TRUE(chrono::process_cpu_clock::is_steady);
  EXPECT_TRUE(chrono::thread_clock::is_steady);
}

}  // namespace
