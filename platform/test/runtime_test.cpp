/*
 * Checks the crt functions of the platform layer, above all where they differ from the host's C
 * library: a clock that counts wall time, a strerror that gives null for unknown numbers, and an
 * aligned allocation that reports bad alignments through errno. Failures are brought about by
 * injected faults that carry the errno to leave behind. Where errno is checked, it is set to 0
 * before the first failing call, so the value cannot be an older one.
 */
#include <halyx/platform/fault.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/platform/sync.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace halyx::platform;
namespace crt = halyx::crt;

TEST(Clock, CountsWallMillisecondsSinceTheProcessStarted) {
  const crt::clock_t before = crt::clock();
  EXPECT_GE(before, 0);
  SleepEx(60, FALSE);  // sleeping uses no CPU time, yet the clock advances
  EXPECT_GE(crt::clock() - before, 60);
}

TEST(Clock, FailsWithMinusOneAndErrno) {
  scoped_faults faults;
  inject_fault(operation::clock, 1, 0, EOVERFLOW);
  errno = 0;
  EXPECT_EQ(crt::clock(), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  substitute_result(operation::clock, 1234);
  EXPECT_EQ(crt::clock(), 1234);
}

TEST(Strerror, GivesTextsForKnownNumbersOnly) {
  ASSERT_NE(crt::strerror(EACCES), nullptr);
  EXPECT_EQ(std::string(crt::strerror(EACCES)), "Permission denied");
  // The host's strerror may make up a text for such a number; callers of this one must be ready
  // for null.
  EXPECT_EQ(crt::strerror(99999), nullptr);
  EXPECT_EQ(crt::strerror(-1), nullptr);
  scoped_faults faults;
  inject_fault(operation::strerror, 1, 0);
  EXPECT_EQ(crt::strerror(EACCES), nullptr);
}

TEST(AssertionReportDeathTest, NamesTheExpressionFileAndLineThenAborts) {
  EXPECT_DEATH(crt::_assert("0 && \"Halyx::Chrono - Internal Error\"", "chrono/detail/x", 38),
               "^Assertion failed: 0 && \"Halyx::Chrono - Internal Error\", file chrono/detail/x, line 38\n");
}

TEST(Heap, AllocatesAndFailsOnInjection) {
  void* p = crt::malloc(100);
  ASSERT_NE(p, nullptr);
  crt::free(p);
  scoped_faults faults;
  inject_fault(operation::malloc, 1, 0, ENOMEM);
  errno = 0;
  EXPECT_EQ(crt::malloc(100), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // The fault was used up by the call above, so this allocation is a real one.
  p = crt::malloc(100);
  EXPECT_NE(p, nullptr);
  crt::free(p);
}

TEST(AlignedAllocation, HonoursPowerOfTwoAlignments) {
  // 1 and 2 are smaller than a pointer; posix_memalign would refuse them, so they need to be
  // covered along with the larger ones.
  for (std::size_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
    void* p = crt::_aligned_malloc(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
    crt::_aligned_free(p);
  }
}

TEST(AlignedAllocation, FailsForOtherAlignmentsAndOnInjection) {
  errno = 0;
  // 24 is a multiple of 8 but not a power of two.
  EXPECT_EQ(crt::_aligned_malloc(100, 24), nullptr);
  EXPECT_EQ(errno, EINVAL);
  scoped_faults faults;
  inject_fault(operation::_aligned_malloc, 1, 0, ENOMEM);
  EXPECT_EQ(crt::_aligned_malloc(100, 16), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

int exit_calls = 0;
void on_exit() { ++exit_calls; }

TEST(ExitList, RegistersUnlessInjectedToRefuse) {
  scoped_faults faults;
  inject_fault(operation::exit_list_refuses, 1, 0);
  EXPECT_NE(crt::atexit(&on_exit), 0);
  // This registration stands until the process exits, so the function and its counter must have
  // static lifetime.
  EXPECT_EQ(crt::atexit(&on_exit), 0);
}

}  // namespace
