// Error values and their categories. An error_code is a number plus the category that says what
// the number means: system_category() for the platform's error numbers, generic_category() for
// errno values. The module is compiled into every library that reports errors, so each library
// holds its own category objects; categories therefore compare by a 64-bit identifier, and a code
// made in one library equals the same code made in another.
//
//   halyx::system::error_code ec(5, halyx::system::system_category());
//   ec.message();                        // "Access is denied"
//   ec.default_error_condition().value();  // 13 (EACCES), in generic_category()
#ifndef HALYX_SYSTEM_ERROR_CODE_HPP
#define HALYX_SYSTEM_ERROR_CODE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace halyx::system {

class error_code;
class error_condition;

// Virtual operations in this order: name, default_error_condition, equivalent (code, condition
// value), equivalent (value, condition), message into a buffer, message as a string, failed.
class error_category {
 public:
  error_category(const error_category&) = delete;
  error_category& operator=(const error_category&) = delete;

  virtual const char* name() const noexcept = 0;
  virtual error_condition default_error_condition(int value) const noexcept;
  virtual bool equivalent(const error_code& code, int condition) const noexcept;
  virtual bool equivalent(int value, const error_condition& condition) const noexcept;
  // Writes the message into `buffer` (at most `length` - 1 characters and a zero) and returns it,
  // or returns a constant text when there is none; never throws.
  virtual const char* message(int value, char* buffer, std::size_t length) const noexcept;
  virtual std::string message(int value) const = 0;
  virtual bool failed(int value) const noexcept { return value != 0; }

  // 0 means "no identifier": the category then equals only itself.
  constexpr std::uint64_t identifier() const noexcept { return id_; }

 protected:
  constexpr error_category() noexcept = default;
  constexpr explicit error_category(std::uint64_t identifier) noexcept : id_(identifier) {}
  ~error_category() = default;

 private:
  std::uint64_t id_ = 0;
};

// Equal when the right-hand category has an identifier and both identifiers match; a right-hand
// category without one equals only itself.
inline bool operator==(const error_category& lhs, const error_category& rhs) noexcept {
  return rhs.identifier() != 0 ? lhs.identifier() == rhs.identifier() : &lhs == &rhs;
}

namespace detail {
inline constexpr std::uint64_t generic_category_id = 0xB2AB117A257EDF0Dull;
inline constexpr std::uint64_t system_category_id = 0x8FAFD21E25C5E09Bull;
}  // namespace detail

// The category of errno values and the category of the platform's error numbers. Each library that
// reports errors, and each program that uses this header, holds its own objects of both.
const error_category& generic_category() noexcept;
const error_category& system_category() noexcept;

// A portable error: a value and the category it belongs to, usually generic_category().
class error_condition {
 public:
  error_condition() noexcept;
  error_condition(int value, const error_category& category) noexcept : value_(value), category_(&category) {}

  int value() const noexcept { return value_; }
  const error_category& category() const noexcept { return *category_; }
  std::string message() const { return category_->message(value_); }

  friend bool operator==(const error_condition& lhs, const error_condition& rhs) noexcept {
    return lhs.value_ == rhs.value_ && lhs.category() == rhs.category();
  }

 private:
  int value_;
  const error_category* category_;
};

class error_code {
 public:
  // Value 0 of system_category(): no error.
  error_code() noexcept;
  error_code(int value, const error_category& category) noexcept
      : value_(value), failed_(failed_flag(value, category)), category_(&category) {}

  void assign(int value, const error_category& category) noexcept { *this = error_code(value, category); }
  void clear() noexcept;

  int value() const noexcept { return value_; }
  const error_category& category() const noexcept { return *category_; }
  bool failed() const noexcept { return failed_; }
  explicit operator bool() const noexcept { return failed_; }

  error_condition default_error_condition() const noexcept { return category_->default_error_condition(value_); }
  std::string message() const { return category_->message(value_); }
  const char* message(char* buffer, std::size_t length) const noexcept {
    return category_->message(value_, buffer, length);
  }

  friend bool operator==(const error_code& lhs, const error_code& rhs) noexcept {
    return lhs.value_ == rhs.value_ && lhs.category() == rhs.category();
  }
  friend bool operator==(const error_code& code, const error_condition& condition) noexcept {
    return code.category().equivalent(code.value_, condition) ||
           condition.category().equivalent(code, condition.value());
  }

 private:
  // The two built-in categories call every non-zero value a failure; only other categories are
  // asked.
  static bool failed_flag(int value, const error_category& category) noexcept {
    const std::uint64_t id = category.identifier();
    if (id == detail::system_category_id || id == detail::generic_category_id) return value != 0;
    return category.failed(value);
  }

  int value_;
  bool failed_;
  const error_category* category_;
};

// Codes and conditions are plain values, passed and returned as such; on i386 they have the
// platform's layout: value, failed flag and category pointer in 12 bytes.
static_assert(std::is_trivially_copyable_v<error_code> && std::is_trivially_copyable_v<error_condition>);
#if defined(__i386__)
static_assert(sizeof(error_code) == 12 && sizeof(error_condition) == 8);
#endif

// The reference that asks an operation taking an error_code& to throw instead of storing the
// failure. Its address, 8, is what operations compare with; nothing is ever read or written
// through it.
inline error_code& throws_sentinel() noexcept {
  return *reinterpret_cast<error_code*>(std::uintptr_t{8});
}

inline error_condition::error_condition() noexcept : value_(0), category_(&generic_category()) {}

inline error_code::error_code() noexcept : value_(0), failed_(false), category_(&system_category()) {}

inline void error_code::clear() noexcept { *this = error_code(); }

}  // namespace halyx::system

#endif
