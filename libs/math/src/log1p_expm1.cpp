// ln(1 + x), e^x − 1 and the inverse hyperbolic functions built on them, in the 53-bit
// evaluation type. Each switches between closed formulas, the two kernels and short series at
// fixed thresholds, so that no form is used where it cancels.
#include "evaluation.hpp"
#include "reports.hpp"
#include "special_functions.hpp"

#include <cmath>
#include <limits>

namespace halyx::math::detail {
namespace {

// e^x − 1 = x·Y + x·P(x)/Q(x) for |x| ≤ 0.5.
constexpr double expm1_y = 1.0281276702880859375;
constexpr double expm1_p[] = {-0.028127670288085938,  0.5127818629906453,     -0.06310029069350198,
                              0.011638457975729296,  -0.00052143390687521,   2.1491399776965687e-05};
constexpr double expm1_q[] = {1.0, -0.45442309511354756, 0.09085038957091171, -0.010088963629815501,
                              0.0006300340747869227, -1.7976570003654403e-05};

// 1/√ε = 2^26: above it x² + 1 and x² − 1 round to x², so acosh and asinh take their asymptotic
// form ln(2x).
constexpr double asymptotic_threshold = 1 / root_epsilon;

// expm1 with the range check of the exported function.
double expm1_checked(double x) { return narrow_result<double>(expm1_core(x), names::expm1); }

// sqrt(1 + x) − 1 without cancellation near 0.
double sqrt_1p_minus_1(double x) {
  if (std::fabs(x) > 0.75) return std::sqrt(1 + x) - 1;
  return expm1_checked(log1p_core(x) / 2);
}

}  // namespace

double log1p_core(double x) {
  if (x < -1) return report_domain_error(names::log1p, "log1p(x) requires x > -1, but got x = %1%.", x);
  if (x == -1) return -report_overflow_error<double>(names::log1p);
  // The correction below would compute ln(∞)·(∞/∞); ln(1 + ∞) is ∞.
  if (x == std::numeric_limits<double>::infinity()) return x;
  const double u = 1 + x;
  // Tiny arguments (and −0) come back unchanged.
  if (u == 1) return x;
  // x/(u − 1) corrects the rounding error made in forming u.
  return std::log(u) * (x / (u - 1));
}

double expm1_core(double x) {
  const double a = std::fabs(x);
  if (a > 0.5) {
    if (a >= log_max) return x > 0 ? report_overflow_error<double>(names::expm1) : -1.0;
    return exp_without_errno(x) - 1;
  }
  if (a < epsilon) return x;
  // A NaN fails every comparison above and gives NaN here.
  return x * expm1_y + (x * eval_poly(expm1_p, x)) / eval_poly(expm1_q, x);
}

double acosh_kernel(double x) {
  if (x < 1 || std::isnan(x)) return report_domain_error(names::acosh, "acosh requires x >= 1, but got x = %1%.", x);
  const double y = x - 1;
  if (y >= root_epsilon) {
    if (x > asymptotic_threshold) return std::log(x) + ln_two;
    if (x < 1.5) return log1p_core(y + std::sqrt(y * y + 2 * y));
    return std::log(x + std::sqrt(x * x - 1));
  }
  // Series in y = x − 1.
  return std::sqrt(2 * y) * ((1 - y / 12) + 3 * y * y / 160);
}

double asinh_kernel(double x) {
  if (std::isnan(x))
    return report_domain_error(names::asinh, "asinh requires a finite argument, but got x = %1%.", x);
  if (x >= fourth_root_epsilon) {
    if (x > asymptotic_threshold) return (std::log(x) + ln_two) + 1 / (4 * x * x);
    if (x < 0.5) return log1p_core(x + sqrt_1p_minus_1(x * x));
    return std::log(x + std::sqrt(x * x + 1));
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
    if (std::fabs(x) < 0.5) return (log1p_core(x) - log1p_core(-x)) / 2;
    return std::log((1 + x) / (1 - x)) / 2;
  }
  double result = x;
  if (std::fabs(x) >= root_epsilon) result = x + x * x * x / 3;
  return result;
}

}  // namespace halyx::math::detail
