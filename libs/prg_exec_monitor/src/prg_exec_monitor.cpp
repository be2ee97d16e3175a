/*
 * Runs a program's main function under an execution_monitor and turns the outcome into an exit
 * value: 0 for success, 1 when the function returned anything else, 200 when the monitor threw.
 * The details go to standard output and the one-line verdict to standard error. Two environment
 * variables turn off the catching of system errors and the success line, and only the exact text
 * "no" does so.
 */
#include <halyx/execution_monitor/execution_monitor.hpp>
#include <halyx/execution_monitor/prg_exec_monitor.hpp>

#include <halyx/platform/runtime.hpp>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace halyx {
namespace {

// An unset variable reads as the empty text.
std::string_view environment(const char* name) {
  const char* const value = std::getenv(name);
  return value != nullptr ? value : "";
}

const char* or_null_text(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

int prg_exec_monitor_main(int (*cpp_main)(int argc, char** argv), int argc, char** argv) {
  int result = 0;
  try {
    const bool catch_system_errors = environment("HALYX_TEST_CATCH_SYSTEM_ERRORS") != "no";
    execution_monitor monitor;
    monitor.catch_system_errors = catch_system_errors;
    const int returned = monitor.execute([=] { return cpp_main(argc, argv); });
    if (returned != 0) {
      std::cout << "\n**** error return code: " << returned << std::endl;
      // The function's own value survives only in the printed text: a return of 3 still exits with
      // 1.
      result = 1;
    }
  } catch (const execution_exception& e) {
    std::cout << "\n**** exception(" << static_cast<int>(e.code()) << "): " << e.message() << std::endl;
    result = 200;
  } catch (const system_error& e) {
    std::cout << "\n**** failed to initialize execution monitor."
              << "\n**** expression at fault: " << or_null_text(e.failed_expression) << "\n**** error("
              << e.errno_value << "): " << or_null_text(crt::strerror(static_cast<int>(e.errno_value))) << std::endl;
    result = 200;
  }
  if (result != 0) {
    std::cerr << "******** errors detected; see standard output for details ********" << std::endl;
  } else if (environment("HALYX_PRG_MON_CONFIRM") != "no") {
    std::cerr.flush();
    std::cerr << "no errors detected" << std::endl;
  }
  return result;
}

}  // namespace halyx
