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
#include <type_traits>

#include "steps_target.hpp"  // last: see there

namespace halyx::math::detail::HALYX_MATH_STEPS {
namespace {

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

// Coefficients of z·(z+1)·(z+2)·…·(z+11) in ascending powers of z, shared by both sums. The
// integers are held as floating values (all exact), so that the sums load them directly rather
// than convert each one from an integer on every call.
constexpr double lanczos_denominator[13] = {
    0, 39916800, 120543840, 150917976, 105258076, 45995730, 13339535, 2637558, 357423, 32670, 1925, 66, 1};

constexpr double lanczos_numerator[13] = {
    23531376880.41076,  42919803642.6491,   35711959237.35567,  17921034426.03721,  6039542586.352028,
    1439720407.3117216, 248874557.86205417, 31426415.585400194, 2876370.6289353725, 186056.26539522348,
    8071.672002365816,  210.82427775157936, 2.5066282746310002};

[[gnu::always_inline]] inline extended lanczos_series(extended z) { return eval_rational(lanczos_numerator, lanczos_denominator, z); }

// ln of the same sum multiplied by e^(−g), for ln Γ from 15 up. That sum has the numerator
//   56906521.913471565, 103794043.11634454, 86363131.2881386, 43338889.32467614,
//   14605578.087685067, 3481712.154980646, 601859.6171681099, 75999.29304014542,
//   6955.999602515376, 449.9445569063168, 19.519927882476175, 0.5098416655656676,
//   0.006061842346248907
// over the same denominator. With w = 1/z its logarithm is L + w·q(w): L = ln 0.006061842346248907
// is its limit as z grows, and q, of degree 14, follows it to within 2^-53.6 for w in [0, 1/15]
// (interpolated at the Chebyshev points with 200-bit arithmetic, from the sum with exactly these
// coefficients). One division and 15 multiply-adds instead of a rational of two 13-term sums, a
// division and a logarithm after them.
constexpr pair lanczos_scaled_log_limit = {-0x1.46c4780736829p+2, -0x1.f11437f530b91p-52};
constexpr double lanczos_scaled_log_series[] = {
    0x1.21b51e11f1983p+4,  -0x1.feb5d35bbaa2ep+5, 0x1.050037081d9cdp+8,  -0x1.1e739347ccf6ap+10, 0x1.485bb3ff50ebep+12,
    -0x1.83ac0dd53d700p+14, 0x1.d397ebce3fb43p+16, -0x1.1e9460be1aef2p+19, 0x1.63748b4f60bfbp+21, -0x1.baf7ba35fcf0ap+23,
    0x1.0fda30c51de0bp+26, -0x1.3876360a693d4p+28, 0x1.30a45823a01a8p+30, -0x1.aa78b8949002cp+31, 0x1.32d44e4587361p+32};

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

// X = (z − 0.5)·ln(zgh) − zgh with zgh = z + g − 0.5, as a pair: Γ(z) = lanczos_series(z)·e^X.
// X reaches about 700 for the largest finite Γ, so its rounding error is carried.
[[gnu::always_inline]] inline pair lanczos_exponent(extended z) {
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

// Beyond this Γ(z) exceeds the range it is carried in (even the x87 format's, or double's with the
// plain steps); only the reflection asks, and takes the infinity as an underflow of Γ(−z).
constexpr extended lanczos_limit = std::is_same_v<extended, double> ? 172 : 1000;

// Γ(z) for z > 0 (z ≥ √ε: the Lanczos approximation; below, 1/z − γ + c·z).
[[gnu::always_inline]] inline extended gamma_positive(extended z) {
  if (z < root_epsilon) return (1 / z - euler_gamma) + gamma_series_c1 * z;
  if (z > lanczos_limit) return std::numeric_limits<extended>::infinity();
  const pair x = lanczos_exponent(z);
  const scaled_pair e = exp_extended(x.hi, x.lo);
  const extended v = lanczos_series(z) * (static_cast<extended>(e.hi) + e.lo);
  if constexpr (std::is_same_v<extended, double>)
    return scale(v, e.exponent);  // which overflows to infinity near the limit
  else
    return v * fp_bits<extended>::power_of_two(e.exponent);
}

// The natural logarithm for lgamma_small_range in each evaluation type; in the x87 format through
// the extended logarithm, whose pair the format holds to within 2^-64.
template <class T>
[[gnu::always_inline]] inline T log_of(T v) {
  if constexpr (std::is_same_v<T, double>) {
    return std::log(v);
  } else {
    const pair p = to_pair(v);
    const pair l = log_extended(p.hi, p.lo);
    return static_cast<T>(l.hi) + l.lo;
  }
}

// result + p·(Y + R) with p = a·b. In double, p and p·Y are carried as pairs and added to result
// while the rational R is still being evaluated, so that only p·R (at most a tenth of p·(Y + R),
// whose rounding is below a twentieth of a unit of the result) and two sums follow it; the
// result is rounded once. In the x87 format plainly.
template <class T>
[[gnu::always_inline]] inline T add_scaled(T result, T a, T b, double y, T rational) {
  if constexpr (std::is_same_v<T, double>) {
    const pair p = two_product(a, b);
    const pair py = two_product(p.hi, y);
    const pair sum = two_sum(result, py.hi);
    const double early_low = sum.lo + (py.lo + p.lo * y);
    return sum.hi + multiply_add(p.hi, rational, early_low);
  } else {
    const T p = a * b;
    return result + (p * y + p * rational);
  }
}

// ln Γ(z) for √ε ≤ z < 15, from zm1 = z − 1 and zm2 = z − 2 as the caller computed them:
// reduction to (2, 3] by ln Γ(z) = ln(z − 1) + ln Γ(z − 1), or to [1, 2) from below. The
// reduction's logarithms are one logarithm of the product of the factors. T is double for the
// exported lgamma and the x87 format inside the reflection, whose difference must keep the
// accuracy of its small results.
template <class T>
[[gnu::always_inline]] inline T lgamma_small_range(T z, T zm1, T zm2) {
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
    // (z − 2)(z + 1)·(Y + R); z + 1 is exact for z in (2, 3).
    const T rational = eval_poly<products_fused>(lgamma_2_3_p, zm2) / eval_poly<products_fused>(lgamma_2_3_q, zm2);
    return add_scaled(result, zm2, z + 1, lgamma_2_3_y, rational);
  }
  if (z < 1) {
    result = -log_of(z);
    zm2 = zm1;
    zm1 = z;
    z = z + 1;
  }
  if (z <= 1.5) {
    const T rational = eval_poly<products_fused>(lgamma_1_15_p, zm1) / eval_poly<products_fused>(lgamma_1_15_q, zm1);
    return add_scaled(result, zm1, zm2, lgamma_1_15_y, rational);
  }
  const T rational = eval_poly<products_fused>(lgamma_15_2_p, -zm2) / eval_poly<products_fused>(lgamma_15_2_q, -zm2);
  return add_scaled(result, zm2, zm1, lgamma_15_2_y, rational);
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

// The zeros of ln |Γ| between −17 and −2, two in each interval (−n − 1, −n), the left one first:
// each x0 as a pair, the radius within which |ln |Γ|| stays below about 2^-8, and the Taylor
// coefficients c_k = (d/dx)^k ln |Γ|(x0) / k! for k = 1 … 10, all from 3000-bit arithmetic
// (the zeros by bisection, the derivatives by central differences of step 2^-200). Within the
// radius the reflection's terms would cancel down to their absolute accuracy; the series in
// h = x − x0 keeps the result's relative accuracy. Beyond −17 no double comes that close to a
// zero.
struct lgamma_zero {
  double x_hi;
  double x_lo;
  double radius;
  double c[10];
};
constexpr lgamma_zero lgamma_zeros[] = {
    {-0x1.5fb410a1bd901p+1, 0x1.a19a96d2e6f85p-54, 0x1.0b74244e42c42p-9,  // -2.7476826467274127
     {-0x1.ea12da904b18cp+0, 0x1.3267f3c265a52p+3, -0x1.4185ac30c8bf2p+4, 0x1.f504accc9f19bp+5, -0x1.8588458207eacp+7,
      0x1.4373f7cc709b3p+9, -0x1.12239bdd6c013p+11, 0x1.dba65e27421c4p+12, -0x1.a2d2504d7e987p+14, 0x1.7581739ee6087p+16}},
    {-0x1.3a7fc9600f86cp+1, -0x1.55f64f98af8dp-55, 0x1.51d1b97f9e467p-9,  // -2.4570247382208006
     {0x1.83fe966af535fp+0, 0x1.36eebb002f55dp+2, 0x1.694a6058a7858p+0, 0x1.1718d7ca09e5bp+3, 0x1.7339fe04b2764p+2,
      0x1.8d32f682aa0bdp+4, 0x1.809f04ee6e0fap+4, 0x1.48eaa81657361p+6, 0x1.9297adb2def5ap+6, 0x1.286fb8cbaebb3p+8}},
    {-0x1.fa471547c2fe5p+1, -0x1.70d4561291237p-56, 0x1.8b452f295e525p-13,  // -3.9552942848585979
     {-0x1.4b99d966c5647p+4, 0x1.f76deae0436bep+7, -0x1.d25359d4b2f38p+11, 0x1.e8f829f141aa5p+15, -0x1.116f7806d26d3p+20,
      0x1.3e8f3ab9fc1f4p+24, -0x1.7dbbe062ffd9ep+28, 0x1.d2f76de7bd027p+32, -0x1.2225fe4f8493dp+37, 0x1.6d12ae1936a57p+41}},
    {-0x1.9260dbc9e59afp+1, -0x1.f717cd335a7b3p-53, 0x1.072ce1e59e2a3p-11,  // -3.1435808883499798
     {0x1.f20a65f2fac55p+2, 0x1.9d4d2977150efp+4, 0x1.c1137124d5c5bp+6, 0x1.267203d776b0ep+9, 0x1.99a6337da39ddp+11,
      0x1.293c3f78d3bdbp+14, 0x1.bb97aa0b71e45p+16, 0x1.51ea3345f5349p+19, 0x1.057f65c64b21bp+22, 0x1.99c8650e3a38bp+24}},
    {-0x1.3f7577a6eeafdp+2, 0x1.5de5eab7f12cfp-53, 0x1.192f1c3042b93p-15,  // -4.9915446405600479
     {-0x1.d224a3ef9e41fp+6, 0x1.b533c678a3956p+12, -0x1.0d3f7fee65d34p+19, 0x1.752a6f5ac2726p+25, -0x1.13d5d163bd3f7p+32,
      0x1.a8c5c53458ca5p+38, -0x1.5068b3ed69409p+45, 0x1.0ffa575ea7fe9p+52, -0x1.bec12dd78a14bp+58, 0x1.7382570f089d4p+65}},
    {-0x1.0284e78599581p+2, 0x1.e78c1e9e43cfep-53, 0x1.31c7be9a7d496p-13,  // -4.0393618397405371
     {0x1.aca5cf4921642p+4, 0x1.44415cd813f8ep+8, 0x1.559b11b2a9c7cp+12, 0x1.96d18e21aebdbp+16, 0x1.0261eb5732e4p+21,
      0x1.55e3dbf99eb3dp+25, 0x1.d14fe49c4e437p+29, 0x1.433dce282da6ep+34, 0x1.c8399c7588cdp+38, 0x1.45fbe666d9402p+43}},
    {-0x1.7fe92f591f40dp+2, -0x1.7dd4ed62cbd32p-52, 0x1.6dff58c81578cp-18,  // -5.9986074800808753
     {-0x1.661f6a43a5e12p+9, 0x1.f79dcb794f26fp+17, -0x1.d6e8088a19ffep+26, 0x1.ef5d308dbfc97p+35, -0x1.15ea6b0ab529ep+45,
      0x1.44d54e9fe2397p+54, -0x1.8684e40cebb3dp+63, 0x1.df44c1d81c723p+72, -0x1.2ac3053f4ee19p+82, 0x1.79226ae04a7a4p+91}},
    {-0x1.4086a57f0b6d9p+2, -0x1.95262b72ca9cap-55, 0x1.099fd55aacf46p-15,  // -5.0082181683225935
     {0x1.ed72e0829ae02p+6, 0x1.cecc32ec22f9bp+12, 0x1.253d8563f7264p+19, 0x1.a225df2da6e63p+25, 0x1.3e01773762671p+32,
      0x1.f7d8d5bdcb186p+38, 0x1.9a8d00c77a92cp+45, 0x1.557fd8c490b4bp+52, 0x1.209221a6240ap+59, 0x1.edc98d3bbb5dap+65}},
    {-0x1.bffcbf76b86fp+2, 0x1.853b29347b806p-57, 0x1.a06f4e314cf26p-21,  // -6.9998015078906377
     {-0x1.3abf7a5cea91bp+12, 0x1.8349a2550422dp+23, -0x1.3d91dadc98428p+35, 0x1.24f3d636f3339p+47, -0x1.20427df1b3492p+59,
      0x1.2775e857fb69cp+71, -0x1.377e70b463c13p+83, 0x1.4f3d28edba5cdp+95, -0x1.6e8557168cf8ep+107, 0x1.95bb17ce4279bp+119}},
    {-0x1.8016b25897c8dp+2, 0x1.27e0f49a4ba72p-54, 0x1.6a35882dbcc59p-18,  // -6.0013852944531552
     {0x1.69de49e3af2aap+9, 0x1.fce23484cfd1p+17, 0x1.de503a3c37c4p+26, 0x1.f9c7b52558abbp+35, 0x1.1d3d50714416ap+45,
      0x1.4f21e2fb9e06p+54, 0x1.9500994cd8a9ep+63, 0x1.f3a2c23c19d79p+72, 0x1.39152652eb3abp+82, 0x1.8d45f8be8912ep+91}},
    {-0x1.ffff97f8159cfp+2, -0x1.e54f415a91586p-55, 0x1.a025519cb45d6p-24,  // -7.9999751970958206
     {-0x1.3af76fe4c2fabp+15, 0x1.838e76caaf123p+29, -0x1.3de68b3256526p+44, 0x1.255c052530c71p+59, -0x1.20c2a8418126ap+74,
      0x1.28139342cefp+89, -0x1.384066c322246p+104, 0x1.502bc4dad47d3p+119, -0x1.6faadfece0e2fp+134, 0x1.9724323c8991ep+149}},
    {-0x1.c0033fdedfe1fp+2, 0x1.20bb7d2324678p-52, 0x1.9fc4e67aae761p-21,  // -7.000198333407325
     {0x1.3b407aa387bd1p+12, 0x1.83e85daafbad6p+23, 0x1.3e552b5e3c226p+35, 0x1.25e42a45e905bp+47, 0x1.216a3560743eep+59,
      0x1.28e1c70ef5313p+71, 0x1.393e2bc330081p+83, 0x1.5164141f5ae6ap+95, 0x1.712b3a86e1bep+107, 0x1.98fd36b906d52p+119}},
    {-0x1.1ffffa3884bdp+3, -0x1.ff90c9d2ae925p-53, 0x1.71df672a02bb3p-27,  // -8.9999972442509772
     {-0x1.625edfc63db2fp+18, 0x1.ea8c150480a7ap+35, -0x1.c4b30e4bc55c1p+53, 0x1.d5fe468dbbf03p+71, -0x1.043d21bc24decp+90,
      0x1.2c334ae535e1dp+108, -0x1.64314b431cd64p+126, 0x1.af6ed589b3a86p+144, -0x1.096e446edcfb3p+163, 0x1.4aaf49e713c02p+181}},
    {-0x1.000034028b3f9p+3, -0x1.f60cb3cec1cedp-52, 0x1.a00eb27d765ecp-24,  // -8.0000248002706815
     {0x1.3b088fed67718p+15, 0x1.83a3893550edcp+29, 0x1.3e0078db8ada4p+44, 0x1.257bec9464251p+59, 0x1.20e9ea0755a47p+74,
      0x1.2843e1313c83bp+89, 0x1.387bd6a785478p+104, 0x1.5074e788de77p+119, 0x1.7004dd990d7d9p+134, 0x1.9792ed5f6dfc9p+149}},
    {-0x1.3fffff6c0d7cp+3, 0x1.197cea8c42d7dp-51, 0x1.27e5149a0ecd5p-30,  // -9.9999997244266297
     {-0x1.baf7da5f3795dp+21, 0x1.7f3e8791fa0d2p+42, -0x1.ba18befcaaa63p+63, 0x1.1ede14765dc0cp+85, -0x1.8d1a9ab5a505p+106,
      0x1.1e4d8c35d22ccp+128, -0x1.a8a191db109p+149, 0x1.4174f65ff868p+171, -0x1.ee6d90f2332c5p+192, 0x1.80fd3420fba1dp+214}},
    {-0x1.200005c7768fbp+3, -0x1.b5b610ffb70d4p-54, 0x1.71dd0d836fefap-27,  // -9.0000027557148226
     {0x1.626120391944p+18, 0x1.ea8f32fb7f586p+35, 0x1.c4b75ee68e2bap+53, 0x1.d6043fa1ffaa5p+71, 0x1.04414411db7f4p+90,
      0x1.2c3903ec9c90cp+108, 0x1.64393744bb9bdp+126, 0x1.af79ccdc71d33p+144, 0x1.0975db7d71fc6p+163, 0x1.4ab9cba1e346ep+181}},
    {-0x1.5ffffff28cdd4p+3, 0x1.c9924a65aa486p-53, 0x1.ae6459f310478p-34,  // -10.99999997494789
     {-0x1.308a7d8eadb7cp+25, 0x1.6a4938065bfd2p+49, -0x1.1f51f646980c5p+74, 0x1.005993b17e047p+99, -0x1.e7ee7dccf100cp+123,
      0x1.e3b550a815c55p+148, -0x1.ed38daa0d4c2cp+173, 0x1.00b346bb02a7dp+199, -0x1.0f71919049fbdp+224, 0x1.229f2440f731ep+249}},
    {-0x1.40000093f2777p+3, -0x1.927b45d95e154p-52, 0x1.27e4e2550ad8dp-30,  // -10.000000275573013
     {0x1.baf825a0c63b2p+21, 0x1.7f3ec8ae05f2ep+42, 0x1.ba192fa62a5c8p+63, 0x1.1ede75ef431bp+85, 0x1.8d1b435ece20fp+106,
      0x1.1e4e1e218c99cp+128, 0x1.a8a28e596cccep+149, 0x1.4175d0d35b3d4p+171, 0x1.ee6f0af10b983p+192, 0x1.80fe7b2913e7cp+214}},
    {-0x1.7ffffffee1127p+3, -0x1.ce1f7906b30f5p-54, 0x1.1eed8f3252fd8p-37,  // -11.999999997912324
     {-0x1.c8cfbfaf2b0c8p+28, 0x1.97926203e98acp+56, -0x1.e4da54ebc6dacp+84, 0x1.447163ae314a4p+113, -0x1.cf2769e629665p+141,
      0x1.585bdc3e1a1ep+170, -0x1.075951fd3e6e6p+199, 0x1.9b2f368a135bap+227, -0x1.4619ae6d212bep+256, 0x1.05dadf39fe06dp+285}},
    {-0x1.6000000d7322ap+3, -0x1.8aecb2d37ff52p-51, 0x1.ae64530b9867bp-34,  // -11.000000025052106
     {0x1.308a82715245p+25, 0x1.6a493dd62402ep+49, 0x1.1f51fd307a7cdp+74, 0x1.00599beaf8731p+99, 0x1.e7ee915e59f9p+123,
      0x1.e3b567ef58977p+148, 0x1.ed38f6520c29fp+173, 0x1.00b35733b93d4p+199, 0x1.0f71a5288c1c1p+224, 0x1.229f3b905f98p+249}},
    {-0x1.9fffffffe9edcp+3, 0x1.84f40342d001cp-51, 0x1.6124613f7ad0dp-41,  // -12.99999999983941
     {-0x1.7328cbfacb4e5p+32, 0x1.0d0fa2e06b2f1p+64, -0x1.04105bec453b2p+96, 0x1.1ac9dd401f2e4p+128, -0x1.47ffb069fc5a3p+160,
      0x1.8c49d9a550bffp+192, -0x1.ec79de0e58f55p+224, 0x1.38615a9e729aap+257, -0x1.929453f57ff5ep+289, 0x1.06a78089cd9f2p+322}},
    {-0x1.800000011eed9p+3, 0x1.19d5307e1fb5ep-53, 0x1.1eed8eccc8159p-37,  // -12.000000002087676
     {0x1.c8cfc050d4f38p+28, 0x1.9792629426754p+56, 0x1.e4da55ed2869fp+84, 0x1.44716493d49d4p+113, 0x1.cf276b7feead7p+141,
      0x1.585bddabb4165p+170, 0x1.075953436fe86p+199, 0x1.9b2f38d024339p+227, 0x1.4619b074745a5p+256, 0x1.05dae10956d5p+285}},
    {-0x1.bffffffffe6c7p+3, 0x1.d2a30f3dae0fbp-51, 0x1.93974a8c7223ap-45,  // -13.99999999998853
     {-0x1.44c3b27faa6bcp+36, 0x1.9bfff16cfee53p+71, -0x1.5c71eb305bbbap+107, 0x1.4b87e88b6aa31p+143, -0x1.50778e66e783p+179,
      0x1.63b46f95b59ebp+215, -0x1.82c962042fed7p+251, 0x1.ad58bb7f9c093p+287, -0x1.e427911e97b22p+323, 0x1.14644886639ffp+360}},
    {-0x1.a000000016124p+3, -0x1.84e03341ee8ddp-51, 0x1.6124613592d06p-41,  // -13.00000000016059
     {0x1.7328cc0534b1bp+32, 0x1.0d0fa2e7f760fp+64, 0x1.04105bf7369b6p+96, 0x1.1ac9dd4ffcbb2p+128, 0x1.47ffb080fcf49p+160,
      0x1.8c49d9c6aa4a2p+192, 0x1.ec79de3eb3092p+224, 0x1.38615ac17fba5p+257, 0x1.929454285190cp+289, 0x1.06a780aea48d7p+322}},
    {-0x1.dfffffffffe52p+3, 0x1.fcf9ccfd8867ep-51, 0x1.ae7f3e7343424p-49,  // -14.999999999999236
     {-0x1.30777757fa84ap+40, 0x1.6a1bf33124eddp+79, -0x1.1f1c1dba9251p+119, 0x1.0019876a17ea6p+159, -0x1.e7562019511d5p+198,
      0x1.e300149e44802p+238, -0x1.ec6148051096fp+278, 0x1.0033115fea2e8p+319, -0x1.0ed9119b5a477p+359, 0x1.21e9bf781864p+399}},
    {-0x1.c000000001939p+3, -0x1.d2a2f4a73af63p-51, 0x1.93974a8b9d7p-45,  // -14.00000000001147
     {0x1.44c3b28055944p+36, 0x1.9bfff16dd8075p+71, 0x1.5c71eb316f30cp+107, 0x1.4b87e88cc815ep+143, 0x1.50778e68a2d38p+179,
      0x1.63b46f97e8037p+215, 0x1.82c96206f962dp+251, 0x1.ad58bb8325232p+287, 0x1.e427912313eaep+323, 0x1.146448893bf2bp+360}},
    {-0x1.fffffffffffe5p+3, -0x1.80c18cc43ea26p-53, 0x1.ae7f3e733c00cp-53,  // -15.999999999999952
     {-0x1.30777757ffa65p+44, 0x1.6a1bf3312b084p+87, -0x1.1f1c1dba99933p+131, 0x1.0019876a208c6p+175, -0x1.e756201965a62p+218,
      0x1.e300149e5cec2p+262, -0x1.ec6148052da29p+306, 0x1.0033115ffb743p+351, -0x1.0ed9119b6ed25p+395, 0x1.21e9bf7830d28p+439}},
    {-0x1.e0000000001aep+3, -0x1.fcf9ccde8721p-51, 0x1.ae7f3e7333c1bp-49,  // -15.000000000000764
     {0x1.30777758057b6p+40, 0x1.6a1bf33131f8p+79, 0x1.1f1c1dbaa1d33p+119, 0x1.0019876a2a5c3p+159, 0x1.e75620197cfcep+198,
      0x1.e300149e78ae1p+238, 0x1.ec6148054ea5dp+278, 0x1.003311600f15dp+319, 0x1.0ed9119b862b6p+359, 0x1.21e9bf784c973p+399}},
    {-0x1.0ffffffffffffp+4, -0x1.ab4e23f3d49f1p-51, 0x1.952c77030adbep-57,  // -16.999999999999996
     {-0x1.437eeecd7ffa4p+48, 0x1.98c98d8a82058p+95, -0x1.5860a968a2643p+143, 0x1.466188ec8819dp+191, -0x1.49f2502d33c5cp+239,
      0x1.5b72f0d68641cp+287, -0x1.7855662fb1671p+335, 0x1.a01c8de3771d1p+383, -0x1.d365a4a778f0ep+431, 0x1.09c872a5ea86dp+480}},
    {-0x1.000000000000dp+4, -0x1.cfe7ce6768509p-50, 0x1.ae7f3e733b032p-53,  // -16.000000000000046
     {0x1.307777580059bp+44, 0x1.6a1bf3312bddap+87, 0x1.1f1c1dba9a91p+131, 0x1.0019876a21ba3p+175, 0x1.e756201968742p+218,
      0x1.e300149e60421p+262, 0x1.ec614805319a3p+306, 0x1.0033115ffdd02p+351, 0x1.0ed9119b71a09p+395, 0x1.21e9bf783428bp+439}},
};

// ln |Γ(z)| for z in (−17, −2) within the radius of a zero, from its series; false elsewhere.
bool lgamma_near_zero(double z, double& result) {
  if (!(z > -17 && z < -2)) return false;
  const int n = static_cast<int>(-z);  // z in (−n − 1, −n)
  for (int side = 0; side < 2; ++side) {
    const lgamma_zero& zero = lgamma_zeros[2 * (n - 2) + side];
    // z − x_hi is exact: the two are within a factor of two of each other.
    const double h = (z - zero.x_hi) - zero.x_lo;
    if (std::fabs(h) < zero.radius) {
      result = h * eval_poly<products_fused>(zero.c, h);
      return true;
    }
  }
  return false;
}

constexpr const char* too_large = "Result of tgamma is too large to represent.";

// Γ(z) rounded to double, with its overflow reported.
[[gnu::always_inline]] inline double rounded_gamma(extended v) {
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
    // 2^-62, so the difference keeps its accuracy down to about 2^-8; closer to a zero of ln |Γ|
    // its series takes over.
    extended t = sinpi_scaled(z);
    if (t < 0)
      t = -t;
    else
      s = -s;
    if (!lgamma_near_zero(z, result)) {
      const pair tp = to_pair(t);
      const pair log_t = log_extended(tp.hi, tp.lo);
      const pair lg = lgamma_positive(-z);
      result = add(add(ln_pi, negated(lg)), negated(log_t)).hi;
    }
  } else if (z < root_epsilon) {
    if (z == 0) return report_pole_error(names::lgamma, "Evaluation of lgamma at %1%.", z);
    if (4 * std::fabs(z) < epsilon)
      result = -std::log(std::fabs(z));
    else
      result = std::log(std::fabs(1 / z - euler_gamma));
    if (z < 0) s = -1;
  } else if (z < 15) {
    result = lgamma_small_range(z, z - 1, z - 2);
  } else if (!fp_bits<double>(z).is_finite()) {
    result = z;  // +infinity, or a NaN
  } else {
    // Stirling's form of the Lanczos approximation, (ln(zgh) − 1)·(z − 0.5) + ln of the scaled
    // sum; the sum's logarithm matters only while the leading term is not yet too large for it to
    // change the result. The sum's logarithm, as the pair of its limit plus its series in 1/z,
    // runs while the extended logarithm does. ln(zgh) − 1 is the sum (ln.hi − 1) + ln.lo: ln.hi is
    // at least 3, so the difference is exact.
    const double w = 1 / z;
    const double series_log_tail = computed_here(w * eval_poly_estrin<products_fused>(lanczos_scaled_log_series, w));
    const pair zgh = two_sum(z, lanczos_g_minus_half);
    const pair ln = log_extended_sum(zgh.hi, zgh.lo);
    constexpr double large = 0x1p900;
    if (z > large) {
      // The exact product is taken on z scaled down by a power of two, where the splitting of z
      // would overflow; the result may overflow only in the scaling back.
      result = multiply({ln.hi - 1, ln.lo}, (z - 0.5) / large).hi * large;
    } else {
      const double power = z - 0.5;
      const pair leading = two_product(ln.hi - 1, power);
      const double leading_low = multiply_add(ln.lo, power, leading.lo);
      if (leading.hi * epsilon < 20) {
        // The leading term is at least 29 here (at z = 15), so the limit's high part, about
        // −5.1, adds to it exactly as a pair.
        const pair sum = fast_two_sum(leading.hi, lanczos_scaled_log_limit.hi);
        result = sum.hi + (sum.lo + (leading_low + (lanczos_scaled_log_limit.lo + series_log_tail)));
      } else {
        result = leading.hi + leading_low;
      }
    }
  }
  if (sign != nullptr) *sign = s;
  return result;
}

}  // namespace halyx::math::detail::HALYX_MATH_STEPS
