// The guarded call: which record each kind of fault becomes, what each answer of a filter does,
// and that nothing of the guard outlives the call. Every case that takes a real fault runs in a
// child process.
#include <halyx/platform/errors.hpp>
#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/fpcontrol.hpp>
#include <halyx/platform/threads.hpp>

#include "child_process.hpp"
#include "faults.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace halyx::platform;
using halyx::test::child_result;
using halyx::test::describe;
using halyx::test::run_in_child;

LONG handle_it(void*, EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
LONG search_on(void*, EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

void call(void* f) { (*static_cast<const std::function<void()>*>(f))(); }

// A guarded call of `body` with one filter.
DWORD guarded(const std::function<void()>& body, EXCEPTION_FILTER filter, EXCEPTION_RECORD& record,
              void* filter_argument = nullptr) {
  return TryExcept(call, const_cast<std::function<void()>*>(&body), filter, filter_argument, &record);
}

// In a child: handles the fault of `fault` and prints its record as "code kind address".
child_result record_of(const std::function<void()>& fault) {
  return run_in_child([&] {
    EXCEPTION_RECORD r{};
    if (guarded(fault, handle_it, r) != TRY_EXCEPT_HANDLED) return 1;
    std::printf("%08" PRIx32 " %" PRIuPTR " %" PRIxPTR, r.ExceptionCode,
                r.NumberParameters == 2 ? r.ExceptionInformation[0] : std::uintptr_t{99},
                r.NumberParameters == 2 ? r.ExceptionInformation[1] : std::uintptr_t{0});
    return 0;
  });
}

std::string record_text(DWORD code, ULONG_PTR kind, std::uintptr_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "%08" PRIx32 " %" PRIuPTR " %" PRIxPTR, code, kind, address);
  return text;
}

constexpr ULONG_PTR no_parameters = 99;

TEST(GuardedCall, EachFaultBecomesItsRecord) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* const read_only = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(read_only, MAP_FAILED);
  const auto address = reinterpret_cast<std::uintptr_t>(read_only);
  struct fault_case {
    const char* name;
    std::function<void()> fault;
    std::string record;
  } cases[] = {
      {"null read", [] { halyx::test::read_null(); }, record_text(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_READ_FAULT, 0)},
      {"read of 0x10", [] { halyx::test::read_through(0x10); },
       record_text(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_READ_FAULT, 0x10)},
      {"write to read-only memory", [&] { *static_cast<volatile int*>(read_only) = 1; },
       record_text(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_WRITE_FAULT, address)},
      {"integer division by zero", [] { halyx::test::divide_by_zero(); },
       record_text(EXCEPTION_INT_DIVIDE_BY_ZERO, no_parameters, 0)},
      {"illegal instruction", [] { halyx::test::illegal_instruction(); },
       record_text(EXCEPTION_ILLEGAL_INSTRUCTION, no_parameters, 0)},
      {"breakpoint", [] { halyx::test::breakpoint(); }, record_text(EXCEPTION_BREAKPOINT, no_parameters, 0)},
      {"DebugBreak", [] { DebugBreak(); }, record_text(EXCEPTION_BREAKPOINT, no_parameters, 0)},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    const child_result r = record_of(c.fault);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << describe(r);
    EXPECT_EQ(r.out, c.record);
  }
}

TEST(GuardedCall, TheStackRunningOutIsAStackOverflow) {
  const child_result r = record_of([] { halyx::test::overflow_stack(); });
  ASSERT_TRUE(r.exited && r.exit_code == 0) << describe(r);
  EXPECT_EQ(r.out.substr(0, 8), record_text(EXCEPTION_STACK_OVERFLOW, 0, 0).substr(0, 8));
}

