// The pieces of the C run-time library that keep their platform meaning. They live in
// halyx::crt because several share a name with Linux's C library but not its behaviour (clock()
// here is wall time since the process started, not CPU time). errno and its numbers are
// Linux's own.
#ifndef HALYX_PLATFORM_RUNTIME_HPP
#define HALYX_PLATFORM_RUNTIME_HPP

#include <halyx/platform/types.hpp>

#include <cstddef>
#include <cstdlib>

namespace halyx::crt {

using clock_t = long;
// Not CLOCKS_PER_SEC: that is a macro of <time.h>, which would replace the name.
inline constexpr clock_t clocks_per_second = 1000;

// Wall milliseconds since the process started; -1 (with errno set) when the time is unavailable.
HALYX_EXPORT clock_t clock() noexcept;

// The text of an errno value, or null when the run-time has none.
HALYX_EXPORT const char* strerror(int errno_value) noexcept;

// Writes "Assertion failed: EXPR, file FILE, line N" to standard error and aborts.
[[noreturn]] HALYX_EXPORT void _assert(const char* expression, const char* file, unsigned line) noexcept;

[[noreturn]] HALYX_EXPORT void abort() noexcept;

// The run-time's heap: null with errno ENOMEM when it is exhausted. Free only with free.
HALYX_EXPORT void* malloc(std::size_t size) noexcept;
HALYX_EXPORT void free(void* block) noexcept;

// `alignment` must be a power of two; null with errno EINVAL (bad alignment) or ENOMEM otherwise.
// Free only with _aligned_free.
HALYX_EXPORT void* _aligned_malloc(std::size_t size, std::size_t alignment) noexcept;
HALYX_EXPORT void _aligned_free(void* block) noexcept;

// Whether a test has made the exit list refuse registrations.
HALYX_EXPORT bool exit_list_refuses() noexcept;

// Adds `function` to the exit list of the calling library: it runs when that library unloads or
// the process ends. Inline on purpose, so that the registration belongs to the caller's library
// and not to the platform layer. Returns 0, or non-zero when the list refuses the function.
inline int atexit(void (*function)()) noexcept {
  if (exit_list_refuses()) return -1;
  return std::atexit(function);
}

}  // namespace halyx::crt

#endif
