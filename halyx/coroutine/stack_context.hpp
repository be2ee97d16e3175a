// How a coroutine's stack allocator describes a stack it handed out: two words, which the
// coroutine library only zeroes, copies and carries (in a preallocated, see
// coroutine_context.hpp). The same shape as halyx::context::stack_context, but a type of its own.
#ifndef HALYX_COROUTINE_STACK_CONTEXT_HPP
#define HALYX_COROUTINE_STACK_CONTEXT_HPP

#include <halyx/config.hpp>

#include <cstddef>

namespace halyx::coroutines {

struct HALYX_EXPORT stack_context {
  std::size_t size;  // bytes the allocator handed out
  void* sp;          // the stack's top, one past its highest byte

  stack_context() noexcept;
  stack_context(const stack_context&) noexcept = default;
  stack_context& operator=(const stack_context& other) noexcept;
};

}  // namespace halyx::coroutines

#endif
