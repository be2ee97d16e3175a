// Structured exceptions on POSIX signals.
//
// A guarded call registers a frame (a sigsetjmp buffer, its filter and where the record goes) on
// the exception chain of the thread information block and unregisters it however it ends. A fault arrives as a synchronous signal on the
// faulting thread; the handler turns the signal, its siginfo and the machine context into an
// exception record and asks the thread's frames, innermost first. A frame whose filter takes the
// exception is reached by siglongjmp: everything after the fault runs outside the signal handler,
// so the caller may throw, allocate and take locks as usual.
//
// The handlers are installed by the first guarded call of the process and the previous ones put
// back by the last, so outside guarded calls the process has exactly the handlers it had.
//
// The chain and the stack limit that tells a stack overflow apart from other access violations
// are the thread information block's, which a context switch saves and restores: a guarded call
// belongs to the context that made it, and a fault on a context's own stack is measured against
// that stack. What belongs to the thread as a whole (how many guarded calls are in progress on
// it, across its contexts, and whether it was given its alternate stack) is kept here.
#include <halyx/platform/exceptions.hpp>

#include <halyx/platform/processes.hpp>
#include <halyx/platform/threads.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <type_traits>

namespace halyx::platform::detail {
namespace {

constexpr int guarded_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t guarded_signal_count = std::size(guarded_signals);

// The thread's own alternate stack: room for the handler, the filters and what a filter may do
// (start a debugger), and never smaller than the system asks for.
constexpr std::size_t minimum_alternate_stack = 64 * 1024;

// A fault this far below the thread's stack limit, or up to a page above it, is the stack
// running out: pushes and calls touch the guard just below the limit, and a function's frame
// probes at most this far.
constexpr std::uintptr_t overflow_reach = 64 * 1024;

// x86 trap numbers of the faults whose state the handler reads.
constexpr long trap_page_fault = 14;
constexpr long trap_x87_error = 16;
constexpr long trap_simd_error = 19;
constexpr long trap_not_recorded = -1;
// The page-fault error code: the access was a write, or an instruction fetch.
constexpr long page_fault_write = 1 << 1;
constexpr long page_fault_fetch = 1 << 4;

// A guarded call's frame on the exception chain. Its record names the record itself as its
// handler: that tells the frames apart from any other record on the chain (a fresh context starts
// with a copy of its creator's final record, which may be a frame's, at another address).
struct guard_frame {
  EXCEPTION_REGISTRATION_RECORD registration;  // first, so that the chain's record is the frame
  EXCEPTION_FILTER filter;
  void* filter_argument;
  EXCEPTION_RECORD* handled;
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  sigjmp_buf jump;
};
static_assert(std::is_standard_layout_v<guard_frame>);

bool is_guard_frame(const EXCEPTION_REGISTRATION_RECORD* record) noexcept { return record->Handler == record; }

bool chain_ends(const EXCEPTION_REGISTRATION_RECORD* record) noexcept {
  return record == nullptr || record == EXCEPTION_CHAIN_END;
}

// What the thread keeps besides its contexts' chains: plain data, constant-initialised, so that
// reading it in a handler never runs an initialiser.
struct thread_guards {
  unsigned in_progress;       // guarded calls in progress on the thread, in any of its contexts
  bool gave_alternate_stack;  // the outermost call installed the thread's own alternate stack
};
constinit thread_local thread_guards guards [[gnu::tls_model("initial-exec")]] = {};

// The memory of the thread's alternate stack, made by its first outermost guarded call and given
// back when the thread ends.
class alternate_stack_memory {
 public:
  alternate_stack_memory() = default;
  alternate_stack_memory(const alternate_stack_memory&) = delete;
  alternate_stack_memory& operator=(const alternate_stack_memory&) = delete;
  ~alternate_stack_memory() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }

