// Stack traces: one frame of a captured stack, named, placed in its source and written as text.
//
// A frame is one code address. Its function name, source file and line come from the back end
// that the program links: halyx_stacktrace_windbg (or its debug twin) names them from the
// program's symbols and debug information; halyx_stacktrace_noop answers empty everywhere. Both
// export the same functions, so a program chooses at link time:
//
//   const halyx::stacktrace::frame f(address);
//   f.name();          // "app::parse(std::basic_string_view<char, std::char_traits<char> >)"
//   f.source_file();   // "/src/app/parse.cpp"
//   f.source_line();   // 42
//   to_string(f);      // "app::parse(...) at /src/app/parse.cpp:42"
//
// Look-ups that fail give empty texts and line 0; nothing is thrown but the string's own
// allocation failure. The whole trace, one line per frame, is detail::to_string (capture.hpp
// captures one).
#ifndef HALYX_STACKTRACE_FRAME_HPP
#define HALYX_STACKTRACE_FRAME_HPP

#include <halyx/config.hpp>

#include <cstddef>
#include <string>

namespace halyx::stacktrace {

// One captured address, as the capture writes it.
using native_frame_ptr_t = const void*;

class frame {
 public:
  constexpr frame() noexcept = default;
  constexpr explicit frame(native_frame_ptr_t address) noexcept : address_(address) {}

  constexpr native_frame_ptr_t address() const noexcept { return address_; }

  // The function that contains the address, demangled, with its parameter list; empty when the
  // address is in no known function.
  HALYX_EXPORT std::string name() const;
  // The source file of the code at the address, as its debug information gives the path; empty
  // without debug information.
  HALYX_EXPORT std::string source_file() const;
  // Its line, or 0.
  HALYX_EXPORT std::size_t source_line() const;

  friend constexpr bool operator==(frame, frame) noexcept = default;

 private:
  native_frame_ptr_t address_ = nullptr;
};

// A frame is its address alone, so an array of captured addresses reads as an array of frames.
static_assert(sizeof(frame) == sizeof(native_frame_ptr_t));

// "name at file:line" when the line is known, else "name in module" when the module is; the
// address in hexadecimal stands for a name that is not known ("0x00007F3A12C4D2F0 in libapp.so").
// Empty when the program's symbols cannot be read at all.
HALYX_EXPORT std::string to_string(const frame& f);

namespace detail {

// One line per frame, numbered from 0, each ending in a line feed:
//   " 0# app::parse(...) at /src/app/parse.cpp:42\n"
//   " 1# main in app\n"
// Numbers take two columns up to 9 and their own width from 10 on. Empty when the program's
// symbols cannot be read at all, or when `count` is 0.
HALYX_EXPORT std::string to_string(const frame* frames, std::size_t count);

}  // namespace detail
}  // namespace halyx::stacktrace

#endif
