// The context library's stack traits and stack context.
#include <halyx/context/stack_context.hpp>
#include <halyx/context/stack_traits.hpp>

#include <halyx/platform/memory.hpp>

#include "once.hpp"

namespace halyx::context {
namespace {

// The system information, read once by the first page_size() call.
SYSTEM_INFO system_info;
// Constant initialisation makes the flag ready before any constructor of a static object runs, so
// page_size() may be called that early.
constinit halyx::detail::once_flag system_info_read;

void read_system_info(void*) { GetSystemInfo(&system_info); }

}  // namespace

stack_traits& stack_traits::operator=(const stack_traits&) noexcept { return *this; }

bool stack_traits::is_unbounded() noexcept { return true; }

std::size_t stack_traits::page_size() noexcept {
  // This has to come before the read of dwPageSize: until GetSystemInfo has filled the structure,
  // its zero-initialised fields would give a page size of 0.
  halyx::detail::call_once(system_info_read, read_system_info, nullptr);
  return system_info.dwPageSize;
}

std::size_t stack_traits::default_size() noexcept { return 128 * 1024; }

std::size_t stack_traits::minimum_size() noexcept { return 4 * 1024; }

std::size_t stack_traits::maximum_size() noexcept { return 1024 * 1024 * 1024; }

stack_context::stack_context() noexcept : size(0), sp(nullptr) {}

// Copies the size and the pointer, not the stack memory, so both objects then describe the same
// stack.
stack_context& stack_context::operator=(const stack_context& other) noexcept {
  size = other.size;
  sp = other.sp;
  return *this;
}

}  // namespace halyx::context
