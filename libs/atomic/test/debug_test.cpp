// The debug twin, halyx_atomic_d: it checks its handles and its lists and reports a failed check
// in the run-time's form before ending the process.
#include "list_view.hpp"

#include "aligned_memory.hpp"
#include "wait_state_list.hpp"
#include <halyx/atomic/lock_pool.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace atomics = halyx::atomics::detail;
namespace pool = atomics::lock_pool;
using halyx::atomics::test::list_view;

int object;
int other_object;

std::string report(const char* expression, const char* file) {
  return std::string("^Assertion failed: ") + expression + ", file " + file + ", line [0-9]+\n";
}

TEST(DebugTwin, BehavesAsTheReleaseLibraryOnSoundInput) {
  void* vls = pool::short_lock(3);
  pool::wait_state* w = pool::allocate_wait_state(vls, &object);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(list_view(vls).address(0), &object);
  pool::notify_all(vls, &object);
  pool::free_wait_state(vls, w);
  EXPECT_EQ(list_view(vls).size(), 0u);
  pool::unlock(vls);
}

TEST(DebugTwinDeathTest, EveryListFunctionChecksItsHandle) {
  const std::function<void()> calls[] = {
      [] { pool::allocate_wait_state(nullptr, &object); },
      [] { pool::free_wait_state(nullptr, nullptr); },
      [] { pool::wait(nullptr, nullptr); },
      [] { pool::notify_one(nullptr, &object); },
      [] { pool::notify_all(nullptr, &object); },
  };
  for (const auto& call : calls) EXPECT_DEATH(call(), report("vls != 0", "libs/atomic/src/lock_pool.cpp"));
}

// A wait state that does not sit where it says, freed with its last reference.
TEST(DebugTwinDeathTest, FreeingChecksTheWaitStatesSlot) {
  pool::wait_state stray{1, 0, CONDITION_VARIABLE_INIT};
  EXPECT_DEATH(
      {
        void* vls = pool::short_lock(4);  // an entry without a list
        pool::free_wait_state(vls, &stray);
      },
      report("m_header != 0", "libs/atomic/src/lock_pool.cpp"));

  void* vls = pool::short_lock(5);
  pool::wait_state* w = pool::allocate_wait_state(vls, &object);
  EXPECT_DEATH(pool::free_wait_state(vls, &stray), report("pw\\[index\\] == w", "libs/atomic/src/lock_pool.cpp"));
  stray.m_index = 1;
  EXPECT_DEATH(pool::free_wait_state(vls, &stray),
               report("index < m_header->size", "libs/atomic/src/lock_pool.cpp"));
  pool::free_wait_state(vls, w);
  pool::unlock(vls);
}

// A list whose size claims more than its capacity.
TEST(DebugTwinDeathTest, AllocationChecksTheChosenSlot) {
  void* vls = pool::short_lock(6);
  pool::wait_state* w = pool::allocate_wait_state(vls, &object);
  EXPECT_DEATH(
      {
        list_view(vls).header()->size = 5;
        pool::allocate_wait_state(vls, &other_object);
      },
      report("index < m_header->capacity", "libs/atomic/src/lock_pool.cpp"));
  pool::free_wait_state(vls, w);
  pool::unlock(vls);
}

// The inline pieces that the library shares with its tests check in a debug build too.
TEST(DebugTwinDeathTest, InlineHelpersCheckTheirArguments) {
  EXPECT_DEATH(pool::get_addresses(nullptr), report("p != 0", "libs/atomic/src/wait_state_list.hpp"));
  EXPECT_DEATH(atomics::aligned_allocate(24, 64),
               report("detail::is_alignment\\(alignment\\)", "libs/atomic/src/aligned_memory.hpp"));
}

}  // namespace
