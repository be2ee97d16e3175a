// The large accuracy sweep: the CI test's sweep against MPFR with four hundred thousand arguments
// per function and type (a few minutes). Arguments are ignored, so scripts/bench can
// pass its benchmark options to every program.
#include "accuracy.hpp"

#include <cstdio>

int main() {
  constexpr std::size_t points_per_function = 400000;
  bool passed = true;
  for (const math_test::sweep_report& report : math_test::sweep_all(points_per_function)) {
    std::printf("%s%s\n", math_test::describe(report).c_str(), report.passed() ? "" : "  FAILED");
    std::fflush(stdout);
    passed = passed && report.passed();
  }
  return passed ? 0 : 1;
}
