// The coroutine library's stack traits: the context library's, with a smaller default stack,
// and a page-size cache of its own.
#include <halyx/coroutine/stack_traits.hpp>

#include <halyx/platform/memory.hpp>

#include "once.hpp"

namespace halyx::coroutines {
namespace {

// The system information, read once by the first page_size() call.
SYSTEM_INFO system_info;
constinit halyx::detail::once_flag system_info_read;

void read_system_info(void*) { GetSystemInfo(&system_info); }

}  // namespace

stack_traits& stack_traits::operator=(const stack_traits&) noexcept { return *this; }

bool stack_traits::is_unbounded() noexcept { return true; }

std::size_t stack_traits::page_size() noexcept {
  halyx::detail::call_once(system_info_read, read_system_info, nullptr);
  return system_info.dwPageSize;
}

std::size_t stack_traits::default_size() noexcept { return 64 * 1024; }

std::size_t stack_traits::minimum_size() noexcept { return 4 * 1024; }

std::size_t stack_traits::maximum_size() noexcept { return 1024 * 1024 * 1024; }

}  // namespace halyx::coroutines
