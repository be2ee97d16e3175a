// erf and erfc in the 53-bit evaluation type. One kernel computes whichever of the two is small
// in the current range directly, from a rational approximation per interval, and obtains the
// other as its complement, so neither loses accuracy to cancellation. Each value is carried as a
// pair (with e^(−z²) from the exact z² and the extended exponential) until the one rounding of
// the result.
#include "evaluation.hpp"
#include "extended.hpp"
#include "reports.hpp"
#include "special_functions.hpp"

#include "fp_bits.hpp"

#include <cmath>
#include <cstddef>

#include "steps_target.hpp"  // last: see there

namespace halyx::math::detail::HALYX_MATH_STEPS {
namespace {

// erf(z) = z·(Y + P/Q) in z² for 1e-10 ≤ z < 0.5.
constexpr double erf_0_05_y = 1.044948577880859375;
constexpr double erf_0_05_p[] = {0.0834305892146531832907, -0.338165134459360935041, -0.0509990735146777432841,
                                 -0.00772758345802133288487, -0.000322780120964605683831};
constexpr double erf_0_05_q[] = {1.0, 0.455004033050794024546, 0.0875222600142252549554, 0.00858571925074406212772,
                                 0.000370900071787748000569};

// erfc(z) = (Y + P/Q)·e^(−z²)/z on the intervals below, in the variable given with each.
// [0.5, 1.5), in z − 0.5.
constexpr double erfc_05_15_y = 0.405935764312744140625;
constexpr double erfc_05_15_p[] = {-0.098090592216281240205, 0.178114665841120341155,  0.191003695796775433986,
                                   0.0888900368967884466578, 0.0195049001251218801359, 0.00180424538297014223957};
constexpr double erfc_05_15_q[] = {1.0,
                                   1.84759070983002217845,
                                   1.42628004845511324508,
                                   0.578052804889902404909,
                                   0.12385097467900864233,
                                   0.0113385233577001411017,
                                   0.337511472483094676155e-5};

// Y·Q + P with each coefficient formed in the x87 format (in double with the plain steps), for
// (Y + P/Q)/z as one quotient: there the rational part is up to a third of Y + P/Q, and its own
// rounding errors in double would reach the result.
struct erfc_05_15_numerator {
  extended c[7];
};
constexpr erfc_05_15_numerator erfc_05_15_n = [] {
  erfc_05_15_numerator n{};
  for (std::size_t k = 0; k < 7; ++k)
    n.c[k] = static_cast<extended>(erfc_05_15_y) * erfc_05_15_q[k] + (k < 6 ? erfc_05_15_p[k] : 0);
  return n;
}();

// [1.5, 2.5), in z − 1.5.
constexpr double erfc_15_25_y = 0.50672817230224609375;
constexpr double erfc_15_25_p[] = {-0.0243500476207698441272, 0.0386540375035707201728, 0.04394818964209516296,
                                   0.0175679436311802092299,  0.00323962406290842133584, 0.000235839115596880717416};
constexpr double erfc_15_25_q[] = {1.0, 1.53991494948552447182, 0.982403709157920235114, 0.325732924782444448493,
                                   0.0563921837420478160373, 0.00410369723978904575884};

// [2.5, 4.5), in z − 3.5.
constexpr double erfc_25_45_y = 0.5405750274658203125;
constexpr double erfc_25_45_p[] = {0.00295276716530971662634, 0.0137384425896355332126, 0.00840807615555585383007,
                                   0.00212825620914618649141, 0.000250269961544794627958, 0.113212406648847561139e-4};
constexpr double erfc_25_45_q[] = {1.0, 1.04217814166938418171, 0.442597659481563127003, 0.0958492726301061423444,
                                   0.0105982906484876531489, 0.000479411269521714493907};

// [4.5, limit), in 1/z.
constexpr double erfc_45_y = 0.5579090118408203125;
constexpr double erfc_45_p[] = {0.00628057170626964891937, 0.0175389834052493308818, -0.212652252872804219852,
                                -0.687717681153649930619,  -2.5518551727311523996,   -3.22729451764143718517,
                                -2.8175401114513378771};
constexpr double erfc_45_q[] = {1.0, 2.79257750980575282228, 11.0567237927800161565, 15.930646027911794143,
                                22.9367376522880577224, 13.5064170191802889145, 5.48409182238641741584};

// Below 1e-10, erf(z) = z·2/√π, with 2/√π split as 1.125 + c.
constexpr double tiny_argument = 1e-10;
constexpr double two_over_root_pi_less_1_125 = 0.003379167095512573896158903121545171688;

// Beyond these erfc(z) is 0 in double, and erf(z) rounds to 1: erfc(z) ≤ 2^-54, half a unit
// below 1, from 5.9215871957945074 up.
constexpr double erfc_limit = 28;
constexpr double erf_limit = 0x1.7afb48dc96627p+2;

// P/Q in double: below 0.5 and from 1.5 up the rational part is at most a tenth of Y + P/Q.
template <class P, class Q>
[[gnu::always_inline]] inline double rational(const P& p, const Q& q, double t) {
  return eval_poly<products_fused>(p, t) / eval_poly<products_fused>(q, t);
}

// e^(−z²), from z² exactly (a pair) through the extended exponential.
scaled_pair exp_minus_square(double z) {
  const pair square = two_product(z, z);
  return exp_extended(-square.hi, -square.lo);
}

// q·e^(−z²) as a pair from q as a pair and e = e^(−z²), with the rounding error of the high
// parts' product, so that the caller rounds once (also into the subnormal range, where the power
// of two is applied last).
pair times_exp(pair q, const scaled_pair& e) {
  const pair p = two_product(q.hi, e.hi);
  const double p_lo = p.lo + (q.hi * e.lo + q.lo * e.hi);
  const double unit = power_of_two(e.exponent);
  if (e.exponent >= -1021) return fast_two_sum(p.hi * unit, p_lo * unit);
  // The result is near or in the subnormal range: one rounding of the sum at its final scale.
  return {scale(p.hi + p_lo, e.exponent), 0};
}

// (Y + R)·e^(−z²)/z as a pair, for erfc from 1.5 up, from a = Y + R as a pair and e = e^(−z²).
// The quotient goes through one reciprocal, independent of the exponential so that the two are
// formed side by side: q within a unit of a.hi/z and the exact residual a.hi − q·z carrying the
// rest.
pair erfc_from(pair a, double z, const scaled_pair& e) {
  const double inverse = 1 / z;
  const double q = a.hi * inverse;
  const pair qz = two_product(q, z);
  const double q_lo = (((a.hi - qz.hi) - qz.lo) + a.lo) * inverse;
  return times_exp({q, q_lo}, e);
}

// erf(z) for 1e-10 ≤ |z| < 0.5: z·Y exactly, and z·R (below a tenth of the result) added to its
// error. Every step is odd in z.
[[gnu::always_inline]] inline pair erf_short_range(double z) {
  const pair leading = two_product(z, erf_0_05_y);
  return fast_two_sum(leading.hi, leading.lo + z * rational(erf_0_05_p, erf_0_05_q, z * z));
}

// erf(a) below 0.5 and erfc(a) from there on (0 from the limit on), for a ≥ 0, as a pair.
pair erf_or_erfc(double a, double limit) {
  if (a < 0.5) {
    if (a < tiny_argument) {
      // a·1.125 exactly, with a·c added to its error; a is lifted by 2^64 first so that no
      // product falls into the subnormal range before the sum is rounded at its own scale.
      const double up = a * 0x1p64;
      const pair leading = two_product(up, 1.125);
      return {a == 0 ? 0 : scale(leading.hi + (leading.lo + up * two_over_root_pi_less_1_125), -64), 0};
    }
    return erf_short_range(a);
  }
  if (a >= limit) return {0, 0};
  // The exponential first, so that it runs beside the rational approximation.
  const scaled_pair e = exp_minus_square(a);
  if (a < 1.5) {
    // (Y + P/Q)/z as one x87 quotient, (Y·Q + P)/(Q·z).
    const extended t = a - 0.5;
    const extended n = eval_poly_estrin(erfc_05_15_n.c, t);
    const extended d = eval_poly_estrin(erfc_05_15_q, t) * a;
    return times_exp(to_pair(n / d), e);
  }
  // Y + R exactly as a pair, by an exact sum.
  if (a < 2.5) return erfc_from(two_sum(erfc_15_25_y, rational(erfc_15_25_p, erfc_15_25_q, a - 1.5)), a, e);
  if (a < 4.5) return erfc_from(two_sum(erfc_25_45_y, rational(erfc_25_45_p, erfc_25_45_q, a - 3.5)), a, e);
  return erfc_from(two_sum(erfc_45_y, rational(erfc_45_p, erfc_45_q, 1 / a)), a, e);
}

// erf(z) or erfc(z) as a pair, from the one of the two that is small at |z| and its complement
// (erf is odd, erfc(−a) = 2 − erfc(a)), so that 1 − r, 2 − r and 1 + r round once.
pair erf_pair(double z, bool invert) {
  const double a = std::fabs(z);
  const pair r = erf_or_erfc(a, invert ? erfc_limit : erf_limit);
  const bool is_erf = a < 0.5;
  if (!invert) {
    const pair e = is_erf ? r : add({1, 0}, negated(r));
    return z < 0 ? negated(e) : e;
  }
  if (z < 0) return is_erf ? add({1, 0}, r) : add({2, 0}, negated(r));
  return is_erf ? add({1, 0}, negated(r)) : r;
}

}  // namespace

double erf_core(double z, bool invert) {
  if (std::isnan(z)) return report_domain_error(names::erf_argument, "Expected a finite argument but got %1%", z);
  // The pair's high part is its sum rounded. erf's short range, where most arguments fall, is
  // taken first.
  const double a = std::fabs(z);
  if (!invert && a < 0.5 && a >= tiny_argument) return erf_short_range(z).hi;
  return erf_pair(z, invert).hi;
}

}  // namespace halyx::math::detail::HALYX_MATH_STEPS
