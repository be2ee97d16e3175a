// Γ and ln |Γ| in the 53-bit evaluation type: exact factorials for small integers, a 13-term
// Lanczos approximation elsewhere, rational approximations of ln Γ near 1 and 2, and the
// reflection formula for negative arguments.
#include "evaluation.hpp"
#include "reports.hpp"
#include "rounding.hpp"
#include "special_functions.hpp"

#include <halyx/platform/assert.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace halyx::math::detail {
namespace {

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

double lanczos_series(double z) { return eval_rational(lanczos_numerator, lanczos_denominator, z); }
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

// z·sin(πz), taken as |z|·sin(π|z|) from the distance d ∈ [0, 0.5] of |z| to the nearest
// integer, so that sin only sees arguments in [0, π/2] and no precision is lost for large z.
double sinpi_scaled(double z) {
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
  return (s * z) * std::sin(pi * d);
}

// ln Γ(z) for √ε ≤ z < 15, from zm1 = z − 1 and zm2 = z − 2 as the caller computed them:
// reduction to (2, 3] by ln Γ(z) = ln(z − 1) + ln Γ(z − 1), or to [1, 2) from below.
double lgamma_small_range(double z, double zm1, double zm2) {
  if (z < epsilon) return -std::log(z);
  if (zm1 == 0 || zm2 == 0) return 0;
  double result = 0;
  if (z > 2) {
    if (z >= 3) {
      do {
        z -= 1;
        zm2 -= 1;
        result += std::log(z);
      } while (z >= 3);
      zm2 = z - 2;
    }
    const double r = zm2 * (z + 1);
    const double rational = eval_poly(lgamma_2_3_p, zm2) / eval_poly(lgamma_2_3_q, zm2);
    return result + (r * lgamma_2_3_y + r * rational);
  }
  if (z < 1) {
    result = -std::log(z);
    zm2 = zm1;
    zm1 = z;
    z = z + 1;
  }
  if (z <= 1.5) {
    const double rational = eval_poly(lgamma_1_15_p, zm1) / eval_poly(lgamma_1_15_q, zm1);
    const double p = zm1 * zm2;
    return result + (p * lgamma_1_15_y + p * rational);
  }
  const double rational = eval_poly(lgamma_15_2_p, -zm2) / eval_poly(lgamma_15_2_q, -zm2);
  const double p = zm2 * zm1;
  return result + (p * lgamma_15_2_y + p * rational);
}

}  // namespace

double gamma_core(double z) {
  constexpr const char* too_large = "Result of tgamma is too large to represent.";
  double result = 1;
  if (z <= 0) {
    if (floor_of(z) == z)
      return report_pole_error(names::tgamma, "Evaluation of tgamma at a negative integer %1%.", z);
    if (z <= -20) {
      // Reflection: Γ(z) = −π / (−z · sin(πz) · Γ(−z)).
      double r = gamma_core(-z) * sinpi_scaled(z);
      if (std::fabs(r) < 1 && max_value * std::fabs(r) < pi)
        return -sign_of(r) * report_overflow_error<double>(names::tgamma, too_large);
      r = -pi / r;
      if (r == 0) return report_underflow_error<double>(names::tgamma, "Result of tgamma is too small to represent.");
      if (fp_bits<double>(r).classify() == fp_subnormal)
        return report_denorm_error(names::tgamma, "Result of tgamma is denormalized.", r);
      return r;
    }
    // Γ(z) = Γ(z + 1) / z, up to 20 times.
    while (z < 0) {
      result /= z;
      z += 1;
    }
  }
  if (floor_of(z) == z && z < 170) {
    result *= factorial(static_cast<unsigned>(itrunc(z) - 1));
  } else if (z < root_epsilon) {
    // Γ(z) ≈ 1/z − γ.
    if (z < 1 / max_value) result = report_overflow_error<double>(names::tgamma);
    result *= 1 / z - euler_gamma;
  } else {
    result *= lanczos_series(z);
    const double zgh = (z + lanczos_g) - 0.5;
    const double lzgh = std::log(zgh);
    if (z * lzgh > log_max) {
      // zgh^(z − 0.5) alone would overflow while Γ(z) may still be finite: apply the power in
      // two halves around the division by e^zgh.
      if (lzgh * z / 2 > log_max) return sign_of(result) * report_overflow_error<double>(names::tgamma, too_large);
      const double hp = std::pow(zgh, z / 2 - 0.25);
      result *= hp / std::exp(zgh);
      if (max_value / hp < result) return sign_of(result) * report_overflow_error<double>(names::tgamma, too_large);
      result *= hp;
    } else {
      result *= std::pow(zgh, z - 0.5) / std::exp(zgh);
    }
  }
  return result;
}

double lgamma_core(double z, int* sign) {
  double result = 0;
  int s = 1;
  if (z <= -root_epsilon) {
    if (floor_of(z) == z)
      return report_pole_error(names::lgamma, "Evaluation of lgamma at a negative integer %1%.", z);
    // Reflection: ln |Γ(z)| = ln π − ln Γ(−z) − ln |z·sin(πz)|.
    double t = sinpi_scaled(z);
    z = -z;
    if (t < 0)
      t = -t;
    else
      s = -s;
    result = (std::log(pi) - lgamma_core(z, nullptr)) - std::log(t);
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
    result = std::log(gamma_core(z));
  } else {
    // Stirling's form of the Lanczos approximation; the sum's logarithm matters only while the
    // leading term is not yet too large for it to change the result.
    const double zgh = (z + lanczos_g) - 0.5;
    result = (std::log(zgh) - 1) * (z - 0.5);
    if (result * epsilon < 20) result += std::log(lanczos_series_scaled(z));
  }
  if (sign != nullptr) *sign = s;
  return result;
}

}  // namespace halyx::math::detail
