// Handles, the process's namespace of object names, events, semaphores and the waits on them.
//
// One lock guards every object, handle and name. A waiter that finds nothing to take sleeps on a
// sequence word that every change of an object's state bumps, and looks again when it wakes: a
// wait for several objects therefore sees all of them at one moment and takes them together.
// Changes of state are rare beside the work between them (a once-only call, a contended registry
// lock), so one lock for all serves them.
#include <halyx/platform/handles.hpp>

#include <halyx/platform/time.hpp>

#include "clocks.hpp"
#include "futex.hpp"
#include "intercept.hpp"
#include "kernel_objects.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <new>
#include <string_view>
#include <vector>

namespace halyx::platform::detail {
namespace {

struct object_table {
  std::mutex mutex;
  // Handle h names slots[h / handle_step - 1]; a free slot is null.
  std::vector<kernel_object*> slots;
  std::map<std::string, kernel_object*, std::less<>> names;
  std::atomic<std::uint32_t> changes{0};  // bumped by every change of state; waiters sleep on it
  unsigned sleepers = 0;                  // waiters asleep on `changes`
};

object_table& table() {
  static object_table* const instance = new object_table;  // lives as long as the process
  return *instance;
}

// Handle values are multiples of four, as the platform's are, and never null.
constexpr std::uintptr_t handle_step = 4;

HANDLE handle_of_slot(std::size_t slot) { return reinterpret_cast<HANDLE>((slot + 1) * handle_step); }

// The slot of a handle value, or the slot count when the value names none.
std::size_t slot_of(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::vector<kernel_object*>& slots = table().slots;
  if (value == 0 || value % handle_step != 0 || value / handle_step > slots.size()) return slots.size();
  return value / handle_step - 1;
}

void close_slot(std::size_t slot) {
  object_table& t = table();
  kernel_object* const object = t.slots[slot];
  t.slots[slot] = nullptr;
  if (--object->handles == 0 && !object->name.empty()) t.names.erase(object->name);
  drop_reference(object);
}

// An inheritable event is also an eventfd, which a started process inherits under the handle's
// value and sets by writing to it; nothing tells a waiter, so a wait reads it every so often.
constexpr std::int64_t descriptor_poll_interval_ns = 10'000'000;

class event final : public kernel_object {
 public:
  // `descriptor` (an eventfd, non-blocking) is owned from here on; -1 for an event of this
  // process alone.
  event(bool manual_reset, bool signalled, int descriptor)
      : manual_reset_(manual_reset), signalled_(signalled), descriptor_(descriptor) {}
  ~event() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  bool signalled() const noexcept override {
    if (!signalled_ && descriptor_ >= 0) signalled_ = drain_descriptor();
    return signalled_;
  }
  void acquire() noexcept override {
    if (!manual_reset_) signalled_ = false;
  }
  std::int64_t next_look() const noexcept override {
    return descriptor_ >= 0 && !signalled_ ? monotonic_nanoseconds() + descriptor_poll_interval_ns : INT64_MAX;
  }
  int inheritable_descriptor() const noexcept override { return descriptor_; }

  void set(bool signalled) noexcept {
    if (!signalled && descriptor_ >= 0) drain_descriptor();
    signalled_ = signalled;
  }

 private:
  // Whether another process had set the event; its count goes back to zero.
  bool drain_descriptor() const noexcept {
    const int saved_errno = errno;
    std::uint64_t count = 0;
    const bool was_set = ::read(descriptor_, &count, sizeof count) == sizeof count;
    errno = saved_errno;
    return was_set;
  }

  bool manual_reset_;
  mutable bool signalled_;
  int descriptor_;
};

class semaphore final : public kernel_object {
 public:
  semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

  bool signalled() const noexcept override { return count_ > 0; }
  void acquire() noexcept override { --count_; }

