/*
 * Checks threads started by CreateThread and the per-thread block from NtCurrentTeb that describes
 * a thread's stack. The started routine writes what it sees into a report owned by the test, sets
 * a flag and then waits for an event, so the test decides when the thread may end. The test reads
 * the report only after it has waited for the thread's handle or seen the flag.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/threads.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace halyx::platform;

// An upper limit for waits that should end much sooner, so that a stuck thread fails the test
// instead of blocking it.
constexpr DWORD generous_ms = 5000;

// Must run on the thread the block belongs to, because it checks that one of its own locals lies
// between the lowest address, StackLimit, and the highest, StackBase.
bool on_own_stack(const NT_TIB* block) {
  const char local = 0;
  return block->StackLimit < &local && &local < block->StackBase && block->DeallocationStack == block->StackLimit;
}

TEST(ThreadInformationBlock, HoldsTheStackOfTheThreadThatLoadedTheLayer) {
  const NT_TIB* block = NtCurrentTeb();
  EXPECT_TRUE(on_own_stack(block));
  EXPECT_EQ(NtCurrentTeb(), block);
}

TEST(ThreadInformationBlock, IsFilledOnFirstUseInAThreadStartedElsewhere) {
  NT_TIB seen{};
  const NT_TIB* main_block = NtCurrentTeb();
  const NT_TIB* other_block = nullptr;
  bool own_stack = false;
  std::thread([&] {
    other_block = NtCurrentTeb();
    own_stack = on_own_stack(other_block);
    // Copied while the thread still runs, since its block need not outlive it; after the join only
    // the pointer is compared.
    seen = *other_block;
  }).join();
  EXPECT_NE(other_block, main_block) << "one block per thread";
  EXPECT_TRUE(own_stack);
  EXPECT_TRUE(seen.ExceptionList == nullptr || seen.ExceptionList == EXCEPTION_CHAIN_END) << "the chain starts empty";
}

// The plain fields are written before `ran` is set, so a reader that has seen `ran` as true also
// sees their values.
struct started_thread_report {
  std::atomic<bool> ran{false};
  HANDLE hold = nullptr;  // the thread waits for this event before it returns
  DWORD id_seen = 0;
  bool own_stack = false;
  std::size_t stack_bytes = 0;
};

DWORD report_and_wait(void* parameter) {
  auto& report = *static_cast<started_thread_report*>(parameter);
  const HANDLE hold = report.hold;  // `report` may be gone once `ran` is set
  const NT_TIB* block = NtCurrentTeb();
  report.own_stack = on_own_stack(block);
  report.stack_bytes = static_cast<char*>(block->StackBase) - static_cast<char*>(block->StackLimit);
  report.id_seen = GetCurrentThreadId();
  report.ran = true;
  WaitForSingleObject(hold, generous_ms);
  return 0;
}

TEST(CreateThread, RunsTheRoutineAndSignalsTheHandleWhenItReturns) {
  started_thread_report report;
  // Manual reset and not signalled at first: the thread stays in its wait until SetEvent, and that
  // makes the timeout below certain.
  report.hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 256 * 1024, report_and_wait, &report, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u) << "the id is known when CreateThread returns";
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT) << "still running";
  SetEvent(report.hold);
  EXPECT_EQ(WaitForSingleObject(thread, generous_ms), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_EQ(report.id_seen, id);
  EXPECT_TRUE(report.own_stack) << "the block holds the new thread's stack from its start";
  EXPECT_GE(report.stack_bytes, 256u * 1024u);
  CloseHandle(thread);
  CloseHandle(report.hold);
}

TEST(CreateThread, ClosingTheHandleLeavesTheThreadRunning) {
  started_thread_report report;
  report.hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(CreateThread(nullptr, 0, report_and_wait, &report, 0, nullptr)));
  // With the handle closed there is nothing to wait on, so the flag is polled, for at most 500
  // times 10 ms.
  for (int i = 0; i < 500 && !report.ran; ++i) SleepEx(10, FALSE);
  EXPECT_TRUE(report.ran);
  SetEvent(report.hold);
  CloseHandle(report.hold);
}

TEST(CreateThread, FailsOnDemandAndForFlagsItDoesNotKnow) {
  scoped_faults faults;
  inject_fault(operation::CreateThread, 1, ERROR_NOT_ENOUGH_MEMORY);
  // The null parameter does no harm only because no thread may start; the routine would
  // dereference it.
  EXPECT_EQ(CreateThread(nullptr, 0, report_and_wait, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  constexpr DWORD create_suspended = 0x4;
  // An unknown flag has to be an error: if it were ignored, a caller that asked for a suspended
  // thread would find it running.
  EXPECT_EQ(CreateThread(nullptr, 0, report_and_wait, nullptr, create_suspended, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
