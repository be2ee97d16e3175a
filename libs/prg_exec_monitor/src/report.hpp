// Reports: the text of each failure, formatted into the reporting thread's buffer, and the
// execution_exception that carries it.
#ifndef HALYX_PRG_EXEC_MONITOR_REPORT_HPP
#define HALYX_PRG_EXEC_MONITOR_REPORT_HPP

#include <halyx/exception/exception.hpp>
#include <halyx/execution_monitor/execution_monitor.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

namespace halyx::detail {

// Every report text fits in this buffer with its terminating zero.
inline constexpr std::size_t report_buffer_size = 4096;

// The calling thread's report buffer: made on the thread's first report and never freed, since
// an execution_exception may outlive the thread that made it (it stays reachable from a list of
// all of them). Null when there was no memory for it.
char* report_buffer() noexcept;

// Formats the text into the thread's buffer and throws execution_exception with it (or with
// "uncaught exception, system error or abort requested" when it is empty, or when the thread has
// no buffer), located where
// `located` was thrown, or at "unknown location".
[[noreturn, gnu::format(printf, 3, 4)]] void report_error(execution_exception::error_code code,
                                                           const halyx::exception* located, const char* format, ...);

// A fault that the monitor's filter took, or the time limit that was exceeded.
struct system_signal_exception {
  execution_monitor* monitor = nullptr;
  std::uint32_t se_id = 0;        // the structured-exception code; 0 for none
  std::uintptr_t fault_address = 0;  // 0 when unknown
  bool fault_on_read = false;
  bool timed_out = false;
};

[[noreturn]] void report(const system_signal_exception& e);

// The demangled name of a type.
std::string readable_name(const std::type_info& type);

// The report text of a halyx::exception: where it was thrown, its dynamic type and, when it is a
// standard exception too, its what().
std::string diagnostic_text(const halyx::exception& e);

}  // namespace halyx::detail

#endif
