// The layer's functions are listed in one table per area (<area>_functions.def), one row per
// function; a function is added by its row and its implementation in the area's source.
//
//   HALYX_PLATFORM_FUNCTION(name, result, (parameters), injection, exported_by)
//       a function under the platform's name, with C linkage. `exported_by` names the modules
//       whose GetProcAddress finds it, joined by | (kernel32, advapi32,
//       api_ms_win_core_synch_l1_2_0, ole32, dbgeng; see src/modules.cpp), or no_module.
//   HALYX_CRT_FUNCTION(name, result, (parameters), injection)
//       a function of the run-time library: C++ linkage in namespace halyx::crt, noexcept, in no
//       module.
//   HALYX_PLATFORM_METHOD(interface, name)
//       a method of one of the layer's COM-style interfaces, which the area header declares with
//       its interface; the row gives fault injection an operation of the method's name. Every
//       method that has a row is injectable, and methods are in no module and exported by none.
//
// `result` may begin with an attribute of the function in the GNU form, as in
// `__attribute__((noreturn)) void` (clang takes no [[...]] attribute behind the export attribute).
//
// `injection` is `injectable` when fault injection (fault.hpp) has an operation of the function's
// name, through which a test makes it fail, feeds it values or counts its calls; `not_injectable`
// otherwise.
//
// From the rows follow the declarations in the area header (with the macros below), the
// fault-injection operations (fault.hpp), the module table (src/modules.cpp) and the library's
// export list, which CMakeLists.txt reads from the rows: so each row starts on a line of its own,
// with the function's name first.
//
// functions.def gathers the area tables (a new area adds its table there) and undefines the row
// macros at its end; an includer of one area table defines the row macros that the table uses
// and undefines them after.
#ifndef HALYX_PLATFORM_FUNCTION_TABLES_HPP
#define HALYX_PLATFORM_FUNCTION_TABLES_HPP

#include <halyx/platform/types.hpp>

// What an area header defines the row macros as, to declare its functions.
#define HALYX_DECLARE_PLATFORM_FUNCTION(name, result, parameters, injection, exported_by) \
  HALYX_EXPORT result name parameters;
#define HALYX_DECLARE_CRT_FUNCTION(name, result, parameters, injection) HALYX_EXPORT result name parameters noexcept;

#endif
