// Debugger support: whether a debugger traces the process, breaking into it, and starting the
// system's registered debugger for this process.
//
//   if (!halyx::debug::under_debugger()) halyx::debug::attach_debugger(false);
//
// The registered debugger is the "Debugger" value of the machine's AeDebug key in the registry
// store: a command line with two integer conversions, the process id and the handle of an event
// that the debugger sets once it is attached (an inherited descriptor of that number, to which it
// writes an eventfd count), for example
//   "/usr/local/bin/attach-debugger" --pid %ld --event %ld
#ifndef HALYX_EXECUTION_MONITOR_DEBUG_HPP
#define HALYX_EXECUTION_MONITOR_DEBUG_HPP

#include <halyx/config.hpp>
#include <halyx/execution_monitor/basic_cstring.hpp>
#include <halyx/execution_monitor/function.hpp>

#include <string>

namespace halyx::debug {

// What set_debugger()'s starter would be given; nothing on this platform makes one.
struct dbg_startup_info {
  long pid;
  bool break_or_continue;
  unit_test::const_string binary_path;
  unit_test::const_string display;
};

using dbg_starter = function<void(const dbg_startup_info&)>;

HALYX_EXPORT bool under_debugger();

// Stops in the debugger. Without one, the system is asked what to do with the breakpoint first:
// left to the process, the call returns.
HALYX_EXPORT void debugger_break();

// Starts the registered debugger for this process and waits until it is attached (its event is
// set or it traces the process), or until it ends; true when it is attached. Then, with
// `break_or_continue`, breaks into it.
HALYX_EXPORT bool attach_debugger(bool break_or_continue = true);

// Does nothing here; returns the empty text.
HALYX_EXPORT std::string set_debugger(unit_test::const_string debugger_name, const dbg_starter& starter = {});

// Do nothing in this build.
HALYX_EXPORT void detect_memory_leaks(bool on, unit_test::const_string report_file = {});
HALYX_EXPORT void break_memory_alloc(long allocation_number);

}  // namespace halyx::debug

#endif
