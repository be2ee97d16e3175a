// Wall time, the performance counter, and process and thread CPU times.
#ifndef HALYX_PLATFORM_TIME_HPP
#define HALYX_PLATFORM_TIME_HPP

#include <halyx/platform/types.hpp>

// The counter counts nanoseconds of CLOCK_MONOTONIC, so its frequency is this many per second and
// a conversion to nanoseconds loses nothing.
inline constexpr LONGLONG performance_counter_frequency = 1'000'000'000;

extern "C" {

// 100 ns units since 1601-01-01 UTC.
HALYX_EXPORT void GetSystemTimeAsFileTime(FILETIME* time);

HALYX_EXPORT BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
HALYX_EXPORT BOOL QueryPerformanceCounter(LARGE_INTEGER* count);

// Pseudo-handles that stand for the calling process and thread.
HALYX_EXPORT HANDLE GetCurrentProcess();
HALYX_EXPORT HANDLE GetCurrentThread();
HALYX_EXPORT DWORD GetCurrentProcessId();
HALYX_EXPORT DWORD GetCurrentThreadId();

// Creation time is wall time (as GetSystemTimeAsFileTime); exit time is 0 for a running process
// or thread; kernel and user times count 100 ns units. Only the pseudo-handles are known here:
// any other handle fails with ERROR_INVALID_HANDLE.
HALYX_EXPORT BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                                  FILETIME* user);
HALYX_EXPORT BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                                 FILETIME* user);
}

#endif
