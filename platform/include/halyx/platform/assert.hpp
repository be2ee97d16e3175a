// Internal checks of the debug twins (lib*_d.so). A failed check goes to the run-time library's
// assertion report ("Assertion failed: EXPR, file FILE, line N", then abort); release builds
// evaluate nothing.
#ifndef HALYX_PLATFORM_ASSERT_HPP
#define HALYX_PLATFORM_ASSERT_HPP

#include <halyx/platform/runtime.hpp>

#if defined(HALYX_ENABLE_ASSERTS)
#define HALYX_ASSERT(expr) \
  (static_cast<bool>(expr) ? void(0) : ::halyx::crt::_assert(#expr, __FILE__, __LINE__))
#else
#define HALYX_ASSERT(expr) void(0)
#endif

#endif
