// The owner of one of the platform's handles: it closes the handle when it goes or is given
// another one. Null and the invalid-handle value (all bits set) are never closed.
//
//   halyx::detail::win32::handle_manager event(create_some_event());
//   void* second = event.duplicate();   // another handle to the same object, owned by the caller
//
// The libraries that use it export it (halyx_context, halyx_coroutine, halyx_type_erasure).
#ifndef HALYX_THREAD_HANDLE_MANAGER_HPP
#define HALYX_THREAD_HANDLE_MANAGER_HPP

#include <halyx/config.hpp>

namespace halyx::detail::win32 {

class HALYX_EXPORT handle_manager {
 public:
  using handle = void*;

  handle_manager() noexcept;
  explicit handle_manager(handle new_handle) noexcept;
  handle_manager(const handle_manager&) = delete;
  handle_manager& operator=(const handle_manager&) = delete;
  ~handle_manager();

  // Closes the current handle, then owns `new_handle`.
  handle_manager& operator=(handle new_handle) noexcept;

  operator handle() const noexcept;
  bool operator!() const noexcept;

  // Gives the handle up without closing it; the manager is left empty.
  handle release() noexcept;
  // A second handle to the same object, with the same access, for the caller to own. Throws
  // thread_resource_error ("halyx::thread_resource_error", EAGAIN) when the platform refuses.
  handle duplicate() const;
  void swap(handle_manager& other) noexcept;

 private:
  void cleanup() noexcept;

  handle handle_to_manage;
};

}  // namespace halyx::detail::win32

#endif
