// The platform hands out CPU times as FILETIME: a 64-bit count of 100 ns units in two halves.
#ifndef HALYX_CHRONO_DETAIL_INLINED_WIN_FILETIME_HPP
#define HALYX_CHRONO_DETAIL_INLINED_WIN_FILETIME_HPP

#include <halyx/platform/types.hpp>

#include <cstdint>

namespace halyx::chrono::detail {

inline constexpr std::int64_t nanoseconds_per_filetime_unit = 100;

constexpr std::uint64_t join_filetime(const FILETIME& t) noexcept {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// In 64-bit arithmetic, without an overflow check: no CPU time comes near 29,000 years.
constexpr std::int64_t filetime_to_nanoseconds(const FILETIME& t) noexcept {
  return static_cast<std::int64_t>(join_filetime(t) * nanoseconds_per_filetime_unit);
}

}  // namespace halyx::chrono::detail

#endif
