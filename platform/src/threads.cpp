// Threads on pthreads. A thread that CreateThread starts is detached at once: its handle names a
// waitable object of its own, which the thread marks ended (and so signalled) when its start
// routine returns, so waits on it work as on any other object and the handle may outlive the
// thread or the other way round.
#include <halyx/platform/threads.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>

#include "futex.hpp"
#include "intercept.hpp"
#include "kernel_objects.hpp"
#include "last_error.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

// Initial-exec, so that the context switch in another library reaches it with one load of its
// offset and a %fs- (x86-64) or %gs-relative (i386) access, without a call.
extern "C" {
HALYX_EXPORT constinit thread_local NT_TIB halyx_thread_information_block [[gnu::tls_model("initial-exec")]] = {};
}

namespace halyx::platform::detail {
namespace {

// Reads the calling thread's stack from the C library; on failure StackBase stays null, so the
// next NtCurrentTeb() tries again.
void fill_stack_bounds(NT_TIB& block) noexcept {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (::pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
    block.StackLimit = lowest;
    block.DeallocationStack = lowest;
    block.StackBase = static_cast<char*>(lowest) + size;
  }
  ::pthread_attr_destroy(&attributes);
}

// The thread that loads the layer (the main thread, for a program linked against it) has its
// block filled before anything else runs.
[[gnu::constructor]] void fill_loading_thread_block() { NtCurrentTeb(); }

class thread_object final : public kernel_object {
 public:
  bool signalled() const noexcept override { return ended; }

  bool ended = false;
};

// What CreateThread hands the new thread, on the creator's stack: it stays there until the new
// thread has published its id.
struct thread_start {
  LPTHREAD_START_ROUTINE start;
  void* parameter;
  thread_object* object;
  std::atomic<std::uint32_t> id{0};
};

void* run_thread(void* argument) {
  thread_start& handed_over = *static_cast<thread_start*>(argument);
  const LPTHREAD_START_ROUTINE start = handed_over.start;
  void* const parameter = handed_over.parameter;
  thread_object* const object = handed_over.object;
  NtCurrentTeb();
  handed_over.id.store(GetCurrentThreadId(), std::memory_order_release);
  futex_wake(handed_over.id, 1);

  start(parameter);

  const auto lock = lock_objects();
  object->ended = true;
  objects_changed();
  drop_reference(object);
  return nullptr;
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

NT_TIB* NtCurrentTeb() {
  NT_TIB& block = halyx_thread_information_block;
  if (block.StackBase == nullptr) fill_stack_bounds(block);
  return &block;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creation_flags, DWORD* thread_id) {
  if (intercept(operation::CreateThread).fail) return nullptr;
  if (start == nullptr || creation_flags != 0) {
    fail_with(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<thread_object> object(new (std::nothrow) thread_object);
  thread_object* const started = object.get();
  HANDLE handle;
  {
    const auto lock = lock_objects();
    handle = create_object(std::move(object), nullptr);
    if (handle == nullptr) return nullptr;
    ++started->references;  // the running thread's own, dropped when it ends
  }

  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0)
    ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
  thread_start handed_over{start, parameter, started};
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, run_thread, &handed_over);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    {
      const auto lock = lock_objects();
      drop_reference(started);
    }
    CloseHandle(handle);
    fail_with(error_from_errno(error));
    return nullptr;
  }

  std::uint32_t id;
  while ((id = handed_over.id.load(std::memory_order_acquire)) == 0) futex_wait(handed_over.id, 0, INFINITE);
  if (thread_id != nullptr) *thread_id = id;
  return handle;
}
