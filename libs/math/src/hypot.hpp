// The hypotenuse in the argument type: x·√(1 + (y/x)²) with x the larger side, so that no square
// of an argument is ever formed at its own scale, then one Newton step on the exact residual
// x² + y² − h², which rounds the result correctly (and gives Pythagorean triples exactly). A
// result beyond the type's range is reported as an overflow, as infinite sides are.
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
// scaled near 1 so that the exact squares stay in range. x² − h² is exact (h² lies between x²
// and 2x²), and so is adding y² to it, since the sum is only the few units h² is off by.
template <class T>
T hypot_corrected(T x, T y, T h) {
  const basic_pair<T> xx = two_product(x, x);
  const basic_pair<T> yy = two_product(y, y);
  const basic_pair<T> hh = two_product(h, h);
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
  const T ratio = y / x;
  T h;
  if constexpr (std::is_same_v<T, float>) {
    // The float sides square exactly in double, which holds the whole correction, and the
    // product x·√(1 + r²) of two floats too, so it cannot overflow before the final rounding.
    const double wide = static_cast<double>(x) * static_cast<float>(std::sqrt(static_cast<double>(1 + ratio * ratio)));
    const double residual = (static_cast<double>(x) * x + static_cast<double>(y) * y) - wide * wide;
    h = static_cast<float>(wide + residual / (2 * wide));
  } else {
    // x is brought to [1, 2) by a power of two (y ≥ x·ε, so y is scaled exactly too), and the
    // corrected result is scaled back with one rounding. Each scaling is two exact steps, since
    // the power of two for a subnormal x, or back up to the largest values, is beyond the range.
    int exponent;
    fp_bits<T>(x).fraction_and_exponent(exponent);
    const int down = 1 - exponent;
    const T first = fp_bits<T>::power_of_two(down / 2);
    const T second = fp_bits<T>::power_of_two(down - down / 2);
    const T xs = x * first * second;
    const T ys = y * first * second;
    const T hs = hypot_corrected(xs, ys, xs * std::sqrt(1 + ratio * ratio));
    h = hs * fp_bits<T>::power_of_two(-down / 2) * fp_bits<T>::power_of_two(down / 2 - down);
  }
  if (h == infinity) return report_overflow_error<T>(names::hypot);
  return h;
}

}  // namespace halyx::math::detail

#endif
