// The operations of error_category and its two built-in categories. Compiled into each library
// that reports errors (and into each program that uses the module), so each holds its own
// category objects.
#include <halyx/system/error_code.hpp>

#include <halyx/platform/codepages.hpp>
#include <halyx/platform/messages.hpp>
#include <halyx/platform/runtime.hpp>

#include "to_generic.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace halyx::system {

error_condition error_category::default_error_condition(int value) const noexcept {
  return error_condition(value, *this);
}

bool error_category::equivalent(const error_code& code, int condition) const noexcept {
  return *this == code.category() && code.value() == condition;
}

bool error_category::equivalent(int value, const error_condition& condition) const noexcept {
  return default_error_condition(value) == condition;
}

namespace detail {
namespace {

// Copies `text` as a bounded string copy does: at most length - 1 characters, the rest of those
// positions zero, and a terminating zero at the end. `length` is at least 2.
char* copy_message(const char* text, char* buffer, std::size_t length) noexcept {
  std::size_t n = 0;
  for (; n < length - 1 && text[n] != '\0'; ++n) buffer[n] = text[n];
  std::memset(buffer + n, 0, length - n);
  return buffer;
}

// Lengths 0 and 1 leave nothing to write: 0 returns the buffer untouched, 1 an empty text.
bool message_fits_nothing(char* buffer, std::size_t length) noexcept {
  if (length == 1) buffer[0] = '\0';
  return length < 2;
}

}  // namespace
}  // namespace detail

const char* error_category::message(int value, char* buffer, std::size_t length) const noexcept {
  if (detail::message_fits_nothing(buffer, length)) return buffer;
  try {
    const std::string text = message(value);
    return detail::copy_message(text.c_str(), buffer, length);
  } catch (...) {
    return "Message text unavailable";
  }
}

namespace detail {

// Values are errno numbers; texts come from the C run-time.
class generic_error_category final : public error_category {
 public:
  constexpr generic_error_category() noexcept : error_category(generic_category_id) {}

  const char* name() const noexcept override { return "generic"; }

  const char* message(int value, char* buffer, std::size_t length) const noexcept override {
    if (message_fits_nothing(buffer, length)) return buffer;
    const char* text = crt::strerror(value);
    if (text == nullptr) return "Unknown error";
    return copy_message(text, buffer, length);
  }

  std::string message(int value) const override {
    const char* text = crt::strerror(value);
    return text ? text : "Unknown error";
  }
};

// Values are the platform's error numbers (or component result codes that wrap one); texts come
// from the system message table without the line break and the full stop that end them there.
class system_error_category final : public error_category {
 public:
  constexpr system_error_category() noexcept : error_category(system_category_id) {}

  const char* name() const noexcept override { return "system"; }

  error_condition default_error_condition(int value) const noexcept override;

  const char* message(int value, char* buffer, std::size_t length) const noexcept override {
    if (message_fits_nothing(buffer, length)) return buffer;
    const DWORD capacity = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(length);
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(value), message_language, buffer, capacity, nullptr);
    if (n == 0) {
      // As a bounded formatted print does: at most length - 1 characters and a zero after them;
      // then the last position of the buffer is zeroed as well.
      const unknown_error_text text(value);
      const std::size_t kept = std::min(std::strlen(text.c_str()), length - 1);
      std::memcpy(buffer, text.c_str(), kept);
      buffer[kept] = '\0';
      buffer[length - 1] = '\0';
      return buffer;
    }
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
    if (n > 0 && buffer[n - 1] == '.') buffer[--n] = '\0';
    return buffer;
  }

  std::string message(int value) const override {
    WCHAR* wide = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(value), message_language, reinterpret_cast<WCHAR*>(&wide), 0,
                       nullptr) == 0)
      return unknown_error_text(value).c_str();
    struct local_buffer {
      WCHAR* p;
      ~local_buffer() { LocalFree(p); }
    } release{wide};

    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) return unknown_error_text(value).c_str();
    std::string text(static_cast<std::size_t>(size), '\0');
    const int converted = WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), size, nullptr, nullptr);
    if (converted == 0) return unknown_error_text(value).c_str();

    std::size_t n = static_cast<std::size_t>(converted) - 1;  // without the terminating zero
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    if (n > 0 && text[n - 1] == '.') --n;
    text.resize(n);
    return text;
  }

 private:
  // The neutral language with its default sublanguage.
  static constexpr DWORD message_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

  // "Unknown error (%d)", in the 38 characters the fallback allows.
  class unknown_error_text {
   public:
    explicit unknown_error_text(int value) noexcept { std::snprintf(text_, sizeof text_, "Unknown error (%d)", value); }
    const char* c_str() const noexcept { return text_; }

   private:
    char text_[38];
  };
};

}  // namespace detail

// Built on first use from constants only, so concurrent first calls are safe; never destroyed.
const error_category& generic_category() noexcept {
  static constinit const detail::generic_error_category instance;
  return instance;
}

const error_category& system_category() noexcept {
  static constinit const detail::system_error_category instance;
  return instance;
}

error_condition detail::system_error_category::default_error_condition(int value) const noexcept {
  int generic = 0;
  if (to_generic(value, generic)) return error_condition(generic, generic_category());
  return error_condition(value, system_category());
}

}  // namespace halyx::system
