/*
 * Checks making, entering and resuming contexts from both sides of a switch. The tests read
 * records as raw bytes through the offsets of record_layout.h, while the entry functions write
 * what they see into a report that the test examines once control is back. A report usually
 * travels as the data pointer of the first jump; the on-top and ring tests reach theirs through a
 * global pointer, which must be set before the first switch. Each resumption uses up a record, so
 * both sides go on with the fctx they received last. An abort() after a final jump catches a
 * resumption that must not happen.
 */
#include <halyx/context/fcontext.hpp>

#include <halyx/platform/threads.hpp>

#include "guarded_stack.hpp"
#include "record_layout.h"

#include <gtest/gtest.h>

#include <unwind.h>

#include <cstdint>
#include <deque>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halyx::context::detail;

// On i386 the record is the one the calling convention's 32-bit words give: these offsets are
// what debuggers and tools that know the format expect.
#if defined(__i386__)
static_assert(FIBER_DATA == 0x08 && DEALLOCATION_STACK == 0x0C && STACK_LIMIT == 0x10 && STACK_BASE == 0x14 &&
              EXCEPTION_LIST == 0x18 && CALLEE_SAVED == 0x1C && RESUME_ADDRESS == 0x2C && TRANSFER_FCTX == 0x30 &&
              TRANSFER_DATA == 0x34 && REGISTRATION_NEXT == 0x38 && REGISTRATION_HANDLER == 0x3C &&
              FRESH_RECORD_SIZE == 0x40);
#endif
// The switch reaches the block by these numbers and the tests by the fields of NT_TIB, so both
// must name the same words. With 8-byte words, StackLimit is at 16 and DeallocationStack at 32.
static_assert(offsetof(NT_TIB, ExceptionList) == TIB_EXCEPTION_LIST && offsetof(NT_TIB, StackBase) == TIB_STACK_BASE &&
              offsetof(NT_TIB, StackLimit) == TIB_STACK_LIMIT && offsetof(NT_TIB, FiberData) == TIB_FIBER_DATA &&
              offsetof(NT_TIB, DeallocationStack) == TIB_DEALLOCATION_STACK);

// Copies the bytes out, so the slot needs neither a particular alignment nor an object of type T.
// T must have the slot's width: 4 bytes for MXCSR, 2 for the x87 control word, a word elsewhere.
template <class T>
T record_word(fcontext_t record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<char*>(record) + offset, sizeof value);
  return value;
}

void* record_pointer(fcontext_t record, std::size_t offset) { return record_word<void*>(record, offset); }

std::uint32_t read_mxcsr() {
  std::uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value));
  return value;
}
// ldmxcsr faults when a reserved bit is set, so callers pass a value read earlier, with at most
// defined bits changed.
void write_mxcsr(std::uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value)); }
std::uint16_t read_x87_control() {
  std::uint16_t value;
  asm volatile("fnstcw %0" : "=m"(value));
  return value;
}
void write_x87_control(std::uint16_t value) { asm volatile("fldcw %0" : : "m"(value)); }

// Restores the thread's floating-point control and information block when a test ends.
class thread_state_guard {
 public:
  // All three values belong to the thread, so the guard must be destroyed on the thread that
  // created it.
  thread_state_guard() : mxcsr_(read_mxcsr()), x87_(read_x87_control()), block_(*NtCurrentTeb()) {}
  // Runs after a failed ASSERT too. Putting the block back matters most for ExceptionList, which a
  // test may have pointed at records in its own frame.
  ~thread_state_guard() {
    write_mxcsr(mxcsr_);
    write_x87_control(x87_);
    *NtCurrentTeb() = block_;
  }

 private:
  std::uint32_t mxcsr_;
  std::uint16_t x87_;
  NT_TIB block_;
};

