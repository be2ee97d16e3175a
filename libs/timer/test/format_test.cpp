// The format language as one table of lines, and auto_cpu_timer's report on destruction.
#include <halyx/platform/fault.hpp>
#include <halyx/timer/timer.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <streambuf>

namespace {

using halyx::timer::auto_cpu_timer;
using halyx::timer::cpu_times;
using halyx::timer::format;

// Pins down the text that format() makes from given times and what an auto_cpu_timer writes to its
// stream. The first tests pass times straight in; later ones substitute the clock readings, so a
// timer created after one reading and read after another measures an exact difference. Reporting
// timers sit in inner blocks, because the destructor has to write before the stream is examined.
// Streams start with unusual flags and precision to show that a report puts them back.
constexpr cpu_times sample{2'000'000'000, 1'500'000'000, 250'000'000};
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

TEST(Format, DefaultLine) {
  // The percentage is (1.5 + 0.25) / 2.0 * 100 = 87.5, with one decimal whatever the places are.
  EXPECT_EQ(format(sample), " 2.000000s wall, 1.500000s user + 0.250000s system = 1.750000s CPU (87.5%)\n");
  EXPECT_EQ(format(sample, 6), format(sample));
}

// A percent sign not followed by a known letter is written as it is and scanning goes on with the
// next character. In "%%p" the first sign is therefore literal and the second begins %p, which
// gives "%87.5".
TEST(Format, Language) {
  const struct {
    cpu_times times;
    // Values above 9 are cut to 9 and negative ones become the default 6; 0 is valid and rounds
    // 1.75 to "2".
    short places;
    const char* format;
    // The percentage limit is strict: 600'000 + 400'000 ns is exactly 1 ms and gives "n/a", while
    // a wall time of 1'000'001 ns passes. In the last row the maximum plus 1 wraps to the minimum,
    // hence the negative seconds. A time of -1 ns rounds to zero but keeps its sign.
    const char* line;
  } cases[] = {
      {sample, 3, "%w|%u|%s|%t|%p", "2.000|1.500|0.250|1.750|87.5"},
      {sample, 0, "%ws %ts", "2s 2s"},
      {sample, 1, "%w", "2.0"},
      {sample, 9, "%u", "1.500000000"},
      {sample, 10, "%u", "1.500000000"},
      {sample, 12, "%u", "1.500000000"},
      {sample, -1, "%u", "1.500000"},
      {sample, -3, "%u", "1.500000"},
      {sample, 2, "%%p", "%87.5"},
      {sample, 2, "100%", "100%"},
      {sample, 2, "%", "%"},
      {sample, 2, "%x%W%", "%x%W%"},
      {sample, 2, "", ""},
      {sample, 2, "no placeholders", "no placeholders"},
      // the percentage needs more than a millisecond of both wall and CPU time
      {{1'000'000, 5'000'000, 0}, 2, "%p", "n/a"},
      {{1'000'001, 5'000'000, 0}, 2, "%p", "500.0"},
      {{5'000'000, 0, 0}, 2, "%p", "n/a"},
      {{5'000'000, 600'000, 400'000}, 2, "%p", "n/a"},
      {{0, 0, 0}, 2, "%w %p", "0.00 n/a"},
      // unreadable CPU times and huge ones are written as they are
      {{1'000, -1, -1}, 6, "%u %t", "-0.000000 -0.000000"},
      {{-2'500'000'000, 0, 0}, 1, "%w", "-2.5"},
      {{most, most / 2, 0}, 0, "%w %u", "9223372037 4611686018"},
      // a CPU total beyond 64 bits wraps around, as a sum of 64-bit integers does
      {{1'000, most, 1}, 0, "%t", "-9223372037"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.times, c.places, c.format), c.line) << '"' << c.format << "\" places " << c.places;
  }
}

TEST(CpuTimer, FormatsWhatItMeasured) {
  halyx::platform::scoped_faults faults;
  halyx::platform::substitute_result(halyx::platform::operation::QueryPerformanceCounter, 0);
  halyx::platform::substitute_result(halyx::platform::operation::GetProcessTimes, 0, 0);
  halyx::timer::cpu_timer t;
  halyx::platform::substitute_result(halyx::platform::operation::QueryPerformanceCounter, 2'000'000'000);
  // Process times are in units of 100 ns, kernel first: 2'500'000 is 0.25 s and 15'000'000 is 1.5
  // s, the figures of `sample`.
  halyx::platform::substitute_result(halyx::platform::operation::GetProcessTimes, 2'500'000, 15'000'000);
  // The timer is still running, but the substituted readings stand still, so repeated calls
  // measure the same times.
  EXPECT_EQ(t.format(), format(sample));
  EXPECT_EQ(t.format(1, "%t"), "1.8");
}

// Repeats the library's default text, so the two have to change together.
const std::string default_format = " %ws wall, %us user + %ss system = %ts CPU (%p%)\n";

TEST(AutoCpuTimer, ConstructorsStoreTheirSettings) {
  std::ostringstream os;
  const std::string mine = "%w";
  struct {
    // Each row builds its timer in place, so the settings checked come from the constructor named
    // there and not from a copy.
    auto_cpu_timer timer;
    std::ostream* stream;
    short places;
    const std::string& format;
  } cases[] = {
      {auto_cpu_timer(), &std::cout, 6, default_format},
      {auto_cpu_timer(3), &std::cout, 3, default_format},
      {auto_cpu_timer(2, mine), &std::cout, 2, mine},
      {auto_cpu_timer(mine), &std::cout, 6, mine},
      {auto_cpu_timer(os, 4, mine), &os, 4, mine},
      {auto_cpu_timer(os, mine), &os, 6, mine},
      {auto_cpu_timer(os, 5), &os, 5, default_format},
  };
  for (auto& c : cases) {
    EXPECT_EQ(&c.timer.ostream(), c.stream);
    EXPECT_EQ(c.timer.places(), c.places);
    EXPECT_EQ(c.timer.format_string(), c.format);
    EXPECT_FALSE(c.timer.is_stopped());
    c.timer.stop();  // stopped timers stay quiet when they go, so nothing reaches std::cout
  }
}

// The report goes to the timer's stream as one line, with the readings fed by the test.
class FedReport : public ::testing::Test {
 protected:
  // The readings must be zero before a test creates its timer, since the constructor takes them as
  // the starting point.
  FedReport() {
    feed(0, 0, 0);
    os_.precision(3);
    os_.setf(std::ios_base::scientific | std::ios_base::uppercase, std::ios_base::floatfield | std::ios_base::uppercase);
  }

  // Wall time is in nanoseconds, the other two in units of 100 ns; the substitution takes kernel
  // before user, the reverse of the order here.
  void feed(std::uint64_t wall, std::uint64_t user_units, std::uint64_t kernel_units) {
    halyx::platform::substitute_result(halyx::platform::operation::QueryPerformanceCounter, wall);
    halyx::platform::substitute_result(halyx::platform::operation::GetProcessTimes, kernel_units, user_units);
  }

  // A report switches the stream to fixed notation and its own precision, so a missed restore
  // would show here.
  void expect_stream_state_kept() {
    EXPECT_EQ(os_.precision(), 3);
    EXPECT_EQ(os_.flags() & std::ios_base::floatfield, std::ios_base::scientific);
    EXPECT_TRUE(os_.flags() & std::ios_base::uppercase);
  }

  halyx::platform::scoped_faults faults_;
  std::ostringstream os_;
};

TEST_F(FedReport, RunningTimerReportsOnceWhenDestroyed) {
  {
    auto_cpu_timer t(os_, 2, "[%w %t]");
    feed(2'000'000'000, 15'000'000, 2'500'000);
  }
  EXPECT_EQ(os_.str(), "[2.00 1.75]");
  expect_stream_state_kept();
}

TEST_F(FedReport, StoppedTimerStaysQuiet) {
  {
    auto_cpu_timer t(os_, 2, "[%w]");
    // The destructor reports only for a running timer, so this stop suppresses the line.
    t.stop();
  }
  EXPECT_EQ(os_.str(), "");
}

TEST_F(FedReport, ReportKeepsTheTimerGoing) {
  {
    auto_cpu_timer t(os_, 1, "[%w]");
    feed(1'000'000'000, 0, 0);
    // Reporting reads the elapsed time without stopping or restarting, so the destructor's later
    // figure is 3.0 and not 2.0.
    t.report();
    EXPECT_FALSE(t.is_stopped());
    expect_stream_state_kept();
    feed(3'000'000'000, 0, 0);
  }
  EXPECT_EQ(os_.str(), "[1.0][3.0]");
}

TEST_F(FedReport, CopiesShareTheStreamAndKeepTheMeasurement) {
  {
    auto_cpu_timer first(os_, 1, "[%w]");
    feed(1'000'000'000, 0, 0);
    first.stop();
    auto_cpu_timer second(first);
    EXPECT_EQ(second.elapsed().wall, 1'000'000'000);
    // Resuming at 1 s with 1 s already measured puts the start back at 0, so at 2 s the timer
    // shows 2.0.
    second.resume();
    auto_cpu_timer third(std::cout, 0);
    // Assignment replaces stream, places and format along with the times, so `third` no longer
    // writes to std::cout.
    third = second;
    EXPECT_EQ(&third.ostream(), &os_);
    EXPECT_EQ(third.places(), 1);
    feed(2'000'000'000, 0, 0);
  }
  EXPECT_EQ(os_.str(), "[2.0][2.0]");  // second and third were running; first was stopped
}

// A stream whose writes fail, and which throws when they do.
class failing_buffer : public std::streambuf {
 protected:
  // The buffer has no space of its own, so every character arrives here and is refused, which sets
  // badbit on the stream.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(AutoCpuTimer, WriteFailuresStayInsideTheDestructor) {
  failing_buffer buffer;
  std::ostream os(&buffer);
  os.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  os.precision(4);
  os.setf(std::ios_base::scientific, std::ios_base::floatfield);
  {
    auto_cpu_timer t(os, 2);
    EXPECT_THROW(t.report(), std::ios_base::failure);
    // The settings are restored while the exception unwinds, not just after a complete report.
    EXPECT_EQ(os.precision(), 4);
    EXPECT_EQ(os.flags() & std::ios_base::floatfield, std::ios_base::scientific);
    // Drops the error state of the first failure so that the destructor's report tries the buffer
    // again.
    os.clear();
  }  // reports again, fails again, and must not throw
  EXPECT_EQ(os.precision(), 4);
  EXPECT_EQ(os.flags() & std::ios_base::floatfield, std::ios_base::scientific);
}

}  // namespace
