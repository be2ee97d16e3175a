/*
 * Checks the context library's stack figures, its cached page size and the plain two-word
 * stack_context. The page-size test fills the cache first and then watches the platform layer's
 * call counter, so a repeated system query would show.
 */
#include <halyx/context/stack_context.hpp>
#include <halyx/context/stack_traits.hpp>

#include <halyx/platform/fault.hpp>
#include <halyx/platform/memory.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

using halyx::context::stack_context;
using halyx::context::stack_traits;

TEST(StackTraits, GiveTheirFixedFigures) {
  EXPECT_TRUE(stack_traits::is_unbounded());
  EXPECT_EQ(stack_traits::default_size(), 131072u);
  EXPECT_EQ(stack_traits::minimum_size(), 4096u);
  EXPECT_EQ(stack_traits::maximum_size(), 1073741824u);
  EXPECT_LE(stack_traits::minimum_size(), stack_traits::default_size());
  EXPECT_LE(stack_traits::default_size(), stack_traits::maximum_size());
  stack_traits a, b;
  EXPECT_EQ(&(a = b), &a);
}

TEST(StackTraits, AskForThePageSizeOnce) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // This call has to come before the substitution below: it makes sure the cache is filled with
  // the real page size.
  const std::size_t first = stack_traits::page_size();
  EXPECT_EQ(first, info.dwPageSize);
  halyx::platform::scoped_faults faults;
  halyx::platform::substitute_result(halyx::platform::operation::GetSystemInfo, 12345, 65536);
  EXPECT_EQ(stack_traits::page_size(), first) << "answered from the cache";
  EXPECT_EQ(halyx::platform::call_count(halyx::platform::operation::GetSystemInfo), 0u);
}

TEST(StackContext, StartsZeroAndCopiesBothWords) {
  // Exactly two words leaves no room for padding, so the memcmp checks below compare nothing but
  // the members.
  static_assert(sizeof(stack_context) == 2 * sizeof(void*));
  const stack_context zero;
  const unsigned char zeros[sizeof(stack_context)] = {};
  EXPECT_EQ(std::memcmp(&zero, zeros, sizeof zeros), 0);

  stack_context filled;
  filled.size = 0x12345;
  filled.sp = &filled;
  stack_context copy;
  EXPECT_EQ(&(copy = filled), &copy);
  EXPECT_EQ(std::memcmp(&copy, &filled, sizeof copy), 0);
}

}  // namespace
