// Threads: the calling thread's information block, and starting threads whose handles are
// waitable objects that become signalled when the thread ends (handles.hpp waits on them).
#ifndef HALYX_PLATFORM_THREADS_HPP
#define HALYX_PLATFORM_THREADS_HPP

#include <halyx/platform/function_tables.hpp>
#include <halyx/platform/handles.hpp>

#include <cstddef>

// One record of a thread's structured-exception handler chain. The chain hangs off the thread
// information block and ends at a record whose Next is the end marker; a chain that is null, or
// the end marker alone, is empty.
struct EXCEPTION_REGISTRATION_RECORD {
  EXCEPTION_REGISTRATION_RECORD* Next;
  void* Handler;
};

inline EXCEPTION_REGISTRATION_RECORD* const EXCEPTION_CHAIN_END =
    reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(~std::uintptr_t{0});

// The thread information block: the words of a thread that describe the stack it runs on and its
// handler chain. A context switch saves and restores all five (the switch reaches the block
// without a call, as the initial-exec thread-local `halyx_thread_information_block`, and relies
// on this order), so that whatever asks the block sees the running context's own stack.
struct NT_TIB {
  EXCEPTION_REGISTRATION_RECORD* ExceptionList;  // head of the handler chain
  void* StackBase;                               // one past the highest byte of the stack
  void* StackLimit;                              // its lowest usable byte
  void* FiberData;
  void* DeallocationStack;                       // the lowest byte of the stack's memory
};

static_assert(offsetof(NT_TIB, StackBase) == sizeof(void*) && offsetof(NT_TIB, StackLimit) == 2 * sizeof(void*) &&
              offsetof(NT_TIB, FiberData) == 3 * sizeof(void*) &&
              offsetof(NT_TIB, DeallocationStack) == 4 * sizeof(void*) && sizeof(NT_TIB) == 5 * sizeof(void*));

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/threads_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
