// The compiled part of coroutines: a coroutine context ties a prepared stack to a machine
// context (halyx/context/fcontext.hpp) and switches between coroutine contexts, handing one
// pointer across.
//
//   using namespace halyx::coroutines::detail;
//   coroutine_context* callee;                             // known to the entry function
//
//   void entry(halyx::context::detail::transfer_t t) {     // runs on the callee's stack
//     auto* record = static_cast<jump_record*>(t.data);    // valid until the caller resumes
//     record->from->ctx = t.fctx;                           // the caller can be resumed now
//     coroutine_context* caller = record->from;
//     void* request = record->data;
//     for (;;) request = callee->jump(*caller, answer(request));
//   }
//
//   coroutine_context main_side;                           // the thread's own stack
//   coroutine_context coroutine(entry, preallocated(top, size, sctx));
//   callee = &coroutine;
//   void* reply = main_side.jump(coroutine, &request);     // runs entry until it jumps back
//
// A jump leaves a jump record {the context being left, the parameter} on the leaving side's
// stack and passes its address as the switch's data; the side that is resumed stores the
// machine context it receives into the `ctx` of the record's context, so that the flow that
// left can be resumed through that object. Entry functions follow the same protocol on their
// first resumption. The application owns the stacks; nothing here allocates or frees them.
#ifndef HALYX_COROUTINE_COROUTINE_CONTEXT_HPP
#define HALYX_COROUTINE_COROUTINE_CONTEXT_HPP

#include <halyx/config.hpp>
#include <halyx/context/fcontext.hpp>
#include <halyx/coroutine/stack_context.hpp>

#include <cstddef>

namespace halyx::coroutines::detail {

// A stack that an allocator prepared for a coroutine context.
struct HALYX_EXPORT preallocated {
  void* sp;           // the top of the part the machine context may use
  std::size_t size;   // the bytes of that part
  stack_context sctx;  // the allocation as the allocator describes it, carried unchanged

  preallocated() noexcept;
  preallocated(void* sp, std::size_t size, const stack_context& sctx) noexcept;
  preallocated(const preallocated&) noexcept = default;
  preallocated& operator=(const preallocated& other) noexcept;
};

class coroutine_context;

// What a jump hands across: the context being left and the jumping side's parameter.
struct jump_record {
  coroutine_context* from;
  void* data;
};

class HALYX_EXPORT coroutine_context {
 public:
  using entry_function = void (*)(context::detail::transfer_t);

  // No stack of its own: the side that starts switching, on the stack it runs on.
  coroutine_context() noexcept;
  // A fresh machine context on `stack`, which will run `entry`.
  coroutine_context(entry_function entry, const preallocated& stack) noexcept;
  // The copy names the same stack and the same suspended machine context.
  coroutine_context(const coroutine_context& other) noexcept;
  coroutine_context& operator=(const coroutine_context& other) noexcept;

  // Leaves the running flow as the flow of this context and resumes `other`; returns the
  // parameter of the jump that resumes this context later.
  void* jump(coroutine_context& other, void* param) noexcept;

  // The stack context in palloc.
  stack_context& stack_ctx() noexcept;

  preallocated palloc;
  context::detail::fcontext_t ctx;  // the machine context to resume, or null
};

}  // namespace halyx::coroutines::detail

#endif
