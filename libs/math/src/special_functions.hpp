// The kernels of the ten special functions. Every library evaluates them in double, the 53-bit
// type their approximations and cut-offs are made for; the exported functions widen or round the
// argument to double and range-check the result for the type they return. The kernels exist
// three times, with the exact steps (the double and long-double libraries), with the same steps
// fused (for them on processors with FMA) and with the plain ones (the float library): see
// extended.hpp.
#ifndef HALYX_MATH_SRC_SPECIAL_FUNCTIONS_HPP
#define HALYX_MATH_SRC_SPECIAL_FUNCTIONS_HPP

// Γ(z), and ln |Γ(z)| with the sign of Γ(z) stored in *sign when sign is not null; erf(z), or
// erfc(z) when invert is true; ln(1 + x) and e^x − 1; the inverse hyperbolic functions and ∛x.
#define HALYX_MATH_DECLARE_KERNELS          \
  double gamma_core(double z);              \
  double lgamma_core(double z, int* sign);  \
  double erf_core(double z, bool invert);   \
  double log1p_core(double x);              \
  double expm1_core(double x);              \
  double acosh_kernel(double x);            \
  double asinh_kernel(double x);            \
  double atanh_kernel(double x);            \
  double cbrt_kernel(double x);

namespace halyx::math::detail {

namespace exact {
HALYX_MATH_DECLARE_KERNELS
}  // namespace exact

namespace fused {
HALYX_MATH_DECLARE_KERNELS
}  // namespace fused

namespace plain {
HALYX_MATH_DECLARE_KERNELS
}  // namespace plain

}  // namespace halyx::math::detail

#undef HALYX_MATH_DECLARE_KERNELS

#endif
