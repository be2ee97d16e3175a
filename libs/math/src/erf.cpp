// erf and erfc in the 53-bit evaluation type. One kernel computes whichever of the two is small
// in the current range directly, from a rational approximation per interval, and obtains the
// other as its complement, so neither loses accuracy to cancellation.
#include "evaluation.hpp"
#include "reports.hpp"
#include "special_functions.hpp"

#include "fp_bits.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace halyx::math::detail {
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

// Beyond these erfc(z) is 0 in double, and erf(z) is 1 (5.8 rounded to single precision).
constexpr double erfc_limit = 28;
constexpr double erf_limit = 5.80000019073486328125;

template <class P, class Q>
double rational(const P& p, const Q& q, double t) {
  return eval_poly(p, t) / eval_poly(q, t);
}

// e^(−z²)/z with the rounding error of z² carried into the exponential: z is split into a high
// part, its leading 26 significand bits, whose square is exact, and the rest. For the normal
// z ≥ 1.5 here, clearing the low 27 bits of the pattern is ldexp(floor(ldexp(m, 26)), e − 26)
// with m and e from frexp.
double exp_minus_square_over(double z) {
  constexpr std::uint64_t low_27_bits = (std::uint64_t(1) << 27) - 1;
  const double hi = std::bit_cast<double>(fp_bits<double>(z).pattern & ~low_27_bits);
  const double lo = z - hi;
  const double sq = z * z;
  const double err = ((hi * hi - sq) + 2 * hi * lo) + lo * lo;
  return (std::exp(-err) * exp_without_errno(-sq)) / z;
}

}  // namespace

double erf_core(double z, bool invert) {
  if (std::isnan(z)) return report_domain_error(names::erf_argument, "Expected a finite argument but got %1%", z);
  if (z < 0) {
    if (!invert) return -erf_core(-z, false);
    if (z < -0.5) return 2 - erf_core(-z, true);
    return 1 + erf_core(-z, false);
  }
  double result;
  if (z < 0.5) {
    if (z < tiny_argument)
      result = z == 0 ? 0 : z * 1.125 + z * two_over_root_pi_less_1_125;
    else
      result = z * (erf_0_05_y + rational(erf_0_05_p, erf_0_05_q, z * z));
  } else if (z < (invert ? erfc_limit : erf_limit)) {
    // erfc is computed directly from here on.
    invert = !invert;
    if (z < 1.5) {
      result = (erfc_05_15_y + rational(erfc_05_15_p, erfc_05_15_q, z - 0.5)) * std::exp(-z * z) / z;
    } else {
      if (z < 2.5)
        result = erfc_15_25_y + rational(erfc_15_25_p, erfc_15_25_q, z - 1.5);
      else if (z < 4.5)
        result = erfc_25_45_y + rational(erfc_25_45_p, erfc_25_45_q, z - 3.5);
      else
        result = erfc_45_y + rational(erfc_45_p, erfc_45_q, 1 / z);
      result = exp_minus_square_over(z) * result;
    }
  } else {
    result = 0;
    invert = !invert;
  }
  if (invert) result = 1 - result;
  return result;
}

}  // namespace halyx::math::detail
