// The thread object: starts a function on a thread of its own and waits for it to end.
//
//   void work();
//   halyx::thread worker(work);   // work() runs on a new thread
//   worker.join();                // returns once work() has returned
//   halyx::thread::sleep(halyx::system_time::now() + std::chrono::milliseconds(100));
//
// A thread object that is destroyed or assigned to while it owns a thread detaches it; the
// thread runs on. Failures throw thread_resource_error (halyx/thread/exceptions.hpp) wrapped as
// every halyx exception is: EAGAIN when no thread can be started, EDEADLK for a thread that
// joins itself. The members come from two libraries: halyx_context and halyx_coroutine (either
// one, they are identical) and halyx_thread, which starts, joins and identifies threads.
#ifndef HALYX_THREAD_THREAD_HPP
#define HALYX_THREAD_THREAD_HPP

#include <halyx/config.hpp>
#include <halyx/thread/system_time.hpp>
#include <halyx/thread/thread_data.hpp>

#include <cstddef>
#include <cstdint>

namespace halyx {

namespace detail {

// A point on the platform's monotonic clock, in nanoseconds: how the timed waits of the thread
// library take their deadlines.
struct monotonic_deadline {
  std::int64_t nanoseconds;
};

}  // namespace detail

// How a thread is started: the size of its stack (0: the system's default).
class thread_attributes {
 public:
  void set_stack_size(std::size_t bytes) noexcept { stack_size_ = bytes; }
  std::size_t get_stack_size() const noexcept { return stack_size_; }

 private:
  std::size_t stack_size_ = 0;
};

class HALYX_EXPORT thread {
 public:
  // Names one thread: equal for the same thread, never the default value for a thread. The
  // default value names none.
  class id {
   public:
    constexpr id() noexcept = default;
    constexpr explicit id(std::uintptr_t value) noexcept : value_(value) {}
    constexpr std::uintptr_t value() const noexcept { return value_; }
    friend constexpr bool operator==(id, id) noexcept = default;

   private:
    std::uintptr_t value_ = 0;
  };

  thread() noexcept : thread_info(nullptr) {}
  explicit thread(void (*function)()) : thread_info(make_thread_info(function)) { start_thread(); }
  thread(const thread_attributes& attributes, void (*function)()) : thread_info(make_thread_info(function)) {
    start_thread(attributes);
  }
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  thread(thread&& other) noexcept;
  thread& operator=(thread&& other) noexcept;
  ~thread();

  // Whether the two name the same thread (or both none).
  bool operator==(const thread& other) const;
  bool operator!=(const thread& other) const;
  void swap(thread& other) noexcept;

  id get_id() const;
  // Waits until the thread has ended; the object then owns none.
  void join();
  // As join(), but gives up at `until` and then returns false.
  bool timed_join(const system_time& until);
  // Lets the thread run on alone; the object then owns none.
  void detach();

  static void yield();
  // Returns at `until`, waiting in slices of at most 100 ms.
  static void sleep(const system_time& until);

 private:
  // Holds one reference to the record, which the holder drops.
  using thread_data_ptr = detail::thread_data_base*;

  static thread_data_ptr make_thread_info(void (*function)());
  void start_thread();
  void start_thread(const thread_attributes& attributes);
  bool do_try_join_until(const detail::monotonic_deadline& deadline);

  // From halyx_thread.
  bool start_thread_noexcept();
  bool start_thread_noexcept(const thread_attributes& attributes);
  bool join_noexcept();
  // True when it could wait (the object owns a thread); `joined` then tells whether the thread
  // ended by the deadline and was joined.
  bool do_try_join_until_noexcept(const detail::monotonic_deadline& deadline, bool& joined);

  thread_data_ptr thread_info;
};

// From halyx_thread.
namespace this_thread {

HALYX_EXPORT thread::id get_id();
HALYX_EXPORT void yield();
// Waits until `deadline`, until `handle` is signalled (the invalid-handle value: no handle) or
// until the calling thread is interrupted, which uses the interruption request up; true only when
// the handle was signalled.
HALYX_EXPORT bool interruptible_wait(void* handle, const detail::monotonic_deadline& deadline);

}  // namespace this_thread

}  // namespace halyx

#endif
