// Mapping of a failed Linux call onto the last-error register, for the layer's own sources.
#ifndef HALYX_PLATFORM_LAST_ERROR_HPP
#define HALYX_PLATFORM_LAST_ERROR_HPP

#include <halyx/platform/types.hpp>

namespace halyx::platform::detail {

// The platform's error number for a Linux errno value.
DWORD error_from_errno(int errno_value) noexcept;

// Sets the last-error register from errno and returns FALSE, the usual failure result.
BOOL fail_with_errno() noexcept;

// Sets the last-error register and returns FALSE.
BOOL fail_with(DWORD error) noexcept;

}  // namespace halyx::platform::detail

#endif
