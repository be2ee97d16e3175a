// The stopwatch's states, with the counter and the process times fed through fault injection so
// that every reading is known.
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/timer/timer.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace halyx::timer {

void PrintTo(const cpu_times& t, std::ostream* os) {
  *os << "{wall " << t.wall << ", user " << t.user << ", system " << t.system << "}";
}

}  // namespace halyx::timer

namespace {

using halyx::platform::inject_fault;
using halyx::platform::operation;
using halyx::platform::substitute_result;
using halyx::timer::cpu_timer;
using halyx::timer::cpu_times;

// The clock reads what the test sets: wall nanoseconds from the counter (its frequency is one
// tick per nanosecond), user and system nanoseconds from the process times.
class FedReadings : public ::testing::Test {
 protected:
  void set(std::int64_t wall, std::int64_t user, std::int64_t system) {
    substitute_result(operation::QueryPerformanceCounter, static_cast<std::uint64_t>(wall));
    substitute_result(operation::GetProcessTimes, static_cast<std::uint64_t>(system / 100),
                      static_cast<std::uint64_t>(user / 100));
  }

  halyx::platform::scoped_faults faults_;
};

TEST_F(FedReadings, MeasuresFromStartToStop) {
  set(1'000, 2'000, 300);
  cpu_timer t;
  EXPECT_FALSE(t.is_stopped());
  set(5'000, 7'000, 1'300);
  EXPECT_EQ(t.elapsed(), (cpu_times{4'000, 5'000, 1'000}));
  t.stop();
  EXPECT_TRUE(t.is_stopped());
  set(9'000, 9'000, 9'000);
  EXPECT_EQ(t.elapsed(), (cpu_times{4'000, 5'000, 1'000}));
  t.stop();  // a second stop changes nothing
  EXPECT_EQ(t.elapsed(), (cpu_times{4'000, 5'000, 1'000}));
}

TEST_F(FedReadings, ResumeContinuesAStoppedMeasurement) {
  set(0, 0, 0);
  cpu_timer t;
  set(1'000'000'000, 100, 0);
  t.stop();
  set(6'000'000'000, 100, 0);  // five seconds while stopped
  t.resume();
  EXPECT_FALSE(t.is_stopped());
  set(8'000'000'000, 300, 0);
  EXPECT_EQ(t.elapsed(), (cpu_times{3'000'000'000, 300, 0}));
}

TEST_F(FedReadings, ResumeLeavesARunningTimerAlone) {
  set(1'000, 100, 100);
  cpu_timer t;
  set(2'000, 100, 100);
  t.resume();
  EXPECT_EQ(t.elapsed(), (cpu_times{1'000, 0, 0}));
}

TEST_F(FedReadings, StartAfterStopRestartsFromZero) {
  set(1'000, 100, 100);
  cpu_timer t;
  set(2'000, 200, 200);
  t.stop();
  t.start();
  EXPECT_FALSE(t.is_stopped());
  EXPECT_EQ(t.elapsed(), (cpu_times{0, 0, 0}));
}

TEST_F(FedReadings, CopiesKeepTheStateAndTimes) {
  set(1'000, 100, 100);
  cpu_timer running;
  cpu_timer stopped;
  set(3'000, 300, 100);
  stopped.stop();
  cpu_timer copy = stopped;
  EXPECT_TRUE(copy.is_stopped());
  EXPECT_EQ(copy.elapsed(), (cpu_times{2'000, 200, 0}));
  copy = running;
  EXPECT_FALSE(copy.is_stopped());
  set(4'000, 400, 100);
  EXPECT_EQ(copy.elapsed(), (cpu_times{3'000, 300, 0}));
}

TEST_F(FedReadings, UnreadableProcessTimesReadMinusOne) {
  set(1'000, 0, 0);
  inject_fault(operation::GetProcessTimes, 1, ERROR_ACCESS_DENIED);
  cpu_timer t;  // started with user and system -1
  set(2'000, 700, 500);
  EXPECT_EQ(t.elapsed(), (cpu_times{1'000, 701, 501}));
}

TEST_F(FedReadings, UnreadableCounterReadsZeroWall) {
  set(5'000, 0, 0);
  inject_fault(operation::QueryPerformanceFrequency, 1, ERROR_INVALID_FUNCTION);
  cpu_timer t;  // started at wall 0
  EXPECT_EQ(t.elapsed().wall, 5'000);
}

TEST(CpuTimer, WallTimeNeverDecreasesWhileRunning) {
  cpu_timer t;
  std::int64_t previous = t.elapsed().wall;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t wall = t.elapsed().wall;
    ASSERT_GE(wall, previous);
    previous = wall;
  }
}

TEST(CpuTimer, IsAPlainValue) {
  static_assert(std::is_trivially_copyable_v<cpu_times>);
  static_assert(sizeof(cpu_times) == 24);
}

}  // namespace
