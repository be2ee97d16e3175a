// How a stack allocator describes a stack it handed out for a context: two words, which the
// context library only zeroes, copies and carries.
//
//   halyx::context::stack_context sctx;     // both words 0
//   sctx.sp = top; sctx.size = bytes;       // filled by the allocator, read back when it frees
#ifndef HALYX_CONTEXT_STACK_CONTEXT_HPP
#define HALYX_CONTEXT_STACK_CONTEXT_HPP

#include <halyx/config.hpp>

#include <cstddef>

namespace halyx::context {

struct HALYX_EXPORT stack_context {
  std::size_t size;  // bytes the allocator handed out
  void* sp;          // the stack's top, one past its highest byte

  stack_context() noexcept;
  stack_context(const stack_context&) noexcept = default;
  stack_context& operator=(const stack_context& other) noexcept;
};

}  // namespace halyx::context

#endif
