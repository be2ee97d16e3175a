/*
 * Checks the conversion of UTF-16 text to the ANSI code page and to UTF-8. Each sample is
 * converted the way Windows callers do it: one call without a buffer to learn the size, then one
 * with a buffer of that size. The other tests cover counted input, refused calls and an injected
 * failure.
 */
#include <halyx/platform/codepages.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace halyx::platform;

TEST(WideCharToMultiByte, ConvertsToTheAnsiCodePageAndUtf8) {
  struct conversion {
    UINT code_page;
    std::u16string wide;
    // In the euro row the literal is split before the 5, since the hex escape would otherwise take
    // in that digit too.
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
    // The filler is not zero, so a terminator that was never written shows in the comparison
    // below.
    std::string out(static_cast<std::size_t>(needed), 'x');
    BOOL defaulted = FALSE;
    // Windows wants this pointer null for CP_UTF8, so the UTF-8 rows keep FALSE.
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
  // With -1 the zero counts too: seven bytes for a buffer of four.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(1250, 0, u"a", -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WideCharToMultiByte, InjectedFailureAfterASuccess) {
  scoped_faults faults;
  // The first call must pass and the second fail; the third shows that the fault is spent.
  inject_fault(operation::WideCharToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION, 0, 1);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  char out[3];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 3, nullptr, nullptr), 3);
}

}  // namespace
