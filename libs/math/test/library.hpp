// The exported functions of the library for each floating type, so that one table of cases runs
// against all three libraries.
#ifndef HALYX_MATH_TEST_LIBRARY_HPP
#define HALYX_MATH_TEST_LIBRARY_HPP

#include <halyx/math/c99.hpp>
#include "fp_bits.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace math_test {

template <class T>
struct library;

#define MATH_TEST_FUNCTION(result, name, suffix, parameters, arguments) \
  static constexpr auto name = halyx_##name##suffix;
#define MATH_TEST_LIBRARY(T, suffix, label)                        \
  template <>                                                      \
  struct library<T> {                                              \
    static constexpr const char* name = label;                     \
    HALYX_MATH_C99_FUNCTIONS(MATH_TEST_FUNCTION, T, suffix)        \
  };

MATH_TEST_LIBRARY(float, f, "halyx_math_c99f")
MATH_TEST_LIBRARY(double, , "halyx_math_c99")
MATH_TEST_LIBRARY(long double, l, "halyx_math_c99l")
#undef MATH_TEST_LIBRARY
#undef MATH_TEST_FUNCTION

// Which libraries a row of a table applies to.
enum precisions : unsigned {
  in_float = 1,
  in_double = 2,
  in_long_double = 4,
  in_wide = in_double | in_long_double,  // the two whose special functions are the double ones
  everywhere = 7,
};

template <class T>
constexpr precisions precision_of = std::is_same_v<T, float> ? in_float : std::is_same_v<T, double> ? in_double : in_long_double;

// errno before each call; a call that reports nothing must leave it as it was.
inline constexpr int untouched = 4242;

// Values are equal when both are NaN, or when they are the same value with the same sign (so
// +0 and -0 differ); approximate expectations allow a relative difference.
template <class T>
bool same_value(T actual, T expected, double relative_tolerance = 0) {
  if (std::isnan(expected)) return std::isnan(actual);
  if (relative_tolerance == 0 || std::isinf(expected) || expected == 0)
    return actual == expected && std::signbit(actual) == std::signbit(expected);
  return std::fabs(static_cast<long double>(actual) - expected) <= relative_tolerance * std::fabs(static_cast<long double>(expected));
}

// A quiet NaN whose low fraction bits hold `payload`, and the payload read back.
template <class T>
T nan_with_payload(unsigned payload) {
  using halyx::math::detail::fp_bits;
  if constexpr (std::is_same_v<T, long double>)
    return fp_bits<long double>::make(false, fp_bits<long double>::exponent_mask, (std::uint64_t(3) << 62) | payload);
  else
    return std::bit_cast<T>(typename fp_bits<T>::word(fp_bits<T>::exponent_mask | (typename fp_bits<T>::word(1) << (fp_bits<T>::fraction_bits - 1)) | payload));
}

template <class T>
unsigned payload_of(T value) {
  using halyx::math::detail::fp_bits;
  if constexpr (std::is_same_v<T, long double>)
    return static_cast<unsigned>(fp_bits<long double>(value).significand & 0xFF);
  else
    return static_cast<unsigned>(fp_bits<T>(value).fraction_field() & 0xFF);
}

template <class T>
std::string text(T value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.21Lg", static_cast<long double>(value));
  return buffer;
}

}  // namespace math_test

#endif
