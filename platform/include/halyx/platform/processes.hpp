// Processes: starting a program as a new process without a shell, the handle of a started process
// (a waitable object, signalled when the process ends), and whether a debugger traces this one.
#ifndef HALYX_PLATFORM_PROCESSES_HPP
#define HALYX_PLATFORM_PROCESSES_HPP

#include <halyx/platform/function_tables.hpp>
#include <halyx/platform/handles.hpp>

#include <cstddef>

// STARTUPINFOA.dwFlags: wShowWindow is meant.
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr WORD SW_SHOWNORMAL = 1;

// How the new process starts. Windows and consoles do not exist here: the fields are accepted and
// not used.
struct STARTUPINFOA {
  DWORD cb;  // the size of this record
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;  // waitable: signalled when the process ends
  HANDLE hThread;   // the same object as hProcess
  DWORD dwProcessId;
  DWORD dwThreadId;
};

#if defined(__i386__)
static_assert(sizeof(STARTUPINFOA) == 68 && sizeof(PROCESS_INFORMATION) == 16);
#endif

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/processes_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
