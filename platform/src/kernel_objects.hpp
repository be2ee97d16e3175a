// The objects that handles name, for the layer's sources that make them (events and semaphores
// here; other waitable kinds join them the same way). All objects and handles are guarded by one
// lock, so a wait for several objects sees them, and takes them, at one moment.
#ifndef HALYX_PLATFORM_KERNEL_OBJECTS_HPP
#define HALYX_PLATFORM_KERNEL_OBJECTS_HPP

#include <halyx/platform/errors.hpp>

#include "last_error.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace halyx::platform::detail {

class kernel_object {
 public:
  virtual ~kernel_object() = default;

  // Whether a wait on the object would end now, and what ending a wait does to it (an automatic
  // event resets, a semaphore counts down). Called under the object lock.
  virtual bool signalled() const noexcept = 0;
  virtual void acquire() noexcept {}

  std::string name;         // in the process's namespace, or empty
  unsigned references = 0;  // open handles and waits in progress; the object goes with the last
  unsigned handles = 0;     // open handles; the name goes with the last
};

// The lock over every object, handle and name.
std::unique_lock<std::mutex> lock_objects() noexcept;

// The object of an open handle, or null. Under the lock.
kernel_object* find_object(HANDLE handle) noexcept;

// The object of an open handle if it is a T, else null with ERROR_INVALID_HANDLE. Under the lock.
template <class T>
T* object_of(HANDLE handle) noexcept {
  T* const object = dynamic_cast<T*>(find_object(handle));
  if (object == nullptr) fail_with(ERROR_INVALID_HANDLE);
  return object;
}

// Gives `object` a handle (and, when `name` is not empty, that name), or finds the object that
// already has the name: a T gets a new handle with the last error ERROR_ALREADY_EXISTS, another
// kind fails with ERROR_INVALID_HANDLE. Null with the last error set on failure. Under the lock.
HANDLE create_object(std::unique_ptr<kernel_object> object, const char* name, bool (*same_kind)(kernel_object*)) noexcept;

template <class T>
HANDLE create_object(std::unique_ptr<T> object, const char* name) noexcept {
  return create_object(std::move(object), name, [](kernel_object* o) { return dynamic_cast<T*>(o) != nullptr; });
}

// A new handle to an object that has one already. Under the lock.
HANDLE open_handle(kernel_object* object) noexcept;

// After a change of state that may end waits: wakes every waiter to look again. Under the lock.
void objects_changed() noexcept;

// Drops a reference that is not a handle (a wait in progress, a running thread); the object goes
// with its last reference. Under the lock.
void drop_reference(kernel_object* object) noexcept;

}  // namespace halyx::platform::detail

#endif
