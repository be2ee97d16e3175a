// The coroutine error category and its values: an operation of a coroutine object that is
// refused reports its reason as an error_code of this category.
//
//   halyx::system::error_code ec = make_error_code(halyx::coroutines::coroutine_errc::no_valid_result);
//   ec.message();   // "Operation not permitted because coroutine has no valid result."
#ifndef HALYX_COROUTINE_COROUTINE_ERROR_HPP
#define HALYX_COROUTINE_COROUTINE_ERROR_HPP

#include <halyx/config.hpp>
#include <halyx/system/error_code.hpp>

namespace halyx::coroutines {

enum class coroutine_errc {
  no_valid_result = 1,  // the coroutine has no valid result
};

// The one category object of the library. It has no identifier, so it equals only itself.
HALYX_EXPORT const system::error_category& coroutine_category() noexcept;

inline system::error_code make_error_code(coroutine_errc value) noexcept {
  return system::error_code(static_cast<int>(value), coroutine_category());
}

}  // namespace halyx::coroutines

#endif
