// execute(): the floating-point guard, the handlers that turn exceptions into reports, and the
// guarded call with its time limit and the run-time's invalid-parameter report.
#include <halyx/execution_monitor/debug.hpp>
#include <halyx/execution_monitor/execution_monitor.hpp>
#include <halyx/execution_monitor/fpe.hpp>

#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/platform/timers.hpp>

#include "report.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace halyx {
namespace detail {
namespace {

// Traps the monitor's floating-point exceptions for the call and puts back the traps that were in
// force, however the call ends.
class floating_point_trap_guard {
 public:
  // The call starts from a clean set: everything is switched off first, then just the requested
  // traps go on. With traps of 0 the call runs with no floating-point traps at all. If the first
  // step reports invalid_state, nothing is enabled, here or in the destructor.
  explicit floating_point_trap_guard(unsigned traps) : traps_(traps), previously_trapped_(fpe::disable(fpe::all)) {
    if (previously_trapped_ != fpe::invalid_state && traps_ != 0) fpe::enable(traps_);
  }
  floating_point_trap_guard(const floating_point_trap_guard&) = delete;
  floating_point_trap_guard& operator=(const floating_point_trap_guard&) = delete;
  ~floating_point_trap_guard() {
    // The order matters when a trap is in both sets. With A and B requested and B in force before,
    // A and B go off and B comes back on; the other way round, B would end up off.
    if (traps_ != 0) fpe::disable(traps_);
    if (previously_trapped_ != fpe::invalid_state) fpe::enable(previously_trapped_);
  }

 private:
  unsigned traps_;
  unsigned previously_trapped_;
};

// The run-time's details are ignored, and the report is a fixed text. It leaves as an exception
// from inside the failing library function, so that function does not return to its caller.
void report_invalid_parameter(const WCHAR*, const WCHAR*, const WCHAR*, unsigned, std::uintptr_t) {
  report_error(execution_exception::library_error, nullptr, "Invalid parameter detected by C runtime library");
}

// The thread's invalid-parameter handler is the monitor's while the call runs. It is the thread's
// own, so a report on another thread never throws this monitor's exception there.
class invalid_parameter_reporting {
 public:
  explicit invalid_parameter_reporting(bool on)
      : on_(on), previous_(on ? _set_thread_local_invalid_parameter_handler(report_invalid_parameter) : nullptr) {}
  invalid_parameter_reporting(const invalid_parameter_reporting&) = delete;
  invalid_parameter_reporting& operator=(const invalid_parameter_reporting&) = delete;
  ~invalid_parameter_reporting() {
    if (on_) _set_thread_local_invalid_parameter_handler(previous_);
  }

 private:
  // Kept beside previous_ because a null previous_ can also mean that the thread had no handler of
  // its own, and that state has to be put back too.
  bool on_;
  _invalid_parameter_handler previous_;
};

// An armed one-shot timer for the time limit; a timer that cannot be made or armed disables the
// check.
class time_limit {
 public:
  // A limit of 0 means no limit: no timer is made, and exceeded() stays false.
  explicit time_limit(std::uint32_t microseconds) {
    if (microseconds == 0) return;
    // TRUE asks for a manual-reset timer, which stays signaled once it has expired, so asking does
    // not use up the answer.
    timer_ = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    if (timer_ == nullptr) return;
    constexpr LONGLONG ticks_per_microsecond = 10;  // of 100 ns
    LARGE_INTEGER due;
    // A negative due time counts from now, a positive one would be an absolute date. A limit of
    // 1500 microseconds becomes -15000 ticks.
    due.QuadPart = -ticks_per_microsecond * LONGLONG{microseconds};
    armed_ = SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) != FALSE;
  }
  time_limit(const time_limit&) = delete;
  time_limit& operator=(const time_limit&) = delete;
  ~time_limit() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }

