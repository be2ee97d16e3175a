// The program entry wrapper: runs a program's real main function under the execution monitor and
// turns its outcome into the exit value and a few lines on the standard streams.
//
//   int cpp_main(int argc, char** argv);
//   int main(int argc, char** argv) { return halyx::prg_exec_monitor_main(&cpp_main, argc, argv); }
//
// Exit values: 0 when cpp_main returned 0 ("no errors detected" on standard error, unless
// HALYX_PRG_MON_CONFIRM is "no"); 1 when it returned something else ("**** error return code: "
// on standard output); 200 when the monitor reported a failure ("**** exception(code): text").
// With HALYX_TEST_CATCH_SYSTEM_ERRORS set to "no", faults are left to the system.
#ifndef HALYX_EXECUTION_MONITOR_PRG_EXEC_MONITOR_HPP
#define HALYX_EXECUTION_MONITOR_PRG_EXEC_MONITOR_HPP

#include <halyx/config.hpp>

namespace halyx {

HALYX_EXPORT int prg_exec_monitor_main(int (*cpp_main)(int argc, char** argv), int argc, char** argv);

}  // namespace halyx

#endif
