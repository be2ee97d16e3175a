// The error policy of the math libraries: six kinds of report, each setting the calling thread's
// errno and giving the value the function returns, and narrow_result, the final range check that
// converts a special function's value from its evaluation type to the type it returns.
//
// Every report receives the function-name template of its caller, a message (null for the kind's
// default) and, where the kind has one, the offending value. These libraries never format or show
// the texts; they are kept with each report so that every failure names its origin in the source.
// No report clears errno or sets it to anything but EDOM or ERANGE.
#ifndef HALYX_MATH_SRC_REPORTS_HPP
#define HALYX_MATH_SRC_REPORTS_HPP

#include "fp_bits.hpp"

#include <cerrno>
#include <cmath>
#include <limits>
#include <type_traits>

namespace halyx::math::detail {

// Function-name templates, one per reporting site.
namespace names {
inline constexpr const char* acosh = "halyx::math::acosh<%1%>(%1%)";
inline constexpr const char* asinh = "halyx::math::asinh<%1%>(%1%)";
inline constexpr const char* atanh = "halyx::math::atanh<%1%>(%1%)";
inline constexpr const char* cbrt = "halyx::math::cbrt<%1%>(%1%)";
inline constexpr const char* erf_argument = "halyx::math::erf<%1%>(%1%)";
inline constexpr const char* erf = "halyx::math::erf<%1%>(%1%, %1%)";
inline constexpr const char* erfc = "halyx::math::erfc<%1%>(%1%, %1%)";
inline constexpr const char* expm1 = "halyx::math::expm1<%1%>(%1%)";
inline constexpr const char* hypot = "halyx::math::hypot<%1%>(%1%,%1%)";
inline constexpr const char* lgamma = "halyx::math::lgamma<%1%>(%1%)";
inline constexpr const char* tgamma = "halyx::math::tgamma<%1%>(%1%)";
inline constexpr const char* log1p = "log1p<%1%>(%1%)";
inline constexpr const char* round = "halyx::math::round<%1%>(%1%)";
inline constexpr const char* trunc = "halyx::math::trunc<%1%>(%1%)";
inline constexpr const char* lround = "halyx::math::lround<%1%>(%1%)";
inline constexpr const char* llround = "halyx::math::llround<%1%>(%1%)";
inline constexpr const char* itrunc = "halyx::math::itrunc<%1%>(%1%)";
inline constexpr const char* float_next = "float_next<%1%>(%1%)";
inline constexpr const char* float_prior = "float_prior<%1%>(%1%)";
}  // namespace names

// EDOM; a quiet NaN. Default message "Domain Error evaluating function at %1%".
template <class T>
T report_domain_error([[maybe_unused]] const char* function, [[maybe_unused]] const char* message,
                      [[maybe_unused]] T value) {
  errno = EDOM;
  return std::numeric_limits<T>::quiet_NaN();
}

// EDOM; a quiet NaN. Default message "Evaluation of function at pole %1%".
template <class T>
T report_pole_error([[maybe_unused]] const char* function, [[maybe_unused]] const char* message,
                    [[maybe_unused]] T value) {
  errno = EDOM;
  return std::numeric_limits<T>::quiet_NaN();
}

// ERANGE; +infinity, which the caller negates or signs where the result is negative. Default
// message "Overflow Error".
template <class T>
T report_overflow_error([[maybe_unused]] const char* function, [[maybe_unused]] const char* message = nullptr) {
  errno = ERANGE;
  return std::numeric_limits<T>::infinity();
}

// ERANGE; 0. Default message "Underflow Error".
template <class T>
T report_underflow_error([[maybe_unused]] const char* function, [[maybe_unused]] const char* message = nullptr) {
  errno = ERANGE;
  return T(0);
}

// ERANGE; the subnormal value itself. Default message "Denorm Error".
template <class T>
T report_denorm_error([[maybe_unused]] const char* function, [[maybe_unused]] const char* message, T value) {
  errno = ERANGE;
  return value;
}

// ERANGE; the limit of the target type R on the side of the argument: its largest value for an
// argument > 0, otherwise its smallest (for a floating target -max, so a NaN argument gives -max).
// Default message "Value %1% can not be represented in the target integer type.".
template <class R, class T>
R report_rounding_error([[maybe_unused]] const char* function, T argument) {
  errno = ERANGE;
  if constexpr (std::is_floating_point_v<R>)
    return argument > 0 ? std::numeric_limits<R>::max() : -std::numeric_limits<R>::max();
  else
    return argument > 0 ? std::numeric_limits<R>::max() : std::numeric_limits<R>::min();
}

// Converts a special function's value v to T, reporting a result beyond T's range (overflow), a
// nonzero value that becomes 0 in T (underflow) or a subnormal result of T (denorm). A NaN passes
// without report. With T = double every conversion is exact, so only an infinite v overflows and
// every nonzero subnormal result is reported.
template <class T>
T narrow_result(double v, const char* function) {
  const T converted = static_cast<T>(v);
  if (std::fabs(v) > std::numeric_limits<T>::max()) {
    report_overflow_error<T>(function);
    return converted;
  }
  if (v != 0 && converted == 0) return report_underflow_error<T>(function);
  if (std::fabs(v) < std::numeric_limits<T>::min() && converted != 0)
    return report_denorm_error<T>(function, nullptr, converted);
  return converted;
}

}  // namespace halyx::math::detail

#endif
