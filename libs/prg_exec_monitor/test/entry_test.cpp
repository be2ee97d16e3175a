// The program entry wrapper, each run in a child process: its exit values, the lines on the
// standard streams, and the faults of a cpp_main with catching on (reports) and off (the process
// ends by the signal).
#include <halyx/execution_monitor/fpe.hpp>
#include <halyx/execution_monitor/prg_exec_monitor.hpp>

#include "child_process.hpp"
#include "faults.hpp"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using halyx::test::child_result;
using halyx::test::describe;
using halyx::test::run_in_child;

// Must match the wrapper's text to the letter, as the tests compare the whole of standard error.
const std::string errors_detected = "******** errors detected; see standard output for details ********\n";

// Runs `cpp_main` through the wrapper in a child, with the environment variables set as given
// (null: unset).
child_result wrapped(int (*cpp_main)(int, char**), const char* catch_system_errors = nullptr,
                     const char* confirm = nullptr) {
  return run_in_child([=] {
    // The child inherits the environment of the test run, so a variable that should be absent has
    // to be removed explicitly. The changes end with the child.
    const auto set = [](const char* name, const char* value) {
      if (value != nullptr) ::setenv(name, value, 1);
      else ::unsetenv(name);
    };
    set("HALYX_TEST_CATCH_SYSTEM_ERRORS", catch_system_errors);
    set("HALYX_PRG_MON_CONFIRM", confirm);
    char name[] = "program";
    // Laid out as for a real main, with a null pointer after the last argument.
    char* argv[] = {name, nullptr};
    return halyx::prg_exec_monitor_main(cpp_main, 1, argv);
  });
}

TEST(EntryWrapper, ExitPaths) {
  // The value 9 would show as exit value 1, so the test also proves that argc and argv arrive
  // unchanged.
  const child_result success = wrapped([](int argc, char** argv) { return argc == 1 && argv[1] == nullptr ? 0 : 9; });
  EXPECT_TRUE(success.exited && success.exit_code == 0) << describe(success);
  EXPECT_EQ(success.out, "");
  EXPECT_EQ(success.err, "no errors detected\n");

  const child_result returned = wrapped([](int, char**) { return 3; });
  EXPECT_TRUE(returned.exited && returned.exit_code == 1) << describe(returned);
  // The function's 3 is printed, while the process itself exits with 1.
  EXPECT_EQ(returned.out, "\n**** error return code: 3\n");
  EXPECT_EQ(returned.err, errors_detected);

  const child_result failed = wrapped([](int, char**) -> int { throw std::runtime_error("bad"); });
  EXPECT_TRUE(failed.exited && failed.exit_code == 200) << describe(failed);
  // 205 is the number of exception_error, the code for a C++ exception that escaped the function.
  EXPECT_EQ(failed.out, "\n**** exception(205): std::runtime_error: bad\n");
  EXPECT_EQ(failed.err, errors_detected);
}

TEST(EntryWrapper, OnlyNoTurnsTheConfirmationOff) {
  const auto succeed = [](int, char**) { return 0; };
  const child_result quiet = wrapped(succeed, nullptr, "no");
  EXPECT_EQ(quiet.out + quiet.err, "");
  // The comparison is exact and case-sensitive, so other ways of saying no, and a variable set to
  // nothing, keep the line.
  for (const char* not_no : {"No", "0", ""}) {
    SCOPED_TRACE(not_no);
    EXPECT_EQ(wrapped(succeed, nullptr, not_no).err, "no errors detected\n");
  }
}

// A cpp_main that traps the floating-point exceptions of `traps` and raises one.
template <unsigned traps, double (*operation)()>
int trapping(int, char**) {
  // The traps and the operation are template arguments, so each instantiation is a plain function
  // that fits the cpp_main pointer. The traps are enabled in the child alone, and nothing has to
  // be put back.
  halyx::fpe::enable(traps);
  operation();
  return 0;
}

struct fault_case {
  const char* name;
  int (*cpp_main)(int, char**);
  // Begins with the code and its closing parenthesis, as in "210): integer divide by zero". Empty
  // when the text cannot be known beforehand.
  std::string report;  // the whole first line of standard output after the blank one
  int signal;          // ending the process with catching off
};

