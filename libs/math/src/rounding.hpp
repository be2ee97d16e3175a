// Rounding, truncation and comparison in the argument type itself: round, trunc, lround, llround,
// copysign, fmax, fmin, and itrunc, the integer truncation that tgamma uses. They take no widening
// and no final range check; their only error is a value that has no representation in the target
// (a non-finite argument, or a rounded value outside the integer range), reported as a rounding
// error.
#ifndef HALYX_MATH_SRC_ROUNDING_HPP
#define HALYX_MATH_SRC_ROUNDING_HPP

#include "reports.hpp"

#include <halyx/platform/assert.hpp>
#include "fp_bits.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace halyx::math::detail {

// float and double round through the signed integer of their own width: from 2^(digits−1) in
// magnitude up every value is integral already, and below it the conversion to that integer
// truncates exactly.
template <class T>
using same_width_integer = std::conditional_t<std::is_same_v<T, float>, std::int32_t, std::int64_t>;

template <class T>
inline constexpr T integral_from = static_cast<T>(std::uint64_t(1) << (std::numeric_limits<T>::digits - 1));

// floor with the C run-time's result: truncation, one step down when it went up, and the
// argument's sign back on a zero (floor(−0) is −0). Infinities and NaNs come back unchanged.
template <class T>
T floor_of(T x) {
  if constexpr (std::is_same_v<T, long double>) {
    return std::floor(x);
  } else {
    if (!(std::fabs(x) < integral_from<T>)) return x;
    T t = static_cast<T>(static_cast<same_width_integer<T>>(x));
    if (t > x) t -= 1;
    return std::copysign(t, x);
  }
}

// The nearest integer to a finite x below integral_from<T> in magnitude, halves away from zero:
// the truncated integer, stepped once away from zero when the dropped fraction (exact) is at
// least one half. It equals round's ceil-based rule below: for x > 0, c − x > 0.5 exactly when
// the fraction is below one half.
template <class T>
same_width_integer<T> nearest_integer(T x) {
  const same_width_integer<T> t = static_cast<same_width_integer<T>>(x);
  const T fraction = x - static_cast<T>(t);
  return t + (fraction >= T(0.5)) - (fraction <= T(-0.5));
}

// The nearest integral value, halves away from zero; a value between −0.5 and 0.5 gives +0. No
// value is ever formed as x + 0.5, which would round the largest value below one half up to 1
// and move large integral values. long double follows the rule literally with the run-time's
// ceil and floor; float and double reach the same values through nearest_integer.
template <class T>
T round(T x) {
  if (!fp_bits<T>(x).is_finite()) return report_rounding_error<T>(names::round, x);
  if constexpr (std::is_same_v<T, long double>) {
    if (-0.5L < x && x < 0.5L) return 0.0L;
    if (x > 0) {
      const long double c = std::ceil(x);
      return c - x > 0.5L ? c - 1 : c;
    }
    const long double f = std::floor(x);
    return x - f > 0.5L ? f + 1 : f;
  } else {
    if (std::fabs(x) < integral_from<T>) return static_cast<T>(nearest_integer(x));
    return x;
  }
}

// x with its fraction dropped: floor(x) for x ≥ 0, ceil(x) otherwise, so −0.7 gives −0.
template <class T>
T trunc(T x) {
  if (!fp_bits<T>(x).is_finite()) return report_rounding_error<T>(names::trunc, x);
  if constexpr (std::is_same_v<T, long double>) {
    return x >= 0 ? std::floor(x) : std::ceil(x);
  } else {
    if (!(std::fabs(x) < integral_from<T>)) return x;
    return std::copysign(static_cast<T>(static_cast<same_width_integer<T>>(x)), x);
  }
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

// round(x) converted to I. A non-finite x has round's own report and its ±max of T, out of every
// integer range, so the conversion reports again and picks the limit by the sign of x. Below
// integral_from<T> the rounded value is already an integer of T's width and is range-checked as
// one.
template <class I, class T>
I round_to_integer(T x, const char* function) {
  if constexpr (!std::is_same_v<T, long double>) {
    if (std::fabs(x) < integral_from<T>) {
      const same_width_integer<T> r = nearest_integer(x);
      if constexpr (sizeof(I) < sizeof(r)) {
        if (r > std::numeric_limits<I>::max() || r < std::numeric_limits<I>::min())
          return report_rounding_error<I>(function, x);
      }
      return static_cast<I>(r);
    }
  }
  return to_integer<I>(detail::round(x), x, function);
}

template <class T>
long lround(T x) {
  return round_to_integer<long>(x, names::lround);
}

template <class T>
long long llround(T x) {
  return round_to_integer<long long>(x, names::llround);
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
