// A stand-in for halyx_thread in the test of the thread object's own members: it records what
// they ask of the imported functions and answers as a test tells it. Its waits take no time;
// instead each moves the substituted wall clock on by the time it was asked to wait, so that
// waits in slices can be followed exactly.
#ifndef HALYX_THREAD_TEST_IMPORTS_STAND_IN_HPP
#define HALYX_THREAD_TEST_IMPORTS_STAND_IN_HPP

#include <cstdint>
#include <vector>

struct imports_stand_in {
  // The answers.
  bool start_succeeds = true;
  bool timed_join_can_wait = true;    // do_try_join_until_noexcept's result
  bool timed_join_joins = false;      // and its flag
  std::uintptr_t calling_thread_id = 1;

  // What was asked: each timed wait as the nanoseconds from the monotonic clock to its deadline.
  int starts = 0;
  int joins = 0;
  int detaches = 0;
  std::vector<std::int64_t> timed_join_waits;
  std::vector<std::int64_t> sleep_waits;

  // The id the next started thread gets.
  std::uintptr_t next_thread_id = 100;
  // The substituted wall clock (FILETIME units); waits move it on.
  std::uint64_t wall_clock = 0;
  void set_wall_clock(std::uint64_t units);
};

// Fresh answers and records, and the wall clock substituted at `wall_clock`.
imports_stand_in& reset_stand_in(std::uint64_t wall_clock);
imports_stand_in& stand_in();

#endif
