// Slim reader/writer locks, condition variables on them, yielding, sleeping and waiting on an
// address. Each lock and condition variable is one word that starts out zero; none needs to be
// destroyed.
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