  // Null with errno set when there is no memory for it.
  void* get(std::size_t size) noexcept {
    if (base_ == nullptr) {
      void* const p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      base_ = p;
      size_ = size;
    }
    return base_;
  }
  std::size_t size() const noexcept { return size_; }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
};
thread_local alternate_stack_memory thread_alternate_stack;

// The process's handlers: installed while `users` guarded calls are in progress on any thread.
struct handler_state {
  std::mutex mutex;
  unsigned users = 0;
  struct sigaction previous[guarded_signal_count] = {};
};
constinit handler_state handlers;

std::uintptr_t page_size() noexcept {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t alternate_stack_size() noexcept {
  const long asked = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t at_least = asked > 0 ? static_cast<std::size_t>(asked) : 0;
  return at_least > minimum_alternate_stack ? at_least : minimum_alternate_stack;
}

std::uint32_t read_mxcsr() noexcept {
  std::uint32_t m;
  asm volatile("stmxcsr %0" : "=m"(m));
  return m;
}

std::uint16_t read_x87_control() noexcept {
  std::uint16_t c;
  asm volatile("fnstcw %0" : "=m"(c));
  return c;
}

// The signal handler starts with the floating-point state reset; the guarded call gets its
// control words back, with no exception pending in either unit.
void restore_floating_point_control(std::uint32_t mxcsr, std::uint16_t x87_control) noexcept {
  constexpr std::uint32_t mxcsr_flags = 0x3F;
  const std::uint32_t m = mxcsr & ~mxcsr_flags;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(x87_control));
  asm volatile("ldmxcsr %0" : : "m"(m));
}

// ---- the machine context, per lane ----

#if defined(__x86_64__)
std::uintptr_t instruction_pointer(const ucontext_t& c) { return static_cast<std::uintptr_t>(c.uc_mcontext.gregs[REG_RIP]); }
std::uintptr_t stack_pointer(const ucontext_t& c) { return static_cast<std::uintptr_t>(c.uc_mcontext.gregs[REG_RSP]); }
#else
std::uintptr_t instruction_pointer(const ucontext_t& c) { return static_cast<std::uintptr_t>(c.uc_mcontext.gregs[REG_EIP]); }
std::uintptr_t stack_pointer(const ucontext_t& c) { return static_cast<std::uintptr_t>(c.uc_mcontext.gregs[REG_ESP]); }
#endif
long trap_number(const ucontext_t& c) { return static_cast<long>(c.uc_mcontext.gregs[REG_TRAPNO]); }
long error_code(const ucontext_t& c) { return static_cast<long>(c.uc_mcontext.gregs[REG_ERR]); }

// The saved x87 control and status words and MXCSR; `has_mxcsr` is false where the frame holds
// the x87 state alone.
struct saved_floating_point {
  bool present = false;
  std::uint16_t x87_control = 0;
  std::uint16_t x87_status = 0;
  bool has_mxcsr = false;
  std::uint32_t mxcsr = 0;
};

saved_floating_point saved_floating_point_state(const ucontext_t& c) {
  saved_floating_point s;
  const auto* fp = c.uc_mcontext.fpregs;
  if (fp == nullptr) return s;
  s.present = true;
#if defined(__x86_64__)
  s.x87_control = fp->cwd;
  s.x87_status = fp->swd;
  s.has_mxcsr = true;
  s.mxcsr = fp->mxcsr;
#else
  s.x87_control = static_cast<std::uint16_t>(fp->cw);
  s.x87_status = static_cast<std::uint16_t>(fp->sw);
  // The i386 frame is the old x87 save area; when the high half of its last word (the "magic")
  // is 0 the FXSAVE image follows it: six words of environment, then MXCSR.
  constexpr unsigned fxsave_follows = 0;
  constexpr std::size_t mxcsr_offset = sizeof(*fp) + 6 * sizeof(std::uint32_t);
  if ((fp->status >> 16) == fxsave_follows) {
    s.has_mxcsr = true;
    std::memcpy(&s.mxcsr, reinterpret_cast<const char*>(fp) + mxcsr_offset, sizeof s.mxcsr);
  }
#endif
  return s;
}

// ---- signals to exception records ----

// Exception bits in the order both units keep their flags and masks (invalid, denormal, divide
// by zero, overflow, underflow, inexact).
constexpr DWORD floating_point_code_of_bit[6] = {EXCEPTION_FLT_INVALID_OPERATION, EXCEPTION_FLT_DENORMAL_OPERAND,
                                                 EXCEPTION_FLT_DIVIDE_BY_ZERO, EXCEPTION_FLT_OVERFLOW,
                                                 EXCEPTION_FLT_UNDERFLOW, EXCEPTION_FLT_INEXACT_RESULT};

// A floating-point trap is named by the unit's pending unmasked exceptions, which the kernel's
// signal code reports only one of; several at once are the multiple-traps code. An x87 invalid
// operation with the stack-fault bit is a stack check. Where the saved state shows nothing (an
// integer fault, or an emulator that does not keep the state), the signal code says it.
DWORD arithmetic_exception_code(int si_code, const ucontext_t& c) {
  constexpr unsigned exception_bits = 0x3F;
  constexpr unsigned mxcsr_mask_shift = 7;
  constexpr std::uint16_t x87_stack_fault = 0x40;
  const saved_floating_point fp = saved_floating_point_state(c);
  unsigned pending = 0;
  bool stack_fault = false;
  if (fp.present && trap_number(c) == trap_simd_error && fp.has_mxcsr) {
    pending = fp.mxcsr & ~(fp.mxcsr >> mxcsr_mask_shift) & exception_bits;
  } else if (fp.present && trap_number(c) == trap_x87_error) {
    pending = fp.x87_status & ~fp.x87_control & exception_bits;
    stack_fault = (fp.x87_status & x87_stack_fault) != 0;
  }
  if ((pending & (pending - 1)) != 0) return STATUS_FLOAT_MULTIPLE_TRAPS;
  if (pending != 0) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctz(pending));
    if (bit == 0 && stack_fault) return EXCEPTION_FLT_STACK_CHECK;
    return floating_point_code_of_bit[bit];
  }
  switch (si_code) {
    case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
    case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
    default: return EXCEPTION_FLT_INVALID_OPERATION;
  }
}

