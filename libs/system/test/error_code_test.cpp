/*
 * Checks the state an error_code carries and how the reporting helpers deliver an outcome through
 * it. A category that counts its failed() calls reveals when a code consults its category and when
 * it decides from the value alone. The reporting tests then take both routes: a plain code is
 * stored or cleared, while the sentinel turns a failure into an exception.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/system/error_code.hpp>
#include "report.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace halyx::system;

// A category that counts how often it is asked whether a value is a failure.
class counting_category final : public error_category {
 public:
  constexpr explicit counting_category(std::uint64_t id = 0) noexcept : error_category(id) {}
  const char* name() const noexcept override { return "counting"; }
  std::string message(int) const override { return {}; }
  bool failed(int value) const noexcept override {
    ++calls;
    return value > 100;  // only large values fail here
  }
  // Mutable because failed() is const.
  mutable int calls = 0;
};

TEST(ErrorCode, DefaultAndClearedCodesAreSuccessInTheSystemCategory) {
  // Starts from a nonzero value in the generic category, so clear() has to reset the category as
  // well as the value.
  error_code ec(5, generic_category());
  EXPECT_TRUE(ec.failed());
  ec.clear();
  EXPECT_EQ(ec.value(), 0);
  EXPECT_FALSE(ec.failed());
  EXPECT_FALSE(static_cast<bool>(ec));
  EXPECT_TRUE(ec.category() == system_category());
  EXPECT_TRUE(ec == error_code());
}

TEST(ErrorCode, TheFailedFlagAsksOnlyCategoriesThatAreNotBuiltIn) {
  // The lookalike borrows the generic identifier, which is enough to be treated as built in.
  counting_category own, generic_lookalike(generic_category().identifier());
  EXPECT_FALSE(error_code(0, system_category()).failed());
  EXPECT_TRUE(error_code(5, generic_category()).failed());

  EXPECT_TRUE(error_code(5, generic_lookalike).failed());  // value != 0, the category is not asked
  EXPECT_EQ(generic_lookalike.calls, 0);

  EXPECT_FALSE(error_code(5, own).failed());
  error_code assigned;
  assigned.assign(500, own);
  EXPECT_TRUE(assigned.failed());
  // One question for 5, which is not above 100, and one for 500. A repeated query while setting or
  // reading the flag would raise the count.
  EXPECT_EQ(own.calls, 2);
}

TEST(ThrowsSentinel, IsTheReferenceAtAddress8) {
  // No object lives at this address; is_throws_sentinel() only compares it, and nothing may read
  // or write through it.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&throws_sentinel()), 8u);
}

TEST(Reporting, StoresOrClearsAPlainCode) {
  error_code ec(3, generic_category());
  detail::report_success(ec);
  EXPECT_TRUE(ec == error_code());

  detail::report_failure(ec, ERROR_NOT_SUPPORTED, "chrono::steady_clock");
  EXPECT_EQ(ec.value(), static_cast<int>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(ec.category() == system_category());
}

TEST(Reporting, ThrowsForTheSentinelAndNeverTouchesIt) {
  detail::report_success(throws_sentinel());  // would crash if it wrote through address 8
  try {
    detail::report_failure(throws_sentinel(), ERROR_NOT_SUPPORTED, "chrono::steady_clock");
    // Without this the test would pass silently if report_failure() returned instead of throwing.
    FAIL() << "no exception";
  } catch (const halyx::wrapexcept<system_error>& e) {
    EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(e.code().category() == system_category());
    EXPECT_STREQ(e.what(), "chrono::steady_clock: The request is not supported");
  }
}

}  // namespace
