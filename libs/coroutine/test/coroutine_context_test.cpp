/*
 * Tests the jump protocol between coroutine contexts and the copying of the objects that describe
 * them. An entry function on a guarded stack logs what each resumption hands it and answers with
 * the address of a static variable, so the test can follow the pointers in both directions. The
 * log must be installed, with its self pointer set, before the first jump.
 */
#include <halyx/coroutine/coroutine_context.hpp>

#include "guarded_stack.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using halyx::context::detail::transfer_t;
using halyx::coroutines::stack_context;
using halyx::coroutines::detail::coroutine_context;
using halyx::coroutines::detail::jump_record;
using halyx::coroutines::detail::preallocated;

// The entry function's view of its first resumption and of the later ones.
struct entry_log {
  coroutine_context* self = nullptr;  // the context the entry function runs as
  const void* first_record = nullptr;
  coroutine_context* first_from = nullptr;
  void* first_param = nullptr;
  void* second_param = nullptr;
};

// The entry function receives nothing but a transfer_t, so it finds the test's log through this
// pointer.
entry_log* current_log;
int reply_one, reply_two;

// A first resumption starts here instead of returning from jump_fcontext, so this function does by
// hand what jump does on arrival.
void echo_entry(transfer_t t) {
  entry_log& log = *current_log;
  auto* record = static_cast<jump_record*>(t.data);
  log.first_record = record;
  log.first_from = record->from;
  log.first_param = record->data;
  record->from->ctx = t.fctx;  // the protocol: the way back goes into the jumping side's object
  // Taken out of the record now, because the record lies in the frame of the caller's first jump
  // and is gone once that jump returns.
  coroutine_context* const caller = record->from;
  log.second_param = log.self->jump(*caller, &reply_one);
  log.self->jump(*caller, &reply_two);
  // Only a third resumption would get here; the test makes two and leaves this flow suspended.
  std::abort();
}

preallocated stack_for(const guarded_stack& stack) {
  stack_context sctx;
  sctx.sp = stack.top();
  sctx.size = stack.size();
  return preallocated(stack.top(), stack.size(), sctx);
}

TEST(CoroutineContext, JumpsHandOverTheJumpRecordAndKeepTheWayBack) {
  guarded_stack stack;
  entry_log log;
  current_log = &log;
  coroutine_context a;
  coroutine_context b(echo_entry, stack_for(stack));
  log.self = &b;
  int p, q;

  // Control enters echo_entry, which jumps back with &reply_one, and that becomes the result of
  // this call.
  EXPECT_EQ(a.jump(b, &p), &reply_one);
  EXPECT_EQ(log.first_from, &a);
  EXPECT_EQ(log.first_param, &p);
  EXPECT_FALSE(stack.holds(log.first_record)) << "the record lies on the jumping side's stack";
  EXPECT_TRUE(stack.holds(b.ctx)) << "b's suspension point, stored by the side it resumed";
  EXPECT_NE(a.ctx, nullptr);

  // This resumes echo_entry inside its first jump, which returns &q there; the second jump then
  // brings back &reply_two.
  EXPECT_EQ(a.jump(b, &q), &reply_two);
  EXPECT_EQ(log.second_param, &q);
  EXPECT_TRUE(stack.holds(b.ctx));
}

TEST(CoroutineContext, CopiesNameTheSameStackAndMachineContext) {
  guarded_stack stack;
  const coroutine_context empty;
  const unsigned char zeros[sizeof(coroutine_context)] = {};
  // Four words of preallocated plus ctx, with no padding, so whole objects can be compared
  // bytewise.
  static_assert(sizeof(coroutine_context) == 5 * sizeof(void*));
  EXPECT_EQ(std::memcmp(&empty, zeros, sizeof zeros), 0);

  coroutine_context original(echo_entry, stack_for(stack));
  EXPECT_TRUE(stack.holds(original.ctx)) << "a fresh machine context on the given stack";
  EXPECT_EQ(&original.stack_ctx(), &original.palloc.sctx);
  EXPECT_EQ(original.stack_ctx().sp, stack.top());

  const coroutine_context copy(original);
  EXPECT_EQ(std::memcmp(&copy, &original, sizeof copy), 0);
  coroutine_context assigned;
  EXPECT_EQ(&(assigned = original), &assigned);
  EXPECT_EQ(std::memcmp(&assigned, &original, sizeof assigned), 0);
  EXPECT_EQ(&(assigned = assigned), &assigned);
  EXPECT_EQ(std::memcmp(&assigned, &original, sizeof assigned), 0);
}

TEST(Preallocated, HoldsFourWordsAndCopiesThem) {
  static_assert(sizeof(preallocated) == 4 * sizeof(void*));
  const preallocated empty;
  const unsigned char zeros[sizeof(preallocated)] = {};
  EXPECT_EQ(std::memcmp(&empty, zeros, sizeof zeros), 0);

  stack_context sctx;
  sctx.sp = &sctx;
  sctx.size = 77;
  int somewhere;
  // The outer pair (&somewhere, 1234) differs from the inner one (&sctx, 77), so mixing them up
  // would fail a check. Neither pointer is dereferenced.
  const preallocated given(&somewhere, 1234, sctx);
  EXPECT_EQ(given.sp, &somewhere);
  EXPECT_EQ(given.size, 1234u);
  EXPECT_EQ(std::memcmp(&given.sctx, &sctx, sizeof sctx), 0);
  preallocated assigned;
  EXPECT_EQ(&(assigned = given), &assigned);
  EXPECT_EQ(std::memcmp(&assigned, &given, sizeof given), 0);
}

}  // namespace
