// The injection machinery itself, shown on one operation; the other tests use it on every area.
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace halyx::platform;

// The probe of these tests: the counter's value is dropped, only success or failure matters.
bool counter_read_succeeds() {
  LARGE_INTEGER c;
  return QueryPerformanceCounter(&c) != FALSE;
}

TEST(FaultInjection, FailsTheNextCallsThenSucceeds) {
  scoped_faults faults;
  inject_fault(operation::QueryPerformanceCounter, 3, ERROR_ACCESS_DENIED, EPERM);
  for (int i = 0; i < 3; ++i) {
    // Both error values are reset on each pass, so that a value left by the pass before cannot
    // satisfy the checks.
    errno = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(counter_read_succeeds());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_TRUE(counter_read_succeeds());
  // The successful call counts too: 3 injected failures and 1 real read make 4.
  EXPECT_EQ(call_count(operation::QueryPerformanceCounter), 4u);
}

TEST(FaultInjection, CanLetCallsThroughFirstAndFailEveryCallAfter) {
  scoped_faults faults;
  // The last argument is the number of calls let through first: calls 1 and 2 succeed, and from
  // the third on each fails until the faults are cleared.
  inject_fault(operation::QueryPerformanceCounter, every_call, ERROR_NOT_SUPPORTED, 0, 2);
  EXPECT_TRUE(counter_read_succeeds());
  EXPECT_TRUE(counter_read_succeeds());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(counter_read_succeeds());
  clear_faults();
  EXPECT_TRUE(counter_read_succeeds());
}

TEST(FaultInjection, CountsCallsOnlyWhenAskedAndClearResetsTheCounts) {
  scoped_faults faults;
  counter_read_succeeds();
  // No fault is armed and count_calls has not run yet, so the read above left no count.
  EXPECT_EQ(call_count(operation::QueryPerformanceCounter), 0u);
  count_calls();
  counter_read_succeeds();
  counter_read_succeeds();
  EXPECT_EQ(call_count(operation::QueryPerformanceCounter), 2u);
  EXPECT_EQ(call_count(operation::QueryPerformanceFrequency), 0u);
  clear_faults();
  EXPECT_EQ(call_count(operation::QueryPerformanceCounter), 0u);
}

TEST(FaultInjection, ScopedFaultsClearWhenTheScopeEnds) {
  {
    scoped_faults faults;
    inject_fault(operation::QueryPerformanceCounter, every_call, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(counter_read_succeeds());
  }
  EXPECT_TRUE(counter_read_succeeds());
}

}  // namespace
