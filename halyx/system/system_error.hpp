// The exception that carries an error_code. Its what() is the text it was given, ": ", and the
// code's message ("chrono::steady_clock: The request is not supported"); without a text, the
// message alone.
#ifndef HALYX_SYSTEM_SYSTEM_ERROR_HPP
#define HALYX_SYSTEM_SYSTEM_ERROR_HPP

#include <halyx/system/error_code.hpp>

#include <stdexcept>
#include <string>

namespace halyx::system {

class system_error : public std::runtime_error {
 public:
  system_error(int value, const error_category& category, const char* what_arg)
      : std::runtime_error(what_arg), code_(value, category) {}
  system_error(int value, const error_category& category, const std::string& what_arg)
      : std::runtime_error(what_arg), code_(value, category) {}
  system_error(const system_error&) = default;
  system_error& operator=(const system_error&) = default;
  ~system_error() override = default;

  const error_code& code() const noexcept { return code_; }

  // Composed on the first call and kept; if composing throws, the given text alone.
  const char* what() const noexcept override {
    if (!what_cache_.empty()) return what_cache_.c_str();
    try {
      what_cache_ = std::runtime_error::what();
      if (!what_cache_.empty()) what_cache_ += ": ";
      what_cache_ += code_.message();
      return what_cache_.c_str();
    } catch (...) {
      return std::runtime_error::what();
    }
  }

 private:
  error_code code_;
  mutable std::string what_cache_;
};

}  // namespace halyx::system

#endif
