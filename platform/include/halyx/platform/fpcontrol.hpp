// The floating-point control word in the run-time library's form. One control word describes both
// units of the thread: the SSE unit (MXCSR), where float and double arithmetic runs, and the x87
// unit, where long double arithmetic runs; setting it sets both.
#ifndef HALYX_PLATFORM_FPCONTROL_HPP
#define HALYX_PLATFORM_FPCONTROL_HPP

#include <halyx/platform/function_tables.hpp>

namespace halyx::crt {

// Exception masks: a set bit means the exception is masked (it sets a flag and does not trap).
inline constexpr unsigned _EM_INEXACT = 0x00000001;
inline constexpr unsigned _EM_UNDERFLOW = 0x00000002;
inline constexpr unsigned _EM_OVERFLOW = 0x00000004;
inline constexpr unsigned _EM_ZERODIVIDE = 0x00000008;
inline constexpr unsigned _EM_INVALID = 0x00000010;
inline constexpr unsigned _EM_DENORMAL = 0x00080000;
inline constexpr unsigned _MCW_EM = 0x0008001F;

// Rounding.
inline constexpr unsigned _RC_NEAR = 0x00000000;
inline constexpr unsigned _RC_DOWN = 0x00000100;
inline constexpr unsigned _RC_UP = 0x00000200;
inline constexpr unsigned _RC_CHOP = 0x00000300;
inline constexpr unsigned _MCW_RC = 0x00000300;

// Precision of the x87 unit.
inline constexpr unsigned _PC_64 = 0x00000000;
inline constexpr unsigned _PC_53 = 0x00010000;
inline constexpr unsigned _PC_24 = 0x00020000;
inline constexpr unsigned _MCW_PC = 0x00030000;

// Denormal results and operands of the SSE unit: kept, or flushed to zero.
inline constexpr unsigned _DN_SAVE = 0x00000000;
inline constexpr unsigned _DN_FLUSH = 0x01000000;
inline constexpr unsigned _MCW_DN = 0x03000000;

// Status bits that _clearfp returns.
inline constexpr unsigned _SW_INEXACT = 0x00000001;
inline constexpr unsigned _SW_UNDERFLOW = 0x00000002;
inline constexpr unsigned _SW_OVERFLOW = 0x00000004;
inline constexpr unsigned _SW_ZERODIVIDE = 0x00000008;
inline constexpr unsigned _SW_INVALID = 0x00000010;
inline constexpr unsigned _SW_DENORMAL = 0x00080000;

#define HALYX_CRT_FUNCTION HALYX_DECLARE_CRT_FUNCTION
#include <halyx/platform/fpcontrol_functions.def>
#undef HALYX_CRT_FUNCTION

}  // namespace halyx::crt

#endif
