// Included last by each kernel source: when the kernels are built with the fused steps, every
// function defined after this point is compiled for processors with FMA (and the AVX encoding it
// comes with). The headers before it, whose inline functions and templates every build of the
// kernels shares, stay compiled for the baseline processor, so no copy of them that the linker
// keeps can fault on a processor without FMA. The exported functions call the fused kernels only
// where the processor has it (functions.hpp). Clang has no such pragma: there the kernels call
// the fused products out of line, with the same results but not faster (only the fuzzing build
// uses clang).
#ifndef HALYX_MATH_SRC_STEPS_TARGET_HPP
#define HALYX_MATH_SRC_STEPS_TARGET_HPP

#if defined(HALYX_MATH_FUSED_STEPS) && !defined(__clang__)
#pragma GCC target("fma")
#endif

#endif
