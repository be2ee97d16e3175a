// Γ and ln |Γ| in the 53-bit evaluation type: exact factorials for small integers, a 13-term
// Lanczos approximation elsewhere, rational approximations of ln Γ near 1 and 2, and the
// reflection formula for negative arguments. The steps that multiply a rounding error into the
// result carry more bits: the Lanczos power and exponential are one e^X with X as a pair, and Γ
// itself is carried in the x87 format (whose range also holds Γ(−z) of the reflection where it
// is beyond double), so each result is rounded to double once.
#include "evaluation.hpp"
#include "extended.hpp"
#include "reports.hpp"
#include "rounding.hpp"
#include "special_functions.hpp"

#include <halyx/platform/assert.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace halyx::math::detail {
namespace {

// The x87 80-bit format (a 64-bit significand) on both lanes.
using extended = long double;
static_assert(std::numeric_limits<extended>::digits == 64);

constexpr extended pi_extended = 0xc.90fdaa22168c235p-2L;
// ln π as a pair.
constexpr pair ln_pi = {0x1.250d048e7a1bdp+0, 0x1.7abf2ad8d5088p-57};
// The next term of Γ(z) = 1/z − γ + c·z + … near 0: c = (γ² + π²/6)/2.
constexpr double gamma_series_c1 = 0.9890559953279725;

constexpr double max_value = std::numeric_limits<double>::max();

// n! rounded to the nearest double, for n = 0 to 170 (171! is beyond the double range).
constexpr std::size_t factorial_count = 171;
constexpr double factorials[factorial_count] = {
    1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0, 3628800.0, 39916800.0, 479001600.0,
    6227020800.0, 87178291200.0, 1307674368000.0, 20922789888000.0, 355687428096000.0, 6402373705728000.0,
    1.21645100408832e+17, 2.43290200817664e+18, 5.109094217170944e+19, 1.1240007277776077e+21,
    2.585201673888498e+22, 6.204484017332394e+23, 1.5511210043330986e+25, 4.0329146112660565e+26,
    1.0888869450418352e+28, 3.0488834461171387e+29, 8.841761993739702e+30, 2.6525285981219107e+32,
    8.222838654177922e+33, 2.631308369336935e+35, 8.683317618811886e+36, 2.9523279903960416e+38,
    1.0333147966386145e+40, 3.7199332678990125e+41, 1.3763753091226346e+43, 5.230226174666011e+44,
    2.0397882081197444e+46, 8.159152832478977e+47, 3.345252661316381e+49, 1.40500611775288e+51,
    6.041526306337383e+52, 2.658271574788449e+54, 1.1962222086548019e+56, 5.502622159812089e+57,
    2.5862324151116818e+59, 1.2413915592536073e+61, 6.082818640342675e+62, 3.0414093201713376e+64,
    1.5511187532873822e+66, 8.065817517094388e+67, 4.2748832840600255e+69, 2.308436973392414e+71,
    1.2696403353658276e+73, 7.109985878048635e+74, 4.0526919504877214e+76, 2.3505613312828785e+78,
    1.3868311854568984e+80, 8.32098711274139e+81, 5.075802138772248e+83, 3.146997326038794e+85,
    1.98260831540444e+87, 1.2688693218588417e+89, 8.247650592082472e+90, 5.443449390774431e+92,
    3.647111091818868e+94, 2.4800355424368305e+96, 1.711224524281413e+98, 1.1978571669969892e+100,
    8.504785885678623e+101, 6.1234458376886085e+103, 4.4701154615126844e+105, 3.307885441519386e+107,
    2.48091408113954e+109, 1.8854947016660504e+111, 1.4518309202828587e+113, 1.1324281178206297e+115,
    8.946182130782976e+116, 7.156945704626381e+118, 5.797126020747368e+120, 4.753643337012842e+122,
    3.945523969720659e+124, 3.314240134565353e+126, 2.81710411438055e+128, 2.4227095383672734e+130,
    2.107757298379528e+132, 1.8548264225739844e+134, 1.650795516090846e+136, 1.4857159644817615e+138,
    1.352001527678403e+140, 1.2438414054641308e+142, 1.1567725070816416e+144, 1.087366156656743e+146,
    1.032997848823906e+148, 9.916779348709496e+149, 9.619275968248212e+151, 9.426890448883248e+153,
    9.332621544394415e+155, 9.332621544394415e+157, 9.42594775983836e+159, 9.614466715035127e+161,
    9.90290071648618e+163, 1.0299016745145628e+166, 1.081396758240291e+168, 1.1462805637347084e+170,
    1.226520203196138e+172, 1.324641819451829e+174, 1.4438595832024937e+176, 1.588245541522743e+178,
    1.7629525510902446e+180, 1.974506857221074e+182, 2.2311927486598138e+184, 2.5435597334721877e+186,
    2.925093693493016e+188, 3.393108684451898e+190, 3.969937160808721e+192, 4.684525849754291e+194,
    5.574585761207606e+196, 6.689502913449127e+198, 8.094298525273444e+200, 9.875044200833601e+202,
    1.214630436702533e+205, 1.506141741511141e+207, 1.882677176888926e+209, 2.372173242880047e+211,
    3.0126600184576594e+213, 3.856204823625804e+215, 4.974504222477287e+217, 6.466855489220474e+219,
    8.47158069087882e+221, 1.1182486511960043e+224, 1.4872707060906857e+226, 1.9929427461615188e+228,
    2.6904727073180504e+230, 3.659042881952549e+232, 5.012888748274992e+234, 6.917786472619489e+236,
    9.615723196941089e+238, 1.3462012475717526e+241, 1.898143759076171e+243, 2.695364137888163e+245,
    3.854370717180073e+247, 5.5502938327393044e+249, 8.047926057471992e+251, 1.1749972043909107e+254,
    1.727245890454639e+256, 2.5563239178728654e+258, 3.80892263763057e+260, 5.713383956445855e+262,
    8.62720977423324e+264, 1.3113358856834524e+267, 2.0063439050956823e+269, 3.0897696138473508e+271,
    4.789142901463394e+273, 7.471062926282894e+275, 1.1729568794264145e+278, 1.853271869493735e+280,
    2.9467022724950384e+282, 4.7147236359920616e+284, 7.590705053947219e+286, 1.2296942187394494e+289,
    2.0044015765453026e+291, 3.287218585534296e+293, 5.423910666131589e+295, 9.003691705778438e+297,
    1.503616514864999e+300, 2.5260757449731984e+302, 4.269068009004705e+304, 7.257415615307999e+306,
};

double factorial(unsigned i) {
  [[maybe_unused]] constexpr std::size_t N = factorial_count;
  HALYX_ASSERT((i < N)&&("out of range"));
  return factorials[i];
}

// The Lanczos approximation with g = 6.024680040776729583740234375 (exact in double) and 13
// terms: Γ(z) ≈ lanczos_series(z) · (z + g − 0.5)^(z − 0.5) / e^(z + g − 0.5).
constexpr double lanczos_g = 6.024680040776729583740234375;
constexpr double lanczos_g_minus_half = lanczos_g - 0.5;  // exact

// Coefficients of z·(z+1)·(z+2)·…·(z+11) in ascending powers of z, shared by both sums.
constexpr std::uint32_t lanczos_denominator[13] = {
    0, 39916800, 120543840, 150917976, 105258076, 45995730, 13339535, 2637558, 357423, 32670, 1925, 66, 1};

constexpr double lanczos_numerator[13] = {
    23531376880.41076,  42919803642.6491,   35711959237.35567,  17921034426.03721,  6039542586.352028,
    1439720407.3117216, 248874557.86205417, 31426415.585400194, 2876370.6289353725, 186056.26539522348,
    8071.672002365816,  210.82427775157936, 2.5066282746310002};

// The same sum multiplied by e^(−g), for ln Γ at large arguments.
constexpr double lanczos_numerator_scaled[13] = {
    56906521.913471565, 103794043.11634454, 86363131.2881386,  43338889.32467614, 14605578.087685067,
    3481712.154980646,  601859.6171681099,  75999.29304014542, 6955.999602515376, 449.9445569063168,
    19.519927882476175, 0.5098416655656676, 0.006061842346248907};

extended lanczos_series(extended z) { return eval_rational(lanczos_numerator, lanczos_denominator, z); }
double lanczos_series_scaled(double z) { return eval_rational(lanczos_numerator_scaled, lanczos_denominator, z); }

// ln Γ(z) = (z − 2)(z + 1)(Y + P/Q) on (2, 3] after reduction, in z − 2.
constexpr double lgamma_2_3_y = 0.158963680267333984375;
constexpr double lgamma_2_3_p[] = {
    -0.180355685678449379109e-1, 0.25126649619989678683e-1,   0.494103151567532234274e-1, 0.172491608709613993966e-1,
    -0.259453563205438108893e-3, -0.541009869215204396339e-3, -0.324588649825948492091e-4};
constexpr double lgamma_2_3_q[] = {
    0.1e1,                      0.196202987197795200688e1, 0.148019669424231326694e1, 0.541391432071720958364e0,
    0.988504251128010129477e-1, 0.82130967464889339326e-2, 0.224936291922115757597e-3, -0.223352763208617092964e-6};

// ln Γ(z) = (z − 1)(z − 2)(Y + P/Q) on [1, 1.5], in z − 1.
constexpr double lgamma_1_15_y = 0.52815341949462890625;
constexpr double lgamma_1_15_p[] = {
    0.490622454069039543534e-1, -0.969117530159521214579e-1, -0.414983358359495381969e0, -0.406567124211938417342e0,
    -0.158413586390692192217e0, -0.240149820648571559892e-1, -0.100346687696279557415e-2};
constexpr double lgamma_1_15_q[] = {
    0.1e1,                     0.302349829846463038743e1,  0.348739585360723852576e1, 0.191415588274426679201e1,
    0.507137738614363510846e0, 0.577039722690451849648e-1, 0.195768102601107189171e-2};

// ln Γ(z) = (z − 2)(z − 1)(Y + P/Q) on (1.5, 2), in 2 − z.
constexpr double lgamma_15_2_y = 0.452017307281494140625;
constexpr double lgamma_15_2_p[] = {
    -0.292329721830270012337e-1, 0.144216267757192309184e0,   -0.142440390738631274135e0,
    0.542809694055053558157e-1,  -0.850535976868336437746e-2, 0.431171342679297331241e-3};
constexpr double lgamma_15_2_q[] = {
    0.1e1,                     -0.150169356054485044494e1, 0.846973248876495016101e0,  -0.220095151814995745555e0,
    0.25582797155975869989e-1, -0.100666795539143372762e-2, -0.827193521891290553639e-6};

// 0 for 0, −1 when the sign bit is set, otherwise +1.
double sign_of(double v) {
  if (v == 0) return 0;
  return fp_bits<double>(v).sign() ? -1 : 1;
}

// Whether the integral value v ≥ 0 is odd; every double from 2^53 up is even.
bool is_odd(double v) { return v < 0x1p53 && (static_cast<std::uint64_t>(v) & 1) != 0; }

// Taylor coefficients of sin(πd) in powers of d², and of cos(πe) in powers of e²: ±π^k/k!, each
// the x87 value nearest it. Up to a quarter the next terms are below 2^-63 of the value.
constexpr extended sin_pi_series[] = {
    0xc.90fdaa22168c235p-2L,  -0xa.55de7312df295f5p-1L, 0xa.335e33bad570e92p-2L,
    -0x9.969667315ec2df3p-4L, 0xa.83c1a43f73c0dc8p-7L,  -0xf.183a7ef4438fb12p-11L,
    0xf.47a1a680c6b1994p-15L, -0xb.7d6dcf8aaba1c8bp-19L, 0xd.5761957c99ac95p-24L};
constexpr extended cos_pi_series[] = {
    0x8p-3L,                   -0x9.de9e64df22ef2d2p-1L, 0x8.1e0f840dad61d9bp-1L,  -0xa.ae9e3f1e5ffcfe3p-3L,
    0xf.0fa83448dd5d7a3p-6L,   -0xd.368f95102545d4dp-9L, 0xf.ce9c51bb1e6146fp-13L, -0xd.b7127a25894796ep-17L,
    0x9.063161796bfa54cp-21L, -0x9.5062c8d7c18a243p-26L};

// sin(πd) for d in [0, 0.5]: the sine series up to a quarter, the cosine series of 1/2 − d
// (exact) beyond.
extended sin_pi(double d) {
  if (d <= 0.25) {
    const extended x = d;
    return x * eval_poly(sin_pi_series, x * x);
  }
  const extended e = 0.5 - d;
  return eval_poly(cos_pi_series, e * e);
}

// z·sin(πz), taken as |z|·sin(π|z|) from the distance d ∈ [0, 0.5] of |z| to the nearest
// integer (exact), so that the sine only sees arguments in [0, π/2] and no precision is lost for
// large z.
extended sinpi_scaled(double z) {
  double s = 1;
  if (z < 0) z = -z;
  double fl = floor_of(z);
  double d;
  if (is_odd(fl)) {
    fl += 1;
    d = fl - z;
    s = -s;
  } else {
    d = z - fl;
  }
  HALYX_ASSERT(fl >= 0);
  if (d > 0.5) d = 1 - d;
  return static_cast<extended>(s * z) * sin_pi(d);
}

// An x87 value as a pair of doubles (exact).
pair to_pair(extended v) {
  const double hi = static_cast<double>(v);
  return {hi, static_cast<double>(v - hi)};
}

// X = (z − 0.5)·ln(zgh) − zgh with zgh = z + g − 0.5, as a pair: Γ(z) = lanczos_series(z)·e^X.
// X reaches about 700 for the largest finite Γ, so its rounding error is carried.
pair lanczos_exponent(extended z) {
  const pair zp = to_pair(z);
  const pair zgh_sum = two_sum(zp.hi, lanczos_g_minus_half);
  const pair zgh = fast_two_sum(zgh_sum.hi, zgh_sum.lo + zp.lo);
  const pair power_sum = two_sum(zp.hi, -0.5);
  const pair power = fast_two_sum(power_sum.hi, power_sum.lo + zp.lo);
  const pair ln = log_extended(zgh.hi, zgh.lo);
  const pair product = two_product(power.hi, ln.hi);
  const pair x = two_sum(product.hi, -zgh.hi);
  return fast_two_sum(x.hi, x.lo + ((product.lo + (power.hi * ln.lo + power.lo * ln.hi)) - zgh.lo));
}

// Beyond this Γ(z) exceeds even the x87 range; only the reflection asks, and takes the infinity
// as an underflow of Γ(−z).
constexpr extended lanczos_limit = 1000;

// Γ(z) for z > 0 (z ≥ √ε: the Lanczos approximation; below, 1/z − γ + c·z).
extended gamma_positive(extended z) {
  if (z < root_epsilon) return (1 / z - euler_gamma) + gamma_series_c1 * z;
  if (z > lanczos_limit) return std::numeric_limits<extended>::infinity();
  const pair x = lanczos_exponent(z);
  const scaled_pair e = exp_extended(x.hi, x.lo);
  return lanczos_series(z) * (static_cast<extended>(e.hi) + e.lo) * fp_bits<extended>::power_of_two(e.exponent);
}

// The natural logarithm for lgamma_small_range in each evaluation type; in the x87 format through
// the extended logarithm, whose pair the format holds to within 2^-64.
extended log_of(extended v) {
  const pair p = to_pair(v);
  const pair l = log_extended(p.hi, p.lo);
  return static_cast<extended>(l.hi) + l.lo;
}
double log_of(double v) { return std::log(v); }

// ln Γ(z) for √ε ≤ z < 15, from zm1 = z − 1 and zm2 = z − 2 as the caller computed them:
// reduction to (2, 3] by ln Γ(z) = ln(z − 1) + ln Γ(z − 1), or to [1, 2) from below. The
// reduction's logarithms are one logarithm of the product of the factors. T is double for the
// exported lgamma and the x87 format inside the reflection, whose difference must keep the
// accuracy of its small results.
template <class T>
T lgamma_small_range(T z, T zm1, T zm2) {
  if (z < epsilon) return -log_of(z);
  if (zm1 == 0 || zm2 == 0) return 0;
  T result = 0;
  if (z > 2) {
    if (z >= 3) {
      T product = 1;
      do {
        z -= 1;
        zm2 -= 1;
        product *= z;
      } while (z >= 3);
      result = log_of(product);
      zm2 = z - 2;
    }
    const T r = zm2 * (z + 1);
    const T rational = eval_poly(lgamma_2_3_p, zm2) / eval_poly(lgamma_2_3_q, zm2);
    return result + (r * lgamma_2_3_y + r * rational);
  }
  if (z < 1) {
    result = -log_of(z);
    zm2 = zm1;
    zm1 = z;
    z = z + 1;
  }
  if (z <= 1.5) {
    const T rational = eval_poly(lgamma_1_15_p, zm1) / eval_poly(lgamma_1_15_q, zm1);
    const T p = zm1 * zm2;
    return result + (p * lgamma_1_15_y + p * rational);
  }
  const T rational = eval_poly(lgamma_15_2_p, -zm2) / eval_poly(lgamma_15_2_q, -zm2);
  const T p = zm2 * zm1;
  return result + (p * lgamma_15_2_y + p * rational);
}

// ln Γ(z) for z ≥ √ε as a pair, to about 2^-62 absolute: the reflection subtracts it.
pair lgamma_positive(double z) {
  if (z < 15) {
    const extended ze = z;
    return to_pair(lgamma_small_range<extended>(ze, ze - 1, ze - 2));
  }
  const pair x = lanczos_exponent(z);
  const pair series = to_pair(lanczos_series(static_cast<extended>(z)));
  return add(x, log_extended(series.hi, series.lo));
}

constexpr const char* too_large = "Result of tgamma is too large to represent.";

// Γ(z) rounded to double, with its overflow reported.
double rounded_gamma(extended v) {
  const double result = static_cast<double>(v);
  if (fp_bits<double>(result).is_inf()) return sign_of(result) * report_overflow_error<double>(names::tgamma, too_large);
  return result;
}

}  // namespace

