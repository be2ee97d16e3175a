#include "accuracy.hpp"

#include "library.hpp"
#include "special_functions.hpp"

#include <mpfr.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <math.h>

namespace math_test {
namespace {

// Enough bits that the reference's own rounding is far below a thousandth of an ulp of double.
constexpr mpfr_prec_t reference_precision = 160;

using mpfr_unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

int mpfr_log_abs_gamma(mpfr_ptr result, mpfr_srcptr x, mpfr_rnd_t rounding) {
  int sign;
  return mpfr_lgamma(result, &sign, x, rounding);
}

// An MPFR number that frees itself.
struct big {
  mpfr_t value;
  explicit big(mpfr_prec_t precision = reference_precision) { mpfr_init2(value, precision); }
  ~big() { mpfr_clear(value); }
  big(const big&) = delete;
  big& operator=(const big&) = delete;
};

template <class T>
void set(mpfr_ptr target, T value) {
  if constexpr (std::is_same_v<T, float>)
    mpfr_set_flt(target, value, MPFR_RNDN);
  else if constexpr (std::is_same_v<T, double>)
    mpfr_set_d(target, value, MPFR_RNDN);
  else
    mpfr_set_ld(target, value, MPFR_RNDN);
}

template <class T>
T get(mpfr_srcptr source) {
  if constexpr (std::is_same_v<T, float>)
    return mpfr_get_flt(source, MPFR_RNDN);
  else if constexpr (std::is_same_v<T, double>)
    return mpfr_get_d(source, MPFR_RNDN);
  else
    return mpfr_get_ld(source, MPFR_RNDN);
}

// The error of `value` against the exact `reference`, in units in the last place of T at the
// reference (the subnormal spacing below the normal range). Overflow to infinity is right when
// the reference rounds to infinity in T; a NaN is right only against a NaN.
template <class T>
double ulp_error(T value, mpfr_srcptr reference) {
  constexpr double wrong = std::numeric_limits<double>::infinity();
  if (mpfr_nan_p(reference)) return std::isnan(value) ? 0 : wrong;
  if (std::isnan(value)) return wrong;
  const T rounded = get<T>(reference);
  if (std::isinf(rounded) || std::isinf(value)) return value == rounded ? 0 : wrong;
  big difference(reference_precision + 128);
  set(difference.value, value);
  mpfr_sub(difference.value, difference.value, reference, MPFR_RNDN);
  mpfr_exp_t exponent = mpfr_zero_p(reference) ? std::numeric_limits<T>::min_exponent : mpfr_get_exp(reference);
  if (exponent < std::numeric_limits<T>::min_exponent) exponent = std::numeric_limits<T>::min_exponent;
  mpfr_mul_2si(difference.value, difference.value, -(exponent - std::numeric_limits<T>::digits), MPFR_RNDN);
  return std::fabs(mpfr_get_d(difference.value, MPFR_RNDN));
}

// Floating values in the order of their values: -max ... -0 +0 ... +max map to increasing
// unsigned integers (the sign bit set for positive values, every bit inverted for negative ones),
// so adjacent values are adjacent integers and evenly spaced integers are evenly spaced bit
// patterns. Every difference of two ordinals is an unsigned integer that holds it exactly.
template <class T>
using ordinal = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;

template <class T>
constexpr ordinal<T> sign_bit = ordinal<T>(1) << (sizeof(ordinal<T>) * 8 - 1);

template <class T>
ordinal<T> to_ordinal(T x) {
  const ordinal<T> bits = std::bit_cast<ordinal<T>>(x);
  return (bits & sign_bit<T>) ? ordinal<T>(~bits) : ordinal<T>(bits | sign_bit<T>);
}

template <class T>
T from_ordinal(ordinal<T> o) {
  return std::bit_cast<T>((o & sign_bit<T>) ? ordinal<T>(o & ~sign_bit<T>) : ordinal<T>(~o));
}

// The offset of point i of n evenly spaced over span, floor(span·i/(n − 1)), in integers
// throughout: span·i may exceed every integer type, so the quotient and remainder of span by
// n − 1 are scaled separately (the remainder's product stays below (n − 1)²).
template <class U>
U spaced_offset(U span, std::size_t i, std::size_t n) {
  const U steps = static_cast<U>(n - 1);
  const std::uint64_t remainder_part = static_cast<std::uint64_t>(span % steps) * i / steps;
  return static_cast<U>(span / steps * i + remainder_part);
}

// `count` evenly spaced patterns from lo to hi, then each boundary inside [lo, hi] with its two
// neighbours on each side.
template <class T>
std::vector<T> sweep_points(T lo, T hi, std::size_t count, const std::vector<double>& boundaries) {
  std::vector<T> points;
  const ordinal<T> first = to_ordinal(lo);
  const ordinal<T> span = to_ordinal(hi) - first;
  for (std::size_t i = 0; i < count; ++i) points.push_back(from_ordinal<T>(first + spaced_offset(span, i, count)));
  for (const double boundary : boundaries) {
    const T b = static_cast<T>(boundary);
    if (!(lo <= b && b <= hi)) continue;
    const ordinal<T> at = to_ordinal(b);
    for (int step = -2; step <= 2; ++step) points.push_back(from_ordinal<T>(static_cast<ordinal<T>>(at + step)));
  }
  return points;
}

struct unary_function {
  const char* name;
  double (*ours)(double);
  float (*ours_float)(float);
  long double (*ours_long_double)(long double);
  double (*unfused)(double);  // the double kernel with unfused products
  double (*glibc)(double);
  float (*glibc_float)(float);
  mpfr_unary reference;
  double lo, hi;              // the double sweep
  float lo_float, hi_float;   // the float sweep
  std::vector<double> boundaries;
  double bound, bound_float;  // ulps: a little above the worst of the large sweep
};

bool same_bits(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  using halyx::math::detail::fp_bits;
  const fp_bits<long double> x(a), y(b);
  return x.significand == y.significand && x.sign_exponent == y.sign_exponent;
}

template <class T>
sweep_report sweep(const unary_function& f, T (*ours)(T), T (*glibc)(T), T lo, T hi, double bound, std::size_t count) {
  sweep_report report;
  report.function = f.name;
  report.type = std::is_same_v<T, float> ? "float" : "double";
  report.bound = bound;
  const std::vector<T> points = sweep_points(lo, hi, count, f.boundaries);
  report.points = points.size();
  // Without FMA the exported function runs the unfused kernel itself.
  if constexpr (std::is_same_v<T, double>) report.unfused_swept = __builtin_cpu_supports("fma");
  big reference;
  big argument;
  for (const T x : points) {
    set(argument.value, x);
    f.reference(reference.value, argument.value, MPFR_RNDN);

    errno = untouched;
    const T value = ours(x);
    const int error = errno;
    const double ulps = ulp_error(value, reference.value);
    if (!(ulps <= report.ours.ulps)) report.ours = {ulps, static_cast<double>(x)};
    if (std::isfinite(value) && std::fabs(value) >= std::numeric_limits<T>::min() && error != untouched &&
        report.stray_errno++ == 0)
      report.stray_errno_argument = static_cast<double>(x);

    const double peer = ulp_error(glibc(x), reference.value);
    if (!(peer <= report.glibc.ulps)) report.glibc = {peer, static_cast<double>(x)};

    if constexpr (std::is_same_v<T, double>) {
      if (report.unfused_swept) {
        const double unfused = ulp_error(f.unfused(x), reference.value);
        if (!(unfused <= report.unfused.ulps)) report.unfused = {unfused, x};
      }
      errno = untouched;
      const long double wide = f.ours_long_double(x);
      const int wide_error = errno;
      if ((!same_bits(wide, static_cast<long double>(value)) || wide_error != error) &&
          report.long_double_mismatches++ == 0)
        report.long_double_mismatch_argument = x;
    }
  }
  return report;
}

// hypot over pairs: x walks the sweep, y walks it in a scrambled order, so the ratios of the two
// cover the whole range. The long double sweep takes its arguments from the double one.
template <class T>
using sweep_type = std::conditional_t<std::is_same_v<T, float>, float, double>;

template <class T>
sweep_report sweep_hypot(T (*ours)(T, T), T (*glibc)(T, T), sweep_type<T> lo, sweep_type<T> hi, double bound,
                         std::size_t count) {
  sweep_report report;
  report.function = "hypot";
  report.type = std::is_same_v<T, float> ? "float" : std::is_same_v<T, double> ? "double" : "long double";
  report.bound = bound;
  const std::vector<sweep_type<T>> points = sweep_points(lo, hi, count, {});
  report.points = points.size();
  constexpr std::size_t stride = 7919;  // a prime, so i·stride mod n visits every index
  big reference;
  big x_value;
  big y_value;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const T x = points[i];
    const T y = points[(i * stride) % points.size()];
    set(x_value.value, x);
    set(y_value.value, y);
    mpfr_hypot(reference.value, x_value.value, y_value.value, MPFR_RNDN);
    errno = untouched;
    const T value = ours(x, y);
    const int error = errno;
    const double ulps = ulp_error(value, reference.value);
    if (!(ulps <= report.ours.ulps)) report.ours = {ulps, static_cast<double>(x), static_cast<double>(y)};
    if (std::isfinite(value) && error != untouched && report.stray_errno++ == 0)
      report.stray_errno_argument = static_cast<double>(x);
    const double peer = ulp_error(glibc(x, y), reference.value);
    if (!(peer <= report.glibc.ulps)) report.glibc = {peer, static_cast<double>(x), static_cast<double>(y)};
  }
  return report;
}

// The interval boundaries of the kernels, where an approximation hands over to the next.
constexpr double root_eps = 0x1p-26;
constexpr double fourth_root_eps = 0x1p-13;

std::vector<unary_function> functions() {
  namespace k = halyx::math::detail::exact;
  return {
      {"tgamma", halyx_tgamma, halyx_tgammaf, halyx_tgammal, +[](double x) { return k::gamma_core(x); },
       +[](double x) { return ::tgamma(x); },
       +[](float x) { return ::tgammaf(x); }, mpfr_gamma, -185, 171.7, -40.5f, 35.5f,
       {-184, -171.6, -20.5, -20, -19.5, -0.5, root_eps, 0.5, 1, 2, 3, 169, 170, 171},
       1, 0.501},
      {"lgamma", halyx_lgamma, halyx_lgammaf, halyx_lgammal, +[](double x) { return k::lgamma_core(x, nullptr); },
       +[](double x) { return ::lgamma(x); },
       +[](float x) { return ::lgammaf(x); }, mpfr_log_abs_gamma, 0x1p-1074, 0x1p1000, 0x1p-149f, 0x1p120f,
       {DBL_EPSILON, root_eps, 0.5, 1, 1.5, 2, 2.5, 3, 15},
       1.5, 0.501},
      {"erf", halyx_erf, halyx_erff, halyx_erfl, +[](double x) { return k::erf_core(x, false); },
       +[](double x) { return ::erf(x); },
       +[](float x) { return ::erff(x); }, mpfr_erf, -6, 6, -6, 6,
       {1e-10, 0.5, 1.5, 2.5, 4.5, 5.9215871957945074, -0.5},
       1.15, 0.501},
      {"erfc", halyx_erfc, halyx_erfcf, halyx_erfcl, +[](double x) { return k::erf_core(x, true); },
       +[](double x) { return ::erfc(x); },
       +[](float x) { return ::erfcf(x); }, mpfr_erfc, -6, 27.5, -6, 10.5f,
       {-0.5, 0.5, 1.5, 2.5, 4.5, 26.5, 27.25},
       1.7, 0.501},
      {"log1p", halyx_log1p, halyx_log1pf, halyx_log1pl, +[](double x) { return k::log1p_core(x); },
       +[](double x) { return ::log1p(x); },
       +[](float x) { return ::log1pf(x); }, mpfr_log1p, -1 + 0x1p-53, 0x1p1000, -1 + 0x1p-24f, 0x1p120f,
       {-0.5, 1e-16},
       0.51, 0.501},
      {"expm1", halyx_expm1, halyx_expm1f, halyx_expm1l, +[](double x) { return k::expm1_core(x); },
       +[](double x) { return ::expm1(x); },
       +[](float x) { return ::expm1f(x); }, mpfr_expm1, -745, 708.9, -104, 88.7f,
       {-708.5, -0.5, -0x1p-5, -DBL_EPSILON, -DBL_EPSILON / 4, DBL_EPSILON / 4, DBL_EPSILON, 0x1p-5, 0.5},
       0.6, 0.501},
      {"acosh", halyx_acosh, halyx_acoshf, halyx_acoshl, k::acosh_kernel,
       +[](double x) { return ::acosh(x); },
       +[](float x) { return ::acoshf(x); }, mpfr_acosh, 1, 0x1p1000, 1, 0x1p120f,
       {1 + root_eps, 1.5, 0x1p26},
       1.1, 0.501},
      {"asinh", halyx_asinh, halyx_asinhf, halyx_asinhl, k::asinh_kernel,
       +[](double x) { return ::asinh(x); },
       +[](float x) { return ::asinhf(x); }, mpfr_asinh, -0x1p1000, 0x1p1000, -0x1p120f, 0x1p120f,
       {-fourth_root_eps, -root_eps, root_eps, fourth_root_eps, 0.5, 0x1p26},
       1.3, 0.501},
      {"atanh", halyx_atanh, halyx_atanhf, halyx_atanhl, k::atanh_kernel,
       +[](double x) { return ::atanh(x); },
       +[](float x) { return ::atanhf(x); }, mpfr_atanh, -1 + 0x1p-52, 1 - 0x1p-52, -1 + 0x1p-24f, 1 - 0x1p-24f,
       {-0.5, -fourth_root_eps, -root_eps, root_eps, fourth_root_eps, 0.5},
       1.1, 0.501},
      {"cbrt", halyx_cbrt, halyx_cbrtf, halyx_cbrtl, k::cbrt_kernel,
       +[](double x) { return ::cbrt(x); },
       +[](float x) { return ::cbrtf(x); }, mpfr_cbrt, -DBL_MAX, DBL_MAX, -FLT_MAX, FLT_MAX,
       {DBL_MIN, 0x1p1020},
       0.501, 0.501},
  };
}

}  // namespace

