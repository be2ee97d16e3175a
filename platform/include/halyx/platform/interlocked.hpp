// Interlocked operations on 32-bit words: each is one atomic read-modify-write and a full memory
// barrier. They cannot fail; fault injection counts their calls, so that a test can see that a
// count was changed through them.
#ifndef HALYX_PLATFORM_INTERLOCKED_HPP
#define HALYX_PLATFORM_INTERLOCKED_HPP

#include <halyx/platform/function_tables.hpp>

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/interlocked_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
