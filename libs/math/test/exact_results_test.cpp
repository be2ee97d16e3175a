// Results that are representable come back exactly, in every library: the cube roots of perfect
// cubes and of their power-of-two scalings, the hypotenuses of Pythagorean triples, the
// factorials from tgamma, and the functions' exact values at their fixed points.
#include "library.hpp"
#include "special_functions.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

namespace math_test {
namespace {

template <class T>
class MathExactResults : public ::testing::Test {};

using floating_types = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(MathExactResults, floating_types);

// The special functions compute in double in every library, so the double bounds apply to long
// double too; hypot works in the type itself.
template <class T>
constexpr int special_digits = std::numeric_limits<T>::digits == 24 ? 24 : 53;

// Every k³ that T holds exactly (k up to 208063 in double) has the cube root k, and every
// seventh of them scaled by 2^(3j) far into both ends of the range has the root k·2^j. Returns
// how many roots were wrong, the first few reported.
template <class T>
int wrong_cube_roots(T (*cbrt)(T), const char* name) {
  const auto cube_of = [](std::int64_t k) { return k * k * k; };
  std::int64_t largest = 1;  // the last k with k³ < 2^digits
  while (cube_of(largest + 1) < (std::int64_t(1) << special_digits<T>)) ++largest;
  const int scalings[] = {0, -1020, -300, 300, 960};
  int wrong = 0;
  for (std::int64_t k = 1; k <= largest; ++k) {
    const double cube = static_cast<double>(cube_of(k));
    for (const int j : scalings) {
      if (j != 0 && k % 7 != 0) continue;
      const int shift = std::numeric_limits<T>::digits == 24 ? j / 10 : j;  // float's range is narrower
      const T x = static_cast<T>(std::ldexp(cube, shift - shift % 3));
      const T root = static_cast<T>(std::ldexp(static_cast<double>(k), (shift - shift % 3) / 3));
      if (cbrt(x) != root || cbrt(-x) != -root) {
        if (++wrong <= 5) ADD_FAILURE() << name << ": cbrt(" << text(x) << ") = " << text(cbrt(x));
      }
    }
  }
  return wrong;
}

TYPED_TEST(MathExactResults, CubeRootOfEveryCube) {
  EXPECT_EQ(wrong_cube_roots(library<TypeParam>::cbrt, library<TypeParam>::name), 0);
}

// The same with the double kernel's unfused exact products, which a processor without FMA runs
// (the exported function above runs the fused ones where the processor has them).
TEST(MathExactResults, CubeRootOfEveryCubeWithoutFma) {
  EXPECT_EQ(wrong_cube_roots(halyx::math::detail::exact::cbrt_kernel, "cbrt kernel without FMA"), 0);
}

// The triples (m² − n², 2mn, m² + n²) for n < m < 400, whose sides (below 2^19) every type holds
// exactly, unscaled and scaled by powers of two near both ends of the range.
TYPED_TEST(MathExactResults, HypotenuseOfPythagoreanTriples) {
  using T = TypeParam;
  constexpr int digits = std::numeric_limits<T>::digits;
  const int scalings[] = {0, std::numeric_limits<T>::min_exponent + digits, std::numeric_limits<T>::max_exponent - 40};
  int wrong = 0;
  for (std::uint64_t m = 2; m < 400; ++m) {
    for (std::uint64_t n = 1; n < m; ++n) {
      const std::uint64_t c = m * m + n * n;
      for (const int shift : scalings) {
        const T a = std::ldexp(static_cast<T>(m * m - n * n), shift);
        const T b = std::ldexp(static_cast<T>(2 * m * n), shift);
        const T h = std::ldexp(static_cast<T>(c), shift);
        if (library<T>::hypot(a, b) != h || library<T>::hypot(-b, a) != h) {
          if (++wrong <= 5) ADD_FAILURE() << library<T>::name << ": hypot(" << text(a) << ", " << text(b) << ") = " << text(library<T>::hypot(a, b));
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Γ(n) = (n − 1)! for every n whose factorial T holds exactly (22! in double, 13! in float).
TYPED_TEST(MathExactResults, GammaOfIntegersIsTheFactorial) {
  using T = TypeParam;
  const int last = special_digits<T> == 24 ? 14 : 23;
  T factorial = 1;
  for (int n = 1; n <= last; ++n) {
    EXPECT_EQ(library<T>::tgamma(static_cast<T>(n)), factorial) << library<T>::name << ": tgamma(" << n << ")";
    factorial *= n;
  }
}

// The functions' exact values, with the sign of a zero result.
TYPED_TEST(MathExactResults, ExactValues) {
  using T = TypeParam;
  using lib = library<T>;
  struct exact_case {
    const char* call;
    T actual;
    T expected;
  };
  const exact_case cases[] = {
      {"expm1(0)", lib::expm1(0), 0},
      {"expm1(-0)", lib::expm1(T(-0.0)), T(-0.0)},
      {"log1p(0)", lib::log1p(0), 0},
      {"log1p(-0)", lib::log1p(T(-0.0)), T(-0.0)},
      {"erf(0)", lib::erf(0), 0},
      {"erfc(0)", lib::erfc(0), 1},
      {"lgamma(1)", lib::lgamma(1), 0},
      {"lgamma(2)", lib::lgamma(2), 0},
      {"tgamma(1)", lib::tgamma(1), 1},
      {"tgamma(2)", lib::tgamma(2), 1},
      {"acosh(1)", lib::acosh(1), 0},
      {"asinh(0)", lib::asinh(0), 0},
      {"asinh(-0)", lib::asinh(T(-0.0)), T(-0.0)},
      {"atanh(0)", lib::atanh(0), 0},
      {"atanh(-0)", lib::atanh(T(-0.0)), T(-0.0)},
      {"cbrt(-27)", lib::cbrt(-27), -3},
      {"cbrt(0.125)", lib::cbrt(T(0.125)), T(0.5)},
      {"hypot(3, 4)", lib::hypot(3, 4), 5},
      {"hypot(0, -7)", lib::hypot(0, -7), 7},
  };
  for (const exact_case& c : cases)
    EXPECT_TRUE(same_value(c.actual, c.expected)) << lib::name << ": " << c.call << " = " << text(c.actual);
}

}  // namespace
}  // namespace math_test
