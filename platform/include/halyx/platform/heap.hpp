// The process heap: small blocks for records that the libraries and the thread library share (a
// block one library allocates, another may free). It is the C run-time's heap underneath, so
// blocks have its alignment (at least two words).
#ifndef HALYX_PLATFORM_HEAP_HPP
#define HALYX_PLATFORM_HEAP_HPP

#include <halyx/platform/function_tables.hpp>

// HeapAlloc: the block reads as zero.
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/heap_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
