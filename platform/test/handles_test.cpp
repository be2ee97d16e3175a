/*
 * Exercises events, semaphores, waits and handle duplication against the behaviour of the Windows
 * calls they are named after. Tests create objects, change their state through one handle or
 * thread and observe it through another, mostly with waits of time-out 0 that act as polls. Such a
 * poll is not neutral: on a semaphore or an automatic event a successful one takes what it finds,
 * so the order of the checks matters and some tests put a count back before going on. The last
 * test injects a failure into each operation in turn and then checks that the objects are
 * unchanged.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <thread>
#include <vector>

namespace {

using namespace halyx::platform;
using namespace std::chrono_literals;

// Closes the handle when the test ends, whichever way it ends.
class owned_handle {
 public:
  // Takes ownership of the handle, which may be null: a failed open or create can be stored here
  // and checked afterwards.
  explicit owned_handle(HANDLE h) : h_(h) {}
  ~owned_handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  // A copy would close the same handle a second time.
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  // Implicit, so that the owner can be passed straight to the calls under test; ownership stays
  // here.
  operator HANDLE() const { return h_; }

 private:
  HANDLE h_;
};

// How long a wait may block where the test expects it to end at once in another thread: long
// enough for a loaded machine, short enough for a failing test to end.
constexpr DWORD generous_ms = 5000;

TEST(Events, ManualResetStaysSetUntilReset) {
  owned_handle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  // The second wait succeeds as well, because a wait does not reset a manual-reset event.
  EXPECT_EQ(WaitForSingleObjectEx(e, 0, TRUE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, AnAutomaticEventLetsOneWaiterThroughPerSet) {
  owned_handle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(e, nullptr);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, generous_ms) == WAIT_OBJECT_0) ++through;
    });
  for (int expected = 1; expected <= 3; ++expected) {
    // The sleeps only make it likely that the waiters are blocked by now; a set that comes earlier
    // stays pending until one of them waits.
    std::this_thread::sleep_for(20ms);  // let the waiters go to sleep
    SetEvent(e);
    while (through.load() < expected) std::this_thread::sleep_for(1ms);
    // Gives a second waiter time to slip through wrongly before the count is compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(through.load(), expected) << "one set lets one waiter through";
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the last waiter reset it";
}

TEST(Events, NamesAreOneProcessWideNamespace) {
  const char* name = "Local\\halyx-test-event";
  // An unrelated value, so that the check below sees an error that the failed open itself has set.
  SetLastError(ERROR_INVALID_DATA);
  owned_handle first(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name));
  EXPECT_EQ(static_cast<HANDLE>(first), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  owned_handle created(CreateEventA(nullptr, TRUE, FALSE, name));
  ASSERT_NE(created, nullptr);
  // The last error was ERROR_FILE_NOT_FOUND until now, so creating a new object under a name
  // resets it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for an automatic event that starts set, but the name already belongs to a manual one that
  // is not set. The call returns a new handle to that event and ignores both settings.
  owned_handle again(CreateEventA(nullptr, FALSE, TRUE, name));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(static_cast<HANDLE>(again), static_cast<HANDLE>(created));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT) << "the existing event keeps its state";

  owned_handle opened(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name));
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  // The set went through the opened handle and is seen through the created one, so both reach one
  // event.
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, name), nullptr) << "another kind of object holds the name";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Events, ANameGoesWithTheLastHandle) {
  const char* name = "Local\\halyx-test-short-lived";
  const HANDLE e = CreateEventA(nullptr, TRUE, TRUE, name);
  ASSERT_NE(e, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(e);
  // The original handle is closed by now; the name can still be opened because the duplicate holds
  // the event.
  owned_handle still(OpenEventA(SYNCHRONIZE, FALSE, name));
  EXPECT_NE(still, nullptr) << "a duplicate keeps the event and its name";
  CloseHandle(copy);
  CloseHandle(still);
  // Both remaining handles are closed, so the event is gone and its name with it.
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Semaphores, CountWaitsAndRefusePostsPastTheMaximum) {
  // Starts at 2 of at most 3, so two waits succeed and the third finds the count at 0.
  owned_handle s(CreateSemaphoreA(nullptr, 2, 3, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  LONG previous = -1;
  // Posts 3 onto a count of 0, which fills the semaphore to its maximum; one more would make 4 and
  // is refused.
  ASSERT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, 0) << "a refused post reports nothing";
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Exactly three waits succeed, so neither refused post changed the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(Semaphores, RefuseCountsOutsideTheirRange) {
  // Pairs of initial count and maximum: a maximum of 0, a negative initial count, an initial count
  // above the maximum, and a negative maximum.
  const LONG bad[][2] = {{0, 0}, {-1, 1}, {2, 1}, {0, -1}};
  for (const auto& [initial, maximum] : bad) {
    EXPECT_EQ(CreateSemaphoreA(nullptr, initial, maximum, nullptr), nullptr) << initial << "/" << maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Waits, AWaitForAnyTakesTheLowestSignalledObjectOnly) {
  owned_handle a(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  owned_handle b(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  owned_handle c(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  const HANDLE all[] = {a, b, c};
  // The counts are 0, 1 and 1, so b at index 1 is the first that can be taken, and the result
  // carries that index.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0) << "c was not taken";
  // The two waits above used up b and c, and a never had a count, so nothing is left to take.
  EXPECT_EQ(WaitForMultipleObjectsEx(3, all, FALSE, 0, FALSE), WAIT_TIMEOUT);
}

// A wait for all takes every object at one moment, or none of them.
TEST(Waits, AWaitForAllTakesEveryObjectTogetherOrNone) {
  owned_handle ready(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  owned_handle later(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  const HANDLE both[] = {ready, later};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0) << "the timed-out wait took nothing";
  // Puts back the count that the check above took, so that the second half starts with ready at 1
  // again.
  ReleaseSemaphore(ready, 1, nullptr);

  // Starts as a failure, so that the final check passes only if the waiter stored a success.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, both, TRUE, generous_ms); });
  std::this_thread::sleep_for(20ms);
  // Takes the count away while the waiter sleeps: a wait for all must not reserve the objects that
  // are ready while it waits for the others.
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0) << "the sleeping wait holds nothing";
  ReleaseSemaphore(ready, 1, nullptr);
  // Only this post makes both objects available at once and lets the waiter finish.
  ReleaseSemaphore(later, 1, nullptr);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  // Polls each semaphore alone: both counts are 0, so the waiter took one from each.
  EXPECT_EQ(WaitForMultipleObjects(1, both, FALSE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(1, both + 1, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, EndAtTheirTimeOutAndNotBefore) {
  owned_handle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a loaded machine may wake the thread late. The steady
  // clock is not moved by changes of the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Waits, RefuseWhatCannotBeWaitedFor) {
  owned_handle e(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  const HANDLE twice[] = {e, e};
  // Closed at once, to have a handle value that no longer names an object.
  const HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // One handle more than a wait accepts. The event is set, so a wait that looked at the handles
  // before the count would succeed instead of failing.
  std::vector<HANDLE> too_many(MAXIMUM_WAIT_OBJECTS + 1, e);
  struct refused {
    DWORD count;
    const HANDLE* handles;
    BOOL wait_all;
    DWORD error;
  } cases[] = {
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},  // one object twice in a wait for all
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, too_many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {1, &closed, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const refused& c : cases) {
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.wait_all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "a wait for any may name one twice";
  // The pseudo handle of the process works as an argument of DuplicateHandle in these tests but is
  // refused by a wait.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_FAILED);
}

TEST(Handles, CloseOnceAndDuplicateWithinTheProcess) {
  const HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // A duplicate has a value of its own, so each handle must be closed separately.
  EXPECT_NE(copy, e);
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "both name one event";

  HANDLE moved = nullptr;
  // With DUPLICATE_CLOSE_SOURCE the call acts as a move: the new handle takes over and the source
  // stops being valid.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(copy)) << "the source was closed";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(moved));
  EXPECT_TRUE(CloseHandle(e));
  // A second close is reported as a failure, not ignored.
  EXPECT_FALSE(CloseHandle(e));

  // None of these values is a handle to an open object, and each must be refused as a source.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(std::uintptr_t{6})}) {
    HANDLE out = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), bad, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// A wait keeps its object alive: closing the waited-on handle from elsewhere does not end it,
// and a set through another handle still does.
TEST(Handles, AnObjectOutlivesItsHandleWhileWaitedFor) {
  const HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(e, generous_ms); });
  // Lets the waiter enter its wait before e is closed; a wait that began afterwards would be given
  // a closed handle.
  std::this_thread::sleep_for(20ms);
  CloseHandle(e);
  SetEvent(copy);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST(HandlesFaults, EachOperationFailsAsInjected) {
  // A manual event that is set and a semaphore at 1 of 2: each call below could succeed without an
  // injected fault, and the state at the end shows whether one took effect.
  owned_handle e(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  owned_handle s(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  const HANDLE one[] = {e};
  HANDLE out = nullptr;
  // Pairs each operation with a call of it that returns true when the call reports failure in its
  // own way: FALSE, a null handle or WAIT_FAILED.
  const std::pair<operation, std::function<bool()>> cases[] = {
      {operation::CloseHandle, [&] { return !CloseHandle(e); }},
      {operation::DuplicateHandle,
       [&] { return !DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS); }},
      {operation::CreateEventA, [&] { return CreateEventA(nullptr, TRUE, TRUE, nullptr) == nullptr; }},
      {operation::OpenEventA, [&] { return OpenEventA(SYNCHRONIZE, FALSE, "x") == nullptr; }},
      {operation::SetEvent, [&] { return !SetEvent(e); }},
      {operation::ResetEvent, [&] { return !ResetEvent(e); }},
      {operation::CreateSemaphoreA, [&] { return CreateSemaphoreA(nullptr, 0, 1, nullptr) == nullptr; }},
      {operation::ReleaseSemaphore, [&] { return !ReleaseSemaphore(s, 1, nullptr); }},
      {operation::WaitForSingleObject, [&] { return WaitForSingleObject(e, 0) == WAIT_FAILED; }},
      {operation::WaitForSingleObjectEx, [&] { return WaitForSingleObjectEx(e, 0, FALSE) == WAIT_FAILED; }},
      {operation::WaitForMultipleObjects, [&] { return WaitForMultipleObjects(1, one, TRUE, 0) == WAIT_FAILED; }},
      {operation::WaitForMultipleObjectsEx,
       [&] { return WaitForMultipleObjectsEx(1, one, TRUE, 0, FALSE) == WAIT_FAILED; }},
  };
  for (const auto& [op, fails] : cases) {
    SCOPED_TRACE(static_cast<unsigned>(op));
    // A new scope for each case clears the armed fault and the counts, so the count of 1 below
    // belongs to this operation alone.
    scoped_faults faults;
    inject_fault(op, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(fails());
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(call_count(op), 1u);
  }
  // The handle still works and the event is still set, so the failed CloseHandle and ResetEvent
  // stopped before doing anything.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "nothing injected changed the event";
  LONG count = 0;
  // The previous count is still the initial 1; a failed release that had posted anyway would have
  // left 2, and this one would be refused.
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &count));
  EXPECT_EQ(count, 1) << "nor the semaphore";
}

}  // namespace
