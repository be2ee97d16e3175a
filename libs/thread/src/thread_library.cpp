// halyx_thread: starting, joining and identifying threads, on the platform's threads and waits.
// A started thread holds a reference to its record while it runs; the thread object holds
// another until it joins or detaches.
#include <halyx/thread/thread.hpp>

#include <halyx/platform/handles.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/threads.hpp>
#include <halyx/platform/time.hpp>

#include "deadlines.hpp"
#include "thread_data_references.hpp"

#include <utility>

namespace halyx {
namespace {

// The record of the thread that runs this code, for threads started here; null in others.
thread_local detail::thread_data_base* current_thread_data = nullptr;

// An exception that leaves the thread's function ends the process, as it would on any thread.
DWORD run_thread(void* parameter) noexcept {
  auto* data = static_cast<detail::thread_data_base*>(parameter);
  current_thread_data = data;
  data->run();
  current_thread_data = nullptr;
  detail::drop_reference(data);
  return 0;
}

bool start(detail::thread_data_base* data, std::size_t stack_size) noexcept {
  if (data == nullptr) return false;
  detail::add_reference(data);
  DWORD id = 0;
  const HANDLE handle = CreateThread(nullptr, stack_size, run_thread, data, 0, &id);
  if (handle == nullptr) {
    detail::drop_reference(data);
    return false;
  }
  data->thread_handle = handle;
  data->id = id;
  return true;
}

}  // namespace

// The destructor of the record's base, whichever library made the record. The record's members
// (its handles, lists and map) go with it.
//
// Like every destructor it first points the record at its own class's virtual table, which
// lives with the libraries that make records (halyx_context, halyx_coroutine). One of them is
// loaded whenever a record exists, but this library is linked before them, so it refers to the
// table weakly; and to the class's type information, which the undefined-behaviour sanitizer's
// checks of dynamic types name, the same way.
asm(".weak _ZTVN5halyx6detail16thread_data_baseE");
asm(".weak _ZTIN5halyx6detail16thread_data_baseE");
detail::thread_data_base::~thread_data_base() = default;

bool thread::start_thread_noexcept() { return start(thread_info, 0); }

bool thread::start_thread_noexcept(const thread_attributes& attributes) {
  return start(thread_info, attributes.get_stack_size());
}

bool thread::join_noexcept() {
  if (thread_info == nullptr || WaitForSingleObject(thread_info->thread_handle, INFINITE) != WAIT_OBJECT_0)
    return false;
  detail::drop_reference(std::exchange(thread_info, nullptr));
  return true;
}

bool thread::do_try_join_until_noexcept(const detail::monotonic_deadline& deadline, bool& joined) {
  if (thread_info == nullptr) return false;
  switch (WaitForSingleObject(thread_info->thread_handle, detail::milliseconds_until(deadline))) {
    case WAIT_OBJECT_0:
      detail::drop_reference(std::exchange(thread_info, nullptr));
      joined = true;
      return true;
    case WAIT_TIMEOUT:
      joined = false;
      return true;
    default:
      return false;
  }
}

void thread::detach() { detail::drop_reference(std::exchange(thread_info, nullptr)); }

thread::id thread::get_id() const { return thread_info != nullptr ? id(thread_info->id) : id(); }

thread::id this_thread::get_id() { return thread::id(GetCurrentThreadId()); }

void this_thread::yield() { SwitchToThread(); }

bool this_thread::interruptible_wait(void* handle, const detail::monotonic_deadline& deadline) {
  HANDLE objects[2];
  DWORD count = 0;
  const bool has_handle = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  if (has_handle) objects[count++] = handle;
  detail::thread_data_base* const self = current_thread_data;
  const bool interruptible = self != nullptr && self->interruption_enabled;
  if (interruptible) objects[count++] = self->interruption_handle;

  // One wait: the platform's waits never end early, so there is nothing to wait again for, and
  // a monotonic clock that cannot be read (0 each time) still gives a wait of the full slice.
  const DWORD milliseconds = detail::milliseconds_until(deadline);
  if (count == 0) {
    SleepEx(milliseconds, FALSE);
    return false;
  }
  const DWORD result = WaitForMultipleObjectsEx(count, objects, FALSE, milliseconds, FALSE);
  if (has_handle && result == WAIT_OBJECT_0) return true;
  // An interruption ends one wait: the request is used up, so a caller that waits again (a
  // sleep in slices) sleeps instead of finding the event still set.
  if (interruptible && result == WAIT_OBJECT_0 + count - 1) ResetEvent(self->interruption_handle);
  return false;
}

}  // namespace halyx
