// Modules and run-time look-up of their functions. The modules are the layer's own: "kernel32"
// (everything the layer offers), "advapi32", and "api-ms-win-core-synch-l1-2-0.dll" with the
// three address-wait functions, so a look-up by name finds the real function.
#ifndef HALYX_PLATFORM_MODULES_HPP
#define HALYX_PLATFORM_MODULES_HPP

#include <halyx/platform/types.hpp>

extern "C" {

// Names match without case and with or without ".dll"; null names the program itself, which
// offers no functions. An unknown or hidden module fails with ERROR_MOD_NOT_FOUND.
HALYX_EXPORT HMODULE GetModuleHandleA(const char* module_name);
HALYX_EXPORT HMODULE GetModuleHandleW(const WCHAR* module_name);
HALYX_EXPORT HMODULE LoadLibraryA(const char* module_name);
HALYX_EXPORT BOOL FreeLibrary(HMODULE module);

// An unknown or hidden function fails with ERROR_PROC_NOT_FOUND.
HALYX_EXPORT FARPROC GetProcAddress(HMODULE module, const char* function_name);
}

#endif
