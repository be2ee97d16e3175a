/*
 * Checks the text system_error builds from a label and a category's message, and how wrapexcept
 * carries such an error through throwing, cloning and rethrowing. A reference-counted info object
 * that tracks its live instances is attached to a wrapped error. Its count and its address
 * together show whether an operation duplicated the information or shared it.
 */
#include <halyx/exception/wrapexcept.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/system/system_error.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace {

using namespace halyx::system;

TEST(SystemError, WhatIsTheTextAColonAndTheMessage) {
  const system_error e(ERROR_NOT_SUPPORTED, system_category(), "chrono::steady_clock");
  EXPECT_STREQ(e.what(), "chrono::steady_clock: The request is not supported");
  EXPECT_EQ(e.code(), error_code(ERROR_NOT_SUPPORTED, system_category()));
}

TEST(SystemError, AnEmptyTextGivesTheMessageAloneAndTheTextIsKept) {
  // With an empty label there is no leading colon and space, just the message.
  const system_error e(5, system_category(), std::string());
  const char* first = e.what();
  EXPECT_STREQ(first, "Access is denied");
  // The same pointer twice shows that the text is kept in the object rather than built anew for
  // each call.
  EXPECT_EQ(e.what(), first);
  const system_error copy(e);
  EXPECT_STREQ(copy.what(), "Access is denied");
}

class throwing_category final : public error_category {
 public:
  const char* name() const noexcept override { return "throwing"; }
  std::string message(int) const override { throw std::runtime_error("no message"); }
};

TEST(SystemError, WhenTheMessageThrowsWhatIsTheTextAlone) {
  const throwing_category category;
  const system_error e(1, category, "label");
  EXPECT_STREQ(e.what(), "label");
  // The partial text stays cached and is what later calls return.
  EXPECT_STREQ(e.what(), "label: ");
}

// Attached information that counts its live copies.
class counted_info final : public halyx::exception_detail::error_info_container {
 public:
  // The counter belongs to the test and must outlive every instance, since the destructor writes
  // to it.
  explicit counted_info(int& live) : live_(live) { ++live_; }
  ~counted_info() { --live_; }
  void add_ref() const noexcept override { ++references_; }
  void release() const noexcept override {
    // The object deletes itself on the last release, so it must be created with new.
    if (--references_ == 0) delete this;
  }
  // The copy starts with its own single reference and adds one to the shared live counter.
  error_info_container* clone() const override { return new counted_info(live_); }

 private:
  int& live_;
  mutable int references_ = 1;
};

using wrapped = halyx::wrapexcept<system_error>;

TEST(Wrapexcept, IsCaughtAsEachOfItsBases) {
  const system_error original(5, system_category(), "op");
  // Passes a plain system_error; throw_exception() adds the wrapper that the handlers below rely
  // on.
  auto thrown = [&] { halyx::throw_exception(original); };
  EXPECT_THROW(thrown(), wrapped);
  EXPECT_THROW(thrown(), halyx::exception_detail::clone_base);
  EXPECT_THROW(thrown(), system_error);
  EXPECT_THROW(thrown(), std::runtime_error);
  // A handler matches only an unambiguous base, so this would fail if the wrapper inherited
  // std::exception twice.
  EXPECT_THROW(thrown(), std::exception);
  EXPECT_THROW(thrown(), halyx::exception);
  try {
    thrown();
  } catch (const halyx::exception& e) {
    EXPECT_EQ(e.throw_function(), nullptr);
    EXPECT_EQ(e.throw_file(), nullptr);
    // No throw location was supplied: both names are null and the line is -1.
    EXPECT_EQ(e.throw_line(), -1);
    EXPECT_EQ(halyx::exception_detail::attached_info(e), nullptr);
  }
}

TEST(Wrapexcept, CloneCopiesEverythingAndSharesNothing) {
  int live = 0;
  wrapped e(system_error(5, system_category(), "op"));
  halyx::exception_detail::attach_info(e, new counted_info(live));
  ASSERT_EQ(live, 1);

  const halyx::exception_detail::clone_base* clone = e.clone();
  // Cloning the exception also cloned its information, hence two live objects.
  EXPECT_EQ(live, 2);
  const auto* copy = dynamic_cast<const wrapped*>(clone);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->what(), "op: Access is denied");
  EXPECT_NE(halyx::exception_detail::attached_info(*copy), halyx::exception_detail::attached_info(e));
  // The caller owns the clone; deleting it through clone_base must also release its copy of the
  // information.
  delete clone;
  EXPECT_EQ(live, 1);

  try {
    e.rethrow();
  } catch (const wrapped& again) {
    EXPECT_EQ(again.code().value(), 5);
    // Unlike clone(), rethrow() throws an exception that shares the same information object.
    EXPECT_EQ(halyx::exception_detail::attached_info(again), halyx::exception_detail::attached_info(e));
  }
  // Still one: the rethrown exception gave up its reference without destroying what e holds.
  EXPECT_EQ(live, 1);
}

}  // namespace
