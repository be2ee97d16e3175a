// Floating-point exception traps of the calling thread, for both the SSE and the x87 unit.
//
//   unsigned before = halyx::fpe::enable(halyx::fpe::divide_by_zero | halyx::fpe::invalid);
//   ...                                    // 1.0 / 0.0 now traps (execute() reports it)
//   halyx::fpe::disable(halyx::fpe::all);
//   halyx::fpe::enable(before);            // the traps in force before
#ifndef HALYX_EXECUTION_MONITOR_FPE_HPP
#define HALYX_EXECUTION_MONITOR_FPE_HPP

#include <halyx/config.hpp>

namespace halyx::fpe {

inline constexpr unsigned inexact = 0x00001;
inline constexpr unsigned underflow = 0x00002;
inline constexpr unsigned overflow = 0x00004;
inline constexpr unsigned divide_by_zero = 0x00008;
inline constexpr unsigned invalid = 0x00010;
inline constexpr unsigned denormal = 0x80000;
inline constexpr unsigned all = 0x8001F;
// Returned when the floating-point state could not be read or written.
inline constexpr unsigned invalid_state = 0x80020;

// Traps (enable) or stops trapping (disable) the exceptions of `mask`, after clearing the pending
// flags; both return the set that was trapped before, or invalid_state.
HALYX_EXPORT unsigned enable(unsigned mask);
HALYX_EXPORT unsigned disable(unsigned mask);

}  // namespace halyx::fpe

#endif