// Compares every byte of the block, so a change to a word that no test names shows as well.
bool same_block(const NT_TIB& a, const NT_TIB& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// For records that are only inspected: a jump into one ends the process.
void never_entered(transfer_t) { std::abort(); }

TEST(MakeFcontext, PlacesTheRecordBelowTheTopAlignedForTheEntryCall) {
  guarded_stack stack;
  struct placement {
    std::size_t top_below_page;  // how far the stack top lies below a page boundary
    std::size_t record_below_top;
  };
  // On x86-64 a fresh record takes 0x88 bytes and its transfer slots start at 0x68. With the top
  // on a page boundary, the 8-byte gap alone would put the record 0x90 below it and the slots 0x28
  // below, which is off by 8; rounding down gives 0x98 and 0x30. With the top 8 bytes lower, 0x90
  // already puts the slots 0x30 below the page.
  const placement cases[] = {
#if defined(__i386__)
      {0, 0x50},
      {8, 0x48},
#else
      {0, 0x98},
      {8, 0x90},
#endif
  };
  for (const placement& c : cases) {
    char* const top = static_cast<char*>(stack.top()) - c.top_below_page;
    // The size shrinks by as much as the top moves down, so the bottom of the described stack
    // stays where it was.
    const fcontext_t record = make_fcontext(top, stack.size() - c.top_below_page, never_entered);
    EXPECT_EQ(top - static_cast<char*>(record), static_cast<std::ptrdiff_t>(c.record_below_top))
        << "top " << c.top_below_page << " bytes below a page";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(static_cast<char*>(record) + TRANSFER_FCTX) % 16, 0u)
        << "the entry function's argument starts a 16-byte block";
  }
}

TEST(MakeFcontext, FillsTheRecordFromTheStackAndTheCallingThread) {
  thread_state_guard restore;
  guarded_stack stack;
  // A chain of two records with different handlers shows that the handler is taken from the
  // chain's end and not from its head. The addresses are never called, as the context is not
  // entered.
  EXCEPTION_REGISTRATION_RECORD final_record{EXCEPTION_CHAIN_END, reinterpret_cast<void*>(0x5A5A5A50)};
  EXCEPTION_REGISTRATION_RECORD head{&final_record, reinterpret_cast<void*>(0x12340)};
  NtCurrentTeb()->ExceptionList = &head;
  // Flipping both rounding bits changes the mode whatever it was, so a record filled with a fixed
  // default would not match.
  write_mxcsr(read_mxcsr() ^ (3u << 13));  // another rounding mode
  const fcontext_t record = make_fcontext(stack.top(), stack.size(), never_entered);

  EXPECT_EQ(record_word<std::uint32_t>(record, MXCSR_SLOT), read_mxcsr());
  EXPECT_EQ(record_word<std::uint16_t>(record, X87_CW_SLOT), read_x87_control());
  EXPECT_EQ(record_pointer(record, STACK_BASE), stack.top());
  EXPECT_EQ(record_pointer(record, STACK_LIMIT), static_cast<char*>(stack.top()) - stack.size());
  EXPECT_EQ(record_pointer(record, DEALLOCATION_STACK), static_cast<char*>(stack.top()) - stack.size());
  EXPECT_EQ(record_pointer(record, FIBER_DATA), nullptr);
  EXPECT_EQ(record_pointer(record, REGISTRATION_NEXT), EXCEPTION_CHAIN_END);
  EXPECT_EQ(record_pointer(record, REGISTRATION_HANDLER), final_record.Handler) << "the chain's final handler";
  // The list starts inside the record itself, at the one registration that make_fcontext writes
  // there.
  EXPECT_EQ(record_pointer(record, EXCEPTION_LIST), static_cast<char*>(record) + REGISTRATION_NEXT);
}

TEST(MakeFcontext, GivesAnEmptyChainAnEmptyChain) {
  thread_state_guard restore;
  guarded_stack stack;
  // Null and the end marker both mean that there is no record to take a handler from, and neither
  // may be followed. The new context's list is then the end marker itself, not the address of its
  // registration slots.
  for (EXCEPTION_REGISTRATION_RECORD* empty : {static_cast<EXCEPTION_REGISTRATION_RECORD*>(nullptr), EXCEPTION_CHAIN_END}) {
    NtCurrentTeb()->ExceptionList = empty;
    const fcontext_t record = make_fcontext(stack.top(), stack.size(), never_entered);
    EXPECT_EQ(record_pointer(record, EXCEPTION_LIST), EXCEPTION_CHAIN_END);
    EXPECT_EQ(record_pointer(record, REGISTRATION_HANDLER), nullptr);
  }
}

