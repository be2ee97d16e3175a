/*
 * Turns a failure into a thrown execution_exception. A fault or an exceeded time limit enters
 * through report(), which picks an error code and a text; report_error() formats that text into
 * the calling thread's buffer, adds the location and throws. The helpers at the end build the text
 * for a halyx::exception from its throw location, demangled type and what(). Since a thread has a
 * single buffer, its next report overwrites the characters of the previous one.
 */
#include "report.hpp"

#include <halyx/platform/exceptions.hpp>

#include <cxxabi.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>

namespace halyx::detail {
namespace {

// Each thread's buffer, linked into one list so that all of them stay reachable for as long as
// the process lives.
struct buffer_record {
  // Set before the record is published and not changed afterwards.
  buffer_record* next;
  char text[report_buffer_size];
};
// Newest record first. Records are only pushed and stay allocated, so a head that another thread
// has just loaded cannot be freed and reused during its exchange.
std::atomic<buffer_record*> all_buffers{nullptr};

// Null until the thread's first report. Being constant-initialized, it can be read at any moment
// without running an initializer first.
constinit thread_local buffer_record* thread_buffer = nullptr;

// Addresses are written with two digits per byte of the word.
constexpr int address_digits = 2 * sizeof(std::uintptr_t);

}  // namespace

char* report_buffer() noexcept {
  if (thread_buffer == nullptr) {
    // The non-throwing new matters twice: the function is noexcept, and a report about exhausted
    // memory must still go out. On null, report_error() falls back to its fixed text.
    buffer_record* const made = new (std::nothrow) buffer_record;
    if (made == nullptr) return nullptr;
    made->next = all_buffers.load(std::memory_order_relaxed);
    // A failed exchange writes the current head into made->next, so the loop needs no body to
    // retry. The release order publishes the finished link together with the record.
    while (!all_buffers.compare_exchange_weak(made->next, made, std::memory_order_release, std::memory_order_relaxed)) {
    }
    thread_buffer = made;
  }
  return thread_buffer->text;
}

void report_error(execution_exception::error_code code, const halyx::exception* located, const char* format, ...) {
  char* const buffer = report_buffer();
  if (buffer != nullptr) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, report_buffer_size, format, arguments);
    va_end(arguments);
    // Keeps the buffer a terminated string whatever vsnprintf returned. A text too long for it is
    // cut to 4095 characters.
    buffer[report_buffer_size - 1] = '\0';
  }

  const execution_exception::location where =
      located == nullptr
          ? execution_exception::location()
          : execution_exception::location(located->throw_file(),
                                          located->throw_line() == -1 ? 0u : static_cast<std::uint32_t>(located->throw_line()),
                                          located->throw_function());
  const unit_test::const_string message =
      buffer != nullptr && buffer[0] != '\0' ? unit_test::const_string(buffer)
                        : unit_test::const_string("uncaught exception, system error or abort requested");
  throw execution_exception(code, message, where);
}

