// The exceptions of the thread support: a system_error whose code is in the generic category.
// The libraries throw them wrapped (halyx::throw_exception), so they can also be caught as
// halyx::exception.
//
//   try { ... } catch (const halyx::thread_resource_error& e) { e.code().value(); }  // EAGAIN
#ifndef HALYX_THREAD_EXCEPTIONS_HPP
#define HALYX_THREAD_EXCEPTIONS_HPP

#include <halyx/system/error_code.hpp>
#include <halyx/system/system_error.hpp>

namespace halyx {

class thread_exception : public system::system_error {
 public:
  // `value` is an errno value; `what_arg` begins what() (": " and the value's text follow).
  thread_exception(int value, const char* what_arg) : system_error(value, system::generic_category(), what_arg) {}
};

// A resource a thread operation needs (an event, a semaphore, a handle) could not be had.
class thread_resource_error : public thread_exception {
 public:
  using thread_exception::thread_exception;
};

// A lock could not be taken as asked (a count in its state would overflow).
class lock_error : public thread_exception {
 public:
  using thread_exception::thread_exception;
};

}  // namespace halyx

#endif
