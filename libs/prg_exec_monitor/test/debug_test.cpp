// The debugger and floating-point support. The registered debugger is child_program
// (HALYX_CHILD_PROGRAM), named in a registry store of the test's own.
#include <halyx/execution_monitor/debug.hpp>
#include <halyx/execution_monitor/execution_monitor.hpp>
#include <halyx/execution_monitor/fpe.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/fpcontrol.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/processes.hpp>

#include "child_process.hpp"
#include "debugger_functions.hpp"
#include "faults.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

using namespace halyx::platform;
using halyx::test::child_result;
using halyx::test::describe;
using halyx::test::run_in_child;
namespace dd = halyx::debug::detail;

// The command format comes from outside the program and is filled with two integers, here 12 and
// 8. A %s or %n would treat an integer as a pointer, and a * width would consume an argument of
// its own, so such formats must be refused before anything is formatted. A %% consumes no argument
// and does not count.
TEST(DebuggerCommand, TakesExactlyTwoIntegerConversions) {
  const struct {
    const char* format;
    bool accepted;
    const char* command;
  } cases[] = {
      {"dbg -p %ld -e %ld", true, "dbg -p 12 -e 8"},
      {"dbg %d %u 100%%", true, "dbg 12 8 100%"},
      {"dbg %lx %X", true, "dbg c 8"},
      {"dbg %ld", false, ""},
      {"dbg %ld %ld %ld", false, ""},
      {"dbg %s %ld", false, ""},
      {"dbg %ld %n", false, ""},
      {"dbg %ld %*d", false, ""},
      {"dbg %ld %lllld", false, ""},
      {"dbg %ld %", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string command;
    EXPECT_EQ(dd::debugger_command(c.format, 12, 8, command), c.accepted);
    // The text is compared only for an accepted format; what a refusal leaves in the string is not
    // laid down here.
    if (c.accepted) {
      EXPECT_EQ(command, c.command);
    }
  }
}

// Each find_debugger_functions() call looks the functions up afresh, which lets the second half of
// the test see them disappear, while loaded_debugger_functions() gives the set that was filled at
// load time.
TEST(DebuggerFunctions, AreFoundByNameAndMissingOnesAreNull) {
  const dd::debugger_functions found = dd::find_debugger_functions();
  EXPECT_NE(found.is_debugger_present, nullptr);
  EXPECT_NE(found.open_key, nullptr);
  EXPECT_NE(found.query_value, nullptr);
  EXPECT_NE(found.close_key, nullptr);
  EXPECT_EQ(dd::loaded_debugger_functions().close_key, found.close_key) << "filled when the library loaded";

  // Hiding starts only after the first lookup has succeeded, so the nulls below come from the
  // hiding and not from a name that was never found.
  scoped_faults faults;
  hide_module("advapi32");
  hide_function("kernel32", "IsDebuggerPresent");
  const dd::debugger_functions missing = dd::find_debugger_functions();
  EXPECT_EQ(missing.is_debugger_present, nullptr);
  EXPECT_EQ(missing.open_key, nullptr);
  // With null entries both functions must answer false instead of calling through them.
  EXPECT_FALSE(dd::under_debugger(missing));
  EXPECT_FALSE(dd::attach_debugger(missing, false));
}

// A registry store whose AeDebug key holds `debugger_line` (the text of the value, in the store's
// quoting), in place of the system's while the test runs.
class RegisteredDebugger : public ::testing::Test {
 protected:
  void register_debugger(const std::string& value_line) {
    // mkstemp replaces the X's in place, so the array has to be writable and holds the real file
    // name afterwards.
    char path[] = "/tmp/halyx-aedebug-XXXXXX";
    ::close(::mkstemp(path));
    path_ = path;
    // The stream is a temporary: it is destroyed at the end of this statement, so the text is on
    // file before the registry is redirected to it.
    std::ofstream(path_) << "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n"
                         << value_line << "\n";
    redirect_registry(path_.c_str());
  }
  // The child program as the debugger, in the given role.
  void register_child_as(const std::string& role) {
    // The store escapes quotes with a backslash. The value itself becomes the quoted program path,
    // the role and the two integer conversions, so a path with spaces stays one argument.
    register_debugger("\"Debugger\"=\"\\\"" + std::string(HALYX_CHILD_PROGRAM) + "\\\" " + role + " %ld %ld\"");
  }
  void TearDown() override {
    // The path is empty when a test ended before it registered a debugger.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // The handle value the next object gets: the same after a call means the call left none open.
  static HANDLE next_handle() {
    const HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return probe;
  }

  // As a fixture member it lives from before the test body until after TearDown.
  scoped_faults faults_;
  std::string path_;
};

TEST_F(RegisteredDebugger, AttachesWhenTheDebuggerSetsItsEvent) {
  register_child_as("debugger");
  const HANDLE before = next_handle();
  EXPECT_TRUE(halyx::debug::attach_debugger(false));
  EXPECT_EQ(next_handle(), before);
}

// The event is never set in this role, so attach_debugger() has to notice the end of the
// debugger's process as well, or it would go on waiting.
TEST_F(RegisteredDebugger, DoesNotAttachWhenTheDebuggerEndsFirst) {
  register_child_as("quitter");
  const HANDLE before = next_handle();
  EXPECT_FALSE(halyx::debug::attach_debugger(false));
  EXPECT_EQ(next_handle(), before);
}

TEST_F(RegisteredDebugger, AttachesWhenTheDebuggerTracesTheProcess) {
  register_child_as("tracer");
  // In a child, which the tracer follows until it ends.
  const child_result r = run_in_child([] { return halyx::debug::attach_debugger(false) ? 0 : 1; });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

// The handle value is taken once at the start and compared after each group of failures, so a
// handle left open on one of the paths shows up.
TEST_F(RegisteredDebugger, FailsWithoutAUsableDebuggerAndLeavesNothingOpen) {
  const HANDLE before = next_handle();
  count_calls();
  register_debugger("\"Other\"=\"x %ld %ld\"");
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "no Debugger value";
  register_debugger("\"Debugger\"=dword:00000001");
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "not a string";
  register_debugger("\"Debugger\"=\"" + std::string(HALYX_CHILD_PROGRAM) + " debugger %s %ld\"");
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "a conversion that is not an integer";
  // The value is 258 characters long: 250 for the name and 8 for the two conversions with their
  // spaces.
  register_debugger("\"Debugger\"=\"" + std::string(250, 'x') + " %ld %ld\"");
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "longer than the value buffer";
  register_debugger("\"Debugger\"=\"/nonexistent/debugger %ld %ld\"");
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "no such program";
  // The first four values must be refused before a process is started; only the missing program
  // gets as far as CreateProcessA.
  EXPECT_EQ(call_count(operation::CreateProcessA), 1u) << "only the last one was started";
  EXPECT_EQ(next_handle(), before);

  register_child_as("debugger");
  // The registration is good from here on. Each round makes the first call of one operation fail,
  // covering each step from creating the event to waiting for the debugger.
  for (const operation failing : {operation::CreateEventA, operation::RegOpenKeyA, operation::RegQueryValueExA,
                                  operation::RegCloseKey, operation::CreateProcessA,
                                  operation::WaitForMultipleObjects}) {
    inject_fault(failing, 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(halyx::debug::attach_debugger(false)) << static_cast<unsigned>(failing);
    clear_faults();
    // The redirection is set again after the faults are cleared, so the next round reads the
    // test's own store in any case.
    redirect_registry(path_.c_str());
  }
  EXPECT_EQ(next_handle(), before);

  substitute_result(operation::IsDebuggerPresent, 1);
  EXPECT_FALSE(halyx::debug::attach_debugger(false)) << "a debugger is there already";
}

TEST_F(RegisteredDebugger, TheMonitorStartsItAtAFaultAndLetsItSeeTheFault) {
  if (halyx::test::thread_sanitized)
    GTEST_SKIP() << "the filter starts the debugger at the fault, inside the signal handler, which the thread "
                    "sanitizer reports as a signal-unsafe call";
  register_child_as("debugger");
  // Exit value 1 means the monitor reported the fault and 2 that execute() returned normally. The
  // wanted outcome is neither: the process ends by the signal.
  const child_result r = run_in_child([] {
    halyx::execution_monitor monitor;
    monitor.auto_start_debugger = true;
    try {
      monitor.execute(halyx::test::read_null);
    } catch (const halyx::execution_exception&) {
      return 1;
    }
    return 2;
  });
  // The debugger said it was attached, so the fault went on to it: here, to the system.
  EXPECT_TRUE(halyx::test::ended_by(r, SIGSEGV)) << describe(r);
}

TEST(DebuggerBreak, WithoutADebuggerAsksTheSystemFirst) {
  const auto break_with_answer = [](LONG answer) {
    return run_in_child([=] {
      // The answer is widened through ULONG_PTR because EXCEPTION_CONTINUE_EXECUTION is -1, which
      // has to fill the whole word.
      substitute_result(operation::UnhandledExceptionFilter, static_cast<std::uint64_t>(static_cast<ULONG_PTR>(answer)));
      halyx::debug::debugger_break();
      return 0;
    });
  };
  // Only EXCEPTION_EXECUTE_HANDLER makes debugger_break() return to its caller; the other two
  // answers end in the trap.
  const child_result left_to_process = break_with_answer(EXCEPTION_EXECUTE_HANDLER);
  EXPECT_TRUE(left_to_process.exited && left_to_process.exit_code == 0) << describe(left_to_process);
  const child_result for_a_debugger = break_with_answer(EXCEPTION_CONTINUE_SEARCH);
  EXPECT_TRUE(halyx::test::ended_by(for_a_debugger, SIGTRAP)) << describe(for_a_debugger);
  const child_result continued = break_with_answer(EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_TRUE(halyx::test::ended_by(continued, SIGTRAP)) << describe(continued);
}

TEST(DebugServices, DoNothingHere) {
  EXPECT_EQ(halyx::debug::set_debugger("gdb"), "");
  halyx::debug::detect_memory_leaks(true, "leaks.txt");
  halyx::debug::break_memory_alloc(42);
  EXPECT_FALSE(halyx::debug::under_debugger());
}

// Both functions return the set trapped before the call, so a mask of 0 reads the state without
// changing it. Followed through: after enabling divide_by_zero and invalid, disabling invalid
// returns both and leaves divide_by_zero, which the last disable returns.
TEST(FloatingPointTraps, EnableAndDisableReturnWhatWasTrapped) {
  using namespace halyx::fpe;
  const unsigned before = disable(all);
  EXPECT_EQ(enable(0), 0u) << "nothing trapped now; enabling nothing changes nothing";
  EXPECT_EQ(enable(divide_by_zero | invalid), 0u);
  EXPECT_EQ(enable(0), divide_by_zero | invalid);
  EXPECT_EQ(disable(invalid), divide_by_zero | invalid);
  EXPECT_EQ(disable(all), divide_by_zero);
  // With all traps off, enabling the saved set restores exactly that set.
  enable(before);
  EXPECT_EQ(disable(0), before) << "the state in force before is back";

  scoped_faults faults;
  inject_fault(halyx::platform::operation::_controlfp_s, 1, ERROR_GEN_FAILURE);
  EXPECT_EQ(enable(divide_by_zero), invalid_state);
  // change_traps() calls _controlfp_s twice, first to read and then to write. The fault above hits
  // the read; this one lets the read through and hits the write.
  inject_fault(halyx::platform::operation::_controlfp_s, 1, ERROR_GEN_FAILURE, 0, 1);
  EXPECT_EQ(disable(divide_by_zero), invalid_state) << "the write fails";
  EXPECT_EQ(disable(0), before) << "and nothing changed";
}

TEST(FloatingPointTraps, TheMonitorPutsBackTheTrapsInForce) {
  using namespace halyx::fpe;
  // All traps go off first so that overflow is the only one in force when the monitor starts,
  // whatever the thread had before.
  const unsigned before = disable(all);
  enable(overflow);
  halyx::execution_monitor monitor;
  monitor.fp_traps = divide_by_zero;
  unsigned inside = 0;
  monitor.execute([&] {
    // A mask of 0 only reads, so the function sees the monitor's traps without disturbing them.
    inside = disable(0);
    return 0;
  });
  EXPECT_EQ(inside, divide_by_zero) << "the monitor's traps alone";
  EXPECT_EQ(disable(0), overflow);

  // When the state cannot be read, the monitor neither sets its traps nor puts any back.
  scoped_faults faults;
  inject_fault(halyx::platform::operation::_controlfp_s, 1, ERROR_GEN_FAILURE);
  monitor.execute([&] {
    inside = disable(0);
    return 0;
  });
  // The caller's overflow trap stays in force inside and after the call, since the monitor did not
  // touch the control word.
  EXPECT_EQ(inside, overflow);
  EXPECT_EQ(disable(all), overflow);
  enable(before);
}

}  // namespace
