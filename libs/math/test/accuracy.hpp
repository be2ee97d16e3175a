// Accuracy of the special functions against MPFR: each function is evaluated at evenly spaced bit
// patterns across its domain and at the boundaries of its kernels' intervals, and the error of
// the result is measured in units in the last place of the result type. glibc's function of the
// same name runs over the same arguments, for comparison only.
#ifndef HALYX_MATH_TEST_ACCURACY_HPP
#define HALYX_MATH_TEST_ACCURACY_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace math_test {

// The worst error seen over a sweep, with the argument that gave it.
struct worst_case {
  double ulps = 0;
  double argument = 0;
  double second_argument = 0;  // for hypot
};

struct sweep_report {
  std::string function;
  std::string type;  // "double" or "float"
  std::size_t points = 0;
  double bound = 0;  // the largest error that passes, in ulps
  worst_case ours;
  worst_case glibc;
  // The double kernel with unfused exact products, which processors without FMA run: swept
  // beside the exported function wherever that one runs the fused kernel, so that both are
  // measured (only for the double sweeps of the special functions).
  bool unfused_swept = false;
  worst_case unfused;
  // Arguments where a finite normal result came back with errno changed: a report where there
  // should be none (or the C library's own errno leaking through).
  std::size_t stray_errno = 0;
  double stray_errno_argument = 0;
  // Arguments where the long-double library did not return exactly the double library's value
  // and errno (only for the double sweeps of the ten special functions).
  std::size_t long_double_mismatches = 0;
  double long_double_mismatch_argument = 0;

  bool passed() const {
    return ours.ulps <= bound && unfused.ulps <= bound && stray_errno == 0 && long_double_mismatches == 0;
  }
};

// Sweeps every function in both types with about `points` arguments per function and type.
std::vector<sweep_report> sweep_all(std::size_t points);

// One line per report: function, type, our worst error and argument, glibc's, and the failures.
std::string describe(const sweep_report& report);

}  // namespace math_test

#endif
