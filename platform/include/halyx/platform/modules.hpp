// Modules and run-time look-up of their functions. The modules are the layer's own: "kernel32",
// "advapi32", "api-ms-win-core-synch-l1-2-0", "ole32" and "dbgeng". Which of them offer a
// function by name is said in the function's row of its area table (function_tables.hpp), and a
// look-up finds the real function.
#ifndef HALYX_PLATFORM_MODULES_HPP
#define HALYX_PLATFORM_MODULES_HPP

#include <halyx/platform/function_tables.hpp>

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/modules_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
