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
// Nothing is thrown or printed. A failure sets errno (EDOM for a domain error or a pole, ERANGE
// for overflow, underflow, a subnormal result or a value out of an integer range) and returns a
// defined value; a successful call leaves errno as it was, so set it to 0 before a call whose
// errors you want to see.
//
// The ten special functions (acosh, asinh, atanh, cbrt, erf, erfc, expm1, lgamma, log1p, tgamma)
// compute in double in all three libraries; the long-double library rounds their argument to
// double and returns the double library's result. Everything else works in the argument type.
#ifndef HALYX_MATH_C99_HPP
#define HALYX_MATH_C99_HPP

#include <halyx/config.hpp>

extern "C" {

HALYX_EXPORT double halyx_acosh(double x);
HALYX_EXPORT double halyx_asinh(double x);
HALYX_EXPORT double halyx_atanh(double x);
HALYX_EXPORT double halyx_cbrt(double x);
HALYX_EXPORT double halyx_copysign(double x, double y);
HALYX_EXPORT double halyx_erf(double x);
HALYX_EXPORT double halyx_erfc(double x);
HALYX_EXPORT double halyx_expm1(double x);
HALYX_EXPORT double halyx_fmax(double x, double y);
HALYX_EXPORT double halyx_fmin(double x, double y);
HALYX_EXPORT double halyx_hypot(double x, double y);
HALYX_EXPORT double halyx_lgamma(double x);
HALYX_EXPORT long long halyx_llround(double x);
HALYX_EXPORT double halyx_log1p(double x);
HALYX_EXPORT long halyx_lround(double x);
HALYX_EXPORT double halyx_nextafter(double x, double y);
HALYX_EXPORT double halyx_nexttoward(double x, long double y);
HALYX_EXPORT double halyx_round(double x);
HALYX_EXPORT double halyx_tgamma(double x);
HALYX_EXPORT double halyx_trunc(double x);

HALYX_EXPORT float halyx_acoshf(float x);
HALYX_EXPORT float halyx_asinhf(float x);
HALYX_EXPORT float halyx_atanhf(float x);
HALYX_EXPORT float halyx_cbrtf(float x);
HALYX_EXPORT float halyx_copysignf(float x, float y);
HALYX_EXPORT float halyx_erff(float x);
HALYX_EXPORT float halyx_erfcf(float x);
HALYX_EXPORT float halyx_expm1f(float x);
HALYX_EXPORT float halyx_fmaxf(float x, float y);
HALYX_EXPORT float halyx_fminf(float x, float y);
HALYX_EXPORT float halyx_hypotf(float x, float y);
HALYX_EXPORT float halyx_lgammaf(float x);
HALYX_EXPORT long long halyx_llroundf(float x);
HALYX_EXPORT float halyx_log1pf(float x);
HALYX_EXPORT long halyx_lroundf(float x);
HALYX_EXPORT float halyx_nextafterf(float x, float y);
HALYX_EXPORT float halyx_nexttowardf(float x, long double y);
HALYX_EXPORT float halyx_roundf(float x);
HALYX_EXPORT float halyx_tgammaf(float x);
HALYX_EXPORT float halyx_truncf(float x);

HALYX_EXPORT long double halyx_acoshl(long double x);
HALYX_EXPORT long double halyx_asinhl(long double x);
HALYX_EXPORT long double halyx_atanhl(long double x);
HALYX_EXPORT long double halyx_cbrtl(long double x);
HALYX_EXPORT long double halyx_copysignl(long double x, long double y);
HALYX_EXPORT long double halyx_erfl(long double x);
HALYX_EXPORT long double halyx_erfcl(long double x);
HALYX_EXPORT long double halyx_expm1l(long double x);
HALYX_EXPORT long double halyx_fmaxl(long double x, long double y);
HALYX_EXPORT long double halyx_fminl(long double x, long double y);
HALYX_EXPORT long double halyx_hypotl(long double x, long double y);
HALYX_EXPORT long double halyx_lgammal(long double x);
HALYX_EXPORT long long halyx_llroundl(long double x);
HALYX_EXPORT long double halyx_log1pl(long double x);
HALYX_EXPORT long halyx_lroundl(long double x);
HALYX_EXPORT long double halyx_nextafterl(long double x, long double y);
HALYX_EXPORT long double halyx_nexttowardl(long double x, long double y);
HALYX_EXPORT long double halyx_roundl(long double x);
HALYX_EXPORT long double halyx_tgammal(long double x);
HALYX_EXPORT long double halyx_truncl(long double x);

}  // extern "C"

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
