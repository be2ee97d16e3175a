// The stand-in for halyx_thread's ten functions (see imports_stand_in.hpp).
#include "imports_stand_in.hpp"

#include <halyx/thread/thread.hpp>

#include <halyx/platform/fault.hpp>

#include "deadlines.hpp"
#include "thread_data_references.hpp"

#include <utility>

namespace {

// Shared by the replaced functions and the test, which reaches it through stand_in().
imports_stand_in state;

// Returns the distance unclamped, but moves the clock only for a positive wait. A full slice of
// 100'000'000 ns advances it by 1'000'000 units of 100 ns.
std::int64_t wait_and_let_time_pass(const halyx::detail::monotonic_deadline& deadline) {
  const std::int64_t wait = deadline.nanoseconds - halyx::detail::monotonic_now();
  if (wait > 0) state.set_wall_clock(state.wall_clock + static_cast<std::uint64_t>(wait) / 100);
  return wait;
}

}  // namespace

// Sets the field and the substituted system time together; assigning wall_clock alone would not
// change what remaining_until() reads.
void imports_stand_in::set_wall_clock(std::uint64_t units) {
  wall_clock = units;
  halyx::platform::substitute_result(halyx::platform::operation::GetSystemTimeAsFileTime, units);
}

// Assigns in place, so references obtained earlier stay valid and see the fresh state.
imports_stand_in& reset_stand_in(std::uint64_t wall_clock) {
  state = imports_stand_in();
  state.set_wall_clock(wall_clock);
  return state;
}

imports_stand_in& stand_in() { return state; }

namespace halyx {

detail::thread_data_base::~thread_data_base() = default;

// Adds no reference for a running thread, unlike the real start, so the thread object's reference
// is the one that keeps the record. On failure the record is left for start_thread() to drop.
bool thread::start_thread_noexcept() {
  ++state.starts;
  if (!state.start_succeeds) return false;
  thread_info->id = state.next_thread_id++;
  return true;
}

bool thread::start_thread_noexcept(const thread_attributes&) { return start_thread_noexcept(); }

bool thread::join_noexcept() {
  ++state.joins;
  detail::drop_reference(std::exchange(thread_info, nullptr));
  return true;
}

// The wait is recorded and time moves on even when the answer is that it cannot wait; joined is
// then left untouched.
bool thread::do_try_join_until_noexcept(const detail::monotonic_deadline& deadline, bool& joined) {
  state.timed_join_waits.push_back(wait_and_let_time_pass(deadline));
  if (!state.timed_join_can_wait) return false;
  joined = state.timed_join_joins;
  if (joined) detail::drop_reference(std::exchange(thread_info, nullptr));
  return true;
}

// The destructor and move assignment call this too, so they add to the count even when the object
// has no record.
void thread::detach() {
  ++state.detaches;
  detail::drop_reference(std::exchange(thread_info, nullptr));
}

thread::id thread::get_id() const { return thread_info != nullptr ? id(thread_info->id) : id(); }

thread::id this_thread::get_id() { return thread::id(state.calling_thread_id); }

void this_thread::yield() {}

// thread::sleep() ignores the result and looks at the wall clock again, so its loop ends because
// the wait above moved that clock.
bool this_thread::interruptible_wait(void*, const detail::monotonic_deadline& deadline) {
  state.sleep_waits.push_back(wait_and_let_time_pass(deadline));
  return false;
}

}  // namespace halyx
