// A text the execution monitor hands in or out without owning it: a range of characters given by
// a begin and an end pointer, not necessarily terminated.
//
//   halyx::unit_test::const_string tag("my translator");
//   tag.size();                                  // 13
//   std::cout << e.message() << '\n';            // an execution_exception's report
#ifndef HALYX_EXECUTION_MONITOR_BASIC_CSTRING_HPP
#define HALYX_EXECUTION_MONITOR_BASIC_CSTRING_HPP

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace halyx::unit_test {

template <class CharT>
class basic_cstring {
 public:
  using value_type = CharT;
  using iterator = CharT*;
  using size_type = std::size_t;

  basic_cstring() noexcept = default;
  // The text up to its terminating zero; a null text is empty.
  basic_cstring(CharT* text) noexcept  // NOLINT: converts like a C string does
      : begin_(text), end_(text == nullptr ? text : text + std::char_traits<std::remove_const_t<CharT>>::length(text)) {}
  basic_cstring(CharT* first, CharT* last) noexcept : begin_(first), end_(last) {}
  basic_cstring(CharT* first, size_type length) noexcept : begin_(first), end_(first + length) {}

  iterator begin() const noexcept { return begin_; }
  iterator end() const noexcept { return end_; }
  size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }

  std::basic_string_view<std::remove_const_t<CharT>> view() const noexcept { return {begin_, size()}; }

  // Same length and the same characters.
  friend bool operator==(const basic_cstring& a, const basic_cstring& b) noexcept { return a.view() == b.view(); }

  friend std::basic_ostream<std::remove_const_t<CharT>>& operator<<(std::basic_ostream<std::remove_const_t<CharT>>& out,
                                                                    const basic_cstring& text) {
    return out << text.view();
  }

 private:
  CharT* begin_ = nullptr;
  CharT* end_ = nullptr;
};

using const_string = basic_cstring<const char>;

}  // namespace halyx::unit_test

#endif
