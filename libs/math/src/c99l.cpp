// The exports of halyx_math_c99l: the twenty C99 functions for long double (x87 extended) and the classification templates'
// instantiations for it.
#include "functions.hpp"

namespace m = halyx::math::detail;

extern "C" {

// x has to arrive as long double: a detour through double would cut the 64-bit significand to 53
// bits and turn a finite 1e400 into infinity.
long double halyx_acoshl(long double x) { return m::acosh(x); }
long double halyx_asinhl(long double x) { return m::asinh(x); }
long double halyx_atanhl(long double x) { return m::atanh(x); }
long double halyx_cbrtl(long double x) { return m::cbrt(x); }
long double halyx_copysignl(long double x, long double y) { return m::copysign(x, y); }
long double halyx_erfl(long double x) { return m::erf(x); }
long double halyx_erfcl(long double x) { return m::erfc(x); }
long double halyx_expm1l(long double x) { return m::expm1(x); }
long double halyx_fmaxl(long double x, long double y) { return m::fmax(x, y); }
long double halyx_fminl(long double x, long double y) { return m::fmin(x, y); }
long double halyx_hypotl(long double x, long double y) { return m::hypot(x, y); }
long double halyx_lgammal(long double x) { return m::lgamma(x); }
// A 64-bit long long ends near 9.2e18, far below the largest x, so the caller must keep the
// rounded value in range; halyx_roundl returns x's own type and has no such limit.
long long halyx_llroundl(long double x) { return m::llround(x); }
long double halyx_log1pl(long double x) { return m::log1p(x); }
long halyx_lroundl(long double x) { return m::lround(x); }
long double halyx_nextafterl(long double x, long double y) { return m::nextafter(x, y); }
// y already has the type of x here, so the signature equals that of halyx_nextafterl, unlike in
// the double and float forms.
long double halyx_nexttowardl(long double x, long double y) { return m::nexttoward(x, y); }
long double halyx_roundl(long double x) { return m::round(x); }
long double halyx_tgammal(long double x) { return m::tgamma(x); }
long double halyx_truncl(long double x) { return m::trunc(x); }

}  // extern "C"

namespace halyx::math::tr1 {

template int fpclassify<long double>(long double);
template bool isfinite<long double>(long double);
template bool isinf<long double>(long double);
template bool isnan<long double>(long double);
template bool isnormal<long double>(long double);
// A comparison with zero cannot replace this: -0.0 < 0 is false although the sign bit is set.
template bool signbit<long double>(long double);

}  // namespace halyx::math::tr1
