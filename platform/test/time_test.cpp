/*
 * Checks the system time, the performance counter, the processor times and the identity calls of
 * the platform layer. Times arrive as FILETIME, a 64-bit count of 100 ns units in two halves,
 * which the tests join before they compare. Processor time is tested by burning 60 ms and asking
 * for at least 50 ms, which leaves room for coarse accounting. Injected faults and substituted
 * results cover the failures and the exact values a real clock cannot give.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <thread>

namespace {

using namespace halyx::platform;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// 0x01234567 and 0x89ABCDEF give 0x0123456789ABCDEF.
std::uint64_t joined(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// The 11,644,473,600 seconds between the starts of 1601 and 1970, times 10,000,000 units per
// second.
constexpr std::uint64_t unix_epoch_in_filetime = 116'444'736'000'000'000ull;

TEST(SystemTime, Counts100NanosecondUnitsSince1601) {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  const auto unix_units = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() / 100;
  // Signed, so that the difference below may fall on either side of zero; the layer's time is read
  // first and is normally the slightly earlier one.
  const auto ours = static_cast<std::int64_t>(joined(t) - unix_epoch_in_filetime);
  EXPECT_LT(std::abs(ours - unix_units), 10'000'000);  // within a second
}

TEST(SystemTime, CanBeSubstituted) {
  scoped_faults faults;
  // No two bytes are alike, so swapped or shifted halves would show.
  substitute_result(operation::GetSystemTimeAsFileTime, 0x0123456789ABCDEFull);
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  EXPECT_EQ(t.dwHighDateTime, 0x01234567u);
  EXPECT_EQ(t.dwLowDateTime, 0x89ABCDEFu);
}

TEST(PerformanceCounter, CountsNanosecondsAndNeverGoesBack) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // One tick is one nanosecond, so the sleep of 20 ms below must add at least 20,000,000 ticks.
  EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart - first.QuadPart, 20'000'000);
}

TEST(PerformanceCounter, FrequencyAndCounterFailOrTakeSubstitutes) {
  scoped_faults faults;
  LARGE_INTEGER value{};
  inject_fault(operation::QueryPerformanceFrequency, 1, ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(QueryPerformanceFrequency(&value));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  substitute_result(operation::QueryPerformanceFrequency, 3);
  substitute_result(operation::QueryPerformanceCounter, 12345);
  EXPECT_TRUE(QueryPerformanceFrequency(&value));
  EXPECT_EQ(value.QuadPart, 3);
  EXPECT_TRUE(QueryPerformanceCounter(&value));
  EXPECT_EQ(value.QuadPart, 12345);
}

// Spends this much processor time (by the C library's clock(), which counts the process's CPU
// time), however busy the machine is.
void burn_cpu(std::chrono::milliseconds how_long) {
  // Multiplies before dividing to keep the precision: with 1,000,000 clocks per second, 60 ms
  // become 60 * 1,000,000 / 1000 = 60,000 clocks.
  const std::clock_t until = std::clock() + static_cast<std::clock_t>(how_long.count() * CLOCKS_PER_SEC / 1000);
  volatile std::uint64_t sink = 0;
  while (std::clock() < until) sink = sink + 1;
}

constexpr std::uint64_t units_of_50ms = 500'000;  // FILETIME units are 100 ns

TEST(ProcessTimes, GrowWithWorkAndStartAtProcessCreation) {
  FILETIME creation, exit, kernel, user, now;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
  const std::uint64_t user_before = joined(user);
  burn_cpu(std::chrono::milliseconds(60));
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
  EXPECT_GE(joined(user) + joined(kernel) - user_before, units_of_50ms);
  // The process is still running, so it has no exit time yet.
  EXPECT_EQ(joined(exit), 0u);
  GetSystemTimeAsFileTime(&now);
  EXPECT_LE(joined(creation), joined(now));
}

TEST(ThreadTimes, MeasureOnlyTheCallingThread) {
  // The work is done before the new thread starts, so a call that wrongly gave the time of the
  // whole process would report 50 ms or more for that thread too.
  burn_cpu(std::chrono::milliseconds(60));
  // Starts at the largest value because a failed ASSERT leaves only the lambda; the comparison at
  // the end then fails as well.
  std::uint64_t fresh_thread_time = ~0ull;
  std::thread([&] {
    FILETIME creation, exit, kernel, user;
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user));
    fresh_thread_time = joined(kernel) + joined(user);
  }).join();
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user));
  EXPECT_GE(joined(kernel) + joined(user), units_of_50ms);
  EXPECT_LT(fresh_thread_time, units_of_50ms);
}

TEST(CpuTimes, FailForUnknownHandlesAndInjectedFaults) {
  scoped_faults faults;
  FILETIME a, b, c, d;
  EXPECT_FALSE(GetProcessTimes(reinterpret_cast<HANDLE>(std::uintptr_t{1234}), &a, &b, &c, &d));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The pseudo-handle of the process is valid, but not where a thread is expected.
  EXPECT_FALSE(GetThreadTimes(GetCurrentProcess(), &a, &b, &c, &d));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  inject_fault(operation::GetProcessTimes, 1, ERROR_ACCESS_DENIED);
  inject_fault(operation::GetThreadTimes, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetProcessTimes(GetCurrentProcess(), &a, &b, &c, &d));
  EXPECT_FALSE(GetThreadTimes(GetCurrentThread(), &a, &b, &c, &d));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // The first number is the kernel time and the second the user time, here 0.5 and 1.25 seconds in
  // units of 100 ns.
  substitute_result(operation::GetProcessTimes, 5'000'000, 12'500'000);
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &a, &b, &c, &d));
  EXPECT_EQ(joined(c), 5'000'000u);
  EXPECT_EQ(joined(d), 12'500'000u);
}

TEST(Identity, PseudoHandlesAndIds) {
  EXPECT_EQ(GetCurrentProcess(), INVALID_HANDLE_VALUE);  // the process pseudo-handle is -1
  EXPECT_NE(GetCurrentThread(), GetCurrentProcess());
  DWORD other = 0;
  // The join comes before the read, so a plain variable will do. The calling thread is alive
  // throughout, so its id cannot have been given to the other one.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, GetCurrentThreadId());
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

}  // namespace
