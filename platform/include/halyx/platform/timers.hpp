// Waitable timers: objects that become signalled when they fall due, on the monotonic clock.
// Waits on them are those of handles.hpp.
#ifndef HALYX_PLATFORM_TIMERS_HPP
#define HALYX_PLATFORM_TIMERS_HPP

#include <halyx/platform/function_tables.hpp>
#include <halyx/platform/handles.hpp>

// The completion routine that a timer could queue to its setter; not offered here.
using PTIMERAPCROUTINE = void (*)(void* argument, DWORD timer_low_value, DWORD timer_high_value);

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/timers_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
