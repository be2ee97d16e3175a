// nextafter and nexttoward: one step in each library's own format, through the scaled path above
// the subnormal range, the subnormals themselves, and the ends of the range.
#include "library.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace math_test {
namespace {

template <class T>
class MathNext : public ::testing::Test {};

using floating_types = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(MathNext, floating_types);

template <class T>
struct step_case {
  T x;
  T y;
  T expected;
  int error = 0;
};

TYPED_TEST(MathNext, StepsToTheAdjacentValue) {
  using T = TypeParam;
  using limits = std::numeric_limits<T>;
  const T eps = limits::epsilon();
  const T min = limits::min();
  const T true_min = limits::denorm_min();
  const T max = limits::max();
  const T inf = limits::infinity();
  const T nan = limits::quiet_NaN();
  const step_case<T> cases[] = {
      {1, 2, 1 + eps},
      {1, 0, 1 - eps / 2},
      {2, 0, 2 - eps},
      {-2, 0, -2 + eps},  // at a negative power of two the step towards zero is the smaller one
      {-1, -2, -1 - eps},
      {0, 1, true_min},
      {0, -1, -true_min},
      {T(-0.0), 1, true_min},
      {5 * min, 1, 5 * min + 4 * true_min},  // stepped at a higher scale
      {5 * min, 0, 5 * min - 4 * true_min},
      {4 * min, 0, 4 * min - 2 * true_min},
      {-min, 0, -min + true_min},
      {min, 0, min - true_min},  // the largest subnormal
      {min - true_min, 1, min},
      {true_min, 0, 0},
      {3 * true_min, -1, 2 * true_min},
      {max, inf, inf, ERANGE},
      {-max, -inf, -inf, ERANGE},
      {inf, 0, max},
      {-inf, 0, -max},
      {inf, inf, inf},
      {1, 1, 1},
      {0, T(-0.0), 0},  // equal: x comes back
      {nan, 1, nan, EDOM},
      {1, nan, nan, EDOM},  // a NaN direction has no adjacent value
      {-inf, -1, -max},
  };
  for (const auto& c : cases) {
    errno = untouched;
    const T actual = library<T>::nextafter(c.x, c.y);
    EXPECT_TRUE(same_value(actual, c.expected)) << library<T>::name << ": nextafter(" << text(c.x) << ", " << text(c.y)
                                                << ") = " << text(actual) << ", expected " << text(c.expected);
    EXPECT_EQ(errno, c.error == 0 ? untouched : c.error) << "nextafter(" << text(c.x) << ", " << text(c.y) << ")";

    errno = untouched;
    const T toward = library<T>::nexttoward(c.x, static_cast<long double>(c.y));
    EXPECT_TRUE(same_value(toward, c.expected)) << library<T>::name << ": nexttoward(" << text(c.x) << ", " << text(c.y) << ")";
    EXPECT_EQ(errno, c.error == 0 ? untouched : c.error) << "nexttoward(" << text(c.x) << ", " << text(c.y) << ")";
  }
}

TYPED_TEST(MathNext, TowardStepsInTheResultTypeWhateverTheDirectionsPrecision) {
  using T = TypeParam;
  const T eps = std::numeric_limits<T>::epsilon();
  // A direction just beside x, closer than any value of T.
  EXPECT_EQ(library<T>::nexttoward(T(1), 1.0L + 0x1p-63L), T(1) + eps);
  EXPECT_EQ(library<T>::nexttoward(T(1), 1.0L - 0x1p-64L), T(1) - eps / 2);
  EXPECT_EQ(library<T>::nexttoward(T(1), 1.0L), T(1));
}

}  // namespace
}  // namespace math_test
