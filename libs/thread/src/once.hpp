// The once-only call: runs a function at most once per flag, however many threads call it at
// the same time, and returns in each of them only after the function has completed once. A
// function that throws leaves the flag as it was, and the next caller runs it again.
//
//   halyx::detail::once_flag flag;   // constant-initialised: usable from the first instruction
//   halyx::detail::call_once(flag, [](void* info) { GetSystemInfo(static_cast<SYSTEM_INFO*>(info)); }, &info);
//
// Threads that find the function running wait on an event named after the flag's address and
// the process, created by the first of them to wait; the one that ran the function sets it.
#ifndef HALYX_THREAD_SRC_ONCE_HPP
#define HALYX_THREAD_SRC_ONCE_HPP

#include <halyx/platform/types.hpp>

namespace halyx::detail {

struct once_flag {
  LONG status = 0;  // once_status below
  LONG count = 0;   // the threads that have taken part in a call on the flag
};

// The flag's status words.
enum once_status : LONG {
  once_not_done = 0,
  once_running = 0x7F0725E3,
  once_done = static_cast<LONG>(0xC15730E2u),
};

void call_once(once_flag& flag, void (*function)(void*), void* argument);

}  // namespace halyx::detail

#endif
