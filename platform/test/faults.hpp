// Real faults of each kind, for the tests of the guarded call and of the execution monitor. Each
// is meant to run in a child process (child_process.hpp) or under a guard that handles it.
#ifndef HALYX_TEST_FAULTS_HPP
#define HALYX_TEST_FAULTS_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace halyx::test {

// The faults are the point: the undefined-behaviour sanitizer must not report them and end the
// program before the processor raises them.
#define HALYX_REAL_FAULT [[gnu::no_sanitize_undefined]]

// Through a volatile pointer, so that the compiler cannot see the null and replace the access
// by a trap instruction of its own.
HALYX_REAL_FAULT inline int read_through(std::uintptr_t address) {
  const volatile int* volatile p = reinterpret_cast<const volatile int*>(address);
  return *p;
}

inline int read_null() { return read_through(0); }

inline int write_read_only_memory() {
  void* const page = ::mmap(nullptr, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  *static_cast<volatile int*>(page) = 1;
  return 0;
}

// Deep enough for any stack that a test runs on; the volatile limit keeps the compiler from
// calling the recursion endless.
inline volatile unsigned long recursion_limit = ~0ul;

HALYX_REAL_FAULT [[gnu::noinline]] inline int recurse(unsigned long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

inline int overflow_stack() { return recurse(0); }

// Results go to a volatile sink, so that the operations are not dropped as unused.
inline volatile int int_sink;
inline volatile double fp_sink;

HALYX_REAL_FAULT inline int divide_by_zero() {
  volatile int dividend = 1;  // a known 1 / x is computed without a division
  volatile int zero = 0;
  int_sink = dividend / zero;
  return int_sink;
}

inline int illegal_instruction() {
  asm volatile("ud2");
  return 0;
}

inline int breakpoint() {
  asm volatile("int3");
  return 0;
}

// Floating-point operations that raise one exception each (in SSE arithmetic; the i386 lane
// builds with -mfpmath=sse too).
inline volatile double fp_zero = 0.0;
inline volatile double fp_one = 1.0;
inline volatile double fp_three = 3.0;
inline volatile double fp_huge = DBL_MAX;
inline volatile double fp_tiny = DBL_MIN;
inline volatile double fp_denormal = DBL_MIN / 4;

inline double fp_divide_by_zero() {
  fp_sink = fp_one / fp_zero;
  return fp_sink;
}
inline double fp_overflow() {
  fp_sink = fp_huge * fp_huge;
  return fp_sink;
}
inline double fp_underflow() {
  fp_sink = fp_tiny * fp_tiny;
  return fp_sink;
}
inline double fp_inexact() {
  fp_sink = fp_one / fp_three;
  return fp_sink;
}
inline double fp_invalid() {
  fp_sink = fp_zero / fp_zero;
  return fp_sink;
}
inline double fp_denormal_operand() {
  fp_sink = fp_denormal * fp_one;
  return fp_sink;
}

}  // namespace halyx::test

#endif
