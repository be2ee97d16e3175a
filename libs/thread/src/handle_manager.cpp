// The handle owner. This one source is compiled into each library that exports the owner.
#include <halyx/exception/wrapexcept.hpp>
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/handle_manager.hpp>

#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>

#include <cerrno>
#include <utility>

namespace halyx::detail::win32 {

handle_manager::handle_manager() noexcept : handle_to_manage(nullptr) {}

handle_manager::handle_manager(handle new_handle) noexcept : handle_to_manage(new_handle) {}

handle_manager::~handle_manager() { cleanup(); }

// The held handle is closed before the new one is stored, and the object then owns the new one.
// Assigning null therefore just closes.
handle_manager& handle_manager::operator=(handle new_handle) noexcept {
  cleanup();
  handle_to_manage = new_handle;
  return *this;
}

handle_manager::operator handle() const noexcept { return handle_to_manage; }

// Only null counts as empty; INVALID_HANDLE_VALUE reads as held although cleanup() does not close
// it.
bool handle_manager::operator!() const noexcept { return handle_to_manage == nullptr; }

handle_manager::handle handle_manager::release() noexcept { return std::exchange(handle_to_manage, nullptr); }

// The copy has the same access, is not inheritable and belongs to the caller. A failure is
// reported as EAGAIN, whatever the platform's error was.
handle_manager::handle handle_manager::duplicate() const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_to_manage, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    throw_exception(thread_resource_error(EAGAIN, "halyx::thread_resource_error"));
  return copy;
}

void handle_manager::swap(handle_manager& other) noexcept { std::swap(handle_to_manage, other.handle_to_manage); }

// Leaves the closed value in the member, so a caller must overwrite it at once or be the
// destructor.
void handle_manager::cleanup() noexcept {
  if (handle_to_manage != nullptr && handle_to_manage != INVALID_HANDLE_VALUE) CloseHandle(handle_to_manage);
}

}  // namespace halyx::detail::win32
