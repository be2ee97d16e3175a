// Classification by bit pattern in the three formats: every class, both signs, NaN payloads, and
// the x87 format's patterns that the IEEE formats do not have. The six functions always agree.
#include "library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace math_test {
namespace {

namespace tr1 = halyx::math::tr1;
using halyx::math::detail::fp_bits;

enum : int { zero = 0, normal = 1, infinite = 2, not_a_number = 3, subnormal = 4 };

template <class T>
void expect_class(T x, int expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(tr1::fpclassify(x), expected);
  EXPECT_EQ(tr1::isnan(x), expected == not_a_number);
  EXPECT_EQ(tr1::isinf(x), expected == infinite);
  EXPECT_EQ(tr1::isfinite(x), expected == zero || expected == normal || expected == subnormal);
  EXPECT_EQ(tr1::isnormal(x), expected == normal);
}

template <class T>
class MathClassify : public ::testing::Test {};

using floating_types = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(MathClassify, floating_types);

TYPED_TEST(MathClassify, EveryClassWithBothSigns) {
  using T = TypeParam;
  using limits = std::numeric_limits<T>;
  const struct {
    T value;
    int expected;
    const char* what;
  } cases[] = {
      {T(0), zero, "zero"},
      {limits::denorm_min(), subnormal, "least subnormal"},
      {limits::min() - limits::denorm_min(), subnormal, "largest subnormal"},
      {limits::min(), normal, "least normal"},
      {T(1), normal, "one"},
      {limits::max(), normal, "largest"},
      {limits::infinity(), infinite, "infinity"},
      {limits::quiet_NaN(), not_a_number, "quiet NaN"},
      {limits::signaling_NaN(), not_a_number, "signalling NaN"},
      {nan_with_payload<T>(0x5A), not_a_number, "NaN with a payload"},
  };
  for (const auto& c : cases) {
    expect_class(c.value, c.expected, c.what);
    EXPECT_FALSE(tr1::signbit(c.value)) << c.what;
    const T negative = library<T>::copysign(c.value, T(-1));
    expect_class(negative, c.expected, c.what);
    EXPECT_TRUE(tr1::signbit(negative)) << "negative " << c.what;
  }
}

// Patterns only the x87 format has: an explicit integer bit that disagrees with the exponent.
TEST(MathClassify, ExtendedFormatPatterns) {
  using bits = fp_bits<long double>;
  const std::uint64_t top = bits::integer_bit;
  const struct {
    long double value;
    int expected;
    const char* what;
  } cases[] = {
      {bits::make(false, 0x3FFF, top), normal, "one"},
      {bits::make(false, 0x3FFF, top >> 1), not_a_number, "unnormal (integer bit clear)"},
      {bits::make(true, 0x0001, 0), not_a_number, "negative unnormal with a zero significand"},
      {bits::make(false, 0x7FFF, 0), not_a_number, "pseudo-infinity"},
      {bits::make(false, 0x7FFF, 1), not_a_number, "pseudo-NaN"},
      {bits::make(false, 0x7FFF, top), infinite, "infinity"},
      {bits::make(false, 0x7FFF, top | 1), not_a_number, "signalling NaN"},
      {bits::make(false, 0, top), subnormal, "pseudo-denormal (integer bit set, exponent 0)"},
      {bits::make(true, 0, 1), subnormal, "negative least subnormal"},
      {bits::make(true, 0, 0), zero, "negative zero"},
  };
  for (const auto& c : cases) expect_class(c.value, c.expected, c.what);
  EXPECT_TRUE(tr1::signbit(bits::make(true, 0x7FFF, 0)));
}

}  // namespace
}  // namespace math_test
