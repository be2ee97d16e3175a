// Special values and error cases of every function, one table per function, each row run against
// the libraries it names with the expected value and the expected errno (or errno untouched).
#include "library.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace math_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Stand-ins for the limits of the library's own type: rows name them through the double limits,
// and each library reads them as its type's largest, least normal and least subnormal values.
constexpr double max_ = DBL_MAX;
constexpr double min_ = DBL_MIN;
constexpr double true_min_ = DBL_TRUE_MIN;

template <class T>
T type_value(double v) {
  using limits = std::numeric_limits<T>;
  if (std::fabs(v) == max_) return std::copysign(limits::max(), static_cast<T>(v));
  if (std::fabs(v) == min_) return std::copysign(limits::min(), static_cast<T>(v));
  if (std::fabs(v) == true_min_) return std::copysign(limits::denorm_min(), static_cast<T>(v));
  return static_cast<T>(v);
}

struct unary_case {
  double x;
  double expected;
  int error = 0;  // 0: errno must stay as it was
  unsigned where = everywhere;
  double tolerance = 0;  // relative; 0 asks for the exact value and sign
};

struct binary_case {
  double x;
  double y;
  double expected;
  int error = 0;
  unsigned where = everywhere;
  double tolerance = 0;
};

template <class T>
class MathSpecialValues : public ::testing::Test {
 protected:
  using lib = library<T>;

  template <class F>
  void run_unary(const char* function, F f, std::initializer_list<unary_case> cases) {
    for (const unary_case& c : cases) {
      if ((c.where & precision_of<T>) == 0) continue;
      errno = untouched;
      const T actual = f(type_value<T>(c.x));
      const int error = errno;
      const double tolerance = c.tolerance == 0 ? 0 : std::max(c.tolerance, 2 * static_cast<double>(std::numeric_limits<T>::epsilon()));
      EXPECT_TRUE(same_value(actual, type_value<T>(c.expected), tolerance))
          << lib::name << ": " << function << "(" << text(c.x) << ") = " << text(actual) << ", expected "
          << text(c.expected);
      EXPECT_EQ(error, c.error == 0 ? untouched : c.error) << lib::name << ": errno of " << function << "(" << text(c.x) << ")";
    }
  }

  template <class F>
  void run_binary(const char* function, F f, std::initializer_list<binary_case> cases) {
    for (const binary_case& c : cases) {
      if ((c.where & precision_of<T>) == 0) continue;
      errno = untouched;
      const T actual = f(type_value<T>(c.x), type_value<T>(c.y));
      const int error = errno;
      const double tolerance = c.tolerance == 0 ? 0 : std::max(c.tolerance, 2 * static_cast<double>(std::numeric_limits<T>::epsilon()));
      EXPECT_TRUE(same_value(actual, type_value<T>(c.expected), tolerance))
          << lib::name << ": " << function << "(" << text(c.x) << ", " << text(c.y) << ") = " << text(actual)
          << ", expected " << text(c.expected);
      EXPECT_EQ(error, c.error == 0 ? untouched : c.error)
          << lib::name << ": errno of " << function << "(" << text(c.x) << ", " << text(c.y) << ")";
    }
  }
};

using floating_types = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(MathSpecialValues, floating_types);

constexpr double close = 1e-15;

TYPED_TEST(MathSpecialValues, Tgamma) {
  this->run_unary("tgamma", TestFixture::lib::tgamma, {
      {5, 24},
      {1, 1},
      {2, 1},
      {169, 2.5260757449731984e+302, 0, in_wide},  // 168! from the table
      {171, 7.257415615307999e+306, 0, in_wide, close},  // the power split in two halves
      {172, inf, ERANGE, in_wide},
      {35, 2.9523279903960416e+38, 0, in_float, close},
      {36, inf, ERANGE, in_float},  // finite in double, beyond float
      {0, nan, EDOM},
      {-0.0, nan, EDOM},
      {-3, nan, EDOM},
      {-inf, nan, EDOM},
      {-0.5, -3.544907701811032, 0, everywhere, close},   // one division of the shift loop
      {-20.5, -2.834656574391335e-19, 0, everywhere, 1e-14},  // reflection
      // Γ(−z) of the reflection is beyond double from about −171.6 down, Γ(z) itself is not.
      {-172.00000000000003, -1.6483265453672064e-298, 0, in_wide, close},
      {-175.5, 2.1074864189004213e-319, ERANGE, in_wide, 1e-5},  // subnormal
      {-200.5, 0, ERANGE},  // Γ(z) underflows
      {1e-300, 1e300, 0, in_wide, close},
      {1e-310, inf, ERANGE, in_wide},
      {inf, inf, ERANGE},
      {nan, nan},
  });
}

