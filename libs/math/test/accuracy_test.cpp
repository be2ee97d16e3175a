// The CI sweep: a few thousand arguments per function and type, fewer in the emulated i386 lane.
// bench/math_accuracy.cpp runs the same sweep at a hundred times the size.
#include "accuracy.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace math_test {
namespace {

constexpr std::size_t points_per_function = sizeof(void*) == 8 ? 4000 : 600;

TEST(MathAccuracy, EveryFunctionWithinItsBoundOfMpfr) {
  for (const sweep_report& report : sweep_all(points_per_function)) {
    std::printf("%s\n", describe(report).c_str());
    EXPECT_TRUE(report.passed()) << describe(report);
  }
}

}  // namespace
}  // namespace math_test
