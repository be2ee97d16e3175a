// Switching between machine contexts: independent flows of execution on one thread, each on a
// stack of its own, that hand control to one another explicitly.
//
//   using namespace halyx::context::detail;
//   void entry(transfer_t from) {                        // runs on the new stack
//     from = jump_fcontext(from.fctx, from.data);       // back to the creator, and later on again
//     jump_fcontext(from.fctx, nullptr);                // an entry function never returns
//   }
//   fcontext_t fresh = make_fcontext(stack_top, stack_size, entry);
//   transfer_t back = jump_fcontext(fresh, &something);  // runs entry until it switches back
//   back = jump_fcontext(back.fctx, nullptr);            // resumes it where it left off
//
// The caller owns the stack memory; a context is described by a record on its own stack, and an
// fcontext_t names it until it is resumed once. A switch keeps the registers that the calling
// convention preserves across a call, the floating-point control registers and the thread
// information block's stack and exception-chain words, so each context sees its own stack
// bounds. An entry function that returns ends the process with exit status 0.
//
// The three functions have C linkage, plain names and the symbol version HALYX_CONTEXT_0.
#ifndef HALYX_CONTEXT_FCONTEXT_HPP
#define HALYX_CONTEXT_FCONTEXT_HPP

#include <halyx/config.hpp>

#include <cstddef>
#include <type_traits>

namespace halyx::context::detail {

// A suspended or fresh context: the address of its record. Resuming it consumes it.
using fcontext_t = void*;

// What a resumed context receives: the context that was just left (the way back to it) and the
// pointer passed to the switch.
struct transfer_t {
  fcontext_t fctx;
  void* data;
};
static_assert(std::is_trivially_copyable_v<transfer_t> && sizeof(transfer_t) == 2 * sizeof(void*));

extern "C" {

// Prepares a fresh context on the stack whose highest address is `sp` and that is `size` bytes
// long. Its first resumption calls `fn` with {the resuming context, the data passed}; `fn` must
// switch away for the last time rather than return. Writes only its record, just below `sp`.
HALYX_EXPORT fcontext_t make_fcontext(void* sp, std::size_t size, void (*fn)(transfer_t));

// Suspends the running context and resumes `to` with `data`. Returns when some context resumes
// this one, with what that switch passed.
HALYX_EXPORT transfer_t jump_fcontext(fcontext_t to, void* data);

// As jump_fcontext, but runs `fn` on `to`'s stack first, as if `to` had called it where it was
// suspended; `fn`'s result is what `to` then receives.
HALYX_EXPORT transfer_t ontop_fcontext(fcontext_t to, void* data, transfer_t (*fn)(transfer_t));

}

}  // namespace halyx::context::detail

#endif
