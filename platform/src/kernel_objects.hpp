// The objects that handles name, for the layer's sources that make them (events and semaphores
// here; timers and processes in their own sources). All objects and handles are guarded by one
// lock, so a wait for several objects sees them, and takes them, at one moment.
#ifndef HALYX_PLATFORM_KERNEL_OBJECTS_HPP
#define HALYX_PLATFORM_KERNEL_OBJECTS_HPP

#include <halyx/platform/errors.hpp>

#include "last_error.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halyx::platform::detail {

class kernel_object {
 public:
  virtual ~kernel_object() = default;

  // Whether a wait on the object would end now, and what ending a wait does to it (an automatic
  // event resets, a semaphore counts down). Called under the object lock.
  virtual bool signalled() const noexcept = 0;
  virtual void acquire() noexcept {}

  // When the object may become signalled by itself, with no call of this process's layer to say
  // so (a timer falls due, a child process ends, another process writes an event's descriptor),
  // in monotonic nanoseconds: a wait on it looks again by then. INT64_MAX: never. Under the lock.
  virtual std::int64_t next_look() const noexcept { return INT64_MAX; }

  // The descriptor that a started process inherits for the object's handle, or -1 when its
  // handles are not inheritable.
  virtual int inheritable_descriptor() const noexcept { return -1; }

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

// The open handles whose objects a started process inherits, with their descriptors. Under the
// lock.
struct inheritable_handle {
  HANDLE handle;
  int descriptor;
};
std::vector<inheritable_handle> inheritable_handles();

// After a change of state that may end waits: wakes every waiter to look again. Under the lock.
void objects_changed() noexcept;

// Drops a reference that is not a handle (a wait in progress, a running thread); the object goes
// with its last reference. Under the lock.
void drop_reference(kernel_object* object) noexcept;

}  // namespace halyx::platform::detail

#endif
