// Structured exceptions: the faults of the processor and the system (access violations, stack
// overflow, bus errors, arithmetic and floating-point traps, illegal instructions, breakpoints),
// delivered to the faulting thread as exception records, and the guarded call (the platform's
// try/except) whose filter decides, at the fault, whether to handle the exception, to let the
// search go on outwards, or to continue at the faulting point. The run-time library's report of
// an invalid parameter is here too, since a monitor turns it into an exception as well.
#ifndef HALYX_PLATFORM_EXCEPTIONS_HPP
#define HALYX_PLATFORM_EXCEPTIONS_HPP

#include <halyx/platform/function_tables.hpp>

#include <cstdint>

// Exception codes.
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
inline constexpr DWORD STATUS_FLOAT_MULTIPLE_FAULTS = 0xC00002B4;
inline constexpr DWORD STATUS_FLOAT_MULTIPLE_TRAPS = 0xC00002B5;

// The first parameter of an access violation or in-page error: what the access tried.
inline constexpr ULONG_PTR EXCEPTION_READ_FAULT = 0;
inline constexpr ULONG_PTR EXCEPTION_WRITE_FAULT = 1;
inline constexpr ULONG_PTR EXCEPTION_EXECUTE_FAULT = 8;

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// An access violation and an in-page error carry two parameters: the kind of access and the
// address (0 when the processor did not say which address it was).
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;  // the instruction
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The machine state at the exception; callers only pass it on.
struct CONTEXT;

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};

// What a filter answers.
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;      // abandon the guarded call: TryExcept returns
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;      // ask the next guarded call outwards
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;  // go on at the faulting point

using GUARDED_FUNCTION = void (*)(void* argument);
using EXCEPTION_FILTER = LONG (*)(void* argument, EXCEPTION_POINTERS* exception);

// What TryExcept reports.
inline constexpr DWORD TRY_EXCEPT_RETURNED = 0;  // the guarded function returned
inline constexpr DWORD TRY_EXCEPT_HANDLED = 1;   // the filter chose to handle an exception
inline constexpr DWORD TRY_EXCEPT_FAILED = 2;    // the guard could not be set up; nothing ran

// The run-time library's invalid-parameter handler: the failed expression, function and file
// (null when the run-time does not say), the line, and a reserved word.
using _invalid_parameter_handler = void (*)(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                            unsigned line, std::uintptr_t reserved);

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/exceptions_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
