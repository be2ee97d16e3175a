// The twenty exported functions for any argument type T, as each library's export file
// instantiates them. The ten special functions run their double kernel (with the plain steps for
// float) and range-check the result for T; the long-double library checks against the double
// range, since its special functions are exactly the double library's (the argument is rounded to
// double, the result widened exactly). Everything else works in T itself.
#ifndef HALYX_MATH_SRC_FUNCTIONS_HPP
#define HALYX_MATH_SRC_FUNCTIONS_HPP

#include "hypot.hpp"
#include "next.hpp"
#include "reports.hpp"
#include "rounding.hpp"
#include "special_functions.hpp"

#include <halyx/math/c99.hpp>  // first, so the templates below carry its export attribute
#include "fp_bits.hpp"

#include <type_traits>

namespace halyx::math::detail {

// The type whose range a special function's result must fit.
template <class T>
using result_range = std::conditional_t<std::is_same_v<T, long double>, double, T>;

template <class T>
T narrowed(double v, const char* function) {
  return static_cast<T>(narrow_result<result_range<T>>(v, function));
}

// Whether the processor fuses a multiply and an add (and the system keeps the state its encoding
// needs): the C runtime's record of the processor, read on each call, which costs a load.
inline bool processor_has_fma() { return __builtin_cpu_supports("fma"); }

// The kernel a library of T runs: the float library's rounds each step to double, the others carry
// their steps as exact pairs (see extended.hpp), with fused products where the processor has them.
template <class T, class Kernel>
Kernel* kernel(Kernel* exact_kernel, Kernel* fused_kernel, Kernel* plain_kernel) {
  if constexpr (std::is_same_v<T, float>)
    return plain_kernel;
  else
    return processor_has_fma() ? fused_kernel : exact_kernel;
}

template <class T>
T acosh(T x) {
  const auto run = kernel<T>(exact::acosh_kernel, fused::acosh_kernel, plain::acosh_kernel);
  return narrowed<T>(run(static_cast<double>(x)), names::acosh);
}

template <class T>
T asinh(T x) {
  const auto run = kernel<T>(exact::asinh_kernel, fused::asinh_kernel, plain::asinh_kernel);
  return narrowed<T>(run(static_cast<double>(x)), names::asinh);
}

template <class T>
T atanh(T x) {
  const auto run = kernel<T>(exact::atanh_kernel, fused::atanh_kernel, plain::atanh_kernel);
  return narrowed<T>(run(static_cast<double>(x)), names::atanh);
}

template <class T>
T erf(T x) {
  const auto run = kernel<T>(exact::erf_core, fused::erf_core, plain::erf_core);
  return narrowed<T>(run(static_cast<double>(x), false), names::erf);
}

template <class T>
T erfc(T x) {
  const auto run = kernel<T>(exact::erf_core, fused::erf_core, plain::erf_core);
  return narrowed<T>(run(static_cast<double>(x), true), names::erfc);
}

template <class T>
T expm1(T x) {
  const auto run = kernel<T>(exact::expm1_core, fused::expm1_core, plain::expm1_core);
  return narrowed<T>(run(static_cast<double>(x)), names::expm1);
}

template <class T>
T lgamma(T x) {
  const auto run = kernel<T>(exact::lgamma_core, fused::lgamma_core, plain::lgamma_core);
  return narrowed<T>(run(static_cast<double>(x), nullptr), names::lgamma);
}

template <class T>
T tgamma(T x) {
  const auto run = kernel<T>(exact::gamma_core, fused::gamma_core, plain::gamma_core);
  return narrowed<T>(run(static_cast<double>(x)), names::tgamma);
}

// cbrt and log1p have no final range check.
template <class T>
T cbrt(T x) {
  const auto run = kernel<T>(exact::cbrt_kernel, fused::cbrt_kernel, plain::cbrt_kernel);
  return static_cast<T>(run(static_cast<double>(x)));
}

template <class T>
T log1p(T x) {
  const auto run = kernel<T>(exact::log1p_core, fused::log1p_core, plain::log1p_core);
  return static_cast<T>(run(static_cast<double>(x)));
}

template <class T>
T nextafter(T x, T y) {
  return next_toward(x, y);
}

// The direction is a long double, compared exactly; the step is one of T.
template <class T>
T nexttoward(T x, const long double& y) {
  return next_toward(x, y);
}

}  // namespace halyx::math::detail

// The classification templates, instantiated by each library for its own type.
namespace halyx::math::tr1 {

template <class T>
int fpclassify(T x) {
  return math::detail::fp_bits<T>(x).classify();
}

template <class T>
bool isfinite(T x) {
  return math::detail::fp_bits<T>(x).is_finite();
}

template <class T>
bool isinf(T x) {
  return math::detail::fp_bits<T>(x).is_inf();
}

template <class T>
bool isnan(T x) {
  return math::detail::fp_bits<T>(x).is_nan();
}

template <class T>
bool isnormal(T x) {
  return math::detail::fp_bits<T>(x).is_normal();
}

template <class T>
bool signbit(T x) {
  return math::detail::fp_bits<T>(x).sign();
}

}  // namespace halyx::math::tr1

#endif
