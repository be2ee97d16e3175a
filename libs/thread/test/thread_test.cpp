// Thread objects as an application has them: halyx_context's members on halyx_thread.
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/thread.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace halyx::platform;
using namespace std::chrono_literals;
using halyx::system_time;

// Drives thread objects over real threads. A worker records what it sees in a worker_state and
// then blocks on that state's event, so the test decides whether the thread is still running when
// it is joined, polled or detached. A test that uses the worker must point `current` at its state
// before it creates the thread and signal `go` before it waits for the end. The remaining tests
// count or fail platform calls to observe sleeps, failed starts and deadlines.
constexpr DWORD generous_ms = 5000;

// A thread function that reports and then waits for the test's word.
struct worker_state {
  std::atomic<bool> ran{false};
  halyx::thread::id id_inside;
  // Manual reset and initially unsignalled, so a SetEvent that comes before the worker's wait is
  // not lost.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  halyx::thread* self = nullptr;  // set before `go`
  std::string self_join_error;

  ~worker_state() { CloseHandle(go); }
};

// The thread function takes no argument and finds its state here, so only one state can be in use
// at a time.
worker_state* current;

void report_and_wait() {
  // Stored before `ran`: the id is not atomic, and the flag is what announces it.
  current->id_inside = halyx::this_thread::get_id();
  current->ran = true;
  WaitForSingleObject(current->go, generous_ms);
  // Read after the wait because the test can only fill it in once the thread object exists.
  if (current->self == nullptr) return;
  try {
    current->self->join();
  } catch (const halyx::thread_resource_error& e) {
    // The exception cannot reach the test's thread, so its text is kept for a check after the
    // join.
    current->self_join_error = e.what();
  }
}

TEST(Thread, JoinReturnsAfterTheThreadEnded) {
  worker_state state;
  current = &state;
  halyx::thread t(report_and_wait);
  const halyx::thread::id id = t.get_id();
  EXPECT_NE(id, halyx::thread::id());
  EXPECT_NE(id, halyx::this_thread::get_id());
  SetEvent(state.go);
  t.join();
  EXPECT_TRUE(state.ran);
  EXPECT_EQ(state.id_inside, id) << "the thread and its object agree on its id";
  EXPECT_EQ(t.get_id(), halyx::thread::id()) << "a joined object owns no thread";
}

TEST(Thread, IdsAreNeverZero) {
  EXPECT_NE(halyx::this_thread::get_id(), halyx::thread::id());
  halyx::thread::id other;
  // A thread that the library did not start must get a non-zero id too.
  std::thread([&] { other = halyx::this_thread::get_id(); }).join();
  EXPECT_NE(other, halyx::thread::id());
  EXPECT_NE(other, halyx::this_thread::get_id());
  halyx::thread empty;
  EXPECT_NO_THROW(empty.join()) << "an empty object is not the calling thread";
}

TEST(Thread, AThreadThatJoinsItselfGetsAnError) {
  worker_state state;
  current = &state;
  halyx::thread t(report_and_wait);
  state.self = &t;
  SetEvent(state.go);
  while (!state.ran) std::this_thread::yield();
  // The limit turns a worker stuck in its self-join into a failure instead of a hang.
  EXPECT_TRUE(t.timed_join(system_time::now() + 5s));
  EXPECT_EQ(state.self_join_error.rfind("halyx thread: trying joining itself: ", 0), 0u) << state.self_join_error;
}

TEST(Thread, ATimedJoinInThePastTellsWhetherTheThreadHasEnded) {
  worker_state state;
  current = &state;
  halyx::thread t(report_and_wait);
  EXPECT_FALSE(t.timed_join(system_time::now() - 1s)) << "still running";
  SetEvent(state.go);
  EXPECT_TRUE(t.timed_join(system_time::now() + 5s));
  EXPECT_FALSE(t.timed_join(system_time::now() - 1s)) << "nothing left to join";
}

TEST(Thread, SleepWaitsInAtMostThreeSlicesFor250Milliseconds) {
  for (bool counter_fails : {false, true}) {
    scoped_faults faults;
    count_calls();
    if (counter_fails) inject_fault(operation::QueryPerformanceCounter, every_call, ERROR_INVALID_FUNCTION);
    const auto start = std::chrono::steady_clock::now();
    halyx::thread::sleep(system_time::now() + 250ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_LE(call_count(operation::SleepEx), 3u) << (counter_fails ? "without a counter" : "with a counter");
    // The slices are 100 + 100 + 50 ms, but sleeps that overrun can cover the 250 ms in two.
    EXPECT_GE(call_count(operation::SleepEx), 2u);
  }
}

TEST(Thread, AThreadThatCannotStartIsAResourceError) {
  scoped_faults faults;
  inject_fault(operation::CreateThread, 1, ERROR_NOT_ENOUGH_MEMORY);
  try {
    halyx::thread t(+[] {});
    FAIL() << "no exception";
  } catch (const halyx::thread_resource_error& e) {
    // The injected platform error is not passed on as it is; callers see the errno value.
    EXPECT_EQ(e.code().value(), EAGAIN);
  }
}

TEST(Thread, ADetachedThreadRunsOnAndReleasesItsRecordWhenItEnds) {
  worker_state state;
  current = &state;
  scoped_faults faults;
  count_calls();
  {
    halyx::thread t(report_and_wait);
    t.detach();
    EXPECT_EQ(t.get_id(), halyx::thread::id());
  }
  SetEvent(state.go);
  // A detached thread cannot be joined, so the freed record serves as the sign that it has ended;
  // 500 polls of 10 ms allow it 5 s.
  for (int i = 0; i < 500 && call_count(operation::HeapFree) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(state.ran);
  EXPECT_EQ(call_count(operation::HeapFree), 1u);
}

TEST(InterruptibleWait, EndsWhenTheHandleIsSignalledOrAtTheDeadline) {
  const HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  const auto far = halyx::detail::monotonic_deadline{INT64_MAX};
  EXPECT_TRUE(halyx::this_thread::interruptible_wait(event, far));
  ResetEvent(event);
  const auto start = std::chrono::steady_clock::now();
  LARGE_INTEGER now;  // the counter counts nanoseconds
  QueryPerformanceCounter(&now);
  // 30'000'000 ticks of a nanosecond are 30 ms; the check below accepts 25 ms to leave room for
  // timer granularity.
  const auto soon = halyx::detail::monotonic_deadline{now.QuadPart + 30'000'000};
  EXPECT_FALSE(halyx::this_thread::interruptible_wait(event, soon));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
  CloseHandle(event);
}

}  // namespace