// The pairs each side receives, in order.
struct transfer_log {
  fcontext_t entry_received_fctx = nullptr;
  void* entry_received_data = nullptr;
  fcontext_t second_received_fctx = nullptr;
  void* second_received_data = nullptr;
  int entry_steps = 0;
  // Starts at 1, so that an entry function that never ran cannot pass the check for 0.
  std::uintptr_t entry_stack_misalignment = 1;
};

// How far from a 16-byte boundary the stack of the calling function lies: a 16-aligned local is
// placed on the assumption that the function was entered with the stack aligned as the calling
// convention requires, so it is off exactly when that was not so.
[[gnu::noinline]] std::uintptr_t stack_misalignment() {
  alignas(16) volatile char probe[16] = {};
  return reinterpret_cast<std::uintptr_t>(&probe[0]) % 16;
}

// Only the addresses are used: two distinct objects tell which side sent the data.
int entry_marker, second_marker;

void logging_entry(transfer_t from) {
  auto* log = static_cast<transfer_log*>(from.data);
  log->entry_stack_misalignment = stack_misalignment();
  log->entry_received_fctx = from.fctx;
  log->entry_received_data = from.data;
  ++log->entry_steps;
  // The returned pair must replace the old one: the caller has run on since, and its earlier
  // record is used up.
  from = jump_fcontext(from.fctx, &entry_marker);
  log->second_received_fctx = from.fctx;
  log->second_received_data = from.data;
  ++log->entry_steps;
  jump_fcontext(from.fctx, &entry_marker);
  std::abort();
}

TEST(JumpFcontext, HandsEachSideTheWayBackAndTheData) {
  guarded_stack stack;
  transfer_log log;
  const fcontext_t fresh = make_fcontext(stack.top(), stack.size(), logging_entry);

  // Returns when the entry function makes its first jump back, so the log then holds one step.
  const transfer_t first = jump_fcontext(fresh, &log);
  EXPECT_EQ(log.entry_steps, 1);
  EXPECT_EQ(log.entry_received_data, &log);
  EXPECT_EQ(log.entry_stack_misalignment, 0u) << "the entry function runs with the stack aligned";
  EXPECT_NE(log.entry_received_fctx, nullptr);
  EXPECT_FALSE(stack.holds(log.entry_received_fctx)) << "the caller's context lies on the caller's stack";
  EXPECT_EQ(first.data, &entry_marker);
  EXPECT_TRUE(stack.holds(first.fctx)) << "the entry's context lies on its own stack";

  // Resumes through first.fctx, the record of the entry's own suspended call; the fresh record was
  // used up by the first jump.
  const transfer_t second = jump_fcontext(first.fctx, &second_marker);
  EXPECT_EQ(log.entry_steps, 2) << "resumed where it left off";
  EXPECT_EQ(log.second_received_data, &second_marker);
  EXPECT_NE(log.second_received_fctx, nullptr);
  EXPECT_EQ(second.data, &entry_marker);
  EXPECT_TRUE(stack.holds(second.fctx));
}

struct block_report {
  NT_TIB inside{};
  const void* record = nullptr;
};

