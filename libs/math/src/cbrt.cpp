// The cube root in the 53-bit evaluation type: a polynomial starting value on the fraction of
// the argument, scaled by the cube root of its power of two, refined by a cubically convergent
// iteration, and finished by one Newton step on the exact residual, which rounds the root
// correctly (and gives every exact cube root exactly).
#include "evaluation.hpp"
#include "extended.hpp"
#include "reports.hpp"
#include "special_functions.hpp"

#include "fp_bits.hpp"

#include <cmath>
#include <limits>

#include "steps_target.hpp"  // last: see there

namespace halyx::math::detail::HALYX_MATH_STEPS {
namespace {

// ∛m for m ∈ [0.5, 1), to a few bits.
constexpr double starting_value[] = {0.37568269008611815, 1.3304968705558025, -1.4897101632445036,
                                     1.2875573098219835,  -0.6398703759826468, 0.13584489959258636};

// 2^(r/3) for the remainder r = −2 … 2 of the exponent divided by 3, indexed by r + 2.
constexpr double cube_root_of_two_powers[5] = {0.6299605249474366, 0.7937005259840998, 1, 1.2599210498948732,
                                               1.5874010519681996};

// The iterations stop when the last correction was below this relative size; one more would
// be beyond double precision.
constexpr double tolerance = 0x1p-19;

// From this exponent on, g³ in the Halley step could overflow; Newton's step needs no cube.
constexpr int newton_exponent = 1021;

// Subnormal arguments are scaled into the normal range first: the iteration forms g³ of the
// size of x, which for a subnormal x keeps only a few significant bits. 2^54 lifts every
// subnormal above the least normal value, and its cube root is exactly 2^18.
constexpr double subnormal_scale = 0x1p54;
constexpr double subnormal_scale_cube_root = 0x1p18;

// g + (x − g³)/(3g²): the iteration leaves g within a few units in the last place of ∛x, where
// one Newton step on the residual x − g³, formed exactly, lands within about 2^-50 of a unit of
// the root before its one rounding. The caller scales x into [1/8, 4) and g by the matching power
// of two, so that the exact products neither overflow nor underflow.
double correctly_rounded(double g, double x) {
  const pair square = two_product(g, g);
  const pair cube = two_product(g, square.hi);
  const double residual = ((x - cube.hi) - cube.lo) - g * square.lo;
  return g + residual / (3 * square.hi);
}

}  // namespace

double cbrt_kernel(double x) {
  const fp_bits<double> bits(x);
  if (bits.is_inf() || x == 0) return x;
  if (bits.is_nan()) return report_domain_error(names::cbrt, "Argument to function must be finite but got %1%.", x);
  double sign = 1;
  if (x < 0) {
    x = -x;
    sign = -1;
  }
  if (x < std::numeric_limits<double>::min()) return sign * (cbrt_kernel(x * subnormal_scale) / subnormal_scale_cube_root);
  int exponent;
  const double m = fp_bits<double>(x).fraction_and_exponent(exponent);
  // 2^q is a normal value for every q here (|q| ≤ 341), so the scaling is exact.
  const int q = exponent / 3;
  double g = eval_poly<products_fused>(starting_value, m) * power_of_two(q) * cube_root_of_two_powers[exponent - 3 * q + 2];
  if (exponent >= newton_exponent) {
    double d;
    do {
      const double g2 = g * g;
      d = (g2 - x / g) / (2 * g + x / g2);
      g -= d;
    } while (std::fabs(d) > g * tolerance);
  } else {
    double f;
    do {
      const double c = g * g * g;
      f = ((c + x) + x) / ((c + c) + x);
      g *= f;
    } while (std::fabs(1 - f) > tolerance);
  }
  // x = m·2^(3q + r), ∛x = ∛(m·2^r)·2^q, and every scaling here is exact.
  const double reduced = correctly_rounded(g * power_of_two(-q), m * power_of_two(exponent - 3 * q));
  return sign * (reduced * power_of_two(q));
}

}  // namespace halyx::math::detail::HALYX_MATH_STEPS
