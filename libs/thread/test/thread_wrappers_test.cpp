// The thread object's own members, against the stand-in for halyx_thread.
#include <halyx/exception/exception.hpp>
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/thread.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>

#include "imports_stand_in.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace halyx::platform;
using namespace std::chrono_literals;
using halyx::system_time;

void nothing() {}

constexpr std::int64_t ms = 1'000'000;  // nanoseconds

// The wall clock stands at 1970 + `now_seconds` and the monotonic clock stands still, so every
// wait the members ask for can be read off exactly.
class ThreadObject : public testing::Test {
 protected:
  static constexpr std::int64_t now_seconds = 1000;

  void SetUp() override {
    // A frequency of 1'000'000'000 makes one tick a nanosecond, so the fixed counter reads 5 s.
    substitute_result(operation::QueryPerformanceFrequency, 1'000'000'000);
    substitute_result(operation::QueryPerformanceCounter, 5'000'000'000);
    // File times count units of 100 ns, 10'000'000 to the second, so 1000 s adds 10'000'000'000
    // units to the offset of 1970.
    reset_stand_in(filetime_units_before_1970 + now_seconds * 10'000'000);
  }

  static system_time from_now(std::chrono::microseconds d) {
    return system_time(std::chrono::seconds(now_seconds)) + d;
  }

  // A member, so that what SetUp substitutes is still in force in the test body.
  scoped_faults faults;
};

TEST_F(ThreadObject, JoiningItsOwnThreadThrowsWithoutWaiting) {
  halyx::thread t(nothing);
  // Makes the caller appear to be t's own thread, so a self-join can be tried without starting
  // one.
  stand_in().calling_thread_id = t.get_id().value();
  for (const auto& attempt : std::vector<void (*)(halyx::thread&)>{
           [](halyx::thread& th) { th.join(); },
           [](halyx::thread& th) { th.timed_join(system_time::now()); },
       }) {
    try {
      attempt(t);
      ADD_FAILURE() << "no exception";
    } catch (const halyx::thread_resource_error& e) {
      EXPECT_EQ(e.code().value(), EDEADLK);
      EXPECT_TRUE(e.code().category() == halyx::system::generic_category());
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // test; the text after the prefix is left open.
      EXPECT_EQ(std::string(e.what()).rfind("halyx thread: trying joining itself: ", 0), 0u) << e.what();
      EXPECT_NE(dynamic_cast<const halyx::exception*>(&e), nullptr) << "thrown wrapped";
    }
  }
  // Both refusals must come before anything is asked of the thread layer.
  EXPECT_EQ(stand_in().joins, 0);
  EXPECT_TRUE(stand_in().timed_join_waits.empty());

  // The refused attempts must leave the object owning its thread, so an ordinary join from another
  // caller still works.
  stand_in().calling_thread_id = 1;
  t.join();
  EXPECT_EQ(stand_in().joins, 1);
  EXPECT_EQ(t.get_id(), halyx::thread::id());
}

TEST_F(ThreadObject, ATimedJoinForAPastTimeAsksOnceWithADeadlineThatHasPassed) {
  struct outcome {
    bool can_wait, joins, returns;
  };
  for (const outcome& o : {outcome{true, true, true}, outcome{true, false, false}, outcome{false, false, false}}) {
    // Clears the waits and switches of the previous case but keeps the clock; otherwise the size
    // check below would count earlier waits too.
    reset_stand_in(stand_in().wall_clock);
    stand_in().timed_join_can_wait = o.can_wait;
    stand_in().timed_join_joins = o.joins;
    halyx::thread t(nothing);
    EXPECT_EQ(t.timed_join(from_now(-1s)), o.returns);
    ASSERT_EQ(stand_in().timed_join_waits.size(), 1u);
    // 999 s minus 1000 s is -1 s: the time left is handed on as a negative number, not clamped to
    // zero.
    EXPECT_EQ(stand_in().timed_join_waits[0], -1000 * ms);
  }
}

TEST_F(ThreadObject, ATimedJoinWaitsInSlicesUntilItsTime) {
  halyx::thread t(nothing);
  const std::uint64_t start = stand_in().wall_clock;
  EXPECT_FALSE(t.timed_join(from_now(250ms)));
  // The time left runs 250, 150, 50 ms and each wait is capped at 100 ms; at zero the call gives
  // up and returns false.
  EXPECT_EQ(stand_in().timed_join_waits, (std::vector<std::int64_t>{100 * ms, 100 * ms, 50 * ms}));

  // The first call used up the 250 ms, and from_now does not move, so without this the second
  // deadline would already have passed.
  stand_in().set_wall_clock(start);
  stand_in().timed_join_joins = true;
  stand_in().timed_join_waits.clear();
  EXPECT_TRUE(t.timed_join(from_now(250ms)));
  // A join that succeeds in the first slice ends the loop with 150 ms unspent.
  EXPECT_EQ(stand_in().timed_join_waits, (std::vector<std::int64_t>{100 * ms}));
}

TEST_F(ThreadObject, ATimedJoinWithNothingToWaitForReturnsAtOnce) {
  halyx::thread t(nothing);
  stand_in().timed_join_can_wait = false;
  EXPECT_FALSE(t.timed_join(from_now(10s)));
  // Ten seconds would take 100 slices, so a single request shows that "cannot wait" is told apart
  // from a slice that merely ran out.
  EXPECT_EQ(stand_in().timed_join_waits.size(), 1u);
}

TEST_F(ThreadObject, SleepWaitsInSlicesOfAtMost100Milliseconds) {
  halyx::thread::sleep(from_now(-5ms));
  // Unlike a timed join, which asks once even for a past time, sleep asks for nothing.
  EXPECT_TRUE(stand_in().sleep_waits.empty()) << "a time in the past returns at once";
  halyx::thread::sleep(from_now(250ms));
  EXPECT_EQ(stand_in().sleep_waits, (std::vector<std::int64_t>{100 * ms, 100 * ms, 50 * ms}));
}

TEST_F(ThreadObject, SleepKeepsItsSlicesWhenTheCounterCannotBeRead) {
  inject_fault(operation::QueryPerformanceCounter, every_call, ERROR_INVALID_FUNCTION);
  halyx::thread::sleep(from_now(250ms));
  // The same slices as with a working counter: a failed reading must neither lengthen a slice nor
  // end the sleep early.
  EXPECT_EQ(stand_in().sleep_waits, (std::vector<std::int64_t>{100 * ms, 100 * ms, 50 * ms}));
}

TEST_F(ThreadObject, MovesSwapsAndComparesByThreadId) {
  static_assert(sizeof(halyx::thread) == sizeof(void*) && sizeof(halyx::thread::id) == sizeof(void*));
  halyx::thread a(nothing), b(nothing), empty;
  const halyx::thread::id a_id = a.get_id();
  EXPECT_NE(a_id, halyx::thread::id());
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);
  // Objects without a thread share the default id and so compare equal.
  EXPECT_TRUE(empty == halyx::thread());

  // The id follows the record from a to b and on to `moved`, while a is left with b's first
  // thread.
  a.swap(b);
  EXPECT_EQ(b.get_id(), a_id);
  halyx::thread moved(std::move(b));
  EXPECT_EQ(moved.get_id(), a_id);
  EXPECT_EQ(b.get_id(), halyx::thread::id());

  // Only the increase is checked, so detaches from earlier steps do not matter.
  const int detaches = stand_in().detaches;
  moved = std::move(a);
  EXPECT_EQ(stand_in().detaches, detaches + 1) << "the thread it owned is detached first";
  EXPECT_EQ(a.get_id(), halyx::thread::id());
}

TEST_F(ThreadObject, TheRecordComesFromTheProcessHeapAndGoesBackWithItsLastReference) {
  count_calls();
  { halyx::thread t(nothing); }
  EXPECT_EQ(call_count(operation::HeapAlloc), 1u);
  EXPECT_EQ(call_count(operation::HeapFree), 1u);
  // A record starts at count 0, so one increment brings it to 1 and the one decrement back to 0,
  // where it is freed.
  EXPECT_EQ(call_count(operation::InterlockedIncrement), 1u) << "references count through interlocked operations";
  EXPECT_EQ(call_count(operation::InterlockedDecrement), 1u);
  EXPECT_EQ(stand_in().detaches, 1) << "the destructor detaches";
}

TEST_F(ThreadObject, FailuresToMakeOrStartAThreadThrowAndLeakNothing) {
  count_calls();
  inject_fault(operation::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_THROW(halyx::thread t(nothing), std::bad_alloc);
  try {
    halyx::thread t(nothing);  // the fault is used up
  } catch (...) {
    ADD_FAILURE();
  }

  // Used up by round 0, so round 1 gets past the event and fails at the start of the thread
  // instead.
  inject_fault(operation::CreateEventA, 1, ERROR_NOT_ENOUGH_MEMORY);
  stand_in().start_succeeds = true;
  for (int round = 0; round < 2; ++round) {
    // First the record's interruption event cannot be made, then the thread cannot start.
    if (round == 1) stand_in().start_succeeds = false;
    try {
      halyx::thread t(nothing);
      ADD_FAILURE() << "no exception in round " << round;
    } catch (const halyx::thread_resource_error& e) {
      EXPECT_EQ(e.code().value(), EAGAIN);
      EXPECT_EQ(std::string(e.what()).rfind("halyx::thread_resource_error: ", 0), 0u) << e.what();
    }
  }
  // Four allocations are requested: the failed one, the successful one and one in each round. Less
  // the failed one, three records must be freed.
  EXPECT_EQ(call_count(operation::HeapAlloc) - 1, call_count(operation::HeapFree))
      << "every record that was made went back (the failed allocation made none)";
}

TEST(ThreadRecord, StartsAsItsDataModelSaysAndKeepsWhatItIsGiven) {
  // The empty run() only makes the base class usable; no thread is started on this record.
  struct record final : halyx::detail::thread_data_base {
    void run() override {}
  };
  record r;
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(!r.thread_handle);
  EXPECT_EQ(r.thread_exit_callbacks, nullptr);
  EXPECT_EQ(r.id, 0u);
  EXPECT_TRUE(r.tss_data.empty() && r.notify.empty() && r.async_states.empty());
  EXPECT_TRUE(r.interruption_enabled);
  ASSERT_FALSE(!r.interruption_handle);
  // A zero timeout polls the event without blocking, and WAIT_TIMEOUT means it is not signalled.
  EXPECT_EQ(WaitForSingleObject(r.interruption_handle, 0), WAIT_TIMEOUT);

  r.interrupt();
  EXPECT_EQ(WaitForSingleObject(r.interruption_handle, 0), WAIT_OBJECT_0);
  // An auto-reset event would have been consumed by the wait above and would time out here.
  EXPECT_EQ(WaitForSingleObject(r.interruption_handle, 0), WAIT_OBJECT_0) << "manual reset";

  // Just addresses to store and compare; no condition variable or mutex lives there.
  auto* condition = reinterpret_cast<halyx::condition_variable*>(&r);
  auto* lock = reinterpret_cast<halyx::mutex*>(&r.id);
  r.notify_all_at_thread_exit(condition, lock);
  ASSERT_EQ(r.notify.size(), 1u);
  EXPECT_EQ(r.notify[0].first, condition);
  EXPECT_EQ(r.notify[0].second, lock);

  auto state = std::make_shared<int>(7);
  // The aliasing constructor shares ownership of `state` while pointing at the cast address. The
  // temporary is gone after this statement, so a use count of 2 means `state` and the record's own
  // copy.
  r.make_ready_at_thread_exit(std::shared_ptr<halyx::detail::shared_state_base>(
      state, reinterpret_cast<halyx::detail::shared_state_base*>(state.get())));
  ASSERT_EQ(r.async_states.size(), 1u);
  EXPECT_EQ(state.use_count(), 2) << "a copy of the pointer is kept";
}

}  // namespace
