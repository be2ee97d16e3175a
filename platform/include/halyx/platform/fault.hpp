// Fault injection: a test makes a function of the layer fail (the next N calls or every call, with
// a chosen last-error and errno value), substitutes the values a function reads (a clock, the
// process times, the page size), hides a module or one of its functions, and counts calls. The
// functions it reaches are those whose rows in the area tables are marked injectable
// (function_tables.hpp); each is one operation of its own name.
//
//   halyx::platform::scoped_faults faults;
//   halyx::platform::inject_fault(halyx::platform::operation::QueryPerformanceCounter, 3, 5);
//   ... the next three counter reads fail with last error 5 ...
//
// While nothing is injected, a function pays one relaxed atomic load for all of this.
#ifndef HALYX_PLATFORM_FAULT_HPP
#define HALYX_PLATFORM_FAULT_HPP

#include <halyx/platform/types.hpp>

namespace halyx::platform {

// The functions and methods of the injectable rows, in the order of the tables.
enum class operation : unsigned {
#define HALYX_OPERATION_injectable(name) name,
#define HALYX_OPERATION_not_injectable(name)
#define HALYX_PLATFORM_FUNCTION(name, result, parameters, injection, exported_by) HALYX_OPERATION_##injection(name)
#define HALYX_CRT_FUNCTION(name, result, parameters, injection) HALYX_OPERATION_##injection(name)
#define HALYX_PLATFORM_METHOD(interface, name) name,
#include <halyx/platform/functions.def>
#undef HALYX_OPERATION_injectable
#undef HALYX_OPERATION_not_injectable
  count_
};

// Pass as the number of calls to make every call fail until the faults are cleared.
inline constexpr int every_call = -1;

// After `successes` more calls that succeed, the next `calls` calls of `op` fail: each sets the
// last-error register to `last_error` and errno to `errno_value` (when not 0) and returns the
// operation's failure result.
HALYX_EXPORT void inject_fault(operation op, int calls, DWORD last_error, int errno_value = 0,
                               unsigned successes = 0) noexcept;

// From now on `op` succeeds with these values in place of the real ones. What they mean depends
// on the operation:
//   GetSystemTimeAsFileTime      first: the FILETIME as one 64-bit count
//   QueryPerformanceFrequency    first: the frequency
//   QueryPerformanceCounter      first: the counter value
//   GetProcessTimes, GetThreadTimes  first: kernel time, second: user time (100 ns units)
//   clock                        first: the result
//   GetSystemInfo                first: page size, second: allocation granularity
//   VirtualAlloc                 first: where a call with a null address reserves its region
//   IsDebuggerPresent            first: the result (non-zero: a debugger is present)
//   UnhandledExceptionFilter     first: the answer, as a LONG
HALYX_EXPORT void substitute_result(operation op, std::uint64_t first, std::uint64_t second = 0) noexcept;

// How often `op` was called since the last clear_faults(); calls are counted only while
// something is injected or counting has been switched on with count_calls().
HALYX_EXPORT unsigned call_count(operation op) noexcept;
HALYX_EXPORT void count_calls() noexcept;

// GetModuleHandleA/W and LoadLibraryA stop finding the module; GetProcAddress stops finding the
// function. Hiding debug_information_library (debug_engine.hpp) makes libdw look missing.
HALYX_EXPORT void hide_module(const char* module_name) noexcept;
HALYX_EXPORT void hide_function(const char* module_name, const char* function_name) noexcept;

// Points the registry store (registry.hpp) at another file; null points it back at the system's.
HALYX_EXPORT void redirect_registry(const char* path) noexcept;

// Adds a text to the system message table (or replaces one), as the platform's message files
// would hold it: tests use it to reach trimming cases that the built-in texts do not show.
HALYX_EXPORT void add_message(DWORD message_id, const char* text) noexcept;

// How many buffers LocalAlloc (and FormatMessage's allocating form) handed out that are not freed.
HALYX_EXPORT std::size_t live_local_allocations() noexcept;

// Puts everything back: no faults, no substitutes, nothing hidden, counters at zero, the message
// table without the texts that tests added, and the registry store at its place.
HALYX_EXPORT void clear_faults() noexcept;

// Clears all faults when a test ends, whichever way it ends.
class scoped_faults {
 public:
  scoped_faults() noexcept { clear_faults(); }
  ~scoped_faults() { clear_faults(); }
  scoped_faults(const scoped_faults&) = delete;
  scoped_faults& operator=(const scoped_faults&) = delete;
};

}  // namespace halyx::platform

#endif