TYPED_TEST(MathSpecialValues, Lgamma) {
  this->run_unary("lgamma", TestFixture::lib::lgamma, {
      {1, 0},
      {2, 0},
      {3, 0.6931471805599453, 0, everywhere, close},  // through the reduction loop
      {15, 25.19122118273868, 0, everywhere, close},
      {100, 359.1342053695754, 0, everywhere, close},
      {1e10, 220258509288.81058, 0, everywhere, close},
      {0, nan, EDOM},
      {-0.0, nan, EDOM},
      {-2, nan, EDOM},
      {-inf, nan, EDOM},
      {-0.5, 1.2655121234846454, 0, everywhere, close},
      // Near the zeros of ln |Γ| on the negative axis the result keeps its relative accuracy.
      {-2.4570247382208006, 5.6191923589500967e-17, 0, in_wide, close},
      {-2.75, 0.0044878975359557731, 0, in_wide, close},
      {-3.9552942848585979, -4.1438275075770498e-16, 0, in_wide, close},
      {-4.0393618397405362, 1.8130148902398562e-14, 0, in_wide, close},
      {1e-300, 690.7755278982137, 0, in_wide, close},
      {inf, inf, ERANGE},
      {nan, nan},
  });
}

TYPED_TEST(MathSpecialValues, Erf) {
  this->run_unary("erf", TestFixture::lib::erf, {
      {0, 0},
      {-0.0, 0},  // −0 takes the positive path
      {1e-20, 1.1283791670955125e-20, 0, in_wide, close},
      {1e-40, 1.1283791670955125e-40, ERANGE, in_float, 1e-4},  // a subnormal float
      {5.8, 0.9999999999999998, 0, in_wide},  // 1 − erfc(5.8)
      {5.80000019073486328125, 0.9999999999999998, 0, in_wide},
      {5.80000019073486328125, 1, 0, in_float},
      {5.9215871957945065, 0.99999999999999989, 0, in_wide},  // the last argument below 1
      {5.9215871957945074, 1},                                // and the first that rounds to 1
      {inf, 1},
      {-inf, -1},
      {nan, nan, EDOM},
  });
}

TYPED_TEST(MathSpecialValues, Erfc) {
  this->run_unary("erfc", TestFixture::lib::erfc, {
      {0, 1},
      {-0.0, 1},
      {1, 0.15729920705028513, 0, everywhere, close},
      {27, 5.23705e-319, ERANGE, in_wide, 1e-5},  // a subnormal double
      {28, 0},
      {-28, 2},
      {inf, 0},
      {-inf, 2},
      {10, 2.088487583762545e-45, ERANGE, in_float, 0.2},  // a subnormal float
      {12, 0, ERANGE, in_float},  // nonzero in double, 0 in float
      {nan, nan, EDOM},
  });
}

TYPED_TEST(MathSpecialValues, Log1p) {
  this->run_unary("log1p", TestFixture::lib::log1p, {
      {0, 0},
      {-0.0, -0.0},
      {1e-20, 1e-20},
      {1e-40, 1e-40, 0, in_float},  // subnormal, and log1p has no range check
      {-1, -inf, ERANGE},
      {-1.5, nan, EDOM},
      {-inf, nan, EDOM},
      {inf, inf},
      {nan, nan},
  });
}

TYPED_TEST(MathSpecialValues, Expm1) {
  this->run_unary("expm1", TestFixture::lib::expm1, {
      {1e-17, 1e-17},
      {0.5, 0.6487212707001282, 0, everywhere, close},
      {709, inf, ERANGE},  // e^709 is finite, but the cut-off is 709
      {708.9, 7.436322587880697e+307, 0, in_wide, 1e-13},
      {89, inf, ERANGE, in_float},
      {-709, -1},
      {-inf, -1},
      {nan, nan},
  });
}

TYPED_TEST(MathSpecialValues, Acosh) {
  this->run_unary("acosh", TestFixture::lib::acosh, {
      {1, 0},
      {1 + 1e-10, 1.4142136208675862e-05, 0, in_wide, close},  // series
      {1.25, 0.6931471805599453, 0, everywhere, close},        // log1p
      {1e8, 19.11382792451231, 0, everywhere, close},          // ln x + ln 2
      {0.5, nan, EDOM},
      {-inf, nan, EDOM},
      {nan, nan, EDOM},
      {inf, inf, ERANGE},
  });
}

TYPED_TEST(MathSpecialValues, Asinh) {
  this->run_unary("asinh", TestFixture::lib::asinh, {
      {-0.0, -0.0},
      {1e-9, 1e-9},
      {1e-5, 9.999999999833334e-06, 0, everywhere, close},
      {0.25, 0.24746646154726346, 0, everywhere, close},
      {-3, -1.8184464592320668, 0, everywhere, close},
      {1e-310, 1e-310, ERANGE, in_wide},  // the argument itself, subnormal
      {inf, inf, ERANGE},
      {-inf, -inf, ERANGE},
      {nan, nan, EDOM},
  });
}

