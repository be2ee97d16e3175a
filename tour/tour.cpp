// A walk through the halyx libraries, one section each: what a user sees when calling them.
#include <halyx/math/c99.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/report.hpp>
#include <halyx/system/system_error.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

void section(const char* title) { std::printf("\n== %s\n", title); }

// An operation in the library's reporting style: errors go into `ec`, or are thrown when the
// caller passes throws_sentinel().
int divide(int a, int b, halyx::system::error_code& ec) {
  if (b == 0) {
    halyx::system::detail::report_failure(ec, 87, "tour::divide");  // the parameter is not valid
    return 0;
  }
  halyx::system::detail::report_success(ec);
  return a / b;
}

void error_codes() {
  using namespace halyx::system;
  section("error codes and categories");

  const error_code denied(5, system_category());
  std::printf("system 5:            \"%s\"\n", denied.message().c_str());
  const error_condition portable = denied.default_error_condition();
  std::printf("  as a condition:    %d in the %s category (EACCES is %d)\n", portable.value(),
              portable.category().name(), EACCES);
  std::printf("  equals EACCES:     %s\n", denied == error_condition(EACCES, generic_category()) ? "yes" : "no");

  char buffer[24];
  std::printf("in a 24-byte buffer: \"%s\"\n", system_category().message(5, buffer, sizeof buffer));
  std::printf("unknown number:      \"%s\"\n", system_category().message(4242).c_str());
  std::printf("generic ENOENT:      \"%s\"\n", generic_category().message(ENOENT).c_str());

  error_code ec;
  divide(1, 0, ec);
  std::printf("divide(1, 0, ec):    ec = %d, \"%s\"\n", ec.value(), ec.message().c_str());
  try {
    divide(1, 0, throws_sentinel());
  } catch (const system_error& e) {
    std::printf("with throws_sentinel: caught \"%s\"\n", e.what());
  }
}

// Calls f(x) with errno cleared and prints the value with what errno says afterwards.
template <class F>
void show(const char* call, F f) {
  errno = 0;
  const double value = static_cast<double>(f());
  const int error = errno;
  std::printf("%-28s = %-24.17g errno %s\n", call, value, error == EDOM ? "EDOM" : error == ERANGE ? "ERANGE" : "0");
}

// The largest difference from glibc's long-double function, which carries 11 more bits than
// double, over evenly spaced arguments: close to our error against the exact value.
double worst_ulps(double (*ours)(double), long double (*reference)(long double), double lo, double hi) {
  double worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    const double x = lo + (hi - lo) * i / 20000;
    const long double exact = reference(x);
    const double ulp = std::ldexp(1.0, std::ilogb(static_cast<double>(exact)) - 52);
    worst = std::fmax(worst, static_cast<double>(std::fabs(ours(x) - exact) / ulp));
  }
  return worst;
}

void math() {
  section("C99 math: special and rounding functions in three precisions");
  show("halyx_tgamma(5)", [] { return halyx_tgamma(5); });
  show("halyx_tgamma(-0.5)", [] { return halyx_tgamma(-0.5); });
  show("halyx_tgamma(172)", [] { return halyx_tgamma(172); });
  show("halyx_tgamma(-3)", [] { return halyx_tgamma(-3); });
  show("halyx_lgamma(1e-300)", [] { return halyx_lgamma(1e-300); });
  show("halyx_erfc(27)", [] { return halyx_erfc(27); });
  show("halyx_log1p(-1)", [] { return halyx_log1p(-1); });
  show("halyx_atanh(0.75)", [] { return halyx_atanh(0.75); });
  show("halyx_cbrt(-27)", [] { return halyx_cbrt(-27); });
  show("halyx_round(-2.5)", [] { return halyx_round(-2.5); });
  show("halyx_nextafter(1, 2) - 1", [] { return halyx_nextafter(1, 2) - 1; });
  show("halyx_tgammaf(36.0f)", [] { return halyx_tgammaf(36.0f); });
  show("halyx_erfl(0.5L)", [] { return halyx_erfl(0.5L); });
  errno = 0;
  const long rounded = halyx_lround(std::nan(""));
  std::printf("%-28s = %-24ld errno %s\n", "halyx_lround(NaN)", rounded, errno == ERANGE ? "ERANGE" : "?");
  std::printf("fpclassify(5e-324) = %d (subnormal), isnan(acosh(0.5)) = %d\n",
              halyx::math::tr1::fpclassify(5e-324), halyx::math::tr1::isnan(halyx_acosh(0.5)));
  std::printf("worst error against glibc's long double: tgamma on [0.5, 170] %.2f ulp, erf on [-5, 5] %.2f ulp,\n"
              "  lgamma on [0.5, 1000] %.2f ulp, expm1 on [-5, 5] %.2f ulp\n",
              worst_ulps(halyx_tgamma, ::tgammal, 0.5, 170), worst_ulps(halyx_erf, ::erfl, -5, 5),
              worst_ulps(halyx_lgamma, ::lgammal, 0.5, 1000), worst_ulps(halyx_expm1, ::expm1l, -5, 5));
}

}  // namespace

int main() {
  std::printf("halyx tour");
  error_codes();
  math();
  return 0;
}
