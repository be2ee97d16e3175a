// UTF-16 to Windows-1252 and UTF-8.
#include <halyx/platform/codepages.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <cstring>
#include <string>

namespace halyx::platform::detail {
namespace {

// Windows-1252 puts these characters at 0x80..0x9F; the rest of 0x00..0xFF is Latin-1.
constexpr char16_t cp1252_high_controls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a code point, or -1 when the code page lacks it.
int cp1252_byte(char32_t c) {
  // Bytes and code points coincide in these two ranges. A code point from 0x80 to 0x9F goes on to
  // the table, which lists no such value, and so ends as -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // The index in the table is the byte's offset from 0x80: U+20AC at index 0 gives 0x80, U+0178 at
  // index 31 gives 0x9F. Zero entries mark bytes without a character and must not match.
  for (int i = 0; i < 32; ++i)
    if (cp1252_high_controls[i] != 0 && cp1252_high_controls[i] == c) return 0x80 + i;
  return -1;
}

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For example, U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* wide, int wide_length, char* multi, int multi_size,
                        const char* default_char, BOOL* used_default_char) {
  if (detail::intercept(operation::WideCharToMultiByte).fail) return 0;
  // A length of -1 means zero-terminated input. UTF-8 can express every code point, so a default
  // character or a flag for its use is refused there.
  if (wide == nullptr || wide_length == 0 || wide_length < -1 || multi_size < 0 ||
      (code_page != CP_ACP && code_page != CP_UTF8) ||
      (code_page == CP_UTF8 && (default_char != nullptr || used_default_char != nullptr)))
    return detail::fail_with(ERROR_INVALID_PARAMETER);

  std::size_t units = 0;
  if (wide_length == -1) {
    while (wide[units] != 0) ++units;
    ++units;  // the terminating zero is converted too
  } else {
    units = static_cast<std::size_t>(wide_length);
  }

  std::string converted;
  bool defaulted = false;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = wide[i];
    // The check of i + 1 comes before the read of the next unit, so a high surrogate at the very
    // end counts as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Windows-1252 has no U+FFFD, so there it turns into the default character and sets the
      // flag.
      c = 0xFFFD;  // an unpaired surrogate
    }
    if (code_page == CP_UTF8) {
      detail::append_utf8(converted, c);
    } else if (int byte = detail::cp1252_byte(c); byte >= 0) {
      converted += static_cast<char>(byte);
    } else {
      converted += default_char ? *default_char : '?';
      defaulted = true;
    }
  }
  if (used_default_char) *used_default_char = defaulted ? TRUE : FALSE;

  const int needed = static_cast<int>(converted.size());
  // A size of zero asks only for the length, which includes the terminator only if the input's
  // units did.
  if (multi_size == 0) return needed;
  // The whole text is converted before this test, so a short buffer is left untouched rather than
  // partly filled.
  if (multi == nullptr || needed > multi_size) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multi, converted.data(), converted.size());
  return needed;
}
