// The CI sweep: sixty thousand arguments per function and type, five thousand in the emulated
// i386 lane (about half a minute in each). bench/math_accuracy.cpp runs the same sweep with
// four hundred thousand.
#include "accuracy.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace math_test {
namespace {

constexpr std::size_t points_per_function = sizeof(void*) == 8 ? 60000 : 5000;

TEST(MathAccuracy, EveryFunctionWithinItsBoundOfMpfr) {
  for (const sweep_report& report : sweep_all(points_per_function)) {
    std::printf("%s\n", describe(report).c_str());
    EXPECT_TRUE(report.passed()) << describe(report);
  }
}

}  // namespace
}  // namespace math_test
