// Waitable timers. A timer needs no thread of its own: it is signalled once the monotonic clock
// passes its due time, and it tells the waits on it when to look again (kernel_object::next_look),
// so a sleeping waiter wakes by the due time.
#include <halyx/platform/timers.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>

#include "clocks.hpp"
#include "intercept.hpp"
#include "kernel_objects.hpp"
#include "last_error.hpp"

#include <cstdint>
#include <new>

namespace halyx::platform::detail {
namespace {

constexpr std::int64_t nanoseconds_per_tick = 100;

class timer final : public kernel_object {
 public:
  explicit timer(bool manual_reset) : manual_reset_(manual_reset) {}

  bool signalled() const noexcept override { return due_ != not_set && monotonic_nanoseconds() >= due_; }
  void acquire() noexcept override {
    if (!manual_reset_) due_ = not_set;
  }
  std::int64_t next_look() const noexcept override { return due_; }

  void set(std::int64_t due) noexcept { due_ = due; }

 private:
  static constexpr std::int64_t not_set = INT64_MAX;
  bool manual_reset_;
  std::int64_t due_ = not_set;  // monotonic nanoseconds
};

// The due time on the monotonic clock. Relative times count from now; absolute ones are the
// distance from the wall clock now, added to the monotonic clock now.
std::int64_t monotonic_due_time(std::int64_t due) {
  const std::int64_t now = monotonic_nanoseconds();
  std::int64_t ticks_from_now = -due;
  if (due > 0) {
    FILETIME wall;
    GetSystemTimeAsFileTime(&wall);
    const std::int64_t wall_now =
        static_cast<std::int64_t>((std::uint64_t{wall.dwHighDateTime} << 32) | wall.dwLowDateTime);
    ticks_from_now = due - wall_now;
  }
  if (ticks_from_now <= 0) return now;
  if (ticks_from_now > (INT64_MAX - now) / nanoseconds_per_tick) return INT64_MAX - 1;  // never in practice
  return now + ticks_from_now * nanoseconds_per_tick;
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

HANDLE CreateWaitableTimerA(SECURITY_ATTRIBUTES*, BOOL manual_reset, const char* name) {
  if (intercept(operation::CreateWaitableTimerA).fail) return nullptr;
  std::unique_ptr<timer> object(new (std::nothrow) timer(manual_reset != FALSE));
  const auto lock = lock_objects();
  return create_object(std::move(object), name);
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* due_time, LONG period, PTIMERAPCROUTINE routine, void*,
                      BOOL) {
  if (intercept(operation::SetWaitableTimer).fail) return FALSE;
  if (due_time == nullptr || period < 0) return fail_with(ERROR_INVALID_PARAMETER);
  if (period != 0 || routine != nullptr) return fail_with(ERROR_NOT_SUPPORTED);
  const std::int64_t due = monotonic_due_time(due_time->QuadPart);
  const auto lock = lock_objects();
  timer* const t = object_of<timer>(handle);
  if (t == nullptr) return FALSE;
  t->set(due);
  objects_changed();  // waiters sleeping on the old due time look again
  return TRUE;
}
