// How an operation that takes an error_code& reports its outcome. On failure it throws when the
// caller passed throws_sentinel() and otherwise stores the error; on success it clears the code.
// It never writes through the sentinel.
//
//   if (!read_counter(&c)) {
//     halyx::system::detail::report_failure(ec, GetLastError(), "chrono::steady_clock");
//     return time_point();
//   }
//   halyx::system::detail::report_success(ec);
#ifndef HALYX_SYSTEM_SRC_REPORT_HPP
#define HALYX_SYSTEM_SRC_REPORT_HPP

#include <halyx/exception/wrapexcept.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/system_error.hpp>

namespace halyx::system::detail {

inline bool is_throws_sentinel(const error_code& ec) noexcept { return &ec == &throws_sentinel(); }

// `error` is a platform error number; `label` names the operation in the exception's text.
inline void report_failure(error_code& ec, int error, const char* label) {
  if (is_throws_sentinel(ec)) throw_exception(system_error(error, system_category(), label));
  ec.assign(error, system_category());
}

inline void report_success(error_code& ec) noexcept {
  if (!is_throws_sentinel(ec)) ec.clear();
}

}  // namespace halyx::system::detail

#endif
