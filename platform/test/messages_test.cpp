/*
 * Tests the lookup of system message texts, both into the caller's buffer and into one that the
 * call allocates. Success returns the length without the closing zero; failure returns 0 and
 * leaves the reason in the last error. Allocated texts belong to the caller, who returns them with
 * LocalFree, and live_local_allocations shows that none is left over.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/messages.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace halyx::platform;

// Ignoring inserts leaves placeholders in a text unexpanded, so the argument list can be null in
// these calls.
constexpr DWORD from_system = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(FormatMessageA, WritesTheTextWithItsLineEndingAndReturnsItsLength) {
  char buffer[64];
  const DWORD n = FormatMessageA(from_system, nullptr, ERROR_ACCESS_DENIED, 0x0400, buffer, sizeof buffer, nullptr);
  EXPECT_STREQ(buffer, "Access is denied.\r\n");
  EXPECT_EQ(n, std::strlen(buffer));
}

TEST(FormatMessageA, FailsWithTheReasonInTheLastError) {
  // The rows cover an unknown id, a language without texts, flags that name no message source, and
  // a buffer one character short: "Access is denied." has 17 characters, the line ending makes 19,
  // and the zero needs a 20th.
  struct failing_case {
    DWORD flags;
    DWORD id;
    DWORD language;
    DWORD size;
    DWORD error;
  } cases[] = {
      {from_system, 99999, 0, 64, ERROR_MR_MID_NOT_FOUND},
      {from_system, ERROR_ACCESS_DENIED, 0x0407, 64, ERROR_RESOURCE_LANG_NOT_FOUND},  // German
      {FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_ACCESS_DENIED, 0, 64, ERROR_INVALID_PARAMETER},
      {from_system, ERROR_ACCESS_DENIED, 0, 19, ERROR_INSUFFICIENT_BUFFER},  // no room for the zero
  };
  for (const auto& c : cases) {
    char buffer[64];
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.id, c.language, buffer, c.size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error) << "message " << c.id << ", language " << c.language;
  }
}

TEST(FormatMessageA, FindsEnglishAndNeutralLanguages) {
  // The low ten bits of a language id hold the primary language: 0x0000 and 0x0400 give 0,
  // neutral, while 0x0409 and 0x0809 give 9, English.
  for (DWORD language : {0x0000u, 0x0400u, 0x0409u, 0x0809u}) {
    char buffer[64];
    EXPECT_GT(FormatMessageA(from_system, nullptr, ERROR_NOT_SUPPORTED, language, buffer, sizeof buffer, nullptr), 0u)
        << language;
  }
}

TEST(FormatMessage, AllocatingFormsHandOutALocalBuffer) {
  // Comparing against a starting count keeps blocks that were already live from disturbing the
  // result.
  const std::size_t live = live_local_allocations();
  char* narrow = nullptr;
  // When the call allocates, the buffer argument is really the address of a pointer, hence the
  // cast, and the size is a minimum instead of a limit. The result is 29 characters of text plus 2
  // for the line ending.
  EXPECT_EQ(FormatMessageA(from_system | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_NOT_SUPPORTED, 0,
                           reinterpret_cast<char*>(&narrow), 0, nullptr),
            31u);
  EXPECT_STREQ(narrow, "The request is not supported.\r\n");

  WCHAR* wide = nullptr;
  EXPECT_EQ(FormatMessageW(from_system | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_NOT_SUPPORTED, 0,
                           reinterpret_cast<WCHAR*>(&wide), 0, nullptr),
            31u);
  EXPECT_EQ(std::u16string(wide), u"The request is not supported.\r\n");

  EXPECT_EQ(live_local_allocations(), live + 2);
  EXPECT_EQ(LocalFree(narrow), nullptr);
  EXPECT_EQ(LocalFree(wide), nullptr);
  EXPECT_EQ(live_local_allocations(), live);
}

TEST(FormatMessage, FailsWhenTheBufferCannotBeAllocated) {
  scoped_faults faults;
  // The fault sits in LocalAlloc and not in FormatMessageW, so the test shows that the formatter
  // allocates through it and passes its error on.
  inject_fault(operation::LocalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  WCHAR* wide = nullptr;
  EXPECT_EQ(FormatMessageW(from_system | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_NOT_SUPPORTED, 0,
                           reinterpret_cast<WCHAR*>(&wide), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(wide, nullptr);
}

TEST(FormatMessage, TestsCanAddAndInjectFailures) {
  scoped_faults faults;
  add_message(70000, "Added text..\r\n");
  char buffer[64];
  EXPECT_EQ(FormatMessageA(from_system, nullptr, 70000, 0, buffer, sizeof buffer, nullptr), 14u);
  EXPECT_STREQ(buffer, "Added text..\r\n");

  inject_fault(operation::FormatMessageA, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(FormatMessageA(from_system, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_GT(FormatMessageA(from_system, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr), 0u);

  clear_faults();
  // clear_faults drops added messages as well, so 70000 is unknown again.
  EXPECT_EQ(FormatMessageA(from_system, nullptr, 70000, 0, buffer, sizeof buffer, nullptr), 0u);
}

}  // namespace