ULONG_PTR access_kind(const ucontext_t& c) {
  // The error code is the page fault's; an emulator that keeps no trap number still gives it.
  if (trap_number(c) != trap_page_fault && trap_number(c) != trap_not_recorded) return EXCEPTION_READ_FAULT;
  if (error_code(c) & page_fault_fetch) return EXCEPTION_EXECUTE_FAULT;
  return (error_code(c) & page_fault_write) ? EXCEPTION_WRITE_FAULT : EXCEPTION_READ_FAULT;
}

bool near_stack_limit(std::uintptr_t address, std::uintptr_t limit) {
  return address < limit + page_size() && address + overflow_reach >= limit;
}

void set_access(EXCEPTION_RECORD& r, DWORD code, ULONG_PTR kind, std::uintptr_t address) {
  r.ExceptionCode = code;
  r.NumberParameters = 2;
  r.ExceptionInformation[0] = kind;
  r.ExceptionInformation[1] = address;
}

EXCEPTION_RECORD exception_record(int signal, const siginfo_t& info, const ucontext_t& c) {
  EXCEPTION_RECORD r{};
  r.ExceptionAddress = reinterpret_cast<void*>(instruction_pointer(c));
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  switch (signal) {
    case SIGSEGV: {
      // SI_KERNEL: a protection fault (a non-canonical address, a privileged instruction), for
      // which the processor names no address.
      if (info.si_code == SI_KERNEL) {
        set_access(r, EXCEPTION_ACCESS_VIOLATION, EXCEPTION_READ_FAULT, 0);
        break;
      }
      const auto limit = reinterpret_cast<std::uintptr_t>(NtCurrentTeb()->StackLimit);
      const bool overflow =
          limit != 0 && (near_stack_limit(address, limit) || near_stack_limit(stack_pointer(c), limit));
      set_access(r, overflow ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION, access_kind(c), address);
      break;
    }
    case SIGBUS:
      if (info.si_code == BUS_ADRALN) {
        r.ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
      } else {
        // A mapped page that no longer has anything behind it (beyond the end of its file), or
        // one the hardware lost.
        set_access(r, EXCEPTION_IN_PAGE_ERROR, access_kind(c), address);
      }
      break;
    case SIGFPE: r.ExceptionCode = arithmetic_exception_code(info.si_code, c); break;
    case SIGILL:
      r.ExceptionCode = info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                                : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    default:  // SIGTRAP
      r.ExceptionCode = info.si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
      break;
  }
  return r;
}

