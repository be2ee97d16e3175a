// The system functions that the debugger support finds by name when the library loads, so that
// it loads even where they are missing; a missing one is a failure of its step.
#ifndef HALYX_PRG_EXEC_MONITOR_DEBUGGER_FUNCTIONS_HPP
#define HALYX_PRG_EXEC_MONITOR_DEBUGGER_FUNCTIONS_HPP

#include <halyx/platform/registry.hpp>

#include <string>

namespace halyx::debug::detail {

struct debugger_functions {
  BOOL (*is_debugger_present)() = nullptr;
  LONG (*open_key)(HKEY key, const char* subkey, HKEY* result) = nullptr;
  LONG (*query_value)(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) = nullptr;
  LONG (*close_key)(HKEY key) = nullptr;
};

// Looks them up now.
debugger_functions find_debugger_functions();

// The table filled when the library loaded.
const debugger_functions& loaded_debugger_functions();

// The services on a given table.
bool under_debugger(const debugger_functions& functions);
bool attach_debugger(const debugger_functions& functions, bool break_or_continue);

// The command that starts the debugger: `format` filled with the two integers, or false when the
// format holds anything but exactly two integer conversions (and %%).
bool debugger_command(const char* format, unsigned long process_id, unsigned long event_handle, std::string& command);

}  // namespace halyx::debug::detail

#endif
