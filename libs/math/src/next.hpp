// The adjacent representable values: float_next and float_prior step by exponent arithmetic, with
// the values just above the subnormal range stepped at a higher scale; nextafter and nexttoward
// choose the direction. Powers of two are formed from their bit patterns and scaling is an exact
// multiplication: ldexp and scalbn report a result that underflows to 0 through errno, and here
// that result is expected and replaced.
#ifndef HALYX_MATH_SRC_NEXT_HPP
#define HALYX_MATH_SRC_NEXT_HPP

#include "reports.hpp"

#include "fp_bits.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

namespace halyx::math::detail {

// The least positive value of T in the current floating-point mode: the least subnormal value,
// or the least normal one while subnormal results are flushed to zero. The mode can change at any
// time, so it is probed on every use; the volatile read keeps the probe from being folded away.
template <class T>
T smallest_positive() {
  const volatile T least_normal = std::numeric_limits<T>::min();
  return least_normal / 2 != 0 ? std::numeric_limits<T>::denorm_min() : std::numeric_limits<T>::min();
}

// Significand bits of T, the hidden or explicit integer bit included (24, 53, 64).
template <class T>
inline constexpr int digits = std::numeric_limits<T>::digits;

// 2^n for n ≥ 0, at compile time.
template <class T>
constexpr T constant_power_of_two(int n) {
  T result = 1;
  for (; n > 0; --n) result *= 2;
  return result;
}

// Below min·2^(d+1) a step of one unit in the last place would be computed as a power of two
// close to the subnormal range; such values are stepped at a scale 2^(2d) higher instead.
template <class T>
inline constexpr T subnormal_shift_threshold = std::numeric_limits<T>::min() * constant_power_of_two<T>(digits<T> + 1);
// The scale 2^(2d) of that step and its inverse; both are exact factors for the values stepped.
template <class T>
inline constexpr T shift_up = constant_power_of_two<T>(2 * digits<T>);
template <class T>
inline constexpr T shift_down = 1 / shift_up<T>;

static_assert(subnormal_shift_threshold<float> == 0x1p-101f);
static_assert(subnormal_shift_threshold<double> == 0x1p-968);

// float and double step a normal value above the scaled range and below max by its pattern's
// neighbour, which is the value the exponent arithmetic below gives there, away from zero
// (away = true) or towards it. Returns false where the exponent arithmetic must decide.
template <class T>
bool step_by_pattern(T v, bool away, T& result) {
  if constexpr (std::is_same_v<T, long double>) {
    return false;
  } else {
    using word = typename fp_bits<T>::word;
    constexpr word lowest = std::bit_cast<word>(subnormal_shift_threshold<T>);
    constexpr word highest = std::bit_cast<word>(std::numeric_limits<T>::max());
    const fp_bits<T> bits(v);
    if (bits.magnitude() < lowest || bits.magnitude() >= highest) return false;
    result = std::bit_cast<T>(away ? word(bits.pattern + 1) : word(bits.pattern - 1));
    return true;
  }
}

template <class T>
T float_next(T v) {
  if (T stepped; step_by_pattern(v, !fp_bits<T>(v).sign(), stepped)) return stepped;
  const fp_class kind = fp_bits<T>(v).classify();
  if (kind == fp_infinite || kind == fp_nan) {
    if (v < 0) return -std::numeric_limits<T>::max();
    return report_domain_error<T>(names::float_next, "Argument must be finite, but got %1%", v);
  }
  if (v >= std::numeric_limits<T>::max()) return report_overflow_error<T>(names::float_next);
  if (v == 0) return smallest_positive<T>();
  if (kind == fp_normal && std::fabs(v) < subnormal_shift_threshold<T> && v != -std::numeric_limits<T>::min())
    return float_next(v * shift_up<T>) * shift_down<T>;
  int exponent;
  // At a negative power of two the step towards zero is the smaller one.
  if (fp_bits<T>(v).fraction_and_exponent(exponent) == T(-0.5)) --exponent;
  T diff = fp_bits<T>::power_of_two(exponent - digits<T>);
  if (diff == 0) diff = smallest_positive<T>();
  return v + diff;
}

template <class T>
T float_prior(T v) {
  if (T stepped; step_by_pattern(v, fp_bits<T>(v).sign(), stepped)) return stepped;
  const fp_class kind = fp_bits<T>(v).classify();
  if (kind == fp_infinite || kind == fp_nan) {
    if (v > 0) return std::numeric_limits<T>::max();
    return report_domain_error<T>(names::float_prior, "Argument must be finite, but got %1%", v);
  }
  if (v <= -std::numeric_limits<T>::max()) return -report_overflow_error<T>(names::float_prior);
  if (v == 0) return -smallest_positive<T>();
  if (kind == fp_normal && std::fabs(v) < subnormal_shift_threshold<T> && v != std::numeric_limits<T>::min())
    return float_prior(v * shift_up<T>) * shift_down<T>;
  int exponent;
  if (fp_bits<T>(v).fraction_and_exponent(exponent) == T(0.5)) --exponent;
  T diff = fp_bits<T>::power_of_two(exponent - digits<T>);
  if (diff == 0) diff = smallest_positive<T>();
  return v - diff;
}

// The value adjacent to x in the direction of y, in T. When the two are unordered, x or y is a
// NaN: a NaN x has no adjacent value, and no x has one in the direction of a NaN, so both give
// NaN with EDOM.
template <class T, class Direction>
T next_toward(T x, const Direction& y) {
  if (y > x) return float_next(x);
  if (y == x) return x;
  if (y < x) return float_prior(x);
  return report_domain_error<T>(names::float_prior, "Argument must be finite, but got %1%", x);
}

}  // namespace halyx::math::detail

#endif