// Runs the same fault in two children. With catching on, the fault must become a report and exit
// value 200; with catching off, the process must end by the signal with nothing on standard
// output.
void check_fault(const fault_case& c) {
  SCOPED_TRACE(c.name);
  const child_result caught = wrapped(c.cpp_main);
  EXPECT_TRUE(caught.exited && caught.exit_code == 200) << describe(caught);
  EXPECT_EQ(caught.out, "\n**** exception(" + c.report + "\n");
  EXPECT_EQ(caught.err, errors_detected);

  const child_result not_caught = wrapped(c.cpp_main, "no");
  EXPECT_TRUE(halyx::test::ended_by(not_caught, c.signal)) << describe(not_caught);
  EXPECT_EQ(not_caught.out, "");
}

TEST(EntryWrapper, ReportsEachFaultOrLeavesItToTheSystem) {
  using namespace halyx::test;
  // The lambdas adapt the fault functions, which take no arguments, to the signature of cpp_main.
  // They capture nothing and so convert to plain function pointers.
  const fault_case cases[] = {
      {"null read", [](int, char**) { return read_null(); }, "225): memory access violation", SIGSEGV},
      {"write to read-only memory", [](int, char**) { return write_read_only_memory(); }, "", SIGSEGV},
      {"stack overflow", [](int, char**) { return overflow_stack(); }, "225): stack overflow", SIGSEGV},
      {"integer division by zero", [](int, char**) { return divide_by_zero(); }, "210): integer divide by zero",
       SIGFPE},
      {"illegal instruction", [](int, char**) { return illegal_instruction(); }, "225): illegal instruction", SIGILL},
      {"breakpoint", [](int, char**) { return breakpoint(); }, "210): breakpoint encountered", SIGTRAP},
  };
  for (const fault_case& c : cases) {
    if (c.report.empty()) {
      // The address of the page is the child's own: only the form of the text is known here.
      const child_result caught = wrapped(c.cpp_main);
      EXPECT_EQ(caught.exit_code, 200) << describe(caught);
      // rfind with position 0 finds the text only at the very start, which makes it a prefix test.
      EXPECT_EQ(caught.out.rfind("\n**** exception(225): memory access violation occurred at address 0x", 0), 0u);
      // The two spaces after "to" are part of the report text.
      EXPECT_NE(caught.out.find(", while attempting to  write to an inaccessible (or protected) address\n"),
                std::string::npos)
          << caught.out;
      EXPECT_TRUE(halyx::test::ended_by(wrapped(c.cpp_main, "no"), c.signal));
      continue;
    }
    check_fault(c);
  }
}

TEST(EntryWrapper, ReportsEachTrappedFloatingPointException) {
  using namespace halyx::test;
  namespace fpe = halyx::fpe;
  // A first run finds out whether the machine traps at all: without a trap the division simply
  // completes, the function returns 0 and the exit value is not 200.
  if (wrapped(trapping<fpe::divide_by_zero, fp_divide_by_zero>).exit_code != 200)
    GTEST_SKIP() << "this machine does not trap SSE exceptions (qemu-i386 ignores the MXCSR masks)";
  const fault_case cases[] = {
      {"divide by zero", trapping<fpe::divide_by_zero, fp_divide_by_zero>, "210): floating point divide by zero", SIGFPE},
      {"overflow", trapping<fpe::overflow, fp_overflow>,
       "210): exponent of a floating-point operation is greater than the magnitude allowed by the corresponding type",
       SIGFPE},
      {"underflow", trapping<fpe::underflow, fp_underflow>,
       "210): exponent of a floating-point operation is less than the magnitude allowed by the corresponding type",
       SIGFPE},
      {"inexact", trapping<fpe::inexact, fp_inexact>,
       "210): result of a floating-point operation cannot be represented exactly", SIGFPE},
      {"invalid", trapping<fpe::invalid, fp_invalid>, "210): floating point error", SIGFPE},
      {"denormal", trapping<fpe::denormal, fp_denormal_operand>, "210): operand of floating point operation is denormal",
       SIGFPE},
      {"overflow and inexact", trapping<fpe::overflow | fpe::inexact, fp_overflow>, "210): multiple floating point errors",
       SIGFPE},
  };
  // The overflowing operation appears twice. It raises overflow and inexact together, so trapping
  // overflow alone names that one exception, while trapping both gives the text for multiple
  // errors.
  for (const fault_case& c : cases) check_fault(c);
}

TEST(EntryWrapper, AbortEndsTheProgramUnreported) {
  // Catching is on by default here, yet the abort signal must pass through the monitor and end the
  // process with no report.
  const child_result r = wrapped([](int, char**) -> int { std::abort(); });
  EXPECT_TRUE(halyx::test::ended_by(r, SIGABRT)) << describe(r);
  EXPECT_EQ(r.out, "");
}

}  // namespace