void report_block(transfer_t from) {
  auto* report = static_cast<block_report*>(from.data);
  // Copied while the context runs, since the jump back puts the caller's words into the block
  // again.
  report->inside = *NtCurrentTeb();
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(JumpFcontext, TheThreadBlockDescribesTheRunningContext) {
  thread_state_guard restore;
  guarded_stack stack;
  const NT_TIB before = *NtCurrentTeb();
  block_report report;
  const fcontext_t fresh = make_fcontext(stack.top(), stack.size(), report_block);
  report.record = fresh;
  jump_fcontext(fresh, &report);

  EXPECT_EQ(report.inside.StackBase, stack.top());
  EXPECT_EQ(report.inside.StackLimit, static_cast<char*>(stack.top()) - stack.size());
  EXPECT_EQ(report.inside.DeallocationStack, static_cast<char*>(stack.top()) - stack.size());
  EXPECT_EQ(report.inside.FiberData, nullptr);
  // Which of the two holds depends on the calling thread: with an empty chain the context gets the
  // end marker, otherwise the address of the record's own registration.
  EXPECT_TRUE(report.inside.ExceptionList == EXCEPTION_CHAIN_END ||
              static_cast<const void*>(report.inside.ExceptionList) ==
                  static_cast<const char*>(report.record) + REGISTRATION_NEXT);
  EXPECT_TRUE(same_block(*NtCurrentTeb(), before)) << "the caller's words are back once it runs again";
}

// Each context turns its own rounding mode on once and reports what it sees on each visit.
struct control_report {
  // Index 0 is what the context reads just after its change, index 1 what it reads after being
  // resumed.
  std::uint32_t mxcsr_seen[2] = {};
  std::uint16_t x87_seen[2] = {};
};

// The rounding field is bits 13 and 14 in MXCSR but bits 10 and 11 in the x87 control word; both
// bits set mean toward zero.
constexpr std::uint32_t mxcsr_round_toward_zero = 3u << 13;
constexpr std::uint16_t x87_round_toward_zero = 3u << 10;

void change_control(transfer_t from) {
  auto* report = static_cast<control_report*>(from.data);
  write_mxcsr(read_mxcsr() | mxcsr_round_toward_zero);
  write_x87_control(static_cast<std::uint16_t>(read_x87_control() | x87_round_toward_zero));
  report->mxcsr_seen[0] = read_mxcsr();
  report->x87_seen[0] = read_x87_control();
  from = jump_fcontext(from.fctx, nullptr);
  report->mxcsr_seen[1] = read_mxcsr();
  report->x87_seen[1] = read_x87_control();
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(JumpFcontext, FloatingPointControlStaysWithItsContext) {
  thread_state_guard restore;
  guarded_stack stack;
  const std::uint32_t mxcsr = read_mxcsr();
  const std::uint16_t x87 = read_x87_control();
  // Were these bits set already, the context's change would alter nothing and a leak could not be
  // seen.
  ASSERT_EQ(mxcsr & mxcsr_round_toward_zero, 0u);
  control_report report;
  const fcontext_t fresh = make_fcontext(stack.top(), stack.size(), change_control);

  const transfer_t back = jump_fcontext(fresh, &report);
  // The low six bits of MXCSR are sticky exception flags that ordinary arithmetic may set, so they
  // are masked out: 0x1F80 and 0x1FA0 count as equal.
  EXPECT_EQ(read_mxcsr() & ~0x3Fu, mxcsr & ~0x3Fu) << "the context's rounding did not leak out";
  EXPECT_EQ(read_x87_control(), x87);

  // A bit that the context leaves alone, so a leak into it would show in its second reading. The
  // last check sees that the caller still has the bit after the round trip.
  write_mxcsr(read_mxcsr() | (1u << 15));  // flush to zero, here only
  jump_fcontext(back.fctx, nullptr);
  EXPECT_EQ(report.mxcsr_seen[1] & ~0x3Fu, report.mxcsr_seen[0] & ~0x3Fu) << "nor did the caller's leak in";
  EXPECT_EQ(report.x87_seen[1], report.x87_seen[0]);
  EXPECT_EQ(read_mxcsr() & (1u << 15), 1u << 15);
}

struct ontop_log {
  bool ran_on_context_stack = false;
  std::uintptr_t stack_misalignment = 1;
  fcontext_t ontop_received_fctx = nullptr;
  void* ontop_received_data = nullptr;
  void* entry_received_data = nullptr;
  int entry_steps = 0;
  void* resumed_data = nullptr;
  // Must be set before each switch, as record_and_replace dereferences it.
  const guarded_stack* stack = nullptr;
};

// The on-top function gets no argument but the transfer, whose data pointer is itself under test,
// so the log is reached through a global.
ontop_log* current_ontop_log;
int ontop_result_marker;

// Runs on the target's stack before the target goes on. It hands on fctx unchanged, because that
// is the target's way back, and replaces only the data, so the target shows whose value it
// received.
transfer_t record_and_replace(transfer_t from) {
  // The address of a local tells which stack the function runs on.
  const char local = 0;
  current_ontop_log->ran_on_context_stack = current_ontop_log->stack->holds(&local);
  current_ontop_log->stack_misalignment = stack_misalignment();
  current_ontop_log->ontop_received_fctx = from.fctx;
  current_ontop_log->ontop_received_data = from.data;
  return {from.fctx, &ontop_result_marker};
}

void ontop_entry(transfer_t from) {
  current_ontop_log->entry_received_data = from.data;
  ++current_ontop_log->entry_steps;
  from = jump_fcontext(from.fctx, nullptr);
  current_ontop_log->resumed_data = from.data;
  ++current_ontop_log->entry_steps;
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(OntopFcontext, RunsTheFunctionFirstAndHandsOnItsResult) {
  guarded_stack stack;
  ontop_log log;
  log.stack = &stack;
  current_ontop_log = &log;
  int data;
  const fcontext_t fresh = make_fcontext(stack.top(), stack.size(), ontop_entry);
  // Read before the switch, to compare with the same slot afterwards. The registration lies above
  // the resume address, so the frames of the on-top and entry functions should grow down away from
  // it.
  const void* const registration_handler = record_pointer(fresh, REGISTRATION_HANDLER);

  transfer_t back = ontop_fcontext(fresh, &data, record_and_replace);
  EXPECT_TRUE(log.ran_on_context_stack);
  EXPECT_EQ(log.stack_misalignment, 0u);
  EXPECT_EQ(log.ontop_received_data, &data);
  EXPECT_FALSE(stack.holds(log.ontop_received_fctx)) << "the way back to the caller";
  EXPECT_EQ(log.entry_received_data, &ontop_result_marker) << "the entry function gets the on-top result";
  EXPECT_EQ(record_pointer(fresh, REGISTRATION_NEXT), EXCEPTION_CHAIN_END) << "the fresh chain is intact";
  EXPECT_EQ(record_pointer(fresh, REGISTRATION_HANDLER), registration_handler);

  // On top of a suspended context, the function's result is what its suspended call returns.
  log = {};
  // The reset cleared this pointer as well. The global still points at the log, which was assigned
  // in place.
  log.stack = &stack;
  back = ontop_fcontext(back.fctx, &data, record_and_replace);
  EXPECT_TRUE(log.ran_on_context_stack);
  EXPECT_EQ(log.stack_misalignment, 0u);
  EXPECT_EQ(log.ontop_received_data, &data);
  EXPECT_EQ(log.resumed_data, &ontop_result_marker);
  // One and not two, because the reset set the count to 0 and only the step after the resumption
  // has run since.
  EXPECT_EQ(log.entry_steps, 1);
}

TEST(EntryFunction, ThatReturnsEndsTheProcessWithStatusZero) {
  // The statement runs in a child process, so its exit does not end the test run. Status 3 would
  // mean that control came back from the jump.
  EXPECT_EXIT(
      {
        guarded_stack stack;
        jump_fcontext(make_fcontext(stack.top(), stack.size(), [](transfer_t) {}), nullptr);
        std::exit(3);  // not reached
      },
      testing::ExitedWithCode(0), "");
}

// A ring of contexts that pass a token round: each visit goes straight from one member to the
// next, and the receiver keeps the sender's context for the next round.
struct ring {
  static constexpr int size = 16;
  static constexpr int rounds = 50;
  // Where each member was last suspended. A member cannot store its own entry, since its new
  // record exists only once it has jumped away; the next receiver stores it.
  fcontext_t members[size] = {};
  fcontext_t home = nullptr;
  int visits[size] = {};
  std::vector<int> order;
};

ring* current_ring;
// Outside the member indices 0 to 15, so a receiver can tell the test's own context from a
// member's.
constexpr std::intptr_t sent_from_home = -1;

// The data means two things in turn: on the first entry the member's own index, on later
// resumptions the index of the sender.
void ring_member(transfer_t from) {
  ring& r = *current_ring;
  const auto self = static_cast<int>(reinterpret_cast<std::intptr_t>(from.data));
  from = jump_fcontext(from.fctx, nullptr);  // started; the token comes later
  for (;;) {
    // This must be stored before the token moves on. When member 0 jumps to member 1 with data 0,
    // member 1 writes the new record to members[0], which member 15 needs to close the round.
    const auto sender = reinterpret_cast<std::intptr_t>(from.data);
    (sender == sent_from_home ? r.home : r.members[sender]) = from.fctx;
    ++r.visits[self];
    r.order.push_back(self);
    // The 800th visit, 16 members by 50 rounds, falls to member 15, which goes home instead of
    // starting another round. Home was stored by member 0 when it took the token from the test.
    if (r.order.size() == std::size_t{ring::size * ring::rounds})
      from = jump_fcontext(r.home, nullptr);
    else
      from = jump_fcontext(r.members[(self + 1) % ring::size], reinterpret_cast<void*>(std::intptr_t{self}));
  }
}

TEST(JumpFcontext, PassesATokenRoundARingOfContexts) {
  // A deque leaves its elements in place as it grows, and the earlier stacks already carry
  // suspended contexts while later ones are added.
  std::deque<guarded_stack> stacks;
  ring r;
  // With room for all 800 entries, push_back never reallocates while it runs on a member's small
  // stack.
  r.order.reserve(ring::size * ring::rounds);
  current_ring = &r;
  for (int i = 0; i < ring::size; ++i) {
    stacks.emplace_back(16 * 1024);
    // Starts the member, which takes its index and jumps straight back; the fctx returned is where
    // it waits for the token. All members must be waiting before the token is sent.
    r.members[i] = jump_fcontext(make_fcontext(stacks[i].top(), stacks[i].size(), ring_member),
                                 reinterpret_cast<void*>(std::intptr_t{i}))
                       .fctx;
  }
  jump_fcontext(r.members[0], reinterpret_cast<void*>(sent_from_home));
  for (int i = 0; i < ring::size; ++i) EXPECT_EQ(r.visits[i], ring::rounds) << "member " << i;
  // The visits must come in ring order: visit 17, counted from 0, belongs to member 1.
  for (std::size_t k = 0; k < r.order.size(); ++k)
    ASSERT_EQ(r.order[k], static_cast<int>(k % ring::size)) << "visit " << k;
}

struct migration_report {
  NT_TIB block_on_other_thread{};
  std::thread::id ran_on;
  int steps = 0;
};

void migrating_entry(transfer_t from) {
  auto* report = static_cast<migration_report*>(from.data);
  ++report->steps;
  from = jump_fcontext(from.fctx, nullptr);  // resumed on another thread
  // Taken after the resumption, when the block is the other thread's but must hold this context's
  // stack bounds.
  report->block_on_other_thread = *NtCurrentTeb();
  report->ran_on = std::this_thread::get_id();
  ++report->steps;
  // The pair received last leads to the other thread's context, so this returns there and not to
  // the thread that started the context.
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(JumpFcontext, AContextResumesOnAnotherThreadWithItsOwnStackBounds) {
  guarded_stack stack;
  migration_report report;
  const fcontext_t suspended = jump_fcontext(make_fcontext(stack.top(), stack.size(), migrating_entry), &report).fctx;
  ASSERT_EQ(report.steps, 1);

  NT_TIB other_thread_block_after{};
  NT_TIB other_thread_block_before{};
  std::thread::id other_id;
  // Joined before the checks, so the reports are complete and the stack and report outlive their
  // use by the thread.
  std::thread([&] {
    other_thread_block_before = *NtCurrentTeb();
    other_id = std::this_thread::get_id();
    jump_fcontext(suspended, nullptr);
    other_thread_block_after = *NtCurrentTeb();
  }).join();

  EXPECT_EQ(report.steps, 2);
  EXPECT_EQ(report.ran_on, other_id);
  EXPECT_EQ(report.block_on_other_thread.StackBase, stack.top());
  EXPECT_EQ(report.block_on_other_thread.StackLimit, static_cast<char*>(stack.top()) - stack.size());
  EXPECT_TRUE(same_block(other_thread_block_after, other_thread_block_before));
}

// Only throws; the handler is in catching_entry. From depth 5 the exception leaves six calls, and
// the additions are never carried out. The depth must not be negative.
int throw_and_catch(int depth) {
  if (depth == 0) throw std::runtime_error("inside a context");
  return throw_and_catch(depth - 1) + 1;
}

struct exception_report {
  // A copy of the text, as the exception object is gone once the handler ends.
  std::string caught;
};

void catching_entry(transfer_t from) {
  auto* report = static_cast<exception_report*>(from.data);
  try {
    throw_and_catch(5);
  } catch (const std::runtime_error& e) {
    report->caught = e.what();
  }
  // Jumps only after the handler has ended, so no caught exception is still active on the thread
  // when the context is left.
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(JumpFcontext, AnExceptionIsThrownAndCaughtInsideAContext) {
  guarded_stack stack;
  exception_report report;
  jump_fcontext(make_fcontext(stack.top(), stack.size(), catching_entry), &report);
  EXPECT_EQ(report.caught, "inside a context");
}

// The walk reports each frame's return address, and after the last frame one of 0.
struct unwind_report {
  std::uintptr_t last_frame_address = 0;
  // Starts at 1, so that a walk that reports no frame cannot pass for one that ended with 0.
  std::uintptr_t final_address = 1;
  _Unwind_Reason_Code ended_with = _URC_NO_REASON;
};

// Called for one frame after another, from the innermost outwards. Any result other than
// _URC_NO_REASON would stop the walk early. The closing 0 goes only into final_address, so
// last_frame_address keeps the bottom frame.
_Unwind_Reason_Code note_frame(_Unwind_Context* context, void* argument) {
  auto* report = static_cast<unwind_report*>(argument);
  report->final_address = _Unwind_GetIP(context);
  if (report->final_address != 0) report->last_frame_address = report->final_address;
  return _URC_NO_REASON;
}

[[gnu::noinline]] void unwind_from_here(unwind_report* report) {
  report->ended_with = _Unwind_Backtrace(note_frame, report);
}

void unwinding_entry(transfer_t from) {
  unwind_from_here(static_cast<unwind_report*>(from.data));
  jump_fcontext(from.fctx, nullptr);
  std::abort();
}

TEST(JumpFcontext, UnwindingEndsCleanlyAtTheContextsBottomFrame) {
  guarded_stack stack;
  unwind_report report;
  // The slot has to be read before the jump: it lies below the resume address, at 0x58 of the
  // record on x86-64, where the running context's frames may overwrite it.
  const fcontext_t fresh = make_fcontext(stack.top(), stack.size(), unwinding_entry);
  // The entry function returns into the exit routine: make_fcontext leaves that address in the
  // last register slot, whence the start routine pushes it.
  const void* const entry_return_address =
      record_pointer(fresh, CALLEE_SAVED + (CALLEE_SAVED_COUNT - 1) * RECORD_WORD);
  jump_fcontext(fresh, &report);
  // Any other code would mean that the unwinder stopped on an error instead of finding the end of
  // the stack.
  EXPECT_EQ(report.ended_with, _URC_END_OF_STACK);
  EXPECT_EQ(report.final_address, 0u);
  EXPECT_EQ(reinterpret_cast<const void*>(report.last_frame_address), entry_return_address)
      << "the walk ends in the exit routine, the context's bottom frame";
}

}  // namespace