double gamma_core(double z) {
  if (z <= 0) {
    if (floor_of(z) == z)
      return report_pole_error(names::tgamma, "Evaluation of tgamma at a negative integer %1%.", z);
    if (z <= -20) {
      // Reflection: Γ(z) = −π / (−z · sin(πz) · Γ(−z)).
      const extended r = gamma_positive(-z) * sinpi_scaled(z);
      if (std::fabs(r) < 1 && max_value * std::fabs(r) < pi_extended)
        return -sign_of(static_cast<double>(r)) * report_overflow_error<double>(names::tgamma, too_large);
      const double result = static_cast<double>(-pi_extended / r);
      if (result == 0) return report_underflow_error<double>(names::tgamma, "Result of tgamma is too small to represent.");
      if (fp_bits<double>(result).classify() == fp_subnormal)
        return report_denorm_error(names::tgamma, "Result of tgamma is denormalized.", result);
      return result;
    }
    // Γ(z) = Γ(z + n) / (z·(z + 1)·…·(z + n − 1)) for the n < 20 that brings z + n into (0, 1);
    // the shifts are exact in the x87 format (or within 2^-64 of z + n for tiny z).
    extended shifted = z;
    extended divisor = 1;
    while (shifted < 0) {
      divisor *= shifted;
      shifted += 1;
    }
    return rounded_gamma(gamma_positive(shifted) / divisor);
  }
  if (floor_of(z) == z && z < 170) return factorial(static_cast<unsigned>(itrunc(z) - 1));
  // Γ(z) ≈ 1/z beyond the range.
  if (z < 1 / max_value) return report_overflow_error<double>(names::tgamma);
  return rounded_gamma(gamma_positive(z));
}