std::vector<sweep_report> sweep_all(std::size_t points) {
  std::vector<sweep_report> reports;
  for (const unary_function& f : functions()) {
    reports.push_back(sweep<double>(f, f.ours, f.glibc, f.lo, f.hi, f.bound, points));
    reports.push_back(sweep<float>(f, f.ours_float, f.glibc_float, f.lo_float, f.hi_float, f.bound_float, points));
  }
  reports.push_back(sweep_hypot<double>(halyx_hypot, +[](double x, double y) { return ::hypot(x, y); }, -DBL_MAX,
                                        DBL_MAX, 0.501, points));
  reports.push_back(sweep_hypot<float>(halyx_hypotf, +[](float x, float y) { return ::hypotf(x, y); }, -FLT_MAX,
                                       FLT_MAX, 0.501, points));
  reports.push_back(sweep_hypot<long double>(halyx_hypotl, +[](long double x, long double y) { return ::hypotl(x, y); },
                                             -DBL_MAX, DBL_MAX, 0.501, points));
  return reports;
}

std::string describe(const sweep_report& r) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%-7s %-11s %7zu points  ours %8.3f ulp at %-24.17g  glibc %8.3f ulp at %-24.17g bound %g",
                              r.function.c_str(), r.type.c_str(), r.points, r.ours.ulps, r.ours.argument, r.glibc.ulps,
                              r.glibc.argument, r.bound);
  std::string text(line, static_cast<std::size_t>(n));
  if (r.unfused_swept) {
    std::snprintf(line, sizeof line, "  without FMA %.3f ulp at %.17g", r.unfused.ulps, r.unfused.argument);
    text += line;
  }
  if (r.stray_errno != 0) {
    std::snprintf(line, sizeof line, "  errno changed %zu times, first at %.17g", r.stray_errno, r.stray_errno_argument);
    text += line;
  }
  if (r.long_double_mismatches != 0) {
    std::snprintf(line, sizeof line, "  long double differs %zu times, first at %.17g", r.long_double_mismatches,
                  r.long_double_mismatch_argument);
    text += line;
  }
  return text;
}

}  // namespace math_test
