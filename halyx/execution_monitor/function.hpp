// A copyable function wrapper, as the execution monitor takes the functions it runs. Calling an
// empty one throws halyx::bad_function_call, wrapped as halyx throws its exceptions.
//
//   halyx::function<int()> f = [] { return 7; };
//   f();                             // 7
//   halyx::function<int()>{}();      // throws bad_function_call: "call to empty halyx::function"
#ifndef HALYX_EXECUTION_MONITOR_FUNCTION_HPP
#define HALYX_EXECUTION_MONITOR_FUNCTION_HPP

#include <halyx/exception/wrapexcept.hpp>

#include <concepts>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace halyx {

class bad_function_call : public std::runtime_error {
 public:
  bad_function_call() : std::runtime_error("call to empty halyx::function") {}
};

template <class Signature>
class function;

template <class R, class... Args>
class function<R(Args...)> {
 public:
  function() noexcept = default;
  function(std::nullptr_t) noexcept {}  // NOLINT: an empty function, as from a null pointer
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, function> && std::is_invocable_r_v<R, F&, Args...>)
  function(F f) : target_(std::move(f)) {}  // NOLINT: wraps any callable

  bool empty() const noexcept { return !target_; }
  explicit operator bool() const noexcept { return static_cast<bool>(target_); }

  R operator()(Args... args) const {
    if (!target_) throw_exception(bad_function_call());
    return target_(std::forward<Args>(args)...);
  }

 private:
  std::function<R(Args...)> target_;
};

}  // namespace halyx

#endif
