// A walk through the halyx libraries, one section each: what a user sees when calling them.
#include <halyx/system/error_code.hpp>
#include <halyx/system/report.hpp>
#include <halyx/system/system_error.hpp>

#include <cerrno>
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

}  // namespace

int main() {
  std::printf("halyx tour");
  error_codes();
  return 0;
}
