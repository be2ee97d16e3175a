// Capturing the calling thread's stack: the return addresses of its frames, innermost first, from
// the system's unwinder.
#ifndef HALYX_PLATFORM_STACK_CAPTURE_HPP
#define HALYX_PLATFORM_STACK_CAPTURE_HPP

#include <halyx/platform/function_tables.hpp>

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/stack_capture_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
