// The members of the thread object and of its record that halyx_context and halyx_coroutine
// export; this one source is compiled into each. What they need of a real thread they import
// from halyx_thread.
#include <halyx/exception/wrapexcept.hpp>
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/thread.hpp>

#include <halyx/platform/handles.hpp>
#include <halyx/platform/heap.hpp>

#include "deadlines.hpp"
#include "thread_data_references.hpp"

#include <cerrno>
#include <new>
#include <utility>

namespace halyx {
namespace {

// The record of a thread started on a plain function.
class function_thread_data final : public detail::thread_data_base {
 public:
  explicit function_thread_data(void (*function)()) : function_(function) {}
  void run() override { function_(); }

 private:
  void (*function_)();
};

[[noreturn]] void throw_resource_error() {
  throw_exception(thread_resource_error(EAGAIN, "halyx::thread_resource_error"));
}

}  // namespace

namespace detail {

thread_data_base::thread_data_base()
    : count(0),
      thread_exit_callbacks(nullptr),
      id(0),
      interruption_handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      interruption_enabled(true) {
  if (!interruption_handle) throw_resource_error();
}

void thread_data_base::notify_all_at_thread_exit(condition_variable* condition, mutex* lock) {
  notify.emplace_back(condition, lock);
}

void thread_data_base::interrupt() { SetEvent(interruption_handle); }

void thread_data_base::make_ready_at_thread_exit(std::shared_ptr<shared_state_base> state) {
  async_states.push_back(std::move(state));
}

}  // namespace detail

thread::thread(thread&& other) noexcept : thread_info(std::exchange(other.thread_info, nullptr)) {}

thread& thread::operator=(thread&& other) noexcept {
  detach();
  detail::drop_reference(std::exchange(thread_info, std::exchange(other.thread_info, nullptr)));
  return *this;
}

thread::~thread() {
  detach();
  detail::drop_reference(thread_info);
}

bool thread::operator==(const thread& other) const { return get_id() == other.get_id(); }

bool thread::operator!=(const thread& other) const { return get_id() != other.get_id(); }

void thread::swap(thread& other) noexcept { std::swap(thread_info, other.thread_info); }

void thread::yield() { this_thread::yield(); }

thread::thread_data_ptr thread::make_thread_info(void (*function)()) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(function_thread_data));
  if (memory == nullptr) throw_exception(std::bad_alloc());
  try {
    auto* data = new (memory) function_thread_data(function);
    detail::add_reference(data);
    return data;
  } catch (...) {
    HeapFree(GetProcessHeap(), 0, memory);
    throw;
  }
}

// A thread that cannot be started leaves the object owning nothing: the constructor that
// called this cannot release the record once it throws.
void thread::start_thread() {
  if (start_thread_noexcept()) return;
  detail::drop_reference(std::exchange(thread_info, nullptr));
  throw_resource_error();
}

void thread::start_thread(const thread_attributes& attributes) {
  if (start_thread_noexcept(attributes)) return;
  detail::drop_reference(std::exchange(thread_info, nullptr));
  throw_resource_error();
}

namespace {

void refuse_self_join(const thread::id& joined) {
  if (this_thread::get_id() == joined)
    throw_exception(thread_resource_error(EDEADLK, "halyx thread: trying joining itself"));
}

}  // namespace

void thread::join() {
  refuse_self_join(get_id());
  join_noexcept();
}

bool thread::do_try_join_until(const detail::monotonic_deadline& deadline) {
  refuse_self_join(get_id());
  bool joined = false;
  return do_try_join_until_noexcept(deadline, joined) && joined;
}

bool thread::timed_join(const system_time& until) {
  detail::monotonic_deadline deadline = detail::next_slice_deadline(detail::remaining_until(until));
  for (;;) {
    refuse_self_join(get_id());
    bool joined = false;
    // Nothing to wait for (the object owns no thread) is an answer, not a reason to wait on.
    if (!do_try_join_until_noexcept(deadline, joined)) return false;
    if (joined) return true;
    const std::int64_t remaining = detail::remaining_until(until);
    if (remaining <= 0) return false;
    deadline = detail::next_slice_deadline(remaining);
  }
}

void thread::sleep(const system_time& until) {
  for (;;) {
    const std::int64_t remaining = detail::remaining_until(until);
    if (remaining <= 0) return;
    this_thread::interruptible_wait(INVALID_HANDLE_VALUE, detail::next_slice_deadline(remaining));
  }
}

}  // namespace halyx
