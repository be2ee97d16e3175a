#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace halyx::platform;

constexpr DWORD from_system = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(LastError, BelongsToTheCallingThread) {
  SetLastError(87);
  DWORD seen_elsewhere = 1;
  std::thread([&] { seen_elsewhere = GetLastError(); }).join();
  EXPECT_EQ(seen_elsewhere, 0u);
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(FormatMessageA, WritesTheTextWithItsLineEndingAndReturnsItsLength) {
  char buffer[64];
  const DWORD n = FormatMessageA(from_system, nullptr, ERROR_ACCESS_DENIED, 0x0400, buffer, sizeof buffer, nullptr);
  EXPECT_STREQ(buffer, "Access is denied.\r\n");
  EXPECT_EQ(n, std::strlen(buffer));
}

TEST(FormatMessageA, FailsWithTheReasonInTheLastError) {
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
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.id, c.language, buffer, c.size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error) << "message " << c.id << ", language " << c.language;
  }
}

TEST(FormatMessageA, FindsEnglishAndNeutralLanguages) {
  for (DWORD language : {0x0000u, 0x0400u, 0x0409u, 0x0809u}) {
    char buffer[64];
    EXPECT_GT(FormatMessageA(from_system, nullptr, ERROR_NOT_SUPPORTED, language, buffer, sizeof buffer, nullptr), 0u)
        << language;
  }
}

TEST(FormatMessage, AllocatingFormsHandOutALocalBuffer) {
  const std::size_t live = live_local_allocations();
  char* narrow = nullptr;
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
  EXPECT_EQ(FormatMessageA(from_system, nullptr, 5, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_GT(FormatMessageA(from_system, nullptr, 5, 0, buffer, sizeof buffer, nullptr), 0u);

  clear_faults();
  EXPECT_EQ(FormatMessageA(from_system, nullptr, 70000, 0, buffer, sizeof buffer, nullptr), 0u);
}

TEST(WideCharToMultiByte, ConvertsToTheAnsiCodePageAndUtf8) {
  struct conversion {
    UINT code_page;
    std::u16string wide;
    std::string narrow;
    bool defaulted;
  } cases[] = {
      {CP_ACP, u"plain", "plain", false},
      {CP_ACP, u"caf\u00e9 \u20ac5", "caf\xe9 \x80" "5", false},  // Latin-1 and the euro sign at 0x80
      {CP_ACP, u"\u4e2d!", "?!", true},
      {CP_UTF8, u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", false},
      {CP_UTF8, std::u16string(1, char16_t{0xD800}), "\xef\xbf\xbd", false},  // lone surrogate
  };
  for (const auto& c : cases) {
    const int needed = WideCharToMultiByte(c.code_page, 0, c.wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(needed, static_cast<int>(c.narrow.size()) + 1) << c.narrow;  // with the zero
    std::string out(static_cast<std::size_t>(needed), 'x');
    BOOL defaulted = FALSE;
    BOOL* defaulted_out = c.code_page == CP_ACP ? &defaulted : nullptr;
    EXPECT_EQ(WideCharToMultiByte(c.code_page, 0, c.wide.c_str(), -1, out.data(), needed, nullptr, defaulted_out),
              needed);
    EXPECT_EQ(out, c.narrow + '\0');
    EXPECT_EQ(defaulted != FALSE, c.defaulted) << c.narrow;
  }
}

TEST(WideCharToMultiByte, CountedInputHasNoTerminatorAndSmallBuffersFail) {
  char out[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcdef", 3, out, sizeof out, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(1250, 0, u"a", -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WideCharToMultiByte, InjectedFailureAfterASuccess) {
  scoped_faults faults;
  inject_fault(operation::WideCharToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION, 0, 1);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  char out[3];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 3, nullptr, nullptr), 3);
}

}  // namespace
