/*
 * Checks the texts of the system, generic and base categories in both forms, the one that fills a
 * caller's buffer and the one that returns a string. Extra entries in the platform's message table
 * drive the trimming, and injected faults drive each fallback. Callers must use the returned
 * pointer rather than their buffer, since some fallbacks return a constant text and leave the
 * buffer alone.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/system/error_code.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using namespace halyx::system;
using halyx::platform::operation;

// A text in the message table for each trimming case.
struct trimming {
  DWORD id;
  const char* table_text;
  const char* message;
} const trimming_cases[] = {
    {70001, "Plain sentence.\r\n", "Plain sentence"},
    {70002, "Two stops..\r\n", "Two stops."},
    {70003, "Line feeds only.\n\n", "Line feeds only"},
    {70004, "No ending", "No ending"},
    {70005, "Ends mid.way\r\n", "Ends mid.way"},
    {70006, ".\r\n", ""},
    {70007, "\r\n", ""},
};

class Messages : public ::testing::Test {
 protected:
  // The entries must exist before a test looks them up, because a missing number gives the
  // unknown-error text instead.
  void SetUp() override {
    for (const auto& c : trimming_cases) halyx::platform::add_message(c.id, c.table_text);
  }
  halyx::platform::scoped_faults faults_;
};

// All trailing line breaks go first, then at most one full stop: "Two stops..\r\n" becomes "Two
// stops..", then "Two stops.". Texts made only of such characters shrink to empty, where the n > 0
// checks stop the trimming from reading before the start.
TEST_F(Messages, SystemTextsLoseTheirLineEndingAndOneFullStop) {
  for (const auto& c : trimming_cases) {
    char buffer[64];
    EXPECT_STREQ(system_category().message(static_cast<int>(c.id), buffer, sizeof buffer), c.message) << c.id;
    EXPECT_EQ(system_category().message(static_cast<int>(c.id)), c.message) << c.id;
  }
  EXPECT_EQ(error_code(5, system_category()).message(), "Access is denied");
}

TEST_F(Messages, UnknownSystemNumbersSayUnknownErrorInBothForms) {
  char buffer[64];
  EXPECT_STREQ(system_category().message(123456, buffer, sizeof buffer), "Unknown error (123456)");
  // This is 0x80070005 as an int. Unlike default_error_condition(), message() does not unwrap it
  // to 5; the whole value is looked up and printed.
  EXPECT_EQ(system_category().message(-2147024891), "Unknown error (-2147024891)");
  // Cut to the buffer like any other text.
  char small[9];
  // Nine bytes hold eight characters, so the cut falls just after the space.
  EXPECT_STREQ(system_category().message(123456, small, sizeof small), "Unknown ");
}

TEST_F(Messages, TinyBuffersAreLeftAloneOrEmptied) {
  for (const error_category* category : {&system_category(), &generic_category()}) {
    char buffer[4] = {'x', 'y', 'z', '\0'};
    // Length 0 must return before anything is written, as even a terminating zero would not fit.
    EXPECT_EQ(category->message(5, buffer, 0), buffer);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(category->message(5, buffer, 1), buffer);
    EXPECT_STREQ(buffer, "");
    // Length 1 writes only the first position.
    EXPECT_EQ(buffer[1], 'y');
  }
}

TEST_F(Messages, ASystemTextLongerThanTheBufferIsUnknown) {
  // The platform refuses to write a text that does not fit, so the fallback applies.
  char buffer[10];
  // The fallback "Unknown error (5)" has 17 characters; min(17, 9) keeps nine, and the terminating
  // zero takes the tenth position.
  EXPECT_STREQ(system_category().message(5, buffer, sizeof buffer), "Unknown e");
}

TEST_F(Messages, StringFormFallsBackWhenAStepFailsAndAlwaysFreesTheText) {
  struct failure {
    operation op;
    unsigned successes;  // calls that go through before the failing one
  } cases[] = {
      {operation::FormatMessageW, 0},
      {operation::LocalAlloc, 0},           // FormatMessageW cannot allocate its buffer
      {operation::WideCharToMultiByte, 0},  // sizing the conversion
      {operation::WideCharToMultiByte, 1},  // converting
  };
  for (const auto& c : cases) {
    // Taken before each case, so the comparison below finds a text left unfreed by that case
    // alone. In the two conversion failures FormatMessageW has already allocated, and the local
    // guard has to free the text on the early return.
    const std::size_t live = halyx::platform::live_local_allocations();
    halyx::platform::inject_fault(c.op, 1, ERROR_NOT_ENOUGH_MEMORY, 0, c.successes);
    EXPECT_EQ(system_category().message(5), "Unknown error (5)");
    EXPECT_EQ(halyx::platform::live_local_allocations(), live);
    halyx::platform::clear_faults();
  }
}

TEST_F(Messages, BufferFormFallsBackWhenThePlatformFails) {
  halyx::platform::inject_fault(operation::FormatMessageA, 1, ERROR_NOT_ENOUGH_MEMORY);
  char buffer[64];
  EXPECT_STREQ(system_category().message(5, buffer, sizeof buffer), "Unknown error (5)");
}

TEST_F(Messages, GenericTextsComeFromTheRuntime) {
  char buffer[64];
  EXPECT_STREQ(generic_category().message(EACCES, buffer, sizeof buffer), "Permission denied");
  EXPECT_EQ(generic_category().message(ENOENT), "No such file or directory");
  char small[5];
  EXPECT_STREQ(generic_category().message(EACCES, small, sizeof small), "Perm");
}

TEST_F(Messages, GenericTextsWithoutARuntimeTextAreUnknownAndLeaveTheBuffer) {
  char buffer[8] = "keep";
  // A null from the run-time is noticed before any copying, so a constant is returned and the
  // buffer keeps its content.
  EXPECT_STREQ(generic_category().message(99999, buffer, sizeof buffer), "Unknown error");
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(generic_category().message(99999), "Unknown error");
  // EACCES normally has a text, so the fault is what forces the null here.
  halyx::platform::inject_fault(operation::strerror, halyx::platform::every_call, 0);
  EXPECT_EQ(generic_category().message(EACCES), "Unknown error");
}

// Categories that use the base class's buffer form.
class text_category final : public error_category {
 public:
  using error_category::message;
  const char* name() const noexcept override { return "text"; }
  // Overriding this form hides the inherited buffer form, so the using-declaration above is needed
  // to call that form on a text_category.
  std::string message(int value) const override {
    if (value < 0) throw std::runtime_error("no text");
    return "message text";
  }
};

TEST_F(Messages, BaseBufferFormCopiesBoundedAndZeroFills) {
  const text_category category;
  char buffer[20];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(category.message(1, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "message text");
  // The text fills positions 0 to 11; copy_message() zeroes the remaining eight, not just the
  // first of them.
  for (std::size_t i = 12; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\0') << i;
  char small[8];
  EXPECT_STREQ(category.message(1, small, sizeof small), "message");
}

TEST_F(Messages, BaseBufferFormSaysUnavailableWhenTheStringFormThrows) {
  const text_category category;
  char buffer[20] = "keep";
  // The exception leaves message(value) before copy_message() runs, and the noexcept buffer form
  // turns it into a constant text.
  EXPECT_STREQ(category.message(-1, buffer, sizeof buffer), "Message text unavailable");
  EXPECT_STREQ(buffer, "keep");
}

}  // namespace
