// The record that a thread object shares with the thread it started: reference-counted, made
// by the thread object (from the process heap) and released by whichever of the two lets go
// last. Its constructor and the operations below come with halyx_context and halyx_coroutine;
// its destructor, with halyx_thread.
#ifndef HALYX_THREAD_THREAD_DATA_HPP
#define HALYX_THREAD_THREAD_DATA_HPP

#include <halyx/config.hpp>
#include <halyx/thread/handle_manager.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace halyx {

class condition_variable;
class mutex;

namespace detail {

class shared_state_base;

class HALYX_EXPORT thread_data_base {
 public:
  // Starts with no reference counted: whoever makes the record counts the first. Throws
  // thread_resource_error ("halyx::thread_resource_error", EAGAIN) when the interruption event
  // cannot be made.
  thread_data_base();
  thread_data_base(const thread_data_base&) = delete;
  thread_data_base& operator=(const thread_data_base&) = delete;
  // Pure, yet with a body (in halyx_thread): the record is only ever a derived one, and this way
  // its virtual table lives with the libraries that make records, which export it.
  virtual ~thread_data_base() = 0;

  // What the thread runs.
  virtual void run() = 0;
  // Remembers a condition variable to notify, under its mutex, when the thread exits.
  virtual void notify_all_at_thread_exit(condition_variable* condition, mutex* lock);

  // Asks the thread to stop waiting: sets the interruption event.
  void interrupt();
  // Remembers a shared state to make ready when the thread exits.
  void make_ready_at_thread_exit(std::shared_ptr<shared_state_base> state);

  std::int32_t count;                   // references; changed only by interlocked operations
  win32::handle_manager thread_handle;  // the running thread: signalled once it has ended
  void* thread_exit_callbacks;          // 0; no part of this collection registers exit callbacks
  std::uintptr_t id;                    // the thread's id once it has started, else 0
  std::map<const void*, void*> tss_data;  // thread-specific values by key; none are kept here yet
  std::vector<std::pair<condition_variable*, mutex*>> notify;
  std::vector<std::shared_ptr<shared_state_base>> async_states;
  std::uintptr_t reserved;                 // not set by the constructor and not used
  win32::handle_manager interruption_handle;  // manual-reset event, set by interrupt()
  bool interruption_enabled;                  // whether waits of the thread watch that event
};

}  // namespace detail
}  // namespace halyx

#endif
