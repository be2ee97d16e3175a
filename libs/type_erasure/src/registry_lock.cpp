#include "registry_lock.hpp"

#include <halyx/exception/wrapexcept.hpp>
#include <halyx/thread/exceptions.hpp>

#include <halyx/platform/handles.hpp>

#include <cerrno>
#include <limits>

namespace halyx::type_erasure::detail {

void lock_state::throw_count_overflow() { throw_exception(lock_error(0, "halyx::lock_error")); }

namespace {

HANDLE new_semaphore() {
  // A maximum no count of waiters can reach, so that waking them never fails.
  const HANDLE semaphore = CreateSemaphoreA(nullptr, 0, std::numeric_limits<LONG>::max(), nullptr);
  if (semaphore == nullptr) throw_exception(thread_resource_error(EAGAIN, "halyx::thread_resource_error"));
  return semaphore;
}

}  // namespace

// If the second semaphore cannot be made, the first one's owner closes it.
registry_lock::registry_lock() : unlock_semaphore_(new_semaphore()), exclusive_semaphore_(new_semaphore()) {}

void registry_lock::wait_for_unlock() noexcept { WaitForSingleObjectEx(unlock_semaphore_, INFINITE, FALSE); }

void registry_lock::lock() {
  for (;;) {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    lock_state::step step;
    do step = lock_state::lock(seen);
    while (!state_.compare_exchange_weak(seen, step.next, std::memory_order_acquire, std::memory_order_relaxed));
    if (step.acquired) return;
    const HANDLE both[] = {unlock_semaphore_, exclusive_semaphore_};
    WaitForMultipleObjectsEx(2, both, TRUE, INFINITE, FALSE);
  }
}

void registry_lock::unlock() noexcept {
  std::uint32_t seen = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(seen, lock_state::unlock(seen), std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  if (lock_state::has_waiters(seen)) wake_waiters(seen);
}

// The semaphores are the lock's own and their maximum is out of reach, so releasing cannot fail.
void registry_lock::wake_waiters(std::uint32_t previous) noexcept {
  const lock_state::wakeups wake = lock_state::waiters_to_wake(previous);
  if (wake.exclusive > 0) ReleaseSemaphore(exclusive_semaphore_, wake.exclusive, nullptr);
  if (wake.unlock > 0) ReleaseSemaphore(unlock_semaphore_, wake.unlock, nullptr);
}

}  // namespace halyx::type_erasure::detail