// Each branch ends in report_error(), which does not return, so no case falls into the next one
// and no break is needed. A new case has to end the same way.
void report(const system_signal_exception& e) {
  using ee = execution_exception;
  switch (e.se_id) {
    case EXCEPTION_BREAKPOINT: report_error(ee::signal_error, nullptr, "breakpoint encountered");
    case EXCEPTION_DATATYPE_MISALIGNMENT: report_error(ee::signal_error, nullptr, "data misalignment");
    case EXCEPTION_ACCESS_VIOLATION:
      // Address 0 also stands for an unknown address, so a null access gets the short text without
      // one.
      if (e.fault_address == 0) report_error(ee::fatal_signal_error, nullptr, "memory access violation");
      // The address is zero-padded to the width of a word: 0x10 prints as 0x0000000000000010 with
      // 8-byte pointers. The inserted phrases begin with a space of their own, giving two spaces
      // after "to"; the tests compare that exact text.
      report_error(ee::fatal_signal_error, nullptr,
                   "memory access violation occurred at address 0x%0*" PRIxPTR ", while attempting to %s",
                   address_digits, e.fault_address,
                   e.fault_on_read ? " read inaccessible data" : " write to an inaccessible (or protected) address");
    case EXCEPTION_ILLEGAL_INSTRUCTION: report_error(ee::fatal_signal_error, nullptr, "illegal instruction");
    case EXCEPTION_PRIV_INSTRUCTION:
      report_error(ee::fatal_signal_error, nullptr,
                   "tried to execute an instruction whose operation is not allowed in the current machine mode");
    case EXCEPTION_IN_PAGE_ERROR:
      report_error(ee::fatal_signal_error, nullptr, "access to a memory page that is not present");
    case EXCEPTION_STACK_OVERFLOW: report_error(ee::fatal_signal_error, nullptr, "stack overflow");
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      report_error(ee::fatal_signal_error, nullptr,
                   "tried to continue execution after a non continuable exception occurred");
    case EXCEPTION_INT_DIVIDE_BY_ZERO: report_error(ee::signal_error, nullptr, "integer divide by zero");
    case EXCEPTION_INT_OVERFLOW: report_error(ee::signal_error, nullptr, "integer overflow");
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: report_error(ee::signal_error, nullptr, "array bounds exceeded");
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: report_error(ee::signal_error, nullptr, "floating point divide by zero");
    case EXCEPTION_FLT_STACK_CHECK:
      report_error(ee::signal_error, nullptr,
                   "stack overflowed or underflowed as the result of a floating-point operation");
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      report_error(ee::signal_error, nullptr, "operand of floating point operation is denormal");
    case EXCEPTION_FLT_INEXACT_RESULT:
      report_error(ee::signal_error, nullptr, "result of a floating-point operation cannot be represented exactly");
    case EXCEPTION_FLT_OVERFLOW:
      report_error(ee::signal_error, nullptr,
                   "exponent of a floating-point operation is greater than the magnitude allowed by the "
                   "corresponding type");
    case EXCEPTION_FLT_UNDERFLOW:
      report_error(ee::signal_error, nullptr,
                   "exponent of a floating-point operation is less than the magnitude allowed by the "
                   "corresponding type");
    case EXCEPTION_FLT_INVALID_OPERATION: report_error(ee::signal_error, nullptr, "floating point error");
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS: report_error(ee::signal_error, nullptr, "multiple floating point errors");
    default:
      // An exceeded time limit has no structured-exception code, so with se_id left at 0 it
      // matches no case above and is recognized here by its flag.
      if (e.timed_out) report_error(ee::timeout_error, nullptr, "timeout while executing function");
      report_error(ee::signal_error, nullptr, "unrecognized exception. Id: 0x%08" PRIx32, e.se_id);
  }
}

std::string readable_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below. When it fails it gives
  // null, and the mangled name is used instead.
  char* const demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (demangled == nullptr) return type.name();
  std::string name = demangled;
  std::free(demangled);
  return name;
}

// The exceptions of this collection carry no attached information items (their container only
// counts references and clones), so the text is the location, the type and what() alone.
std::string diagnostic_text(const halyx::exception& e) {
  std::ostringstream text;
  const char* const function = e.throw_function() != nullptr ? e.throw_function() : "(unknown)";
  // With file, line and function known, the first line reads like "a.cpp(12): Throw in function
  // f". Without a file the line number is left out, and with nothing known a hint replaces the
  // whole line.
  if (e.throw_file() != nullptr) {
    text << e.throw_file();
    if (e.throw_line() != -1) text << '(' << e.throw_line() << "): ";
    text << "Throw in function " << function << '\n';
  } else if (e.throw_line() != -1 || e.throw_function() != nullptr) {
    text << "Throw in function " << function << '\n';
  } else {
    text << "Throw location unknown (consider using HALYX_THROW_EXCEPTION)\n";
  }
  // typeid on a reference to a polymorphic object gives the type that was thrown, not
  // halyx::exception.
  text << "Dynamic exception type: " << readable_name(typeid(e)) << '\n';
  // A cross-cast: the thrown class may derive from std::exception beside halyx::exception, and
  // only the dynamic type can tell.
  if (const auto* standard = dynamic_cast<const std::exception*>(&e); standard != nullptr) {
    const char* const what = standard->what();
    text << "std::exception::what: " << (what != nullptr ? what : "(null)") << '\n';
  }
  return text.str();
}

}  // namespace halyx::detail
