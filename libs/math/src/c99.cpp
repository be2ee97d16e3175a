// The exports of halyx_math_c99: the twenty C99 functions for double and the classification templates'
// instantiations for it.
#include "functions.hpp"

namespace m = halyx::math::detail;

extern "C" {

// C linkage allows no overloading, so the type shows in the exported name (none for double), while
// the argument's type selects the implementation inside m.
double halyx_acosh(double x) { return m::acosh(x); }
double halyx_asinh(double x) { return m::asinh(x); }
double halyx_atanh(double x) { return m::atanh(x); }
double halyx_cbrt(double x) { return m::cbrt(x); }
double halyx_copysign(double x, double y) { return m::copysign(x, y); }
double halyx_erf(double x) { return m::erf(x); }
// Computing 1 - erf(x) instead would cancel: at x = 6 erf rounds to 1 and the difference is 0,
// while erfc is about 2.15e-17.
double halyx_erfc(double x) { return m::erfc(x); }
double halyx_expm1(double x) { return m::expm1(x); }
double halyx_fmax(double x, double y) { return m::fmax(x, y); }
double halyx_fmin(double x, double y) { return m::fmin(x, y); }
double halyx_hypot(double x, double y) { return m::hypot(x, y); }
double halyx_lgamma(double x) { return m::lgamma(x); }
long long halyx_llround(double x) { return m::llround(x); }
double halyx_log1p(double x) { return m::log1p(x); }
long halyx_lround(double x) { return m::lround(x); }
double halyx_nextafter(double x, double y) { return m::nextafter(x, y); }
// y stays long double: rounded to double, 1 + 2^-60 would become 1, and from x = 1 the direction
// would be lost.
double halyx_nexttoward(double x, long double y) { return m::nexttoward(x, y); }
double halyx_round(double x) { return m::round(x); }
double halyx_tgamma(double x) { return m::tgamma(x); }
double halyx_trunc(double x) { return m::trunc(x); }

}  // extern "C"

namespace halyx::math::tr1 {

// Explicit instantiation emits the code here, so functions.hpp has to supply the template's
// definition, not just its declaration.
template int fpclassify<double>(double);
template bool isfinite<double>(double);
template bool isinf<double>(double);
template bool isnan<double>(double);
template bool isnormal<double>(double);
template bool signbit<double>(double);

}  // namespace halyx::math::tr1
