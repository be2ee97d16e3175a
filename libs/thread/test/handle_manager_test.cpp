/*
 * Checks who closes a handle, using real events and probing whether their handles still work.
 * Ownership is followed through construction, assignment, swap, release and destruction; inner
 * scopes end an owner's life before the final checks. Where nothing may be closed, CloseHandle
 * calls are counted instead, and a failing duplication is forced by an injected fault.
 */
#include <halyx/exception/exception.hpp>
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/handle_manager.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using halyx::detail::win32::handle_manager;
using namespace halyx::platform;

HANDLE new_event() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// A wait of zero length fails on a closed handle; an unset event merely times out and so counts as
// open.
bool is_open(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_FAILED; }

TEST(HandleManager, ClosesWhatItOwnsWhenItGoesOrIsGivenAnother) {
  const HANDLE first = new_event();
  const HANDLE second = new_event();
  {
    handle_manager owner(first);
    EXPECT_EQ(static_cast<void*>(owner), first);
    EXPECT_FALSE(!owner);
    owner = second;
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
}

TEST(HandleManager, NeverClosesNullOrTheInvalidHandleValue) {
  scoped_faults faults;
  count_calls();
  {
    handle_manager empty;
    EXPECT_TRUE(!empty);
    handle_manager invalid(INVALID_HANDLE_VALUE);
    // Cleanup meets INVALID_HANDLE_VALUE here, null on the next line, and INVALID_HANDLE_VALUE
    // again in the destructor. The count is read after the scope so that the destructors are
    // included.
    invalid = nullptr;
    invalid = INVALID_HANDLE_VALUE;
  }
  EXPECT_EQ(call_count(operation::CloseHandle), 0u);
}

TEST(HandleManager, ReleasesAndSwapsWithoutClosing) {
  const HANDLE a = new_event();
  const HANDLE b = new_event();
  handle_manager first(a), second(b);
  first.swap(second);
  EXPECT_EQ(static_cast<void*>(first), b);
  EXPECT_EQ(static_cast<void*>(second), a);
  EXPECT_EQ(first.release(), b);
  EXPECT_TRUE(!first);
  EXPECT_TRUE(is_open(b));
  // After release() nobody else closes b, while a is still closed by the destructor of second.
  CloseHandle(b);
}

TEST(HandleManager, DuplicatesWithinTheProcess) {
  handle_manager owner(new_event());
  const HANDLE copy = owner.duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, static_cast<void*>(owner));
  // The event is manual-reset, so it stays set until the wait through the other handle sees it.
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(owner, 0), WAIT_OBJECT_0) << "both name one event";
  CloseHandle(copy);
}

TEST(HandleManager, AFailedDuplicateThrowsAResourceError) {
  handle_manager owner(new_event());
  scoped_faults faults;
  inject_fault(operation::DuplicateHandle, 1, ERROR_NOT_ENOUGH_MEMORY);
  try {
    owner.duplicate();
    FAIL() << "no exception";
  } catch (const halyx::thread_resource_error& e) {
    EXPECT_EQ(e.code().value(), EAGAIN);
    EXPECT_TRUE(e.code().category() == halyx::system::generic_category());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(e.what()).rfind("halyx::thread_resource_error: ", 0), 0u) << e.what();
    EXPECT_NE(dynamic_cast<const halyx::exception*>(&e), nullptr) << "thrown wrapped";
  }
}

}  // namespace
