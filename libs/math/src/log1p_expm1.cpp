// ln(1 + x), e^x − 1 and the inverse hyperbolic functions built on them, in the 53-bit
// evaluation type. Each switches between closed formulas, the two kernels and short series at
// fixed thresholds, so that no form is used where it cancels. The arguments of the logarithms
// and of the exponential are formed as pairs (their rounding errors kept). log1p and expm1 take
// them into the extended kernels, so each result is rounded once; the inverse hyperbolic
// functions, for which glibc's own error is above a unit, take the C library's logarithm of the
// high part and the low part's ratio, within about a unit at a third of the cost.
#include "evaluation.hpp"
#include "extended.hpp"
#include "reports.hpp"
#include "special_functions.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "steps_target.hpp"  // last: see there

namespace halyx::math::detail::HALYX_MATH_STEPS {
namespace {

// e^x − 1 = x·Y + x·P(x)/Q(x) for |x| ≤ 0.5.
constexpr double expm1_y = 1.0281276702880859375;
constexpr double expm1_p[] = {-0.028127670288085938,  0.5127818629906453,     -0.06310029069350198,
                              0.011638457975729296,  -0.00052143390687521,   2.1491399776965687e-05};
constexpr double expm1_q[] = {1.0, -0.45442309511354756, 0.09085038957091171, -0.010088963629815501,
                              0.0006300340747869227, -1.7976570003654403e-05};

// Y + P(0) is exactly 1, so the same approximation is x + x²·M(x)/Q(x) with
// M(x) = (P(x) − P(0)·Q(x))/x: the leading x carries no rounding, and the part after it is about
// x/2 of the result. M's coefficients are formed in the x87 format (in double with the plain
// steps).
static_assert(expm1_y + expm1_p[0] == 1);
struct expm1_numerator {
  extended c[5];
};
constexpr expm1_numerator expm1_m = [] {
  expm1_numerator m{};
  for (std::size_t k = 0; k < 5; ++k) m.c[k] = expm1_p[k + 1] - static_cast<extended>(expm1_p[0]) * expm1_q[k + 1];
  return m;
}();

// Below this the part after x is about a sixty-fourth of expm1's result at most, and is evaluated
// in double: its few roundings stay below a tenth of a unit of the result. Beyond, in the x87
// format.
constexpr double expm1_double_limit = 0x1p-5;

// 1/√ε = 2^26: above it x² + 1 and x² − 1 round to x², so acosh and asinh take their asymptotic
// form ln(2x).
constexpr double asymptotic_threshold = 1 / root_epsilon;

constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr double ln_two = 0x1.62e42fefa39efp-1;

// √(hi + lo) as a pair: the rounded root and one Newton correction on the exact residual
// hi − s², which one fused multiply-add gives (s is the rounded root of hi).
pair sqrt_pair(double hi, double lo) {
  const double s = std::sqrt(hi);
  double residual;
  if constexpr (products_fused) {
    residual = multiply_add(-s, s, hi);
  } else {
    const pair square = two_product(s, s);
    residual = (hi - square.hi) - square.lo;
  }
  return {s, (residual + lo) / (2 * s)};
}

// √(1 + x) − 1 without cancellation near 0, as x/(√(1 + x) + 1).
double sqrt_1p_minus_1(double x) { return x / (std::sqrt(1 + x) + 1); }

}  // namespace

double log1p_core(double x) {
  if (x < -1) return report_domain_error(names::log1p, "log1p(x) requires x > -1, but got x = %1%.", x);
  if (x == -1) return -report_overflow_error<double>(names::log1p);
  // ln(1 + ∞) is ∞.
  if (x == std::numeric_limits<double>::infinity()) return x;
  const double u = 1 + x;
  // Tiny arguments (and −0) come back unchanged.
  if (u == 1) return x;
  // ln of u and the rounding error made in forming it, which the extended logarithm takes as
  // the low part of its argument.
  return log1p_extended(x).hi;
}

double expm1_core(double x) {
  const double a = std::fabs(x);
  if (a > 0.5) {
    if (a >= log_max) return x > 0 ? report_overflow_error<double>(names::expm1) : -1.0;
    // e^x − 1 from the extended exponential: the subtraction of 1 from its high part is exact
    // in a pair, so the result is rounded once.
    const scaled_pair e = exp_extended(x);
    const double unit = power_of_two(e.exponent);
    const pair d = two_sum(e.hi * unit, -1.0);
    return d.hi + (d.lo + e.lo * unit);
  }
  // Below ε the series' second term x²/2 still moves the rounded result from 2^-54 up (by up to
  // one unit just below ε); below 2^-54 (and for ±0) the result is x itself.
  if (a < epsilon) return a < epsilon / 4 ? x : x + x * x / 2;
  // A NaN fails every comparison above and gives NaN here.
  if (a < expm1_double_limit) {
    const double ratio = eval_poly_estrin<products_fused>(expm1_m.c, x) / eval_poly_estrin<products_fused>(expm1_q, x);
    return multiply_add(x * x, ratio, x);
  }
  const extended wide = x;
  return static_cast<double>(wide + wide * wide * (eval_poly_estrin(expm1_m.c, wide) / eval_poly_estrin(expm1_q, wide)));
}

double acosh_kernel(double x) {
  if (x < 1 || std::isnan(x)) return report_domain_error(names::acosh, "acosh requires x >= 1, but got x = %1%.", x);
  const double y = x - 1;
  if (y >= root_epsilon) {
    if (x > asymptotic_threshold) return x == infinity ? x : log_of_pair(x, 0) + ln_two;
    if (x < 1.5) {
      // y² + 2y exactly, its root as a pair, and y + root (y = x − 1 is exact).
      const pair square = two_product(y, y);
      const pair w = two_sum(2 * y, square.hi);
      const pair root = sqrt_pair(w.hi, w.lo + square.lo);
      const pair t = two_sum(y, root.hi);
      return log1p_of_pair(t.hi, t.lo + root.lo);
    }
    // x + √(x² − 1) as a pair, with x² − 1 exact.
    const pair square = two_product(x, x);
    const pair w = fast_two_sum(square.hi - 1, square.lo);
    const pair root = sqrt_pair(w.hi, w.lo);
    const pair t = fast_two_sum(x, root.hi);
    return log_of_pair(t.hi, t.lo + root.lo);
  }
  // Series in y = x − 1.
  return std::sqrt(2 * y) * ((1 - y / 12) + 3 * y * y / 160);
}

double asinh_kernel(double x) {
  if (std::isnan(x))
    return report_domain_error(names::asinh, "asinh requires a finite argument, but got x = %1%.", x);
  if (x >= fourth_root_epsilon) {
    if (x > asymptotic_threshold)
      return x == infinity ? x : log_of_pair(x, 0) + (ln_two + 1 / (4 * x * x));
    if (x < 0.5) {
      // x + (√(1 + x²) − 1) as a pair: the second term is below x/4, so its rounding is small.
      const pair t = fast_two_sum(x, sqrt_1p_minus_1(x * x));
      return log1p_of_pair(t.hi, t.lo);
    }
    // x + √(x² + 1) as a pair, with x² + 1 exact.
    const pair square = two_product(x, x);
    const pair w = two_sum(square.hi, 1.0);
    const pair root = sqrt_pair(w.hi, w.lo + square.lo);
    const pair t = two_sum(x, root.hi);
    return log_of_pair(t.hi, t.lo + root.lo);
  }
  // Odd: mirror a negative argument through the complete positive computation.
  if (x <= -fourth_root_epsilon) return -narrow_result<double>(asinh_kernel(-x), names::asinh);
  double result = x;
  if (std::fabs(x) >= root_epsilon) result = x - x * x * x / 6;
  return result;
}

double atanh_kernel(double x) {
  if (x < -1) return report_domain_error(names::atanh, "atanh requires x >= -1, but got x = %1%.", x);
  if (x > 1) return report_domain_error(names::atanh, "atanh requires x <= 1, but got x = %1%.", x);
  if (std::isnan(x)) return report_domain_error(names::atanh, "atanh requires -1 <= x <= 1, but got x = %1%.", x);
  if (x < -1 + epsilon) return -report_overflow_error<double>(names::atanh);
  if (x > 1 - epsilon) return report_overflow_error<double>(names::atanh);
  if (std::fabs(x) >= fourth_root_epsilon) {
    // ½·ln((1 + x)/(1 − x)), the quotient as a pair from the exact 1 + x and 1 − x: one
    // logarithm for both the log1p difference below 1/2 and the logarithm of the quotient above.
    const pair n = two_sum(1.0, x);
    const pair d = two_sum(1.0, -x);
    // q's relative error is the exact residual n − q·d over q·d, which is n to within a unit:
    // one division for it rather than one for q's low part and another for its ratio to q.
    const double q = n.hi / d.hi;
    const pair qd = two_product(q, d.hi);
    const double residual = ((n.hi - qd.hi) - qd.lo) + (n.lo - q * d.lo);
    return 0.5 * log_of_relative_pair(q, residual / n.hi);
  }
  double result = x;
  if (std::fabs(x) >= root_epsilon) result = x + x * x * x / 3;
  return result;
}

}  // namespace halyx::math::detail::HALYX_MATH_STEPS
