// The execution monitor: runs a function under supervision and turns whatever goes wrong inside it
// (an exception of any type, a processor or system fault, a run-time library report of an invalid
// parameter, an overrun of a time limit) into one exception, execution_exception, with a code, a
// report text and a source location.
//
//   halyx::execution_monitor monitor;
//   monitor.timeout = 2'000'000;                        // microseconds
//   monitor.fp_traps = halyx::fpe::divide_by_zero;      // trap this for the call
//   try {
//     int r = monitor.execute([] { return work(); });
//   } catch (const halyx::execution_exception& e) {
//     std::cerr << e.code() << ": " << e.message() << '\n';   // 225: memory access violation ...
//   }
//
// Faults are caught on the calling thread while execute() runs; outside it the process has the
// signal handlers it had. The frames between a fault and execute() are abandoned without running
// their destructors. A report's text lives in a buffer of the reporting thread, which the next
// report of that thread overwrites: read it before monitoring the next call there.
#ifndef HALYX_EXECUTION_MONITOR_EXECUTION_MONITOR_HPP
#define HALYX_EXECUTION_MONITOR_EXECUTION_MONITOR_HPP

#include <halyx/config.hpp>
#include <halyx/execution_monitor/basic_cstring.hpp>
#include <halyx/execution_monitor/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

namespace halyx {

// What leaves execute() when the monitored function fails.
class execution_exception {
 public:
  enum error_code : std::int32_t {
    library_error = 200,       // the run-time library reported an invalid parameter
    exception_error = 205,     // an exception reached the monitor
    signal_error = 210,        // a breakpoint, misalignment, arithmetic or floating-point fault
    timeout_error = 215,       // the time limit was exceeded
    fatal_signal_error = 225,  // an access violation, illegal instruction, stack overflow, ...
  };

  // Where the failure was raised, when the exception said so.
  class HALYX_EXPORT location {
   public:
    // A null file is "unknown location", a null function the empty text.
    explicit location(const char* file_name = nullptr, std::uint32_t line_num = 0,
                      const char* function_name = nullptr);
    location(unit_test::const_string file_name, std::uint32_t line_num, const char* function_name = nullptr);

    unit_test::const_string file_name;
    std::uint32_t line_num;
    unit_test::const_string function_name;
  };

  execution_exception(error_code code, unit_test::const_string message, const location& where)
      : code_(code), message_(message), location_(where) {}

  error_code code() const noexcept { return code_; }
  unit_test::const_string message() const noexcept { return message_; }
  const location& where() const noexcept { return location_; }

 private:
  error_code code_;
  unit_test::const_string message_;
  location location_;
};

// Thrown from the monitored function, ends the call quietly: execute() returns 0.
struct execution_aborted {};

// A failed system call; execute() and prg_exec_monitor_main() report it.
class system_error {
 public:
  system_error(const char* failed_expression_, std::uint32_t errno_value_) noexcept
      : errno_value(errno_value_), failed_expression(failed_expression_) {}

  std::uint32_t errno_value;
  const char* failed_expression;
};

namespace detail {

// A link of the chain of exception translators. A concrete holder runs the rest of the chain (or
// the monitored function at its end) and turns the exceptions of one type into a call of its
// translator; the code that registers it links it in front of execution_monitor::custom_translators.
class HALYX_EXPORT translator_holder_base {
 public:
  using holder_ptr = std::shared_ptr<translator_holder_base>;

  translator_holder_base(holder_ptr next, unit_test::const_string tag);
  translator_holder_base(const translator_holder_base& other);
  translator_holder_base& operator=(const translator_holder_base& other);
  virtual ~translator_holder_base();

  // Runs `f` through this holder and the rest of the chain.
  virtual int operator()(const function<int()>& f) = 0;
  // The exception type this holder translates, for code that keeps translators by type; the
  // monitor does not ask it.
  virtual const std::type_info& translated_type() const noexcept = 0;

  // The chain that remains of `self` (this holder) once every holder tagged `tag` is removed.
  holder_ptr erase(holder_ptr self, unit_test::const_string tag);

 protected:
  holder_ptr next;
  std::string tag;
};

}  // namespace detail

class HALYX_EXPORT execution_monitor {
 public:
  execution_monitor();
  ~execution_monitor();
  execution_monitor(const execution_monitor&) = delete;
  execution_monitor& operator=(const execution_monitor&) = delete;

  // Runs `f` and returns its result, or throws execution_exception.
  int execute(const function<int()>& f);
  void vexecute(const function<void()>& f);

  // Removes the translators tagged `tag` from the chain; nothing when the chain is empty.
  void erase_exception_translator(unit_test::const_string tag);

  // Turn faults and run-time reports into execution_exception. execute() switches it off under a
  // debugger, so that the debugger sees them.
  bool catch_system_errors = true;
  // On a fault, first start the registered debugger (halyx::debug::attach_debugger).
  bool auto_start_debugger = false;
  // Time limit in microseconds (0: none), checked once the function has returned.
  std::uint32_t timeout = 0;
  // Kept for compatibility: the signal handlers always run on an alternate stack.
  bool use_alternate_stack = true;
  // Floating-point exceptions to trap during the call (halyx::fpe masks).
  std::uint32_t fp_traps = 0;
  detail::translator_holder_base::holder_ptr custom_translators;
  // Never allocated here.
  std::unique_ptr<char[]> alternate_stack;
};

}  // namespace halyx

#endif
