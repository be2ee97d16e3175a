/*
 * Exercises the coroutine error category through the error_category interface: first its own name,
 * messages and single instance, then what it takes from the base class, namely comparison, default
 * conditions, equivalence and the message overload that fills a buffer.
 */
#include <halyx/coroutine/coroutine_error.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using halyx::coroutines::coroutine_category;
using halyx::coroutines::coroutine_errc;
using halyx::system::error_category;
using halyx::system::error_code;
using halyx::system::error_condition;

TEST(CoroutineCategory, NamesAndMessages) {
  const error_category& category = coroutine_category();
  EXPECT_EQ(&coroutine_category(), &category) << "one object";
  EXPECT_STREQ(category.name(), "coroutine");
  // Value 1 is the only one with a text of its own; its neighbours 0 and 2 both get the fallback,
  // trailing newline included.
  const struct {
    int value;
    const char* message;
  } cases[] = {
      {1, "Operation not permitted because coroutine has no valid result."},
      {0, "unspecified coroutine_errc value\n"},
      {2, "unspecified coroutine_errc value\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(category.message(c.value), c.message) << c.value;
}

TEST(CoroutineCategory, KeepsTheBaseBehaviourElsewhere) {
  const error_category& category = coroutine_category();
  EXPECT_EQ(category.identifier(), 0u);
  EXPECT_TRUE(category == coroutine_category());
  // Compared in both orders, since either category may be the left operand.
  EXPECT_FALSE(category == halyx::system::generic_category());
  EXPECT_FALSE(halyx::system::generic_category() == category);

  EXPECT_TRUE(category.default_error_condition(1) == error_condition(1, category));
  const error_code code = make_error_code(coroutine_errc::no_valid_result);
  EXPECT_TRUE(code.failed());
  EXPECT_TRUE(category.equivalent(code, 1));
  EXPECT_TRUE(category.equivalent(1, error_condition(1, category)));
  EXPECT_FALSE(category.failed(0));

  // Twelve bytes hold the first eleven characters, "Operation n", and the terminating null.
  char buffer[12];
  EXPECT_STREQ(category.message(1, buffer, sizeof buffer), "Operation n");
}

}  // namespace