TEST(GuardedCall, AnAddressWithNothingBehindItIsAnInPageError) {
  const child_result r = record_of([] {
    // A mapping of a file that ends within its first page: the second page has no data.
    char path[] = "/tmp/halyx-in-page-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (fd < 0 || ::ftruncate(fd, 1) != 0) std::abort();
    auto* const mapped = static_cast<volatile char*>(::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
    if (mapped == MAP_FAILED) std::abort();
    (void)mapped[page];
  });
  ASSERT_TRUE(r.exited && r.exit_code == 0) << describe(r);
  EXPECT_EQ(r.out.substr(0, 8), record_text(EXCEPTION_IN_PAGE_ERROR, 0, 0).substr(0, 8));
}

TEST(GuardedCall, AMisalignedAccessWithAlignmentChecksOnIsAMisalignment) {
  if (halyx::test::thread_sanitized)
    GTEST_SKIP() << "the thread sanitizer's handler runs before ours with the alignment-check flag still set, "
                    "and faults";
  const child_result r = record_of([] {
    alignas(8) static volatile char bytes[16];
    // The alignment-check flag of EFLAGS, set around one misaligned load.
#if defined(__x86_64__)
    asm volatile("pushfq\n\torq $0x40000, (%%rsp)\n\tpopfq" ::: "cc", "memory");
#else
    asm volatile("pushfl\n\torl $0x40000, (%%esp)\n\tpopfl" ::: "cc", "memory");
#endif
    (void)*reinterpret_cast<volatile int*>(const_cast<char*>(bytes) + 1);
  });
  ASSERT_TRUE(r.exited) << describe(r);
  if (r.exit_code == 1) GTEST_SKIP() << "this machine does not check alignment (qemu-i386 ignores the flag)";
  EXPECT_EQ(r.out, record_text(EXCEPTION_DATATYPE_MISALIGNMENT, no_parameters, 0));
}

// In a child: traps the exceptions of `mask` and reports the code of `operation`'s trap; exit 1
// when it did not trap at all.
child_result floating_point_trap(unsigned mask, double (*operation)()) {
  return run_in_child([=] {
    halyx::crt::_clearfp();
    unsigned control = 0;
    halyx::crt::_controlfp_s(&control, 0, mask);
    EXCEPTION_RECORD r{};
    if (guarded([=] { operation(); }, handle_it, r) != TRY_EXCEPT_HANDLED) return 1;
    std::printf("%08" PRIx32, r.ExceptionCode);
    return 0;
  });
}

TEST(GuardedCall, FloatingPointTrapsAreNamedByTheirPendingExceptions) {
  using namespace halyx::crt;
  using namespace halyx::test;
  struct trap_case {
    const char* name;
    unsigned traps;
    double (*operation)();
    DWORD code;
  } cases[] = {
      {"divide by zero", _EM_ZERODIVIDE, fp_divide_by_zero, EXCEPTION_FLT_DIVIDE_BY_ZERO},
      {"overflow", _EM_OVERFLOW, fp_overflow, EXCEPTION_FLT_OVERFLOW},
      {"underflow", _EM_UNDERFLOW, fp_underflow, EXCEPTION_FLT_UNDERFLOW},
      {"inexact", _EM_INEXACT, fp_inexact, EXCEPTION_FLT_INEXACT_RESULT},
      {"invalid", _EM_INVALID, fp_invalid, EXCEPTION_FLT_INVALID_OPERATION},
      {"denormal operand", _EM_DENORMAL, fp_denormal_operand, EXCEPTION_FLT_DENORMAL_OPERAND},
      // An overflow is inexact too: with both trapped, both are pending at once.
      {"overflow and inexact", _EM_OVERFLOW | _EM_INEXACT, fp_overflow, STATUS_FLOAT_MULTIPLE_TRAPS},
  };
  if (floating_point_trap(_EM_ZERODIVIDE, fp_divide_by_zero).exit_code == 1)
    GTEST_SKIP() << "this machine does not trap SSE exceptions (qemu-i386 ignores the MXCSR masks)";
  for (const trap_case& c : cases) {
    SCOPED_TRACE(c.name);
    const child_result r = floating_point_trap(c.traps, c.operation);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << describe(r);
    EXPECT_EQ(r.out, record_text(c.code, 0, 0).substr(0, 8));
  }
}

TEST(GuardedCall, AnUnhandledFaultGoesToTheHandlerThatWasThereBefore) {
  // The system's default: the process ends by the signal.
  const child_result by_default = run_in_child([] {
    EXCEPTION_RECORD r{};
    guarded([] { halyx::test::read_null(); }, search_on, r);
    return 0;
  });
  EXPECT_TRUE(halyx::test::ended_by(by_default, SIGSEGV)) << describe(by_default);

  const child_result breakpoint = run_in_child([] {
    EXCEPTION_RECORD r{};
    guarded([] { halyx::test::breakpoint(); }, search_on, r);
    return 0;
  });
  EXPECT_TRUE(halyx::test::ended_by(breakpoint, SIGTRAP)) << describe(breakpoint);

  // The application's own handler, with the fault's siginfo.
  const child_result by_application = run_in_child([] {
    struct sigaction own {};
    own.sa_flags = SA_SIGINFO;
    own.sa_sigaction = [](int, siginfo_t* info, void*) { ::_exit(info->si_addr == nullptr ? 42 : 43); };
    ::sigaction(SIGSEGV, &own, nullptr);
    EXCEPTION_RECORD r{};
    guarded([] { halyx::test::read_null(); }, search_on, r);
    return 0;
  });
  EXPECT_TRUE(by_application.exited && by_application.exit_code == 42) << describe(by_application);
}

TEST(GuardedCall, FiltersAreAskedInnermostFirstAndMayContinueExecution) {
  const child_result r = run_in_child([] {
    int asked = 0;
    EXCEPTION_RECORD outer_record{};
    EXCEPTION_RECORD inner_record{};
    // The inner filter lets the search go on; the outer one takes the fault.
    const auto outer_filter = [](void* count, EXCEPTION_POINTERS*) -> LONG {
      *static_cast<int*>(count) = *static_cast<int*>(count) * 10 + 2;
      return EXCEPTION_EXECUTE_HANDLER;
    };
    const auto inner_filter = [](void* count, EXCEPTION_POINTERS*) -> LONG {
      *static_cast<int*>(count) = *static_cast<int*>(count) * 10 + 1;
      return EXCEPTION_CONTINUE_SEARCH;
    };
    DWORD inner = 99;
    const DWORD outer = guarded(
        [&] { inner = guarded([] { halyx::test::read_null(); }, inner_filter, inner_record, &asked); },
        outer_filter, outer_record, &asked);
    if (outer != TRY_EXCEPT_HANDLED || inner != 99 || asked != 12) return 1;

    // A breakpoint is a trap: continuing goes on after it, and the guarded call returns.
    const auto continue_after = [](void*, EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_EXECUTION; };
    bool went_on = false;
    const DWORD result = guarded([&] { halyx::test::breakpoint(); went_on = true; }, continue_after, inner_record);
    return result == TRY_EXCEPT_RETURNED && went_on ? 0 : 2;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

TEST(GuardedCall, AFaultInsideAFilterGoesToTheFramesOutsideIt) {
  if (halyx::test::thread_sanitized)
    GTEST_SKIP() << "the thread sanitizer runs handlers with their signal blocked (it does not pass SA_NODEFER on), "
                    "so a fault inside a filter ends the process";
  const child_result r = run_in_child([] {
    EXCEPTION_RECORD outer_record{};
    EXCEPTION_RECORD inner_record{};
    const auto faulting_filter = [](void*, EXCEPTION_POINTERS*) -> LONG {
      halyx::test::divide_by_zero();
      return EXCEPTION_EXECUTE_HANDLER;
    };
    const DWORD outer = guarded([&] { guarded([] { halyx::test::read_null(); }, faulting_filter, inner_record); },
                                handle_it, outer_record);
    return outer == TRY_EXCEPT_HANDLED && outer_record.ExceptionCode == EXCEPTION_INT_DIVIDE_BY_ZERO ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

// A context switch gives the thread information block the chain and the stack of another
// context: a guarded call registers on that chain, a fault just below that stack's limit is its
// stack running out, and the record that a fresh context starts with (a copy of the creating
// context's outermost record, here left linked to the frame it was copied from) is no frame.
TEST(GuardedCall, UsesTheChainAndStackOfTheThreadInformationBlock) {
  const child_result r = run_in_child([] {
    NT_TIB& block = *NtCurrentTeb();
    const NT_TIB thread_words = block;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t stack_size = 64 * 1024;
    auto* const memory = static_cast<char*>(
        ::mmap(nullptr, page + stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED || ::mprotect(memory, page, PROT_NONE) != 0) return 1;

    EXCEPTION_RECORD outer_record{};
    EXCEPTION_RECORD inner_record{};
    // The words after the copy would be asked as a filter if the copy were taken for a frame.
    static bool copy_asked = false;
    struct {
      EXCEPTION_REGISTRATION_RECORD record;
      EXCEPTION_FILTER would_be_filter[8];
    } copied{};
    for (EXCEPTION_FILTER& f : copied.would_be_filter)
      f = [](void*, EXCEPTION_POINTERS*) -> LONG { return copy_asked = true, EXCEPTION_CONTINUE_SEARCH; };
    const DWORD outer = guarded(
        [&] {
          EXCEPTION_REGISTRATION_RECORD* const outer_frame = block.ExceptionList;
          copied.record = {outer_frame, outer_frame->Handler};
          block.ExceptionList = &copied.record;
          block.StackLimit = memory + page;
          block.StackBase = memory + page + stack_size;
          guarded([&] { *reinterpret_cast<volatile char*>(memory + page - 8) = 1; }, search_on, inner_record);
        },
        handle_it, outer_record);
    block.StackLimit = thread_words.StackLimit;
    block.StackBase = thread_words.StackBase;
    if (outer != TRY_EXCEPT_HANDLED || copy_asked) return 2;
    if (outer_record.ExceptionCode != EXCEPTION_STACK_OVERFLOW) return 3;
    return block.ExceptionList == thread_words.ExceptionList ? 0 : 4;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

// The C library marks every action it installs with its own return path (SA_RESTORER), also
// when it puts back one that it read without the mark; that flag changes nothing the process sees.
constexpr int restorer_flag = 0x04000000;

bool same_action(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler && (a.sa_flags | restorer_flag) == (b.sa_flags | restorer_flag);
}

// The signal dispositions, the alternate stack and the signal mask of the calling thread.
struct signal_state {
  struct sigaction segv {};
  struct sigaction fpe {};
  stack_t alternate{};
  sigset_t mask{};

  static signal_state now() {
    signal_state s;
    ::sigaction(SIGSEGV, nullptr, &s.segv);
    ::sigaction(SIGFPE, nullptr, &s.fpe);
    ::sigaltstack(nullptr, &s.alternate);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &s.mask);
    return s;
  }
  bool operator==(const signal_state& o) const {
    bool same_mask = true;
    for (int sig = 1; sig < NSIG; ++sig) same_mask = same_mask && ::sigismember(&mask, sig) == ::sigismember(&o.mask, sig);
    return same_action(segv, o.segv) && same_action(fpe, o.fpe) && alternate.ss_flags == o.alternate.ss_flags &&
           alternate.ss_sp == o.alternate.ss_sp && same_mask;
  }
};

TEST(GuardedCall, LeavesNothingBehindHoweverItEnds) {
  const child_result r = run_in_child([] {
    const signal_state before = signal_state::now();
    EXCEPTION_RECORD record{};
    unsigned control_before = 0;
    halyx::crt::_controlfp_s(&control_before, halyx::crt::_RC_DOWN | halyx::crt::_DN_FLUSH,
                             halyx::crt::_MCW_RC | halyx::crt::_MCW_DN);
    halyx::crt::_controlfp_s(&control_before, 0, 0);

    // Inside, the layer's handler owns the signals.
    struct sigaction inside {};
    guarded([&] { ::sigaction(SIGSEGV, nullptr, &inside); }, handle_it, record);
    if (inside.sa_handler == before.segv.sa_handler) return 1;
    if (!(signal_state::now() == before)) return 2;

    guarded([] { halyx::test::read_null(); }, handle_it, record);
    unsigned control_after = 0;
    halyx::crt::_controlfp_s(&control_after, 0, 0);
    if (control_after != control_before) return 3;
    if (!(signal_state::now() == before)) return 4;

    try {
      guarded([] { throw std::runtime_error("leaves"); }, handle_it, record);
      return 5;
    } catch (const std::runtime_error&) {
    }
    if (!(signal_state::now() == before)) return 6;
    // A second fault after all that is handled as well as the first.
    return guarded([] { halyx::test::overflow_stack(); }, handle_it, record) == TRY_EXCEPT_HANDLED &&
                   signal_state::now() == before
               ? 0
               : 7;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

TEST(GuardedCall, KeepsAnAlternateStackThatTheApplicationInstalled) {
  const child_result r = run_in_child([] {
    static char own_stack[128 * 1024];
    stack_t own{};
    own.ss_sp = own_stack;
    own.ss_size = sizeof own_stack;
    ::sigaltstack(&own, nullptr);
    EXCEPTION_RECORD record{};
    const auto on_own_stack = [](void*, EXCEPTION_POINTERS*) -> LONG {
      const char here = 0;
      return &here > own_stack && &here < own_stack + sizeof own_stack ? EXCEPTION_EXECUTE_HANDLER
                                                                         : EXCEPTION_CONTINUE_SEARCH;
    };
    if (guarded([] { halyx::test::read_null(); }, on_own_stack, record) != TRY_EXCEPT_HANDLED) return 1;
    stack_t after{};
    ::sigaltstack(nullptr, &after);
    return after.ss_sp == own_stack && after.ss_flags == 0 ? 0 : 2;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << describe(r);
}

TEST(GuardedCall, FailsWithTheInjectedErrorAndRunsNothing) {
  scoped_faults faults;
  inject_fault(operation::TryExcept, 1, ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
  bool ran = false;
  EXCEPTION_RECORD record{};
  EXPECT_EQ(guarded([&] { ran = true; }, handle_it, record), TRY_EXCEPT_FAILED);
  EXPECT_FALSE(ran);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(guarded([&] { ran = true; }, handle_it, record), TRY_EXCEPT_RETURNED);
  EXPECT_TRUE(ran);
}

TEST(UnhandledExceptionFilter, LetsTheProcessHandleItWithoutADebugger) {
  EXPECT_EQ(UnhandledExceptionFilter(nullptr), EXCEPTION_EXECUTE_HANDLER);
  scoped_faults faults;
  substitute_result(operation::IsDebuggerPresent, 1);
  EXPECT_EQ(UnhandledExceptionFilter(nullptr), EXCEPTION_CONTINUE_SEARCH);
}

TEST(InvalidParameter, GoesToTheThreadsHandler) {
  static int reports = 0;
  const _invalid_parameter_handler counting = [](const WCHAR*, const WCHAR*, const WCHAR*, unsigned, std::uintptr_t) {
    ++reports;
  };
  _invalid_parameter(nullptr, nullptr, nullptr, 0, 0);  // no handler: it returns
  EXPECT_EQ(_set_thread_local_invalid_parameter_handler(counting), nullptr);
  _invalid_parameter(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(_set_thread_local_invalid_parameter_handler(nullptr), counting);
  _invalid_parameter(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(reports, 1);
}

}  // namespace
