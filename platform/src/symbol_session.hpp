// The debug engine's one view of the process: the loaded objects with their symbols and source
// lines, read through libdw. Shared by every client of the engine, behind one lock.
#ifndef HALYX_PLATFORM_SYMBOL_SESSION_HPP
#define HALYX_PLATFORM_SYMBOL_SESSION_HPP

#include <halyx/platform/debug_engine.hpp>

namespace halyx::platform::detail {

// Loads libdw on the first call that finds it not hidden by a test; false while it is missing.
bool debug_information_available() noexcept;

// Takes stock of the loaded objects if the loader reports a change since the last time (a
// library loaded or unloaded). False when libdw fails.
bool take_stock_of_loaded_objects() noexcept;

// The look-ups behind IDebugSymbols, with its text protocol (debug_engine.hpp). Only after
// take_stock_of_loaded_objects() has succeeded once.
HRESULT name_by_offset(ULONG64 offset, char* name_buffer, ULONG name_buffer_size, ULONG* name_size,
                       ULONG64* displacement) noexcept;
HRESULT line_by_offset(ULONG64 offset, ULONG* line, char* file_buffer, ULONG file_buffer_size, ULONG* file_size,
                       ULONG64* displacement) noexcept;

}  // namespace halyx::platform::detail

#endif
