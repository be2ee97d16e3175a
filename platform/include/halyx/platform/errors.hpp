// The per-thread last-error register and the platform's error numbers.
#ifndef HALYX_PLATFORM_ERRORS_HPP
#define HALYX_PLATFORM_ERRORS_HPP

#include <halyx/platform/function_tables.hpp>

// ERROR_SUCCESS, ERROR_ACCESS_DENIED, ..., WSAEINTR, ...: the numbers that this layer reports or
// that callers look for. Their texts and errno equivalents are in the same table.
#define HALYX_ERROR_NUMBER(number, name, errno_equivalent, text) inline constexpr DWORD name = number;
#include <halyx/platform/error_numbers.def>
#undef HALYX_ERROR_NUMBER

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/errors_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
