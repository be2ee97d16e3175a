/*
 * Exercises the floating-point control word: its state at the start, its effect on arithmetic,
 * changes of single fields, refused values and the sticky exception flags. The tests change real
 * processor state of the running thread, so a fixture saves the word before each test and restores
 * it afterwards.
 */
#include <halyx/platform/fault.hpp>
#include <halyx/platform/fpcontrol.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace halyx::crt;

unsigned control_word() {
  unsigned current = 0;
  EXPECT_EQ(_controlfp_s(&current, 0, 0), 0);
  return current;
}

// Puts the control word back after each test.
class ControlWord : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = control_word(); }
  void TearDown() override {
    // The mask names all four fields that the tests change, so the saved word replaces each of
    // them.
    _controlfp_s(nullptr, saved_, _MCW_EM | _MCW_RC | _MCW_PC | _MCW_DN);
    _clearfp();
  }
  unsigned saved_ = 0;
};

TEST_F(ControlWord, StartsWithEveryExceptionMaskedAndRoundingToNearest) {
  EXPECT_EQ(control_word() & _MCW_EM, _MCW_EM);
  EXPECT_EQ(control_word() & _MCW_RC, _RC_NEAR);
  EXPECT_EQ(control_word() & _MCW_DN, _DN_SAVE);
}

TEST_F(ControlWord, RoundingModeChangesArithmetic) {
  // Volatile operands keep the divisions at run time, under the mode just set; 1/3 is inexact, so
  // rounding down and up give different results.
  volatile double one = 1.0, three = 3.0;
  ASSERT_EQ(_controlfp_s(nullptr, _RC_DOWN, _MCW_RC), 0);
  const double down = one / three;
  ASSERT_EQ(_controlfp_s(nullptr, _RC_UP, _MCW_RC), 0);
  const double up = one / three;
  EXPECT_LT(down, up);
  EXPECT_EQ(control_word() & _MCW_RC, _RC_UP);
}

TEST_F(ControlWord, FieldsRoundTrip) {
  const unsigned settings[][2] = {
      {_EM_ZERODIVIDE, 0},  // unmask division by zero
      {_MCW_RC, _RC_CHOP},
      {_MCW_PC, _PC_53},
      {_MCW_PC, _PC_24},
      {_MCW_DN, _DN_FLUSH},
  };
  for (const auto& [mask, value] : settings) {
    unsigned current = 0;
    ASSERT_EQ(_controlfp_s(&current, value, mask), 0);
    EXPECT_EQ(current & mask, value) << std::hex << mask;
  }
}

TEST_F(ControlWord, RejectsUndefinedBits) {
  const unsigned before = control_word();
  unsigned current = 0;
  EXPECT_EQ(_controlfp_s(&current, 0x00000400u, 0x00000400u), EINVAL);
  // With all bits of the precision field set, the value matches none of its settings.
  EXPECT_EQ(_controlfp_s(&current, _MCW_PC, _MCW_PC), EINVAL);
  // It started at 0, so a refused call still reports the unchanged word.
  EXPECT_EQ(current, before);
  EXPECT_EQ(control_word(), before);

  halyx::platform::scoped_faults faults;
  halyx::platform::inject_fault(halyx::platform::operation::_controlfp_s, 1, 0);
  EXPECT_EQ(_controlfp_s(&current, 0, 0), EINVAL);
}

TEST_F(ControlWord, ClearfpReturnsAndClearsTheRaisedFlags) {
  // Drops flags that earlier arithmetic may have raised.
  _clearfp();
  volatile double zero = 0.0, one = 1.0;
  volatile double infinity = one / zero;
  (void)infinity;
  EXPECT_EQ(_clearfp() & _SW_ZERODIVIDE, _SW_ZERODIVIDE);
  EXPECT_EQ(_clearfp(), 0u);
}

}  // namespace
