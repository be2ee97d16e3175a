// The sweep of the wait-state lists at exit. This program runs only this test, so that the test's
// child process allocates the first list buffer and with it registers the sweep.
#include "list_view.hpp"

#include <halyx/atomic/lock_pool.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;
using halyx::atomics::test::list_view;
using namespace halyx::platform;

int objects[5];
const volatile void* object(std::size_t i) { return &objects[i]; }

// At exit the library sweeps every entry: spares go, a list nobody waits on gives back its buffer,
// a list with a waiter keeps its buffer until that waiter leaves. The sweep is registered once.
// The check runs as an exit handler registered before the sweep, so it runs after it.
constexpr std::size_t idle_hash = 1, busy_hash = 2;

void check_after_sweep() {
  void* idle = pool::short_lock(idle_hash);
  const bool idle_swept = list_view(idle).free_memory() && list_view(idle).header() == nullptr;
  pool::unlock(idle);

  void* busy = pool::short_lock(busy_hash);
  const list_view l(busy);
  const bool busy_kept = l.free_memory() && l.header() != nullptr && l.size() == 1 && l.state(1) == nullptr;
  pool::free_wait_state(busy, l.state(0));  // the last waiter leaves
  const bool busy_swept = list_view(busy).header() == nullptr;
  pool::unlock(busy);

  std::_Exit(idle_swept && busy_kept && busy_swept ? 0 : 3);
}

[[noreturn]] void wait_on_two_entries_and_exit() {
  std::atexit(&check_after_sweep);
  count_calls();
  void* idle = pool::short_lock(idle_hash);
  pool::free_wait_state(idle, pool::allocate_wait_state(idle, object(0)));
  pool::unlock(idle);
  void* busy = pool::short_lock(busy_hash);
  for (std::size_t i = 0; i < 5; ++i) pool::allocate_wait_state(busy, object(i));  // grows once
  for (std::size_t i = 1; i < 5; ++i) pool::free_wait_state(busy, list_view(busy).state(1));
  pool::unlock(busy);
  if (call_count(operation::exit_list_refuses) != 1) std::_Exit(4);  // registered more than once, or never
  std::exit(5);  // the exit handlers end the process with the check's verdict
}

TEST(ExitSweepDeathTest, FreesWhatNobodyWaitsOnAndIsRegisteredOnce) {
  EXPECT_EXIT(wait_on_two_entries_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
