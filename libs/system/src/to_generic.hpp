// The errno equivalents of the platform's error numbers, from the platform's table of them, for
// the system category's default_error_condition().
#ifndef HALYX_SYSTEM_SRC_TO_GENERIC_HPP
#define HALYX_SYSTEM_SRC_TO_GENERIC_HPP

#include <cerrno>

namespace halyx::system::detail {

struct system_to_generic {
  int system;
  int generic;
};

// The table's mark for a number without an errno equivalent.
inline constexpr int no_errno = -1;

// The table's numbers are unsigned 32-bit; a category's values are ints, so the CryptoAPI's codes
// (0x8009....) are their negative counterparts here.
inline constexpr system_to_generic system_to_generic_table[] = {
#define HALYX_ERROR_NUMBER(number, name, errno_equivalent, text) {static_cast<int>(number), errno_equivalent},
#include <halyx/platform/error_numbers.def>
#undef HALYX_ERROR_NUMBER
};

// A negative value whose facility (bits 16 to 28) is 7 is a component result code that wraps a
// platform error number in its low 16 bits.
inline constexpr bool wraps_platform_error(int value) noexcept {
  return value < 0 && ((static_cast<unsigned>(value) >> 16) & 0x1FFFu) == 7;
}

// The errno value for a platform error number, if the table has one.
inline bool to_generic(int value, int& generic) noexcept {
  const int key = wraps_platform_error(value) ? (value & 0xFFFF) : value;
  for (const system_to_generic& row : system_to_generic_table) {
    if (row.system == key) {
      if (row.generic == no_errno) return false;
      generic = row.generic;
      return true;
    }
  }
  return false;
}

}  // namespace halyx::system::detail

#endif
