// Slim reader/writer locks, condition variables on them, critical sections, yielding, sleeping
// and waiting on an address. Each slim lock and condition variable is one word that starts out
// zero; none needs to be destroyed.
#ifndef HALYX_PLATFORM_SYNC_HPP
#define HALYX_PLATFORM_SYNC_HPP

#include <halyx/platform/function_tables.hpp>

struct SRWLOCK {
  void* Ptr;
};
struct CONDITION_VARIABLE {
  void* Ptr;
};

#define SRWLOCK_INIT {nullptr}
#define CONDITION_VARIABLE_INIT {nullptr}

// SleepConditionVariableSRW: the lock is held shared rather than exclusively.
inline constexpr ULONG CONDITION_VARIABLE_LOCKMODE_SHARED = 0x1;

// A lock that the thread holding it may enter again; it is free once that thread has left it as
// often as it entered. The fields are the platform's: LockCount is the lock word (0 free, 1 held,
// 2 held with sleepers), RecursionCount how often the holder entered, OwningThread who holds it,
// SpinCount how long a contender watches the word before it sleeps. Set up with
// InitializeCriticalSection before use.
struct CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};

#if defined(__i386__)
static_assert(sizeof(CRITICAL_SECTION) == 24);
#endif

extern "C" {
// The C library's own record: nonzero while the process has never started a second thread.
extern char __libc_single_threaded;

#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/sync_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

namespace halyx::platform {

// True while no other thread can exist: the process has never started one. A lock taken and
// released only while this holds needs no atomic instruction. It turns false when the first
// thread starts, never back; whatever a thread did before that, the new thread sees.
inline bool process_is_single_threaded() noexcept { return __libc_single_threaded != 0; }

}  // namespace halyx::platform

#endif
