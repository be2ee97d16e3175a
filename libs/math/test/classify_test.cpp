// Classification by bit pattern in the three formats: every class, both signs, NaN payloads, and
// the x87 format's patterns that the IEEE formats do not have. The six functions always agree.
#include "library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

// A value of the x87 format from its fields, made from bytes that the compiler cannot see: a
// compiler that folds the pattern into a constant may rewrite it (clang normalises a
// pseudo-denormal), while the processor's loads and stores keep it as it is.
long double extended_value(bool sign, std::uint16_t exponent, std::uint64_t significand) {
  unsigned char bytes[sizeof(long double)] = {};
  const auto high = static_cast<std::uint16_t>((sign ? 0x8000 : 0) | exponent);
  std::memcpy(bytes, &significand, sizeof significand);
  std::memcpy(bytes + sizeof significand, &high, sizeof high);
  asm volatile("" : : "r"(bytes) : "memory");
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Patterns only the x87 format has: an explicit integer bit that disagrees with the exponent.
TEST(MathClassify, ExtendedFormatPatterns) {
  const std::uint64_t top = fp_bits<long double>::integer_bit;
  // The patterns stay fields until each is classified.
  const struct {
    bool sign;
    std::uint16_t exponent;
    std::uint64_t significand;
    int expected;
    const char* what;
  } cases[] = {
      {false, 0x3FFF, top, normal, "one"},
      {false, 0x3FFF, top >> 1, not_a_number, "unnormal (integer bit clear)"},
      {true, 0x0001, 0, not_a_number, "negative unnormal with a zero significand"},
      {false, 0x7FFF, 0, not_a_number, "pseudo-infinity"},
      {false, 0x7FFF, 1, not_a_number, "pseudo-NaN"},
      {false, 0x7FFF, top, infinite, "infinity"},
      {false, 0x7FFF, top | 1, not_a_number, "signalling NaN"},
      {false, 0, top, subnormal, "pseudo-denormal (integer bit set, exponent 0)"},
      {true, 0, 1, subnormal, "negative least subnormal"},
      {true, 0, 0, zero, "negative zero"},
  };
  for (const auto& c : cases) expect_class(extended_value(c.sign, c.exponent, c.significand), c.expected, c.what);
  EXPECT_TRUE(tr1::signbit(extended_value(true, 0x7FFF, 0)));
}

}  // namespace
}  // namespace math_test
