// The context switch and coroutine jumps, each beside ucontext's swapcontext: a round trip is a
// switch into another context and one back.
#include <halyx/context/fcontext.hpp>
#include <halyx/coroutine/coroutine_context.hpp>

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

using namespace halyx::context::detail;

// A stack with an inaccessible guard page below it.
class guarded_stack {
 public:
  // Usable bytes only. The guard is mapped in addition, so one stack takes 64 KiB + 4 KiB = 68 KiB
  // of address space.
  static constexpr std::size_t size = 64 * 1024;
  static constexpr std::size_t guard = 4096;

  guarded_stack() {
    base_ = static_cast<char*>(::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // mmap reports failure as MAP_FAILED, not null, and the test comes first so that mprotect is
    // not reached with a bad address.
    if (base_ == MAP_FAILED || ::mprotect(base_, guard, PROT_NONE) != 0) throw std::bad_alloc();
  }
  ~guarded_stack() { ::munmap(base_, guard + size); }
  // The destructor unmaps the region, so a copy would unmap it a second time.
  guarded_stack(const guarded_stack&) = delete;
  guarded_stack& operator=(const guarded_stack&) = delete;

  // One past the highest byte, because the stack grows downwards from here towards the guard page.
  char* top() const { return base_ + guard + size; }
  char* bottom() const { return base_ + guard; }

 private:
  char* base_;
};

void bounce(transfer_t from) {
  // Each jump returns a handle to the context that has just jumped in, and the next jump must use
  // that new one. The loop never ends, so the function never returns off its stack.
  for (;;) from = jump_fcontext(from.fctx, nullptr);
}

void BM_jump_fcontext_round_trip(benchmark::State& state) {
  guarded_stack stack;
  fcontext_t other = make_fcontext(stack.top(), guarded_stack::size, bounce);
  for (auto _ : state) other = jump_fcontext(other, nullptr).fctx;
}
BENCHMARK(BM_jump_fcontext_round_trip);

// Global because the entry function receives no arguments through which it could find them.
ucontext_t caller_context, bouncing_context;

void bounce_ucontext() {
  for (;;) ::swapcontext(&bouncing_context, &caller_context);
}

void BM_swapcontext_round_trip(benchmark::State& state) {
  guarded_stack stack;
  ::getcontext(&bouncing_context);
  // ucontext wants the lowest usable address here, where make_fcontext takes the top. The stack
  // fields must be set after getcontext, which fills the structure, and before makecontext, which
  // reads them.
  bouncing_context.uc_stack.ss_sp = stack.bottom();
  bouncing_context.uc_stack.ss_size = guarded_stack::size;
  bouncing_context.uc_link = nullptr;
  ::makecontext(&bouncing_context, bounce_ucontext, 0);
  for (auto _ : state) ::swapcontext(&caller_context, &bouncing_context);
}
BENCHMARK(BM_swapcontext_round_trip);

using halyx::coroutines::stack_context;
using halyx::coroutines::detail::coroutine_context;
using halyx::coroutines::detail::jump_record;
using halyx::coroutines::detail::preallocated;

coroutine_context* bouncing_coroutine;

void bounce_coroutine(transfer_t t) {
  // Only the first entry arrives here. It stores the caller's handle in the caller's own object,
  // so that jump(*caller) has somewhere to go back to. The record is not read again once the loop
  // starts.
  auto* record = static_cast<jump_record*>(t.data);
  record->from->ctx = t.fctx;
  coroutine_context* const caller = record->from;
  for (;;) bouncing_coroutine->jump(*caller, nullptr);
}

void BM_coroutine_jump_round_trip(benchmark::State& state) {
  guarded_stack stack;
  stack_context sctx;
  sctx.sp = stack.top();
  sctx.size = guarded_stack::size;
  coroutine_context caller;
  coroutine_context callee(bounce_coroutine, preallocated(stack.top(), guarded_stack::size, sctx));
  // Must be set before the first jump, since bounce_coroutine goes back through this pointer.
  // stack is declared before callee and so outlives it.
  bouncing_coroutine = &callee;
  for (auto _ : state) caller.jump(callee, nullptr);
}
BENCHMARK(BM_coroutine_jump_round_trip);

}  // namespace