// ---- the handler ----

std::size_t signal_index(int signal) {
  std::size_t i = 0;
  while (guarded_signals[i] != signal) ++i;
  return i;
}

// No guarded call took the exception: it goes where it would have gone without them.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = handlers.previous[signal_index(signal)];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The system's own handling, also for an ignored fault (the kernel would not ignore it either):
  // the process ends by the signal.
  struct sigaction system_default {};
  system_default.sa_handler = SIG_DFL;
  ::sigaction(signal, &system_default, nullptr);
  sigset_t just_this;
  ::sigemptyset(&just_this);
  ::sigaddset(&just_this, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
}

// The handler starts with the interrupted code's alignment-check flag, under which the C library's
// own misaligned accesses would fault again; the record is taken without it, and a guarded call
// that takes the exception goes on without it too.
void clear_alignment_check() noexcept {
#if defined(__x86_64__)
  asm volatile("pushfq\n\tandq $~0x40000, (%%rsp)\n\tpopfq" ::: "cc", "memory");
#else
  asm volatile("pushfl\n\tandl $~0x40000, (%%esp)\n\tpopfl" ::: "cc", "memory");
#endif
}

void on_signal(int signal, siginfo_t* info, void* context) {
  clear_alignment_check();
  const int saved_errno = errno;
  auto& machine = *static_cast<ucontext_t*>(context);
  EXCEPTION_RECORD record = exception_record(signal, *info, machine);
  EXCEPTION_POINTERS pointers{&record, static_cast<CONTEXT*>(context)};
  NT_TIB& block = *NtCurrentTeb();
  EXCEPTION_REGISTRATION_RECORD* const innermost = block.ExceptionList;
  unsigned inside = 0;  // frames inside the one being asked
  for (EXCEPTION_REGISTRATION_RECORD* r = innermost; !chain_ends(r); r = r->Next) {
    if (!is_guard_frame(r)) continue;
    auto& frame = *reinterpret_cast<guard_frame*>(r);
    block.ExceptionList = r->Next;  // a fault inside this filter is for the frames outside it
    const LONG answer = frame.filter(frame.filter_argument, &pointers);
    block.ExceptionList = innermost;
    if (answer == EXCEPTION_EXECUTE_HANDLER) {
      *frame.handled = record;
      // The frames inside this one are abandoned with the jump; its own unregisters itself.
      block.ExceptionList = r;
      guards.in_progress -= inside;
      siglongjmp(frame.jump, 1);
    }
    if (answer == EXCEPTION_CONTINUE_EXECUTION) {
      errno = saved_errno;
      return;
    }
    ++inside;
  }
  errno = saved_errno;
  pass_on(signal, info, context);
}

// Installs the handlers for the first user; false with errno set (and nothing changed) when one
// cannot be installed.
bool add_handler_user() {
  std::lock_guard lock(handlers.mutex);
  if (handlers.users == 0) {
    struct sigaction ours {};
    ours.sa_sigaction = on_signal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    ::sigemptyset(&ours.sa_mask);
    for (std::size_t i = 0; i < guarded_signal_count; ++i) {
      if (::sigaction(guarded_signals[i], &ours, &handlers.previous[i]) != 0) {
        const int e = errno;
        while (i-- > 0) ::sigaction(guarded_signals[i], &handlers.previous[i], nullptr);
        errno = e;
        return false;
      }
    }
  }
  ++handlers.users;
  return true;
}

void remove_handler_user() {
  std::lock_guard lock(handlers.mutex);
  if (--handlers.users == 0)
    for (std::size_t i = 0; i < guarded_signal_count; ++i) ::sigaction(guarded_signals[i], &handlers.previous[i], nullptr);
}