  // A wait of 0 ms only polls. Nothing interrupts a running function; an overrun is noticed after
  // it has returned.
  bool exceeded() const { return armed_ && WaitForSingleObject(timer_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE timer_ = nullptr;
  bool armed_ = false;
};

// The single-fault codes are consecutive, so a range test covers them. Integer division by zero
// comes right after EXCEPTION_FLT_UNDERFLOW and is not included. The two codes for multiple faults
// lie elsewhere and are compared one by one.
bool is_floating_point_code(DWORD code) {
  return (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
         code == STATUS_FLOAT_MULTIPLE_FAULTS || code == STATUS_FLOAT_MULTIPLE_TRAPS;
}

// Runs at the fault, in the signal handler: decides and records, and leaves the reporting to the
// code after the guarded call.
LONG signal_filter(void* prepared_exception, EXCEPTION_POINTERS* exception) {
  auto& prepared = *static_cast<system_signal_exception*>(prepared_exception);
  execution_monitor& monitor = *prepared.monitor;
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  const DWORD code = record.ExceptionCode;
  // With catch_system_errors off, only floating-point faults are taken, and only if the monitor
  // traps some. An access violation then goes on to the next handler even when fp_traps is set.
  if (!monitor.catch_system_errors && (monitor.fp_traps == 0 || !is_floating_point_code(code)))
    return EXCEPTION_CONTINUE_SEARCH;
  if (monitor.auto_start_debugger && debug::attach_debugger(false)) {
    // Execution resumes at the faulting instruction, so the fault comes up again. With this
    // cleared, the filter lets it pass unless it is a floating-point one under fp_traps. The
    // setting stays off after the call.
    monitor.catch_system_errors = false;
    return EXCEPTION_CONTINUE_EXECUTION;  // the attached debugger sees the fault again
  }
  prepared.se_id = code;
  // For an access violation the first parameter tells the kind of access and the second the
  // address. Both are read only when the record holds exactly two.
  if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters == 2) {
    prepared.fault_address = record.ExceptionInformation[1];
    prepared.fault_on_read = record.ExceptionInformation[0] == EXCEPTION_READ_FAULT;
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

// Packs the call into one object, as the guarded call hands its function a single void pointer. It
// refers to the monitor and function without owning them, so it must not outlive catch_signals.
struct monitored_call {
  execution_monitor& monitor;
  const function<int()>& f;
  int result = 0;

  static void run(void* call) {
    auto& c = *static_cast<monitored_call*>(call);
    // With translators registered, the head of their chain receives the function and is
    // responsible for calling it; otherwise it is called directly.
    c.result = c.monitor.custom_translators ? (*c.monitor.custom_translators)(c.f) : c.f();
  }
};

// The handler and the timer are set up before the call and released however it ends. The time
// limit is looked at only after a normal return, so a fault or an exception takes precedence over
// an overrun.
int catch_signals(execution_monitor& monitor, const function<int()>& f) {
  const invalid_parameter_reporting reporting(monitor.catch_system_errors);
  const time_limit limit(monitor.timeout);
  system_signal_exception prepared;
  prepared.monitor = &monitor;
  monitored_call call{monitor, f};
  // With nothing to catch, every fault would go on past the filter: the function runs unguarded.
  if (monitor.catch_system_errors || monitor.fp_traps != 0) {
    EXCEPTION_RECORD record;
    const DWORD outcome = TryExcept(monitored_call::run, &call, signal_filter, &prepared, &record);
    if (outcome == TRY_EXCEPT_FAILED) throw halyx::system_error("TryExcept", static_cast<std::uint32_t>(errno));
    // The filter has filled in prepared by now. Throwing here, outside the fault handling, lets
    // execute() report it like its other exceptions.
    if (outcome == TRY_EXCEPT_HANDLED) throw prepared;
  } else {
    monitored_call::run(&call);
  }
  if (limit.exceeded()) {
    prepared.timed_out = true;
    // The function did finish, but its result is dropped in favour of the timeout.
    throw prepared;
  }
  return call.result;
}

// Reports a standard exception by its dynamic type's name and what(), located where it was thrown
// when it is a halyx::exception too.
[[noreturn]] void report_standard(const std::exception& e) {
  const char* const what = e.what();
  report_error(execution_exception::exception_error, dynamic_cast<const halyx::exception*>(&e), "%s: %s",
               readable_name(typeid(e)).c_str(), what != nullptr ? what : "(null)");
}

}  // namespace
}  // namespace detail

execution_exception::location::location(const char* file_name_, std::uint32_t line_num_, const char* function_name_)
    : file_name(file_name_ != nullptr ? file_name_ : "unknown location"),
      line_num(line_num_),
      function_name(function_name_ != nullptr ? function_name_ : "") {}

// Takes the file name as given; the "unknown location" fallback belongs to the overload for C
// strings.
execution_exception::location::location(unit_test::const_string file_name_, std::uint32_t line_num_,
                                        const char* function_name_)
    : file_name(file_name_), line_num(line_num_), function_name(function_name_ != nullptr ? function_name_ : "") {}

execution_monitor::execution_monitor() = default;
execution_monitor::~execution_monitor() = default;

// Returns the function's result, or 0 after execution_aborted; other exceptions end in a report or
// are passed on.
int execution_monitor::execute(const function<int()>& f) {
  using detail::report_error;
  using detail::report_standard;
  constexpr auto exception_error = execution_exception::exception_error;
  // Under a debugger, system faults are left for it to see. This changes the monitor itself, so
  // later calls are affected too.
  if (catch_system_errors && debug::under_debugger()) catch_system_errors = false;
  // Declared outside the try block, so the earlier traps return only after a handler below has
  // finished.
  const detail::floating_point_trap_guard traps(fp_traps);
  try {
    return detail::catch_signals(*this, f);
  } catch (const char* text) {
    report_error(exception_error, nullptr, "C string: %s", text != nullptr ? text : "(null)");
  } catch (const std::string& text) {
    report_error(exception_error, nullptr, "std::string: %s", text.c_str());
  } catch (const halyx::exception& e) {
    // Stands before the standard types, so an exception derived from both is reported here with
    // its diagnostic text.
    report_error(exception_error, &e, "%s", detail::diagnostic_text(e).c_str());
  } catch (const std::bad_alloc& e) {
    // The first matching handler wins, so derived types come before their bases, down to
    // std::exception. Since report_standard looks at the dynamic type, a class derived from one of
    // these appears under its own name.
    report_standard(e);
  } catch (const std::bad_cast& e) {
    report_standard(e);
  } catch (const std::bad_typeid& e) {
    report_standard(e);
  } catch (const std::bad_exception& e) {
    report_standard(e);
  } catch (const std::domain_error& e) {
    report_standard(e);
  } catch (const std::invalid_argument& e) {
    report_standard(e);
  } catch (const std::length_error& e) {
    report_standard(e);
  } catch (const std::out_of_range& e) {
    report_standard(e);
  } catch (const std::range_error& e) {
    report_standard(e);
  } catch (const std::overflow_error& e) {
    report_standard(e);
  } catch (const std::underflow_error& e) {
    report_standard(e);
  } catch (const std::logic_error& e) {
    report_standard(e);
  } catch (const std::runtime_error& e) {
    report_standard(e);
  } catch (const std::exception& e) {
    report_standard(e);
  } catch (const halyx::system_error& e) {
    // A guard that could not be set up in catch_signals arrives here as well, with the errno it
    // left.
    const char* const text = crt::strerror(static_cast<int>(e.errno_value));
    report_error(exception_error, nullptr, "system_error produced by: %s: %s",
                 e.failed_expression != nullptr ? e.failed_expression : "(null)", text != nullptr ? text : "(null)");
  } catch (const detail::system_signal_exception& e) {
    detail::report(e);
  } catch (const execution_aborted&) {
    // An abort counts as a normal end, not as an error.
    return 0;
  } catch (const execution_exception&) {
    // Already a finished report, so it passes unchanged; without this handler the next one would
    // turn it into "unknown type".
    throw;
  } catch (...) {
    report_error(exception_error, nullptr, "unknown type");
  }
}

void execution_monitor::vexecute(const function<void()>& f) {
  // Called through a function object that returns 0 after it.
  struct forward {
    // A reference is enough, because execute() is done with the object before vexecute returns.
    const function<void()>& f;
    int operator()() const {
      f();
      return 0;
    }
  };
  execute(forward{f});
}

void execution_monitor::erase_exception_translator(unit_test::const_string tag) {
  // The head may itself be removed, so the chain is replaced by whatever erase returns, possibly
  // null.
  if (custom_translators) custom_translators = custom_translators->erase(custom_translators, tag);
}

namespace detail {

// The tag's characters are copied, so the caller's string need not outlive the holder.
translator_holder_base::translator_holder_base(holder_ptr next_, unit_test::const_string tag_)
    : next(std::move(next_)), tag(tag_.begin(), tag_.end()) {}
translator_holder_base::translator_holder_base(const translator_holder_base& other) = default;
translator_holder_base& translator_holder_base::operator=(const translator_holder_base& other) = default;
translator_holder_base::~translator_holder_base() = default;

// Works from the end of the chain back and returns the new head of this part. Every holder with
// the tag goes: erasing A from A, B, A first drops the last A, then keeps B, then returns B in
// place of the first A. The holder needs self because it cannot make an owning pointer from this.
translator_holder_base::holder_ptr translator_holder_base::erase(holder_ptr self, unit_test::const_string tag_) {
  if (next) next = next->erase(next, tag_);
  return unit_test::const_string(tag.data(), tag.size()) == tag_ ? next : self;
}

}  // namespace detail
}  // namespace halyx
