/*
 * Exercises waitable timers through the Win32-style calls: setting one with a relative or an
 * absolute due time, waiting on it alone or beside an event, and reading the error left by a
 * refused call. Tests probe state with a zero-timeout wait, which returns at once, and use a long
 * timeout only where the timer is expected to fire. Each test creates and closes its own handles,
 * so no timer carries over to the next.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>
#include <halyx/platform/timers.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace halyx::platform;
using namespace std::chrono_literals;

constexpr DWORD generous_ms = 10000;

LARGE_INTEGER relative(std::chrono::microseconds from_now) {
  LARGE_INTEGER due;
  // A negative due time counts from now, in units of 100 ns, so each microsecond is ten units:
  // 30ms arrives as 30000 and becomes -300000. A positive value would be read as an absolute time.
  due.QuadPart = -10 * static_cast<LONGLONG>(from_now.count());
  return due;
}

TEST(WaitableTimers, AWaiterWakesWhenTheTimerFallsDueAndNeverBefore) {
  const HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "not set, not signalled";
  const LARGE_INTEGER due = relative(30ms);
  // Read before the timer is set, so the measured span covers the whole delay and the 30ms lower
  // bound below holds.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(timer, generous_ms), WAIT_OBJECT_0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0) << "a manual-reset timer stays signalled";

  // The timer is still signalled here, so the zero wait that follows can time out only if setting
  // it cleared that state.
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "setting it again resets it";
  CloseHandle(timer);
}

TEST(WaitableTimers, ASynchronisationTimerLetsOneWaitThrough) {
  const HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const LARGE_INTEGER due = relative(10ms);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  const HANDLE both[] = {event, timer};
  // The event is never set, so only the timer at index 1 can end this wait. That successful wait
  // also consumes the signal, which is why the next one times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, generous_ms), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  CloseHandle(timer);
}

TEST(WaitableTimers, AnAbsoluteDueTimeInThePastIsDueAtOnce) {
  const HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER due;
  // Joins the two halves into one count of 100 ns units and goes back 10,000,000 of them, one
  // second. The result stays positive, hence absolute.
  due.QuadPart = static_cast<LONGLONG>((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) - 10'000'000;
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  CloseHandle(timer);
}

TEST(WaitableTimers, RefusesWhatItDoesNotOfferAndFailsAsInjected) {
  const HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
  const LARGE_INTEGER due = relative(1s);
  // A period of 100 asks for a repeating timer; the other arguments match calls that succeed
  // elsewhere, so the period alone causes the refusal.
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 100, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);

  scoped_faults faults;
  // The timer and arguments are valid, so the error seen next can come only from the injected
  // fault.
  inject_fault(operation::SetWaitableTimer, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  inject_fault(operation::CreateWaitableTimerA, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateWaitableTimerA(nullptr, TRUE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  CloseHandle(timer);
}

}  // namespace
