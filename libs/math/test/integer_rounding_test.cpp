// lround and llround: the limits of long and long long, compared exactly. long is 32 bits on
// i386, where the literal limits ±2^31 hold, and 64 bits on x86-64.
#include "library.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>

namespace math_test {
namespace {

constexpr bool long_is_32_bits = sizeof(long) == 4;
static_assert(long_is_32_bits || sizeof(long) == 8);

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct integer_case {
  double x;
  long long expected;
  int error = 0;
  unsigned where = everywhere;
};

template <class T>
class MathIntegerRounding : public ::testing::Test {};

using floating_types = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(MathIntegerRounding, floating_types);

TYPED_TEST(MathIntegerRounding, Lround) {
  using T = TypeParam;
  const integer_case cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {-0.4, 0},
      {2147483647.4, 2147483647, 0, in_wide},
      {2147483647.5, long_is_32_bits ? LONG_MAX : 2147483648LL, long_is_32_bits ? ERANGE : 0, in_wide},
      {-2147483648.5, long_is_32_bits ? LONG_MIN : -2147483649LL, long_is_32_bits ? ERANGE : 0, in_wide},
      {-2147483648.4, -2147483648LL, 0, in_wide},
      {2147483648.0, long_is_32_bits ? LONG_MAX : 2147483648LL, long_is_32_bits ? ERANGE : 0},
      {-2147483648.0, -2147483648LL},
      {0x1p63, LONG_MAX, ERANGE},  // out of range in both lanes
      {-0x1p63, LONG_MIN, long_is_32_bits ? ERANGE : 0},
      {inf, LONG_MAX, ERANGE},
      {-inf, LONG_MIN, ERANGE},
      {nan, LONG_MIN, ERANGE},
  };
  for (const integer_case& c : cases) {
    if ((c.where & precision_of<T>) == 0) continue;
    errno = untouched;
    EXPECT_EQ(library<T>::lround(static_cast<T>(c.x)), c.expected) << library<T>::name << ": lround(" << text(c.x) << ")";
    EXPECT_EQ(errno, c.error == 0 ? untouched : c.error) << library<T>::name << ": lround(" << text(c.x) << ")";
  }
}

TYPED_TEST(MathIntegerRounding, Llround) {
  using T = TypeParam;
  const integer_case cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0x1p63, LLONG_MAX, ERANGE},  // 9223372036854775807 in double or float is 2^63: out of range
      {-0x1p63, LLONG_MIN},
      {0x1p62, 0x4000000000000000LL},
      {inf, LLONG_MAX, ERANGE},
      {-inf, LLONG_MIN, ERANGE},
      {nan, LLONG_MIN, ERANGE},
  };
  for (const integer_case& c : cases) {
    if ((c.where & precision_of<T>) == 0) continue;
    errno = untouched;
    EXPECT_EQ(library<T>::llround(static_cast<T>(c.x)), c.expected) << library<T>::name << ": llround(" << text(c.x) << ")";
    EXPECT_EQ(errno, c.error == 0 ? untouched : c.error) << library<T>::name << ": llround(" << text(c.x) << ")";
  }
}

// Over finite values of every magnitude, the rounding functions agree with the C library's,
// except that round gives +0 where C's round keeps the sign of a negative fraction.
TYPED_TEST(MathIntegerRounding, AgreesWithTheCLibraryAcrossMagnitudes) {
  using T = TypeParam;
  constexpr int count = 20000;
  for (int i = 0; i <= count; ++i) {
    // Spread the magnitudes: a power of two from 2^-4 to 2^66 times a varying fraction, both signs.
    const long double magnitude = std::ldexp(1.0L + (i % 97) / 97.0L, (i % 71) - 4);
    const T x = static_cast<T>(i % 2 == 0 ? magnitude : -magnitude);
    const T halfway = static_cast<T>(std::floor(x) + 0.5L);  // exact ties, where the rules matter
    for (const T v : {x, halfway}) {
      errno = untouched;
      const T rounded = library<T>::round(v);
      EXPECT_TRUE(rounded == std::round(v)) << library<T>::name << ": round(" << text(v) << ")";
      if (rounded == 0) {
        EXPECT_FALSE(std::signbit(rounded)) << text(v);
      }
      EXPECT_TRUE(same_value(library<T>::trunc(v), std::trunc(v))) << library<T>::name << ": trunc(" << text(v) << ")";
      if (std::fabs(std::round(v)) < 0x1p62L) {
        EXPECT_EQ(library<T>::llround(v), std::llround(v)) << library<T>::name << ": llround(" << text(v) << ")";
      }
      if (std::fabs(std::round(v)) < static_cast<long double>(std::numeric_limits<long>::max()) / 2) {
        EXPECT_EQ(library<T>::lround(v), std::lround(v)) << library<T>::name << ": lround(" << text(v) << ")";
      }
      EXPECT_EQ(errno, untouched) << text(v);
    }
  }
}

// The 64-bit significand holds the largest long long exactly: it is in range, one more is not.
TEST(MathIntegerRounding, LongDoubleReachesTheExactLimits) {
  errno = untouched;
  EXPECT_EQ(halyx_llroundl(9223372036854775807.0L), LLONG_MAX);
  EXPECT_EQ(halyx_llroundl(9223372036854775806.5L), LLONG_MAX);
  EXPECT_EQ(errno, untouched);
  EXPECT_EQ(halyx_llroundl(9223372036854775807.5L), LLONG_MAX);
  EXPECT_EQ(errno, ERANGE);
  errno = untouched;
  EXPECT_EQ(halyx_lroundl(static_cast<long double>(LONG_MAX)), LONG_MAX);
  EXPECT_EQ(errno, untouched);
}

}  // namespace
}  // namespace math_test
