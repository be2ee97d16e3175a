// How halyx throws its exceptions: an exception object e of type E is thrown as wrapexcept<E>,
// which derives from clone_base, E and halyx::exception in that order, so the catcher can take it
// as any of them and can clone or rethrow it without knowing E.
//
//   try { halyx::throw_exception(halyx::system::system_error(5, halyx::system::system_category(), "x")); }
//   catch (const halyx::system::system_error& e) { ... }
//
// HALYX_THROW_EXCEPTION(e) throws the same way and records where: the function, file and line of
// the throw, which halyx::exception then reports.
#ifndef HALYX_EXCEPTION_WRAPEXCEPT_HPP
#define HALYX_EXCEPTION_WRAPEXCEPT_HPP

#include <halyx/exception/exception.hpp>

namespace halyx {

template <class E>
class wrapexcept final : public exception_detail::clone_base, public E, public halyx::exception {
 public:
  // Copies the E part; nothing is attached and the throw location is unknown.
  explicit wrapexcept(const E& e) : E(e) {}
  wrapexcept(const wrapexcept&) = default;
  ~wrapexcept() noexcept override = default;

  const exception_detail::clone_base* clone() const override {
    wrapexcept* copy = new wrapexcept(*this);
    copy->copy_from(*this);
    return copy;
  }

  [[noreturn]] void rethrow() const override { throw *this; }
};

template <class E>
[[noreturn]] void throw_exception(const E& e) {
  throw wrapexcept<E>(e);
}

template <class E>
[[noreturn]] void throw_exception(const E& e, const char* function, const char* file, int line) {
  wrapexcept<E> thrown(e);
  exception_detail::set_throw_location(thrown, function, file, line);
  throw thrown;
}

// The compilers' own names for the place rather than std::source_location, which not every
// compiler that builds against this C++ library provides yet.
#define HALYX_THROW_EXCEPTION(e) ::halyx::throw_exception(e, __PRETTY_FUNCTION__, __FILE__, __LINE__)

}  // namespace halyx

#endif
