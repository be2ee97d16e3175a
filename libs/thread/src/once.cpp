// The once-only call on a flag of two interlocked words and a named event.
#include "once.hpp"

#include <halyx/thread/handle_manager.hpp>

#include <halyx/platform/handles.hpp>
#include <halyx/platform/interlocked.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/time.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace halyx::detail {
namespace {

// Every flag's event is named with this prefix, then one character per 4-bit digit of the
// flag's address (two per byte of the word) and of the process id, each 'A' plus the digit,
// least significant first.
constexpr char event_name_prefix[] = "Local\\{C15730E2-145C-4c5e-B005-3BC753F42475}-once-flag";
constexpr std::size_t prefix_length = sizeof event_name_prefix - 1;
constexpr std::size_t address_digits = 2 * sizeof(void*);
constexpr std::size_t process_id_digits = 2 * sizeof(DWORD);
constexpr std::size_t event_name_length = prefix_length + address_digits + process_id_digits;
#if defined(__i386__)
static_assert(event_name_length == 70);
#endif

// A waiter that was not woken (its event could not be made, or was made too late to be set)
// looks at the flag again after at most this long.
constexpr DWORD recheck_milliseconds = 10;

char* append_digits(char* out, std::uint64_t value, std::size_t digits) {
  for (std::size_t i = 0; i < digits; ++i, value >>= 4) *out++ = static_cast<char>('A' + (value & 0xF));
  return out;
}

LONG status_of(const once_flag& flag) {
  return std::atomic_ref<const LONG>(flag.status).load(std::memory_order_acquire);
}

// One thread's part in a call: its handle to the flag's event, which it closes however it
// leaves, the event's name, made when first needed, and whether it has counted itself.
class once_call {
 public:
  explicit once_call(once_flag& flag) : flag_(flag) {}

  // Runs the function with the flag set to running, and wakes the waiters afterwards.
  void run(void (*function)(void*), void* argument) {
    if (!event_) event_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name());
    if (event_) ResetEvent(event_);
    try {
      function(argument);
    } catch (...) {
      InterlockedExchange(&flag_.status, once_not_done);
      if (!event_) event_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name());
      if (event_) SetEvent(event_);
      throw;
    }
    count_this_thread();
    InterlockedExchange(&flag_.status, once_done);
    // A waiter counts itself before it looks at the status, so a count of one means nobody can
    // be waiting, and the event need not be made.
    if (!event_ && std::atomic_ref<LONG>(flag_.count).load() > 1) event_ = create_event();
    if (event_) SetEvent(event_);
  }

  // Waits while another thread runs the function; true when the function has completed.
  bool wait_for_runner() {
    if (!counted_) {
      count_this_thread();
      if (status_of(flag_) == once_done) return true;
      if (!event_) {
        event_ = create_event();
        return false;  // look at the status again before sleeping on an event just made
      }
    }
    if (!event_) event_ = create_event();
    if (event_)
      WaitForSingleObjectEx(event_, recheck_milliseconds, FALSE);
    else
      SleepEx(recheck_milliseconds, FALSE);
    return false;
  }

 private:
  void count_this_thread() {
    if (counted_) return;
    InterlockedIncrement(&flag_.count);
    counted_ = true;
  }

  HANDLE create_event() { return CreateEventA(nullptr, TRUE, FALSE, name()); }

  const char* name() {
    if (name_[0] == '\0') {
      std::memcpy(name_, event_name_prefix, prefix_length);
      char* out = append_digits(name_ + prefix_length, reinterpret_cast<std::uintptr_t>(&flag_), address_digits);
      *append_digits(out, GetCurrentProcessId(), process_id_digits) = '\0';
    }
    return name_;
  }

  once_flag& flag_;
  win32::handle_manager event_;
  bool counted_ = false;
  char name_[event_name_length + 1] = {};
};

}  // namespace

void call_once(once_flag& flag, void (*function)(void*), void* argument) {
  once_call call(flag);
  for (;;) {
    if (status_of(flag) == once_done) return;
    if (InterlockedCompareExchange(&flag.status, once_running, once_not_done) == once_not_done) {
      call.run(function, argument);
      return;
    }
    if (call.wait_for_runner()) return;
  }
}

}  // namespace halyx::detail
