// The debug twin reports an internal failure of an argument-less now() in the run-time's form,
// with the file and line of the check, and ends the process. The error-code overloads report
// through the code and make no such report.
#include <halyx/chrono/chrono.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

namespace chrono = halyx::chrono;
using halyx::platform::every_call;
using halyx::platform::inject_fault;
using halyx::platform::operation;

// The result is a regular expression for the death test. The text appears as the asserted
// condition is spelled in the source, 0 && followed by the quoted message, and the line number is
// matched as any digits so that edits to the clocks' sources do not break the test.
std::string report(const char* text, const char* file) {
  return std::string("^Assertion failed: 0 && \"") + text + "\", file libs/chrono/src/" + file +
         ", line [0-9]+\n";
}

// The suffix DeathTest makes googletest run this suite ahead of the ordinary ones.
TEST(ChronoDebugTwinDeathTest, ReportsInternalFailures) {
  const struct {
    const char* name;
    // EXPECT_DEATH runs this in a child process, so the faults are injected inside it and do not
    // carry over to the next case or to the parent.
    std::function<void()> fail;
    std::string expected;
  } cases[] = {
      {"steady clock, frequency",
       [] {
         inject_fault(operation::QueryPerformanceFrequency, every_call, ERROR_INVALID_FUNCTION);
         chrono::steady_clock::now();
       },
       report("Halyx::Chrono - get_nanosecs_per_tic Internal Error", "chrono.cpp")},
      {"steady clock, counter",
       [] {
         // Four failures use up all the reads the argument-less overload makes. With three, the
         // fourth read would succeed and nothing would be reported.
         inject_fault(operation::QueryPerformanceCounter, 4, ERROR_INVALID_FUNCTION);
         chrono::steady_clock::now();
       },
       report("Halyx::Chrono - QueryPerformanceCounter Internal Error", "chrono.cpp")},
      {"real clock",
       [] {
         // One failure is enough, as the real clock does not retry.
         inject_fault(operation::clock, 1, 0, EINVAL);
         chrono::process_real_cpu_clock::now();
       },
       report("Halyx::Chrono - Internal Error", "process_cpu_clocks.cpp")},
      {"user clock",
       [] {
         inject_fault(operation::GetProcessTimes, 1, ERROR_ACCESS_DENIED);
         chrono::process_user_cpu_clock::now();
       },
       report("Halyx::Chrono - Internal Error", "process_cpu_clocks.cpp")},
      {"system clock",
       [] {
         inject_fault(operation::GetProcessTimes, 1, ERROR_ACCESS_DENIED);
         chrono::process_system_cpu_clock::now();
       },
       report("Halyx::Chrono - Internal Error", "process_cpu_clocks.cpp")},
      {"process clock",
       [] {
         // The process times fail before clock() is read, so the report comes from the helper
         // shared with the user and system clocks and has the same text as theirs.
         inject_fault(operation::GetProcessTimes, 1, ERROR_ACCESS_DENIED);
         chrono::process_cpu_clock::now();
       },
       report("Halyx::Chrono - Internal Error", "process_cpu_clocks.cpp")},
      {"thread clock",
       [] {
         inject_fault(operation::GetThreadTimes, 1, ERROR_ACCESS_DENIED);
         chrono::thread_clock::now();
       },
       report("Halyx::Chrono - Internal Error", "thread_clock.cpp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.fail(), c.expected);
  }
}

// The same kinds of failure end the process in the argument-less overloads, so merely getting past
// each call below shows that the check was not reached.
TEST(ChronoDebugTwin, ErrorCodeOverloadsMakeNoReport) {
  halyx::platform::scoped_faults faults;
  inject_fault(operation::QueryPerformanceFrequency, every_call, ERROR_INVALID_FUNCTION);
  inject_fault(operation::GetProcessTimes, every_call, ERROR_ACCESS_DENIED);
  inject_fault(operation::GetThreadTimes, every_call, ERROR_ACCESS_DENIED);
  halyx::system::error_code ec;
  EXPECT_EQ(chrono::steady_clock::now(ec), chrono::steady_clock::time_point());
  // A frequency that cannot be read is reported under this fixed code, not under the last error
  // that was injected.
  EXPECT_EQ(ec.value(), static_cast<int>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(chrono::process_user_cpu_clock::now(ec), chrono::process_user_cpu_clock::time_point());
  EXPECT_EQ(chrono::thread_clock::now(ec), chrono::thread_clock::time_point());
  // Both preceding calls wrote to the same code, so this sees what the thread clock reported last.
  EXPECT_EQ(ec.value(), static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST(ChronoDebugTwin, WorkingClocksMakeNoReport) {
  // A failed reading would be 0, so the steady clock must be above it. The processor times may
  // rightly still be 0 in a process that has hardly run, hence the weaker checks below.
  EXPECT_GT(chrono::steady_clock::now().time_since_epoch().count(), 0);
  EXPECT_GE(chrono::process_cpu_clock::now().time_since_epoch().count().user, 0);
  EXPECT_GE(chrono::thread_clock::now().time_since_epoch().count(), 0);
}

}  // namespace