// The thread's outermost guarded call begins: its alternate stack (unless it has one) and the
// process's handlers. False with errno set when either cannot be had; then nothing changed.
bool enter_outermost(thread_guards& t) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  t.gave_alternate_stack = false;
  // One the application installed, or one the thread runs on now, stays as it is.
  if ((current.ss_flags & (SS_DISABLE | SS_ONSTACK)) == SS_DISABLE) {
    const std::size_t size = alternate_stack_size();
    void* const memory = thread_alternate_stack.get(size);
    if (memory == nullptr) return false;
    stack_t ours{};
    ours.ss_sp = memory;
    ours.ss_size = thread_alternate_stack.size();
    if (::sigaltstack(&ours, nullptr) != 0) return false;
    t.gave_alternate_stack = true;
  }
  if (!add_handler_user()) {
    const int e = errno;
    if (t.gave_alternate_stack) {
      stack_t none{};
      none.ss_flags = SS_DISABLE;
      ::sigaltstack(&none, nullptr);
      t.gave_alternate_stack = false;
    }
    errno = e;
    return false;
  }
  return true;
}

void leave_outermost(thread_guards& t) {
  remove_handler_user();
  if (t.gave_alternate_stack) {
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    ::sigaltstack(&none, nullptr);
    t.gave_alternate_stack = false;
  }
}

// Unregisters the frame however the guarded call ends.
class frame_registration {
 public:
  frame_registration(NT_TIB& block, thread_guards& t, guard_frame& frame) : block_(block), t_(t), frame_(frame) {}
  frame_registration(const frame_registration&) = delete;
  frame_registration& operator=(const frame_registration&) = delete;
  ~frame_registration() {
    block_.ExceptionList = frame_.registration.Next;
    if (--t_.in_progress == 0) leave_outermost(t_);
  }

 private:
  NT_TIB& block_;
  thread_guards& t_;
  guard_frame& frame_;
};

constinit thread_local _invalid_parameter_handler invalid_parameter_handler = nullptr;

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

DWORD TryExcept(GUARDED_FUNCTION body, void* body_argument, EXCEPTION_FILTER filter, void* filter_argument,
                EXCEPTION_RECORD* handled) {
  if (intercept(operation::TryExcept).fail) return TRY_EXCEPT_FAILED;
  thread_guards& t = guards;
  if (t.in_progress == 0 && !enter_outermost(t)) {
    fail_with_errno();
    return TRY_EXCEPT_FAILED;
  }
  ++t.in_progress;
  // Made here, outside any handler, the block has its stack bounds when a fault needs them.
  NT_TIB& block = *NtCurrentTeb();
  guard_frame frame;
  frame.registration.Next = block.ExceptionList;
  frame.registration.Handler = &frame.registration;
  frame.filter = filter;
  frame.filter_argument = filter_argument;
  frame.handled = handled;
  frame.mxcsr = read_mxcsr();
  frame.x87_control = read_x87_control();
  const frame_registration registration(block, t, frame);
  if (sigsetjmp(frame.jump, 1) == 0) {
    block.ExceptionList = &frame.registration;
    body(body_argument);
    return TRY_EXCEPT_RETURNED;
  }
  restore_floating_point_control(frame.mxcsr, frame.x87_control);
  return TRY_EXCEPT_HANDLED;
}

void DebugBreak() { asm volatile("int3"); }

LONG UnhandledExceptionFilter(EXCEPTION_POINTERS*) {
  const auto hook = intercept(operation::UnhandledExceptionFilter);
  if (hook.substitute) return static_cast<LONG>(hook.first);
  return IsDebuggerPresent() ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

_invalid_parameter_handler _set_thread_local_invalid_parameter_handler(_invalid_parameter_handler handler) {
  const _invalid_parameter_handler previous = invalid_parameter_handler;
  invalid_parameter_handler = handler;
  return previous;
}

void _invalid_parameter(const WCHAR* expression, const WCHAR* function, const WCHAR* file, unsigned line,
                        std::uintptr_t reserved) {
  if (invalid_parameter_handler != nullptr) invalid_parameter_handler(expression, function, file, line, reserved);
}
