// Arithmetic beyond the 53 bits of double, for the steps of the special functions whose rounding
// errors would otherwise reach the result: exact sums and products as a pair of values (a rounded
// value and its exact error), and e^x and ln x to about 2^-60 and 2^-62 relative. Neither lane
// can be assumed to fuse a multiply-add, so exact products split their factors (Veltkamp); every
// step is plain double arithmetic rounded to nearest, which the evaluation type guarantees here
// (SSE2 on both lanes). The same splitting works in the x87 format for hypotl.
//
// The kernels are compiled three times, each time in one of three namespaces that hold the steps
// they are written in (HALYX_MATH_STEPS names it): `exact` carries the pairs as above, for the
// double and long-double libraries, whose results must be right to the last of their 53 bits;
// `fused` carries the same pairs with each exact product and each polynomial step one fused
// multiply-add, for those libraries on processors that have it (chosen at run time, see
// functions.hpp); `plain` rounds each step to double, for the float library, whose 24-bit
// results a few units of double rounding cannot move (about 2^-26 of a float unit), at a
// fraction of the cost.
//
//   const pair square = two_product(z, z);      // z² = square.hi + square.lo exactly
//   const scaled_pair e = exp_extended(-square.hi, -square.lo);
//   double v = e.hi + e.lo;                      // e^(-z²)·2^-e.exponent, before scaling
#ifndef HALYX_MATH_SRC_EXTENDED_HPP
#define HALYX_MATH_SRC_EXTENDED_HPP

#include "fp_bits.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace halyx::math::detail {

// A value carried as hi + lo, with |lo| at most half a unit in the last place of hi.
template <class T = double>
struct basic_pair {
  T hi;
  T lo;
};
using pair = basic_pair<double>;

// (hi + lo)·2^exponent: e^x before its scaling, so that a caller can multiply further and round
// once, into the subnormal range too.
struct scaled_pair {
  double hi;
  double lo;
  int exponent;
};

// 2^n as a double for n in the normal range and below it (0 under the least subnormal value).
inline double power_of_two(int n) { return fp_bits<double>::power_of_two(n); }

// v·2^exponent rounded once to double, also where the result is subnormal or overflows: the
// first product is exact (a normal value), the second one rounds.
inline double scale(double v, int exponent) {
  constexpr int step = 200;
  if (exponent > 1023) return (v * power_of_two(exponent - step)) * 0x1p200;
  if (exponent < -1022) return (v * power_of_two(exponent + step)) * 0x1p-200;
  return v * power_of_two(exponent);
}

