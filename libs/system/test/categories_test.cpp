/*
 * Checks how error categories compare, map and match. Codes built here and in two peer libraries
 * are compared to show that category identity rests on the identifier rather than the address, so
 * codes can cross library boundaries. The remaining tests follow a platform number through
 * default_error_condition() and its table lookup, then through both equivalent() overloads, which
 * decide whether a code matches a condition.
 */
#include <halyx/system/error_code.hpp>

#include "peer_library.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace halyx::system;

// A category without an identifier, as the libraries' own categories are.
class local_category final : public error_category {
 public:
  const char* name() const noexcept override { return "local"; }
  std::string message(int) const override { return "local message"; }
};

TEST(Categories, NamesIdentifiersAndOneObjectEach) {
  EXPECT_STREQ(system_category().name(), "system");
  EXPECT_STREQ(generic_category().name(), "generic");
  // These values must agree between separately built libraries: two copies of a category are
  // matched by identifier, so changing one would make codes from libraries built with the other
  // stop comparing equal.
  EXPECT_EQ(system_category().identifier(), 0x8FAFD21E25C5E09Bull);
  EXPECT_EQ(generic_category().identifier(), 0xB2AB117A257EDF0Dull);
  EXPECT_EQ(&system_category(), &system_category());
  EXPECT_FALSE(system_category() == generic_category());
}

TEST(Categories, EachLibraryHasItsOwnObjectsAndTheyCompareEqual) {
  const peer_codes a = peer_a_codes();
  const peer_codes b = peer_b_codes();
  // Each library compiles in its own function-local static, so the addresses differ while the
  // comparisons below still hold.
  EXPECT_NE(a.system, b.system);
  EXPECT_NE(a.system, &system_category());
  EXPECT_NE(a.generic, b.generic);
  EXPECT_TRUE(*a.system == *b.system);
  EXPECT_TRUE(*a.system == system_category());
  EXPECT_TRUE(*b.generic == generic_category());
  EXPECT_FALSE(*a.system == *b.generic);
  EXPECT_TRUE(a.access_denied == b.access_denied);
  EXPECT_TRUE(a.access_denied == error_code(5, system_category()));
  // Holds because the system category maps 5 to EACCES in the generic category.
  EXPECT_TRUE(a.access_denied == error_condition(EACCES, generic_category()));
}

TEST(Categories, WithoutAnIdentifierACategoryEqualsOnlyItself) {
  const local_category first, second;
  EXPECT_TRUE(first == first);
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(first == system_category());
  // The right-hand side decides: a category with an identifier is compared by identifier.
  EXPECT_FALSE(system_category() == first);
}

// For 0x80070005 the facility bits give 7, so the low 16 bits, 5, are looked up and yield EACCES.
// 0x80040005 has facility 4 and is looked up whole. 0x80090019 has a row, but one marked no_errno,
// so it keeps its value just as a number without a row does.
TEST(DefaultErrorCondition, MapsPlatformNumbersToErrnoValues) {
  struct mapping {
    int value;
    int expected;
    bool generic;
  } cases[] = {
      {0, 0, true},
      {5, EACCES, true},
      {2, ENOENT, true},
      {8, ENOMEM, true},
      {1237, EAGAIN, true},
      {10035, EWOULDBLOCK, true},
      {10065, EHOSTUNREACH, true},
      {static_cast<int>(0x80070005u), EACCES, true},                   // facility 7 wraps "access denied"
      {static_cast<int>(0x80040005u), static_cast<int>(0x80040005u), false},  // another facility
      {static_cast<int>(0x80090019u), static_cast<int>(0x80090019u), false},  // a CryptoAPI code in the table
      {50, 50, false},                                                  // not in the table
      {-5, -5, false},
  };
  for (const auto& c : cases) {
    const error_condition condition = system_category().default_error_condition(c.value);
    EXPECT_EQ(condition.value(), c.expected) << c.value;
    // For an unmapped number such as 50 the value alone proves little; the category shows whether
    // a mapping took place.
    EXPECT_TRUE(condition.category() == (c.generic ? generic_category() : system_category())) << c.value;
  }
}

TEST(DefaultErrorCondition, GenericAndOtherCategoriesKeepTheirValues) {
  const local_category local;
  EXPECT_TRUE(generic_category().default_error_condition(EINVAL) == error_condition(EINVAL, generic_category()));
  // The local category has no identifier, so this holds only because the condition refers to the
  // same object.
  EXPECT_TRUE(local.default_error_condition(3) == error_condition(3, local));
}

TEST(Equivalence, CodesMatchConditionsThroughEitherCategory) {
  const local_category local;
  EXPECT_TRUE(system_category().equivalent(error_code(7, system_category()), 7));
  // The values agree, but equivalent() also requires the code to belong to the category being
  // asked.
  EXPECT_FALSE(system_category().equivalent(error_code(7, local), 7));
  EXPECT_TRUE(system_category().equivalent(5, error_condition(EACCES, generic_category())));
  EXPECT_FALSE(system_category().equivalent(5, error_condition(EINVAL, generic_category())));
  EXPECT_TRUE(error_code(ENOMEM, generic_category()) == error_condition(ENOMEM, generic_category()));
  // 50 has no row, so its default condition stays in the system category and differs from the
  // generic one despite equal values.
  EXPECT_FALSE(error_code(50, system_category()) == error_condition(50, generic_category()));
}

}  // namespace
