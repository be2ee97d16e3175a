// The exports of halyx_math_c99f: the twenty C99 functions for float and the classification templates'
// instantiations for it.
#include "functions.hpp"

namespace m = halyx::math::detail;

extern "C" {

float halyx_acoshf(float x) { return m::acosh(x); }
float halyx_asinhf(float x) { return m::asinh(x); }
float halyx_atanhf(float x) { return m::atanh(x); }
float halyx_cbrtf(float x) { return m::cbrt(x); }
float halyx_copysignf(float x, float y) { return m::copysign(x, y); }
float halyx_erff(float x) { return m::erf(x); }
float halyx_erfcf(float x) { return m::erfc(x); }
// Computing exp(x) - 1 in float would cancel: for x = 1e-10 the exponential rounds to 1 and the
// difference is 0.
float halyx_expm1f(float x) { return m::expm1(x); }
float halyx_fmaxf(float x, float y) { return m::fmax(x, y); }
float halyx_fminf(float x, float y) { return m::fmin(x, y); }
// A plain square root of x*x + y*y in float is no substitute: for 3e30 and 4e30 the squares
// overflow, though the result 5e30 fits.
float halyx_hypotf(float x, float y) { return m::hypot(x, y); }
float halyx_lgammaf(float x) { return m::lgamma(x); }
long long halyx_llroundf(float x) { return m::llround(x); }
float halyx_log1pf(float x) { return m::log1p(x); }
long halyx_lroundf(float x) { return m::lround(x); }
float halyx_nextafterf(float x, float y) { return m::nextafter(x, y); }
// Narrowing y to float to reuse halyx_nextafterf would turn 1 + 2^-40 into 1, so x = 1 would have
// nowhere to step.
float halyx_nexttowardf(float x, long double y) { return m::nexttoward(x, y); }
float halyx_roundf(float x) { return m::round(x); }
float halyx_tgammaf(float x) { return m::tgamma(x); }
float halyx_truncf(float x) { return m::trunc(x); }

}  // extern "C"

namespace halyx::math::tr1 {

template int fpclassify<float>(float);
template bool isfinite<float>(float);
template bool isinf<float>(float);
template bool isnan<float>(float);
// The argument must be judged in its own type: 1e-40 is subnormal as a float but normal once
// widened to double.
template bool isnormal<float>(float);
template bool signbit<float>(float);

}  // namespace halyx::math::tr1