namespace exact {

// The x87 80-bit format (a 64-bit significand) on both lanes, for the steps carried wider still.
using extended = long double;
static_assert(std::numeric_limits<extended>::digits == 64);

// An x87 value as a pair of doubles (exact).
inline basic_pair<double> to_pair(extended v) {
  const double hi = static_cast<double>(v);
  return {hi, static_cast<double>(v - hi)};
}

// a + b exactly, for any a and b.
template <class T>
inline basic_pair<T> two_sum(T a, T b) {
  const T s = a + b;
  const T bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, when |a| ≥ |b| (or a is 0).
template <class T>
inline basic_pair<T> fast_two_sum(T a, T b) {
  const T s = a + b;
  return {s, b - (s - a)};
}

// a split into a high half and a low half of at most half the significand each, so that the
// product of two halves is exact. Valid while |a| stays well below the largest value.
template <class T>
inline basic_pair<T> split(T a) {
  constexpr T splitter = T(std::uint64_t(1) << ((std::numeric_limits<T>::digits + 1) / 2)) + 1;
  const T c = splitter * a;
  const T hi = c - (c - a);
  return {hi, a - hi};
}

// a·b exactly, while the product and its error neither overflow nor underflow.
template <class T>
inline basic_pair<T> two_product(T a, T b) {
  const T p = a * b;
  const basic_pair<T> x = split(a);
  const basic_pair<T> y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// (hi + lo)·b to about 2^-104 relative: the exact product of hi and b with lo·b added to its error.
inline pair multiply(pair a, double b) {
  const pair p = two_product(a.hi, b);
  return fast_two_sum(p.hi, p.lo + a.lo * b);
}

inline pair negated(pair a) { return {-a.hi, -a.lo}; }

// a·b + c, rounded twice here (once where the products are fused).
inline double multiply_add(double a, double b, double c) { return a * b + c; }
inline constexpr bool products_fused = false;

inline pair add(pair a, pair b) {
  const pair s = two_sum(a.hi, b.hi);
  return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

// e^(hi + lo) for |hi| below 11000 (where k·ln 2/128 of the reduction stays exact), to about
// 2^-60 relative, as hi + lo (about 1 to 2) and a power of two apart, so that results beyond the
// double range (Γ(−z) of the reflection) keep their value.
scaled_pair exp_extended(double hi, double lo = 0);

// ln(hi + lo) for hi + lo positive and finite (hi normal or subnormal, |lo| ≤ ulp(hi)/2), to about
// 2^-62 relative.
pair log_extended(double hi, double lo = 0);
// The same logarithm one step sooner, for callers that go on with both parts: hi + lo is as
// accurate, but lo may reach 2^-9 of hi rather than half a unit of it.
pair log_extended_sum(double hi, double lo = 0);

// ln(1 + hi + lo) for hi + lo > −1 (|lo| ≤ ulp(hi)/2), to about 2^-62 relative also where the
// result is tiny.
pair log1p_extended(double hi, double lo = 0);

// ln(hi + lo) as the C library's ln(hi) (within about half a unit) plus lo/hi: within about a
// unit in all, at a third of the extended logarithm's cost, for the inverse hyperbolic functions,
// whose error that leaves below the C library's own. ln(1 + hi + lo) likewise, 1 + hi exactly.
// ln(hi·(1 + relative)) as ln(hi) + relative, for a caller that has the low part's ratio to hi
// without a division of its own.
inline double log_of_pair(double hi, double lo) { return std::log(hi) + lo / hi; }
inline double log_of_relative_pair(double hi, double relative) { return std::log(hi) + relative; }
inline double log1p_of_pair(double hi, double lo) {
  const pair u = two_sum(1.0, hi);
  return log_of_pair(u.hi, u.lo + lo);
}

}  // namespace exact

// The exact steps on a processor that fuses a multiply and an add: a·b − p rounded once is the
// exact error of the product p = a·b, so a product costs two operations instead of Veltkamp's
// seventeen, and a polynomial step a·x + c one rounding instead of two. The kernels built on it
// (and their own build of the extended e^x and ln x below) are compiled for such processors only
// (steps_target.hpp) and chosen at run time; the sums are the exact steps' own.
namespace fused {

#define HALYX_MATH_FUSED_TARGET __attribute__((target("fma")))

using exact::add;
using exact::extended;
using exact::fast_two_sum;
using exact::log1p_of_pair;
using exact::log_of_pair;
using exact::log_of_relative_pair;
using exact::negated;
using exact::to_pair;
using exact::two_sum;

HALYX_MATH_FUSED_TARGET inline pair two_product(double a, double b) {
  const double p = a * b;
  return {p, __builtin_fma(a, b, -p)};
}

HALYX_MATH_FUSED_TARGET inline pair multiply(pair a, double b) {
  const pair p = two_product(a.hi, b);
  return fast_two_sum(p.hi, __builtin_fma(a.lo, b, p.lo));
}

HALYX_MATH_FUSED_TARGET inline double multiply_add(double a, double b, double c) { return __builtin_fma(a, b, c); }
inline constexpr bool products_fused = true;

scaled_pair exp_extended(double hi, double lo = 0);
pair log_extended(double hi, double lo = 0);
pair log_extended_sum(double hi, double lo = 0);
pair log1p_extended(double hi, double lo = 0);

#undef HALYX_MATH_FUSED_TARGET

}  // namespace fused

namespace plain {

using extended = double;

// Every sum and product rounded, with a zero error, so that the kernels' pair arithmetic costs one
// operation per step.
inline pair two_sum(double a, double b) { return {a + b, 0}; }
inline pair fast_two_sum(double a, double b) { return {a + b, 0}; }
inline pair two_product(double a, double b) { return {a * b, 0}; }
inline pair multiply(pair a, double b) { return {a.hi * b, 0}; }
inline pair negated(pair a) { return {-a.hi, -a.lo}; }
inline pair add(pair a, pair b) { return {a.hi + b.hi, 0}; }
inline pair to_pair(double v) { return {v, 0}; }
inline double multiply_add(double a, double b, double c) { return a * b + c; }
inline constexpr bool products_fused = false;

// e^hi from the C library, unscaled. Its range is double's: where e^hi overflows or underflows
// (setting ERANGE), so does the float result the kernels round it into.
inline scaled_pair exp_extended(double hi, double = 0) { return {std::exp(hi), 0, 0}; }

// ln of the high part (the low parts of this namespace are zero), to within a unit of double.
inline pair log_extended(double hi, double = 0) { return {std::log(hi), 0}; }
inline pair log_extended_sum(double hi, double = 0) { return {std::log(hi), 0}; }

// ln(1 + hi), with u = 1 + hi rounded and ln u corrected by hi/(u − 1) where that rounded (never
// for a float hi from 2^-29 up).
inline pair log1p_extended(double hi, double = 0) {
  const double u = 1 + hi;
  const double rounded = u - 1;
  if (rounded == hi) return {std::log(u), 0};
  if (u == 1) return {hi, 0};
  return {std::log(u) * (hi / rounded), 0};
}

inline double log_of_pair(double hi, double = 0) { return std::log(hi); }
inline double log_of_relative_pair(double hi, double = 0) { return std::log(hi); }
inline double log1p_of_pair(double hi, double = 0) { return log1p_extended(hi).hi; }

}  // namespace plain

}  // namespace halyx::math::detail

#endif