TYPED_TEST(MathSpecialValues, Atanh) {
  this->run_unary("atanh", TestFixture::lib::atanh, {
      {1, inf, ERANGE},
      {-1, -inf, ERANGE},
      {1 - 0x1p-53, inf, ERANGE, in_wide},
      {-1 + 0x1p-53, -inf, ERANGE, in_wide},
      {1 - 0x1p-52, 18.36840028483855, 0, in_wide, close},
      {1 - 0x1p-24, 8.664339742098155, 0, in_float, close},
      {0.25, 0.25541281188299536, 0, everywhere, close},
      {0.75, 0.9729550745276566, 0, everywhere, close},
      {-0.0, -0.0},
      {2, nan, EDOM},
      {-2, nan, EDOM},
      {nan, nan, EDOM},
  });
}

TYPED_TEST(MathSpecialValues, Cbrt) {
  this->run_unary("cbrt", TestFixture::lib::cbrt, {
      {27, 3, 0, everywhere, close},
      {0, 0},
      {-0.0, -0.0},
      {inf, inf},
      {-inf, -inf},
      {nan, nan, EDOM},
      {1e300, 1e100, 0, in_wide, close},                   // Halley's step
      {1e308, 4.641588833612779e+102, 0, in_wide, close},  // the step without a cube
      {0x1p-1073, 2.1458772928133102e-108, 0, in_wide, close},  // subnormal, scaled into the normal range
      {true_min_, 1.7031839360032603e-108, 0, in_double, close},
  });
}

TYPED_TEST(MathSpecialValues, Hypot) {
  this->run_binary("hypot", TestFixture::lib::hypot, {
      {3, 4, 5},
      {-3, 4, 5},
      {1e300, 1e300, 1.4142135623730951e300, 0, in_wide, close},
      {1, 1e-17, 1},
      {0, 0, 0},
      {inf, nan, inf, ERANGE},
      {nan, -inf, inf, ERANGE},
      {nan, 1, nan},
      {max_, max_, inf, ERANGE},  // the result overflows
  });
}

TYPED_TEST(MathSpecialValues, Round) {
  this->run_unary("round", TestFixture::lib::round, {
      {-0.4, 0},
      {-0.0, 0},
      {0.49999999999999994, 0, 0, in_wide},
      {0.49999997, 0, 0, in_float},
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {4503599627370497.0, 4503599627370497.0},
      {inf, max_, ERANGE},
      {-inf, -max_, ERANGE},
      {nan, -max_, ERANGE},
  });
}

TYPED_TEST(MathSpecialValues, Trunc) {
  this->run_unary("trunc", TestFixture::lib::trunc, {
      {-0.7, -0.0},
      {3.9, 3},
      {-0.0, -0.0},
      {inf, max_, ERANGE},
      {-inf, -max_, ERANGE},
      {nan, -max_, ERANGE},
  });
}

TYPED_TEST(MathSpecialValues, Copysign) {
  this->run_binary("copysign", TestFixture::lib::copysign, {
      {3, -0.0, -3},
      {-inf, 1, inf},
      {-2, 0, 2},
      {0, -inf, -0.0},
  });
  const TypeParam negative_nan = TestFixture::lib::copysign(std::numeric_limits<TypeParam>::quiet_NaN(), -1);
  EXPECT_TRUE(std::isnan(negative_nan));
  EXPECT_TRUE(std::signbit(negative_nan));
}

TYPED_TEST(MathSpecialValues, FmaxAndFmin) {
  this->run_binary("fmax", TestFixture::lib::fmax, {
      {nan, 1, 1},
      {1, nan, 1},
      {0, -0.0, 0},
      {-0.0, 0, -0.0},  // neither is less: x
      {1, 2, 2},
      {-inf, inf, inf},
  });
  this->run_binary("fmin", TestFixture::lib::fmin, {
      {nan, 1, 1},
      {1, nan, 1},
      {0, -0.0, 0},
      {-0.0, 0, -0.0},
      {1, 2, 1},
      {-inf, inf, -inf},
  });
  // Two NaNs: the second one comes back, payload and all.
  const TypeParam first = nan_with_payload<TypeParam>(1);
  const TypeParam second = nan_with_payload<TypeParam>(2);
  EXPECT_EQ(payload_of(TestFixture::lib::fmax(first, second)), 2u);
  EXPECT_EQ(payload_of(TestFixture::lib::fmin(first, second)), 2u);
}

// A report is never undone: a later call that succeeds leaves errno as the failure set it.
TYPED_TEST(MathSpecialValues, SuccessKeepsAnEarlierError) {
  using library_type = typename TestFixture::lib;
  errno = 0;
  library_type::tgamma(0);
  library_type::tgamma(5);
  library_type::round(2.5);
  EXPECT_EQ(errno, EDOM);
  library_type::hypot(std::numeric_limits<TypeParam>::infinity(), 1);
  library_type::erf(1);
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace
}  // namespace math_test
