// Handles and the waitable objects they refer to: events, semaphores, and the waits on one object
// or on several at once. A handle is a small number that names an object of this process; an
// object lives until its last handle is closed. Named objects share one process-local namespace.
#ifndef HALYX_PLATFORM_HANDLES_HPP
#define HALYX_PLATFORM_HANDLES_HPP

#include <halyx/platform/function_tables.hpp>

// Accepted where the platform takes them; security descriptors are not kept. An event created
// with bInheritHandle can be inherited by a process that CreateProcessA starts (processes.hpp);
// handles of other objects are never inherited.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// Access rights. Every handle here has all the rights of its object; they are accepted as given.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

// DuplicateHandle options.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Results of the waits: WAIT_OBJECT_0 + i names the object that ended a wait for any of several.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The most objects one wait can name.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/handles_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