  // Adds `n` unless that passes the maximum; the count before, or -1 when refused.
  LONG release(LONG n) noexcept {
    if (n > maximum_ - count_) return -1;
    const LONG before = count_;
    count_ += n;
    return before;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// Milliseconds to sleep until `deadline` (monotonic nanoseconds), rounded up so that a wait never
// ends early; INFINITE when there is no deadline.
DWORD milliseconds_until(std::int64_t deadline) {
  if (deadline == INT64_MAX) return INFINITE;
  const std::int64_t left = deadline - monotonic_nanoseconds();
  if (left <= 0) return 0;
  const std::int64_t ms = (left + 999'999) / 1'000'000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// When the earliest of the objects may become signalled by itself.
std::int64_t next_look(kernel_object* const* objects, DWORD count) {
  std::int64_t earliest = INT64_MAX;
  for (DWORD i = 0; i < count; ++i) earliest = std::min(earliest, objects[i]->next_look());
  return earliest;
}

DWORD wait_for_objects(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    fail_with(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const std::int64_t deadline =
      milliseconds == INFINITE ? INT64_MAX : monotonic_nanoseconds() + std::int64_t{milliseconds} * 1'000'000;

  object_table& t = table();
  std::unique_lock lock(t.mutex);
  kernel_object* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = find_object(handles[i]);
    if (objects[i] == nullptr) {
      fail_with(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    for (DWORD j = 0; wait_all && j < i; ++j) {
      if (objects[j] == objects[i]) {
        fail_with(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  // The objects stay alive while the wait goes on, even if their handles are closed meanwhile.
  for (DWORD i = 0; i < count; ++i) ++objects[i]->references;

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (DWORD i = 0; all && i < count; ++i) all = objects[i]->signalled();
      if (all) {
        for (DWORD i = 0; i < count; ++i) objects[i]->acquire();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      DWORD i = 0;
      while (i < count && !objects[i]->signalled()) ++i;
      // Another process may have set an earlier object after it was looked at and before the one
      // found changed: a debugger that sets its event and then ends. Looked at again, the earlier
      // object wins, as it would have in a single glance at all of them.
      if (i < count) {
        for (DWORD earlier = 0; earlier < i; ++earlier) {
          if (objects[earlier]->signalled()) {
            i = earlier;
            break;
          }
        }
        objects[i]->acquire();
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
    if (milliseconds_until(deadline) == 0) break;
    const DWORD sleep = milliseconds_until(std::min(deadline, next_look(objects, count)));
    const std::uint32_t seen = t.changes.load();
    ++t.sleepers;
    lock.unlock();
    futex_wait(t.changes, seen, sleep);
    lock.lock();
    --t.sleepers;
  }
  // An acquired automatic event or semaphore changed too, but only towards "not signalled", which
  // ends no wait.
  for (DWORD i = 0; i < count; ++i) drop_reference(objects[i]);
  return result;
}

}  // namespace

std::vector<inheritable_handle> inheritable_handles() {
  std::vector<inheritable_handle> found;
  const std::vector<kernel_object*>& slots = table().slots;
  for (std::size_t slot = 0; slot < slots.size(); ++slot)
    if (slots[slot] != nullptr && slots[slot]->inheritable_descriptor() >= 0)
      found.push_back({handle_of_slot(slot), slots[slot]->inheritable_descriptor()});
  return found;
}

std::unique_lock<std::mutex> lock_objects() noexcept { return std::unique_lock(table().mutex); }

kernel_object* find_object(HANDLE handle) noexcept {
  const std::size_t slot = slot_of(handle);
  return slot < table().slots.size() ? table().slots[slot] : nullptr;
}

HANDLE open_handle(kernel_object* object) noexcept {
  object_table& t = table();
  std::size_t slot = 0;
  while (slot < t.slots.size() && t.slots[slot] != nullptr) ++slot;
  if (slot == t.slots.size()) {
    try {
      t.slots.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      fail_with(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  t.slots[slot] = object;
  ++object->handles;
  ++object->references;
  return handle_of_slot(slot);
}

HANDLE create_object(std::unique_ptr<kernel_object> object, const char* name,
                     bool (*same_kind)(kernel_object*)) noexcept {
  if (object == nullptr) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  object_table& t = table();
  if (name == nullptr || *name == '\0') {
    const HANDLE handle = open_handle(object.get());
    if (handle != nullptr) object.release();
    return handle;
  }
  if (const auto found = t.names.find(std::string_view(name)); found != t.names.end()) {
    if (!same_kind(found->second)) {
      fail_with(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    const HANDLE handle = open_handle(found->second);
    if (handle != nullptr) fail_with(ERROR_ALREADY_EXISTS);
    return handle;
  }
  try {
    object->name = name;
    const auto entry = t.names.emplace(object->name, object.get()).first;
    const HANDLE handle = open_handle(object.get());
    if (handle == nullptr) {
      t.names.erase(entry);
      return nullptr;
    }
    object.release();
    fail_with(ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void drop_reference(kernel_object* object) noexcept {
  if (--object->references == 0) delete object;
}

void objects_changed() noexcept {
  object_table& t = table();
  t.changes.fetch_add(1);
  if (t.sleepers != 0) futex_wake(t.changes, INT_MAX);
}

}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

BOOL CloseHandle(HANDLE object) {
  if (intercept(operation::CloseHandle).fail) return FALSE;
  const auto lock = lock_objects();
  const std::size_t slot = slot_of(object);
  if (slot == table().slots.size() || table().slots[slot] == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  close_slot(slot);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
  if (intercept(operation::DuplicateHandle).fail) return FALSE;
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess())
    return fail_with(ERROR_INVALID_HANDLE);
  const auto lock = lock_objects();
  const std::size_t slot = slot_of(source);
  if (slot == table().slots.size() || table().slots[slot] == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  if (target == nullptr) {
    if (options & DUPLICATE_CLOSE_SOURCE) close_slot(slot);
    return fail_with(ERROR_INVALID_PARAMETER);
  }
  kernel_object* const object = table().slots[slot];
  // The new handle is taken before the source goes, so closing the source cannot end the object.
  *target = open_handle(object);
  if (options & DUPLICATE_CLOSE_SOURCE) close_slot(slot);
  return *target != nullptr ? TRUE : FALSE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state, const char* name) {
  if (intercept(operation::CreateEventA).fail) return nullptr;
  int descriptor = -1;
  if (attributes != nullptr && attributes->bInheritHandle) {
    descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) {
      fail_with_errno();
      return nullptr;
    }
  }
  std::unique_ptr<event> object(new (std::nothrow) event(manual_reset != FALSE, initial_state != FALSE, descriptor));
  if (object == nullptr && descriptor >= 0) ::close(descriptor);
  const auto lock = lock_objects();
  return create_object(std::move(object), name);
}

HANDLE OpenEventA(DWORD, BOOL, const char* name) {
  if (intercept(operation::OpenEventA).fail) return nullptr;
  if (name == nullptr) {
    fail_with(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto lock = lock_objects();
  const auto found = table().names.find(std::string_view(name));
  if (found == table().names.end()) {
    fail_with(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (dynamic_cast<event*>(found->second) == nullptr) {
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return open_handle(found->second);
}

BOOL SetEvent(HANDLE handle) {
  if (intercept(operation::SetEvent).fail) return FALSE;
  const auto lock = lock_objects();
  event* const e = object_of<event>(handle);
  if (e == nullptr) return FALSE;
  e->set(true);
  objects_changed();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  if (intercept(operation::ResetEvent).fail) return FALSE;
  const auto lock = lock_objects();
  event* const e = object_of<event>(handle);
  if (e == nullptr) return FALSE;
  e->set(false);
  return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initial_count, LONG maximum_count, const char* name) {
  if (intercept(operation::CreateSemaphoreA).fail) return nullptr;
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    fail_with(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<semaphore> object(new (std::nothrow) semaphore(initial_count, maximum_count));
  const auto lock = lock_objects();
  return create_object(std::move(object), name);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG count, LONG* previous_count) {
  if (intercept(operation::ReleaseSemaphore).fail) return FALSE;
  if (count <= 0) return fail_with(ERROR_INVALID_PARAMETER);
  const auto lock = lock_objects();
  semaphore* const s = object_of<semaphore>(handle);
  if (s == nullptr) return FALSE;
  const LONG before = s->release(count);
  if (before < 0) return fail_with(ERROR_TOO_MANY_POSTS);
  if (previous_count != nullptr) *previous_count = before;
  objects_changed();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (intercept(operation::WaitForSingleObject).fail) return WAIT_FAILED;
  return wait_for_objects(1, &object, false, milliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL) {
  if (intercept(operation::WaitForSingleObjectEx).fail) return WAIT_FAILED;
  return wait_for_objects(1, &object, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds) {
  if (intercept(operation::WaitForMultipleObjects).fail) return WAIT_FAILED;
  return wait_for_objects(count, objects, wait_all != FALSE, milliseconds);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds, BOOL) {
  if (intercept(operation::WaitForMultipleObjectsEx).fail) return WAIT_FAILED;
  return wait_for_objects(count, objects, wait_all != FALSE, milliseconds);
}
