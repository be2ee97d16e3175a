// The hypotenuse in the argument type, scaled by the larger magnitude so that the squares cannot
// overflow or underflow.
#ifndef HALYX_MATH_SRC_HYPOT_HPP
#define HALYX_MATH_SRC_HYPOT_HPP

#include "reports.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace halyx::math::detail {

template <class T>
T hypot(T x, T y) {
  constexpr T infinity = std::numeric_limits<T>::infinity();
  x = std::fabs(x);
  y = std::fabs(y);
  // An infinite side gives +infinity even when the other one is NaN.
  if (x == infinity || y == infinity) return report_overflow_error<T>(names::hypot);
  if (y > x) std::swap(x, y);
  // y is so small beside x that x² + y² rounds to x².
  if (x * std::numeric_limits<T>::epsilon() >= y) return x;
  const T ratio = y / x;
  if constexpr (std::is_same_v<T, float>)
    return x * static_cast<float>(std::sqrt(static_cast<double>(1 + ratio * ratio)));
  else
    return x * std::sqrt(1 + ratio * ratio);
}

}  // namespace halyx::math::detail

#endif