double lgamma_core(double z, int* sign) {
  double result = 0;
  int s = 1;
  if (z <= -root_epsilon) {
    if (floor_of(z) == z)
      return report_pole_error(names::lgamma, "Evaluation of lgamma at a negative integer %1%.", z);
    // Reflection: ln |Γ(z)| = ln π − ln Γ(−z) − ln |z·sin(πz)|. Each term is carried to about
    // 2^-62, so the difference keeps its accuracy where it is small, near the zeros of ln |Γ|.
    extended t = sinpi_scaled(z);
    z = -z;
    if (t < 0)
      t = -t;
    else
      s = -s;
    const pair tp = to_pair(t);
    const pair log_t = log_extended(tp.hi, tp.lo);
    const pair lg = lgamma_positive(z);
    result = add(add(ln_pi, {-lg.hi, -lg.lo}), {-log_t.hi, -log_t.lo}).hi;
  } else if (z < root_epsilon) {
    if (z == 0) return report_pole_error(names::lgamma, "Evaluation of lgamma at %1%.", z);
    if (4 * std::fabs(z) < epsilon)
      result = -std::log(std::fabs(z));
    else
      result = std::log(std::fabs(1 / z - euler_gamma));
    if (z < 0) s = -1;
  } else if (z < 15) {
    result = lgamma_small_range(z, z - 1, z - 2);
  } else if (z < 100) {
    result = std::log(static_cast<double>(gamma_positive(z)));
  } else if (!fp_bits<double>(z).is_finite()) {
    result = z;  // +infinity, or a NaN
  } else {
    // Stirling's form of the Lanczos approximation; the sum's logarithm matters only while the
    // leading term is not yet too large for it to change the result. The leading term
    // (ln(zgh) − 1)·(z − 0.5) is carried as a pair, its exact product taken on z scaled down by
    // a power of two where the splitting of z would overflow.
    const pair zgh = two_sum(z, lanczos_g_minus_half);
    const pair ln = log_extended(zgh.hi, zgh.lo);
    constexpr double large = 0x1p900;
    const double down = z > large ? 1 / large : 1;
    const pair leading = multiply(fast_two_sum(ln.hi - 1, ln.lo), (z - 0.5) * down);
    result = leading.hi / down;
    if (result * epsilon < 20) result = leading.hi + (leading.lo + std::log(lanczos_series_scaled(z)));
  }
  if (sign != nullptr) *sign = s;
  return result;
}

}  // namespace halyx::math::detail
