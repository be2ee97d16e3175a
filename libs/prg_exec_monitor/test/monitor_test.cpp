// execute(): results, the translation of every kind of exception into a report, translators, the
// time limit, the run-time's invalid-parameter report, and faults (each in a child process).
#include <halyx/execution_monitor/execution_monitor.hpp>
#include <halyx/execution_monitor/fpe.hpp>

#include <halyx/exception/wrapexcept.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/fpcontrol.hpp>

#include "child_process.hpp"
#include "faults.hpp"
#include "report.hpp"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

using halyx::execution_exception;
using halyx::execution_monitor;
using halyx::test::child_result;
using halyx::test::describe;
using halyx::test::run_in_child;
using namespace std::chrono_literals;

// Copies the characters out, so the result no longer depends on the storage behind the
// const_string.
std::string text(halyx::unit_test::const_string s) { return std::string(s.view()); }

// The exception that execute() throws for `f`; fails the test when it throws none.
execution_exception failure_of(const halyx::function<int()>& f, execution_monitor& monitor) {
  try {
    monitor.execute(f);
  } catch (const execution_exception& e) {
    return e;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so an exception object
  // still has to be returned.
  ADD_FAILURE() << "execute() reported nothing";
  return execution_exception(execution_exception::library_error, "", execution_exception::location());
}

// Uses a new monitor with its default settings.
execution_exception failure_of(const halyx::function<int()>& f) {
  execution_monitor monitor;
  return failure_of(f, monitor);
}

TEST(Execute, ReturnsWhatTheFunctionReturns) {
  execution_monitor monitor;
  EXPECT_EQ(monitor.execute([] { return 7; }), 7);
  // execution_aborted is a request to stop, not a failure: execute() swallows it and returns 0.
  EXPECT_EQ(monitor.execute([]() -> int { throw halyx::execution_aborted(); }), 0);
  int ran = 0;
  monitor.vexecute([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  // Calling an empty function throws, and that must arrive as an ordinary report.
  const execution_exception e = failure_of(halyx::function<int()>{}, monitor);
  EXPECT_EQ(text(e.message()).find("call to empty halyx::function") != std::string::npos, true) << text(e.message());
}

// A what() may give null, which must not reach the formatting as a string.
struct null_what : std::exception {
  const char* what() const noexcept override { return nullptr; }
};
struct plain_halyx_exception : halyx::exception {};
// Shares no base with the types the monitor can name, so it can only end in the catch-all report.
struct unknown_kind {};

TEST(Execute, ReportsEveryKindOfException) {
  const std::string location_unknown = "Throw location unknown (consider using HALYX_THROW_EXCEPTION)\n";
  const struct {
    const char* name;
    halyx::function<int()> f;
    std::string message;
  } cases[] = {
      {"C string", []() -> int { throw "boom"; }, "C string: boom"},
      {"null C string", []() -> int { throw static_cast<const char*>(nullptr); }, "C string: (null)"},
      {"std::string", []() -> int { throw std::string("boom"); }, "std::string: boom"},
      {"runtime_error", []() -> int { throw std::runtime_error("x"); }, "std::runtime_error: x"},
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, "std::bad_alloc: std::bad_alloc"},
      {"bad_cast", []() -> int { throw std::bad_cast(); }, "std::bad_cast: std::bad_cast"},
      {"bad_typeid", []() -> int { throw std::bad_typeid(); }, "std::bad_typeid: std::bad_typeid"},
      {"bad_exception", []() -> int { throw std::bad_exception(); }, "std::bad_exception: std::bad_exception"},
      {"domain_error", []() -> int { throw std::domain_error("d"); }, "std::domain_error: d"},
      {"invalid_argument", []() -> int { throw std::invalid_argument("i"); }, "std::invalid_argument: i"},
      {"length_error", []() -> int { throw std::length_error("l"); }, "std::length_error: l"},
      {"out_of_range", []() -> int { throw std::out_of_range("o"); }, "std::out_of_range: o"},
      {"range_error", []() -> int { throw std::range_error("r"); }, "std::range_error: r"},
      {"overflow_error", []() -> int { throw std::overflow_error("v"); }, "std::overflow_error: v"},
      {"underflow_error", []() -> int { throw std::underflow_error("u"); }, "std::underflow_error: u"},
      {"logic_error", []() -> int { throw std::logic_error("g"); }, "std::logic_error: g"},
      {"null what()", []() -> int { throw null_what(); }, "(anonymous namespace)::null_what: (null)"},
      {"halyx::system_error", []() -> int { throw halyx::system_error("open", ENOENT); },
       "system_error produced by: open: No such file or directory"},
      {"halyx::exception without location", []() -> int { throw plain_halyx_exception(); },
       location_unknown + "Dynamic exception type: (anonymous namespace)::plain_halyx_exception\n"},
      {"wrapped standard exception", []() -> int { halyx::throw_exception(std::runtime_error("w")); },
       location_unknown + "Dynamic exception type: halyx::wrapexcept<std::runtime_error>\n"
                          "std::exception::what: w\n"},
      {"anything else", []() -> int { throw unknown_kind(); }, "unknown type"},
      {"an empty text", []() -> int { throw ""; }, "C string: "},
  };
  // Each case gets a new monitor, and the whole message is compared. None of these throws records
  // a location, not even those of halyx exceptions, so each report carries the default one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const execution_exception e = failure_of(c.f);
    EXPECT_EQ(e.code(), execution_exception::exception_error);
    EXPECT_EQ(text(e.message()), c.message);
    EXPECT_EQ(text(e.where().file_name), "unknown location");
    EXPECT_EQ(e.where().line_num, 0u);
    EXPECT_EQ(text(e.where().function_name), "");
  }
}

TEST(Execute, AHalyxExceptionIsLocatedWhereItWasThrown) {
  // The throw has to stay on the line directly below this one, since the expected line number is
  // computed as __LINE__ + 1. Nothing may be inserted between them.
  const int line = __LINE__ + 1;
  const execution_exception e = failure_of([]() -> int { HALYX_THROW_EXCEPTION(std::out_of_range("at")); });
  const std::string message = text(e.message());
  EXPECT_EQ(text(e.where().file_name), __FILE__);
  EXPECT_EQ(e.where().line_num, static_cast<std::uint32_t>(line));
  EXPECT_NE(text(e.where().function_name), "");
  // The text opens with the same file and line as the location, in the form "file(line): Throw in
  // function ". Position 0 makes rfind a prefix test.
  EXPECT_EQ(message.rfind(std::string(__FILE__) + "(" + std::to_string(line) + "): Throw in function ", 0), 0u)
      << message;
  EXPECT_NE(message.find("\nDynamic exception type: halyx::wrapexcept<std::out_of_range>\nstd::exception::what: at\n"),
            std::string::npos)
      << message;
}

TEST(Execute, AnEmptyReportGetsAStandingText) {
  try {
    // Called directly, because the reports that execute() makes for exceptions begin with a type
    // name and are not empty even when the exception's own text is.
    halyx::detail::report_error(execution_exception::signal_error, nullptr, "%s", "");
  } catch (const execution_exception& e) {
    EXPECT_EQ(text(e.message()), "uncaught exception, system error or abort requested");
    return;
  }
  ADD_FAILURE();
}

TEST(Execute, ALongReportIsCutToTheBuffer) {
  // 10000 characters are more than the 4096-byte buffer holds. The message keeps 4095, which
  // includes the "std::string: " prefix, and the last byte is the terminating zero.
  const std::string long_text(10000, 'x');
  const execution_exception e = failure_of([&]() -> int { throw long_text; });
  EXPECT_EQ(e.message().size(), halyx::detail::report_buffer_size - 1);
}

TEST(Execute, AnExecutionExceptionPassesUnchanged) {
  execution_monitor outer;
  const execution_exception e = failure_of([] {
    execution_monitor inner;
    return inner.execute([]() -> int { throw std::runtime_error("inner"); });
  }, outer);
  // Had the outer monitor translated the exception again, the text would describe an
  // execution_exception and not the runtime_error.
  EXPECT_EQ(text(e.message()), "std::runtime_error: inner");
}

TEST(Location, DefaultsAndRanges) {
  const execution_exception::location unknown;
  EXPECT_EQ(text(unknown.file_name), "unknown location");
  EXPECT_EQ(unknown.line_num, 0u);
  EXPECT_TRUE(unknown.function_name.empty());
  const char file[] = "a.cpp and more";
  // The range ends in the middle of the array with no terminating zero after it, so the location
  // must go by the length: 5 characters give "a.cpp". A null function name becomes the empty text.
  const execution_exception::location ranged(halyx::unit_test::const_string(file, 5), 3, nullptr);
  EXPECT_EQ(text(ranged.file_name), "a.cpp");
  EXPECT_EQ(text(ranged.function_name), "");
  // A plain 0 could also be taken for a null pointer; std::size_t{0} says that a length is meant.
  const execution_exception::location empty_file(halyx::unit_test::const_string(file, std::size_t{0}), 3, "f");
  EXPECT_TRUE(empty_file.file_name.empty()) << "taken as it is";
  EXPECT_EQ(text(empty_file.function_name), "f");
}

// A translator of one exception type: the function's exception becomes `translated`, and the
// holder records that it ran.
template <class E>
class translator final : public halyx::detail::translator_holder_base {
 public:
  translator(holder_ptr next_holder, const char* tag_text, int translated, std::string* trail)
      : translator_holder_base(std::move(next_holder), tag_text), translated_(translated), trail_(trail) {}

  // Links call each other from the front inwards, and the last one calls the function itself. An
  // exception that an inner link does not handle unwinds outwards through the try block of each
  // link before it.
  int operator()(const halyx::function<int()>& f) override {
    *trail_ += tag;
    try {
      // The call to the next link is inside the try block, so this link also handles what the
      // inner ones let through.
      return next ? (*next)(f) : f();
    } catch (const E&) {
      return translated_;
    }
  }
  const std::type_info& translated_type() const noexcept override { return typeid(E); }

 private:
  int translated_;
  // Not owned: the string has to outlive the translator.
  std::string* trail_;
};

TEST(Translators, RunAsAChainAndAreErasedByTag) {
  std::string trail;
  execution_monitor monitor;
  // Erasing a tag from an empty chain must do nothing, and the head stays null.
  monitor.erase_exception_translator("none yet");  // an empty chain stays empty
  EXPECT_EQ(monitor.custom_translators, nullptr);
  monitor.custom_translators =
      std::make_shared<translator<std::logic_error>>(monitor.custom_translators, "logic", 41, &trail);
  // Each new translator takes the current chain as its next and becomes the head, so the one added
  // last runs first.
  monitor.custom_translators =
      std::make_shared<translator<std::runtime_error>>(monitor.custom_translators, "runtime", 42, &trail);
  EXPECT_EQ(monitor.execute([]() -> int { throw std::logic_error("l"); }), 41);
  // Both links ran although only the inner one matched: "runtime" called "logic", which called the
  // function and turned its logic_error into 41.
  EXPECT_EQ(trail, "runtimelogic") << "the front of the chain runs first";
  EXPECT_EQ(monitor.execute([]() -> int { throw std::runtime_error("r"); }), 42);

  monitor.erase_exception_translator("logic");
  // With its translator gone, the logic_error passes the remaining link and becomes an ordinary
  // report.
  EXPECT_EQ(failure_of([]() -> int { throw std::logic_error("l"); }, monitor).code(),
            execution_exception::exception_error);
  // Taking out the inner link must leave the front one working.
  EXPECT_EQ(monitor.execute([]() -> int { throw std::runtime_error("r"); }), 42);
  monitor.erase_exception_translator("runtime");
  // Erasing the only link left puts the monitor back to having no chain.
  EXPECT_EQ(monitor.custom_translators, nullptr);
}

TEST(TimeLimit, IsCheckedOnceTheFunctionReturns) {
  execution_monitor monitor;
  // The limit is in microseconds, and the function below sleeps twenty times as long.
  monitor.timeout = 1000;  // 1 ms
  bool returned = false;
  const execution_exception e = failure_of([&] {
    std::this_thread::sleep_for(20ms);
    returned = true;
    return 0;
  }, monitor);
  // The function ran to its end. The limit is compared only afterwards, so a function that never
  // returns is not stopped by it.
  EXPECT_TRUE(returned) << "never interrupted";
  EXPECT_EQ(e.code(), execution_exception::timeout_error);
  EXPECT_EQ(text(e.message()), "timeout while executing function");

  monitor.timeout = 10'000'000;
  EXPECT_EQ(monitor.execute([] { return 3; }), 3);
  // Ten times this many 100 ns units passes 32 bits; in 64 bits it is over seven minutes.
  monitor.timeout = 429'496'730;
  EXPECT_EQ(monitor.execute([] {
    std::this_thread::sleep_for(5ms);
    return 4;
  }), 4);
}

TEST(TimeLimit, ATimerThatCannotBeHadDisablesTheCheck) {
  using namespace halyx::platform;
  execution_monitor monitor;
  monitor.timeout = 1000;
  // Sleeps ten times longer than the limit, so a working timer would certainly report it.
  const auto slow = [] {
    std::this_thread::sleep_for(10ms);
    return 5;
  };
  scoped_faults faults;
  // Without a timer the function must still run and its result come back; the limit is dropped
  // silently.
  inject_fault(operation::CreateWaitableTimerA, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(monitor.execute(slow), 5);
  // This time the timer is created but cannot be started, which has to end the same way.
  inject_fault(operation::SetWaitableTimer, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(monitor.execute(slow), 5);
}

TEST(Execute, UnderADebuggerLeavesFaultsToIt) {
  using namespace halyx::platform;
  execution_monitor monitor;
  {
    // The inner scope bounds the pretended debugger, while the monitor outlives it and can be
    // examined afterwards.
    scoped_faults faults;
    substitute_result(operation::IsDebuggerPresent, 1);
    EXPECT_EQ(monitor.execute([] { return 1; }), 1);
  }
  // Finding a debugger switches catching off in the monitor object itself, so later calls on the
  // same monitor leave faults alone too.
  EXPECT_FALSE(monitor.catch_system_errors) << "the monitor keeps the change";
}

TEST(Execute, ReportsTheRuntimesInvalidParameterReport) {
  // The 9 is reached only when the invalid-parameter call returns, which tells a report apart from
  // a handler that did nothing.
  const auto report = [] {
    _invalid_parameter(nullptr, nullptr, nullptr, 0, 0);
    return 9;
  };
  const execution_exception e = failure_of(report);
  EXPECT_EQ(e.code(), execution_exception::library_error);
  EXPECT_EQ(text(e.message()), "Invalid parameter detected by C runtime library");
  // The setter returns the handler that was installed before. Null shows that execute() left none
  // of its own behind on this thread.
  EXPECT_EQ(_set_thread_local_invalid_parameter_handler(nullptr), nullptr) << "the handler is put back";

  execution_monitor not_catching;
  not_catching.catch_system_errors = false;
  // With catching off, no handler turns the call into a report, so it returns and the 9 comes
  // through.
  EXPECT_EQ(not_catching.execute(report), 9);
}

TEST(Execute, ReportsAGuardThatCannotBeSetUp) {
  using namespace halyx::platform;
  scoped_faults faults;
  // The last argument becomes errno, and the report takes its text from there: ENOMEM gives
  // "Cannot allocate memory".
  inject_fault(operation::TryExcept, 1, ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
  bool ran = false;
  const execution_exception e = failure_of([&] {
    ran = true;
    return 0;
  });
  // The function must not run without its guard, since a fault in it would go unreported.
  EXPECT_FALSE(ran);
  EXPECT_EQ(text(e.message()), "system_error produced by: TryExcept: Cannot allocate memory");
}

TEST(ReportBuffer, EachThreadReportsIntoItsOwn) {
  // Each thread counts itself in after its report is made and waits for the other before reading.
  // With one shared buffer the later report would have overwritten the earlier, and both would
  // read the same text.
  const auto report_from = [](const std::string& what, std::string& seen, std::atomic<int>& ready) {
    execution_monitor monitor;
    try {
      monitor.execute([&]() -> int { throw std::runtime_error(what); });
    } catch (const execution_exception& e) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();  // both have reported before either reads
      seen = text(e.message());
    }
  };
  std::atomic<int> ready{0};
  std::string first;
  std::string second;
  // std::thread copies its arguments, so the strings and the counter are wrapped in std::ref to
  // reach the caller's objects.
  std::thread a(report_from, "first", std::ref(first), std::ref(ready));
  std::thread b(report_from, "second", std::ref(second), std::ref(ready));
  a.join();
  b.join();
  // Reading the strings is free of races only after both joins.
  EXPECT_EQ(first, "std::runtime_error: first");
  EXPECT_EQ(second, "std::runtime_error: second");
}

// ---- faults, each in a child process ----

std::string hex_address(std::uintptr_t address) {
  char digits[32];
  // Builds the address in the same form as report(), so that the expected text fits the pointer
  // size of the machine. With 8-byte pointers it takes 18 characters and a terminating zero, well
  // within the 32.
  std::snprintf(digits, sizeof digits, "0x%0*" PRIxPTR, static_cast<int>(2 * sizeof address), address);
  return digits;
}

// In a child: the code and text of the report of `fault` under `monitor`, as "code: text".
child_result report_in_child(int (*fault)(), void (*configure)(execution_monitor&) = [](execution_monitor&) {}) {
  // Exit value 0 means that a report was printed and 1 that the fault function returned normally,
  // so callers can tell a missing fault from a wrong text.
  return run_in_child([=] {
    execution_monitor monitor;
    // Settings are changed on the child's monitor before the call, and by default none are.
    configure(monitor);
    try {
      monitor.execute(fault);
    } catch (const execution_exception& e) {
      std::printf("%d: %s", static_cast<int>(e.code()), text(e.message()).c_str());
      return 0;
    }
    return 1;
  });
}

TEST(Faults, AreReportedByKind) {
  // The read of address 0 gives the short text, while 0x10 is just as inaccessible but has an
  // address worth printing.
  const struct {
    const char* name;
    int (*fault)();
    std::string report;
  } cases[] = {
      {"null read", halyx::test::read_null, "225: memory access violation"},
      {"read of 0x10", [] { return halyx::test::read_through(0x10); },
       "225: memory access violation occurred at address " + hex_address(0x10) +
           ", while attempting to  read inaccessible data"},
      {"integer division by zero", halyx::test::divide_by_zero, "210: integer divide by zero"},
      {"illegal instruction", halyx::test::illegal_instruction, "225: illegal instruction"},
      {"breakpoint", halyx::test::breakpoint, "210: breakpoint encountered"},
      {"stack overflow", halyx::test::overflow_stack, "225: stack overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const child_result r = report_in_child(c.fault);
    // The child's outcome is checked before its output, since a child killed by a signal has no
    // complete report to compare.
    ASSERT_TRUE(r.exited && r.exit_code == 0) << describe(r);
    EXPECT_EQ(r.out, c.report);
  }
  // The address of the page is known only in the child, so only the part of the text after it is
  // compared.
  const child_result write = report_in_child(halyx::test::write_read_only_memory);
  EXPECT_NE(write.out.find(", while attempting to  write to an inaccessible (or protected) address"), std::string::npos)
      << describe(write);
}

TEST(Faults, AreLeftAloneWhenNotCaught) {
  const child_result r = report_in_child(halyx::test::divide_by_zero, [](execution_monitor& m) {
    m.catch_system_errors = false;
  });
  // The signal ends the child before it can print or exit, which shows that the monitor did not
  // take the fault.
  EXPECT_TRUE(halyx::test::ended_by(r, SIGFPE)) << describe(r);
}

TEST(Faults, TrappedFloatingPointExceptionsAreReportedEvenWhenSystemErrorsAreNot) {
  // Asking for traps is enough to have these faults reported; the general switch stays off to
  // prove that the two are independent.
  const auto trapping_divisions = [](execution_monitor& m) {
    m.catch_system_errors = false;
    m.fp_traps = halyx::fpe::divide_by_zero;
  };
  const child_result r = report_in_child([] { return static_cast<int>(halyx::test::fp_divide_by_zero()); },
                                         trapping_divisions);
  // Exit value 1 means execute() returned, so the division completed without a trap.
  if (r.exited && r.exit_code == 1)
    GTEST_SKIP() << "this machine does not trap SSE exceptions (qemu-i386 ignores the MXCSR masks)";
  EXPECT_EQ(r.out, "210: floating point divide by zero") << describe(r);
}

TEST(Faults, TwoThreadsFaultingAtOnceEachGetTheirOwnReport) {
  const child_result r = run_in_child([] {
    std::atomic<int> inside{0};
    std::string reports[2];
    // Each thread has its own monitor and its own string, and they share only the counter that
    // holds both inside execute() until the other has arrived.
    const auto fault_with = [&](int (*fault)(), std::string& report) {
      execution_monitor monitor;
      try {
        monitor.execute([&] {
          ++inside;
          while (inside.load() < 2) std::this_thread::yield();  // both are in execute() at once
          return fault();
        });
      } catch (const execution_exception& e) {
        report = text(e.message());
      }
    };
    std::thread a(fault_with, halyx::test::read_null, std::ref(reports[0]));
    std::thread b(fault_with, halyx::test::divide_by_zero, std::ref(reports[1]));
    a.join();
    b.join();
    // The order is that of the array and not of finishing, so the comparison below does not depend
    // on which thread faulted first.
    std::printf("%s|%s", reports[0].c_str(), reports[1].c_str());
    return 0;
  });
  EXPECT_EQ(r.out, "memory access violation|integer divide by zero") << describe(r);
}

TEST(Faults, AfterACaughtFaultTheNextCallRunsNormally) {
  // The child compares the thread's state before and after each fault, and its exit value names
  // what differed: 1 no report, 2 the floating-point control word, 3 the signal mask, 4 the
  // alternate signal stack, 5 the result of the ordinary call at the end.
  const child_result r = run_in_child([] {
    using namespace halyx::crt;
    unsigned control = 0;
    // Rounding and precision are moved away from the usual settings first, so a recovery that
    // merely reset the control word to its defaults would be noticed.
    _controlfp_s(&control, _RC_UP | _PC_53, _MCW_RC | _MCW_PC);
    // Reads the whole word back, as the value to compare with later.
    _controlfp_s(&control, 0, 0);
    sigset_t mask_before;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
    stack_t stack_before{};
    ::sigaltstack(nullptr, &stack_before);

    execution_monitor monitor;
    // The stack overflow comes twice because the second one can be caught only if recovery from
    // the first left the stack and the signal handling usable again.
    for (int (*fault)() : {halyx::test::overflow_stack, halyx::test::read_null, halyx::test::overflow_stack}) {
      try {
        monitor.execute(fault);
        return 1;
      } catch (const execution_exception&) {
      }
      unsigned control_after = 0;
      _controlfp_s(&control_after, 0, 0);
      sigset_t mask_after;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
      stack_t stack_after{};
      ::sigaltstack(nullptr, &stack_after);
      if (control_after != control) return 2;
      // sigset_t has no comparison of its own, so membership is compared signal by signal. A
      // signal left blocked would keep a later fault from being handled.
      for (int sig = 1; sig < NSIG; ++sig)
        if (::sigismember(&mask_before, sig) != ::sigismember(&mask_after, sig)) return 3;
      // A leftover SS_ONSTACK flag would mean that the thread still counts as running on the
      // alternate stack after the handler was left.
      if (stack_after.ss_flags != stack_before.ss_flags) return 4;
    }
    // After three faults the same monitor must still run an ordinary function and hand back its
    // value.
    return monitor.execute([] { return 6; }) == 6 ? 0 : 5;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

}  // namespace
