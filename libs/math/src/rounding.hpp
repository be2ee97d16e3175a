// Rounding, truncation and comparison in the argument type itself: round, trunc, lround, llround,
// copysign, fmax, fmin, and itrunc, the integer truncation that tgamma uses. They take no widening
// and no final range check; their only error is a value that has no representation in the target
// (a non-finite argument, or a rounded value outside the integer range), reported as a rounding
// error.
#ifndef HALYX_MATH_SRC_ROUNDING_HPP
#define HALYX_MATH_SRC_ROUNDING_HPP

#include "reports.hpp"

#include <halyx/assert.hpp>
#include <halyx/math/detail/fp_bits.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

namespace halyx::math::detail {

// ceil and floor as the C run-time gives them for T; the float forms go through double, where
// they are exact.
template <class T>
T ceil_of(T x) {
  if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(std::ceil(static_cast<double>(x)));
  else
    return std::ceil(x);
}

template <class T>
T floor_of(T x) {
  if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(std::floor(static_cast<double>(x)));
  else
    return std::floor(x);
}

// The nearest integral value, halves away from zero. No value is ever formed as x + 0.5, which
// would round the largest value below one half up to 1 and move large integral values.
template <class T>
T round(T x) {
  if (!fp_bits<T>(x).is_finite()) return report_rounding_error<T>(names::round, x);
  if (-0.5 < x && x < 0.5) return T(0);
  if (x > 0) {
    const T c = ceil_of(x);
    return c - x > T(0.5) ? c - 1 : c;
  }
  const T f = floor_of(x);
  return x - f > T(0.5) ? f + 1 : f;
}

template <class T>
T trunc(T x) {
  if (!fp_bits<T>(x).is_finite()) return report_rounding_error<T>(names::trunc, x);
  return x >= 0 ? floor_of(x) : ceil_of(x);
}

// An integral value r of T converted to the integer type I, or the rounding report (under
// `function`) when r is outside I. The bounds are the powers of two -2^(bits-1) and 2^(bits-1),
// which every floating type holds exactly; comparing with I's largest value converted to T would
// round it up to 2^(bits-1) in float and double and let that value through.
template <class I, class T>
I to_integer(T r, T argument, const char* function) {
  constexpr T upper_bound = static_cast<T>(std::numeric_limits<I>::digits == 63 ? 0x1p63 : 0x1p31);
  static_assert(std::numeric_limits<I>::digits == 63 || std::numeric_limits<I>::digits == 31);
  if (r >= upper_bound || r < -upper_bound) return report_rounding_error<I>(function, argument);
  return static_cast<I>(r);
}

// The limit of a non-finite argument is chosen by round's own report (+max or -max of T, out of
// every integer range), so lround then reports again and picks its limit by the sign of x.
template <class T>
long lround(T x) {
  return to_integer<long>(detail::round(x), x, names::lround);
}

template <class T>
long long llround(T x) {
  return to_integer<long long>(detail::round(x), x, names::llround);
}

template <class T>
int itrunc(T x) {
  return to_integer<int>(detail::trunc(x), x, names::itrunc);
}

template <class T>
T copysign(T x, T y) {
  const fp_bits<T> from(x);
  return from.sign() == fp_bits<T>(y).sign() ? x : from.with_sign_inverted();
}

// When neither argument is less than the other (equal values, +0 against -0) both return x. The
// debug twins confirm that a comparison found true is false in reverse; NaNs never get that far.
template <class T>
T fmax(T x, T y) {
  if (fp_bits<T>(x).is_nan()) return y;
  if (fp_bits<T>(y).is_nan()) return x;
  if (x < y) {
    HALYX_ASSERT(!(y < x) && "invalid operator<");
    return y;
  }
  return x;
}

template <class T>
T fmin(T x, T y) {
  if (fp_bits<T>(x).is_nan()) return y;
  if (fp_bits<T>(y).is_nan()) return x;
  if (y < x) {
    HALYX_ASSERT(!(x < y) && "invalid operator<");
    return y;
  }
  return x;
}

}  // namespace halyx::math::detail

#endif
