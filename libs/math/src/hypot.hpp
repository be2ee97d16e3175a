// The hypotenuse of two sides, rounded once to the argument type (so Pythagorean triples come out
// exact). float and double compute √(x² + y²) in a wider format; long double, the widest,
// scales the larger side x near 1, takes x·√(1 + (y/x)²) and finishes with one Newton step on
// the exact residual x² + y² − h². A result beyond the type's range is reported as an overflow,
// as infinite sides are.
#ifndef HALYX_MATH_SRC_HYPOT_HPP
#define HALYX_MATH_SRC_HYPOT_HPP

#include "extended.hpp"
#include "reports.hpp"

#include "fp_bits.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace halyx::math::detail {

// h + (x² + y² − h²)/(2h) for h within a few units in the last place of √(x² + y²), with x ≥ y
// scaled near 1 so that the exact squares stay in range: the result is within 2^-50 of a unit
// of the hypotenuse before its rounding. x² − h² is exact (h² lies between x²
// and 2x²), and so is adding y² to it, since the sum is only the few units h² is off by.
template <class T>
T hypot_corrected(T x, T y, T h) {
  const basic_pair<T> xx = exact::two_product(x, x);
  const basic_pair<T> yy = exact::two_product(y, y);
  const basic_pair<T> hh = exact::two_product(h, h);
  const T residual = ((xx.hi - hh.hi) + yy.hi) + ((xx.lo - hh.lo) + yy.lo);
  return h + residual / (2 * h);
}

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
  T h;
  if constexpr (std::is_same_v<T, long double>) {
    // x is brought to [1, 2) by a power of two (y ≥ x·ε, so y is scaled exactly too), and the
    // corrected result is scaled back with one rounding. Each scaling is two exact steps, since
    // the power of two for a subnormal x, or back up to the largest values, is beyond the range.
    const T ratio = y / x;
    int exponent;
    fp_bits<T>(x).fraction_and_exponent(exponent);
    const int down = 1 - exponent;
    const T first = fp_bits<T>::power_of_two(down / 2);
    const T second = fp_bits<T>::power_of_two(down - down / 2);
    const T xs = x * first * second;
    const T ys = y * first * second;
    const T hs = hypot_corrected(xs, ys, xs * std::sqrt(1 + ratio * ratio));
    h = hs * fp_bits<T>::power_of_two(-down / 2) * fp_bits<T>::power_of_two(down / 2 - down);
  } else {
    // float and double have a wider format whose range holds their squares and whose precision
    // (at least 11 more bits) leaves the one rounding of √(x² + y²) to T within 2^-11 of a unit
    // of correct, and exact where the hypotenuse is representable.
    using wider = std::conditional_t<std::is_same_v<T, float>, double, long double>;
    h = static_cast<T>(std::sqrt(static_cast<wider>(x) * x + static_cast<wider>(y) * y));
  }
  if (h == infinity) return report_overflow_error<T>(names::hypot);
  return h;
}

}  // namespace halyx::math::detail

#endif
