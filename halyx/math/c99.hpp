// The C99 special, rounding and comparison functions and the classification templates, one
// library per floating type: libhalyx_math_c99f.so (float, names ending in f), libhalyx_math_c99.so
// (double) and libhalyx_math_c99l.so (long double, names ending in l), each with a _d twin that
// keeps internal checks. Link the library of the type you use.
//
//   errno = 0;
//   double g = halyx_tgamma(172.0);   // +infinity, errno == ERANGE
//   long r = halyx_lround(-2.5);      // -3
//   bool n = halyx::math::tr1::isnan(halyx_acosh(0.5));  // true, errno == EDOM
//
// Nothing is thrown or printed. A failure sets errno (EDOM for a domain error, a pole of tgamma or
// lgamma, or a NaN the function rejects; ERANGE for an infinite result, log1p(-1) and atanh(±1)
// included, underflow, a subnormal result or a value out of an integer range) and returns a
// defined value; a successful call leaves errno as it was, so set it to 0 before a call whose
// errors you want to see.
//
// The ten special functions (acosh, asinh, atanh, cbrt, erf, erfc, expm1, lgamma, log1p, tgamma)
// compute in double in all three libraries; the long-double library rounds their argument to
// double and returns the double library's result. Everything else works in the argument type.
#ifndef HALYX_MATH_C99_HPP
#define HALYX_MATH_C99_HPP

#include <halyx/config.hpp>

// The twenty functions for a floating type T, one row each: F(result, name, suffix, parameters,
// arguments). Each library exports them as halyx_<name><suffix>: the suffix is f for float,
// nothing for double and l for long double (halyx_tgammaf, halyx_tgamma, halyx_tgammal).
#define HALYX_MATH_C99_FUNCTIONS(F, T, suffix)                    \
  F(T, acosh, suffix, (T x), (x))                                 \
  F(T, asinh, suffix, (T x), (x))                                 \
  F(T, atanh, suffix, (T x), (x))                                 \
  F(T, cbrt, suffix, (T x), (x))                                  \
  F(T, copysign, suffix, (T x, T y), (x, y))                      \
  F(T, erf, suffix, (T x), (x))                                   \
  F(T, erfc, suffix, (T x), (x))                                  \
  F(T, expm1, suffix, (T x), (x))                                 \
  F(T, fmax, suffix, (T x, T y), (x, y))                          \
  F(T, fmin, suffix, (T x, T y), (x, y))                          \
  F(T, hypot, suffix, (T x, T y), (x, y))                         \
  F(T, lgamma, suffix, (T x), (x))                                \
  F(long long, llround, suffix, (T x), (x))                       \
  F(T, log1p, suffix, (T x), (x))                                 \
  F(long, lround, suffix, (T x), (x))                             \
  F(T, nextafter, suffix, (T x, T y), (x, y))                     \
  F(T, nexttoward, suffix, (T x, long double y), (x, y))          \
  F(T, round, suffix, (T x), (x))                                 \
  F(T, tgamma, suffix, (T x), (x))                                \
  F(T, trunc, suffix, (T x), (x))

#define HALYX_MATH_C99_DECLARE(result, name, suffix, parameters, arguments) \
  HALYX_EXPORT result halyx_##name##suffix parameters;

extern "C" {
HALYX_MATH_C99_FUNCTIONS(HALYX_MATH_C99_DECLARE, float, f)
HALYX_MATH_C99_FUNCTIONS(HALYX_MATH_C99_DECLARE, double, )
HALYX_MATH_C99_FUNCTIONS(HALYX_MATH_C99_DECLARE, long double, l)
}

// Classification by bit pattern: no floating comparison, so no floating-point exception, and
// every NaN payload is alike. Each library exports the instantiation for its own type.
namespace halyx::math::tr1 {

// 0 zero, 1 normal, 2 infinite, 3 NaN, 4 subnormal.
template <class T>
HALYX_EXPORT int fpclassify(T x);
template <class T>
HALYX_EXPORT bool isfinite(T x);
template <class T>
HALYX_EXPORT bool isinf(T x);
template <class T>
HALYX_EXPORT bool isnan(T x);
template <class T>
HALYX_EXPORT bool isnormal(T x);
// True for every value whose sign bit is set, -0 and negative NaNs included.
template <class T>
HALYX_EXPORT bool signbit(T x);

}  // namespace halyx::math::tr1

#endif
