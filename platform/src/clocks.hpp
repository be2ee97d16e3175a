// Clock readings shared by the layer's sources.
#ifndef HALYX_PLATFORM_CLOCKS_HPP
#define HALYX_PLATFORM_CLOCKS_HPP

#include <cstdint>

namespace halyx::platform::detail {

std::int64_t monotonic_nanoseconds() noexcept;

// Wall milliseconds since the layer was loaded (the run-time's clock()).
std::int64_t milliseconds_since_start() noexcept;

}  // namespace halyx::platform::detail

#endif
