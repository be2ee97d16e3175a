// The pieces behind the trace texts: addresses as offsets and as text, and look-ups whose second
// try fails.
#include "windbg/engine_connection.hpp"

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace halyx::stacktrace::detail;
namespace platform = halyx::platform;

const void* address(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

// The upper half of a 32-bit address space keeps its place as an offset, and every address is
// written with two digits per byte of a word.
TEST(EngineConnection, AddressesAsOffsetsAndText) {
  constexpr bool words_are_4_bytes = sizeof(void*) == 4;
  const struct {
    std::uintptr_t address;
    ULONG64 offset;
    const char* text;
  } cases[] = {
      {0, 0, words_are_4_bytes ? "0x00000000" : "0x0000000000000000"},
      {0xABCDEF, 0xABCDEF, words_are_4_bytes ? "0x00ABCDEF" : "0x0000000000ABCDEF"},
      {0x7FFFFFFF, 0x7FFFFFFF, words_are_4_bytes ? "0x7FFFFFFF" : "0x000000007FFFFFFF"},
      {0x80000000, 0x80000000, words_are_4_bytes ? "0x80000000" : "0x0000000080000000"},
      {0xFFFFFFFF, 0xFFFFFFFF, words_are_4_bytes ? "0xFFFFFFFF" : "0x00000000FFFFFFFF"},
      {~std::uintptr_t{0}, ~std::uintptr_t{0}, words_are_4_bytes ? "0xFFFFFFFF" : "0xFFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_offset(address(c.address)), c.offset) << c.text;
    EXPECT_EQ(hex_address_text(address(c.address)), c.text);
  }
}

template <int N>
struct a_type_whose_name_is_long_enough_that_three_of_them_fill_more_than_the_first_buffer {};

template <class A, class B, class C>
[[gnu::noinline]] int long_named(A, B, C) {
  return static_cast<int>(sizeof(A) + sizeof(B) + sizeof(C));
}

const void* long_named_address() {
  using t1 = a_type_whose_name_is_long_enough_that_three_of_them_fill_more_than_the_first_buffer<1>;
  using t2 = a_type_whose_name_is_long_enough_that_three_of_them_fill_more_than_the_first_buffer<2>;
  using t3 = a_type_whose_name_is_long_enough_that_three_of_them_fill_more_than_the_first_buffer<3>;
  return reinterpret_cast<const void*>(&long_named<t1, t2, t3>);
}

// A name longer than the first buffer takes a second call; when that one fails, the name is
// empty and the module is left as it was.
TEST(EngineConnection, SecondTryFailing) {
  const void* long_one = long_named_address();
  {
    const engine_connection connection;
    ASSERT_TRUE(connection.usable());
    std::string module = "as it was";
    EXPECT_GT(function_name(connection, long_one, &module).size(), 256u);
    EXPECT_EQ(module, "stacktrace_windbg_test");
  }
  platform::scoped_faults faults;
  const engine_connection connection;
  ASSERT_TRUE(connection.usable());
  platform::inject_fault(platform::operation::GetNameByOffset, 1, ERROR_INVALID_DATA, 0, 1);
  std::string module = "as it was";
  EXPECT_EQ(function_name(connection, long_one, &module), "");
  EXPECT_EQ(module, "as it was");
  EXPECT_EQ(platform::call_count(platform::operation::GetNameByOffset), 2u);
}

}  // namespace
