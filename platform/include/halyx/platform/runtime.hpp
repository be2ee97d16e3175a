// The pieces of the C run-time library that keep their platform meaning. They live in
// halyx::crt because several share a name with Linux's C library but not its behaviour (clock()
// here is wall time since the process started, not CPU time). errno and its numbers are
// Linux's own.
#ifndef HALYX_PLATFORM_RUNTIME_HPP
#define HALYX_PLATFORM_RUNTIME_HPP

#include <halyx/platform/function_tables.hpp>

#include <cstddef>
#include <cstdlib>

namespace halyx::crt {

using clock_t = long;
// Not CLOCKS_PER_SEC: that is a macro of <time.h>, which would replace the name.
inline constexpr clock_t clocks_per_second = 1000;

#define HALYX_CRT_FUNCTION HALYX_DECLARE_CRT_FUNCTION
#include <halyx/platform/runtime_functions.def>
#undef HALYX_CRT_FUNCTION

// Adds `function` to the exit list of the calling library: it runs when that library unloads or
// the process ends. Inline on purpose, so that the registration belongs to the caller's library
// and not to the platform layer. Returns 0, or non-zero when the list refuses the function.
inline int atexit(void (*function)()) noexcept {
  if (exit_list_refuses()) return -1;
  return std::atexit(function);
}

}  // namespace halyx::crt

#endif
