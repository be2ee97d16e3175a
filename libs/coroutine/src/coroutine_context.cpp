// Coroutine contexts and the stacks they run on.
#include <halyx/coroutine/coroutine_context.hpp>

namespace halyx::coroutines {

stack_context::stack_context() noexcept : size(0), sp(nullptr) {}

stack_context& stack_context::operator=(const stack_context& other) noexcept {
  size = other.size;
  sp = other.sp;
  return *this;
}

namespace detail {

using context::detail::jump_fcontext;
using context::detail::make_fcontext;
using context::detail::transfer_t;

preallocated::preallocated() noexcept : sp(nullptr), size(0), sctx() {}

preallocated::preallocated(void* top, std::size_t bytes, const stack_context& allocation) noexcept
    : sp(top), size(bytes), sctx(allocation) {}

preallocated& preallocated::operator=(const preallocated& other) noexcept {
  sp = other.sp;
  size = other.size;
  sctx = other.sctx;
  return *this;
}

coroutine_context::coroutine_context() noexcept : palloc(), ctx(nullptr) {}

// The first jump to this context enters the given function on the given stack. The object only
// refers to that memory and has no destructor here to release it.
coroutine_context::coroutine_context(entry_function entry, const preallocated& stack) noexcept
    : palloc(stack), ctx(make_fcontext(stack.sp, stack.size, entry)) {}

// Both objects now name one suspension point. A later jump updates ctx only in the object its
// record names, so the other copy keeps the old value.
coroutine_context::coroutine_context(const coroutine_context& other) noexcept
    : palloc(other.palloc), ctx(other.ctx) {}

coroutine_context& coroutine_context::operator=(const coroutine_context& other) noexcept {
  if (this != &other) {
    palloc = other.palloc;
    ctx = other.ctx;
  }
  return *this;
}

void* coroutine_context::jump(coroutine_context& other, void* param) noexcept {
  // The record lives on the stack being suspended, and stays valid there until this flow is
  // resumed and returns.
  jump_record leaving{this, param};
  const transfer_t resumed = jump_fcontext(other.ctx, &leaving);
  // Whoever resumed this flow left its own record: keep the way back to it in its object.
  const auto* arriving = static_cast<jump_record*>(resumed.data);
  // After a.jump(b, &p), b's side stores a's suspension point in a.ctx; when b jumps back, this
  // line stores b's in b.ctx.
  arriving->from->ctx = resumed.fctx;
  return arriving->data;
}

stack_context& coroutine_context::stack_ctx() noexcept { return palloc.sctx; }

}  // namespace detail
}  // namespace halyx::coroutines
