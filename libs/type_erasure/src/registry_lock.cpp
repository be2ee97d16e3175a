#include "registry_lock.hpp"

#include <halyx/exception/wrapexcept.hpp>
#include <halyx/thread/exceptions.hpp>

#include <halyx/platform/handles.hpp>

#include <cerrno>
#include <limits>

namespace halyx::type_erasure::detail {

namespace lock_state {

step lock_shared(std::uint32_t s) {
  if (s & (exclusive | shared_held_back)) {
    if (shared_waiters(s) == max_shared) throw_exception(lock_error(0, "halyx::lock_error"));
    return {s + shared_waiter, false};
  }
  if (shared_holders(s) == max_shared) throw_exception(lock_error(0, "halyx::lock_error"));
  return {s + shared_holder, true};
}

step lock(std::uint32_t s) {
  if (shared_holders(s) != 0 || (s & exclusive)) {
    if (exclusive_waiters(s) == max_exclusive_waiters) throw_exception(lock_error(0, "halyx::lock_error"));
    return {(s + exclusive_waiter) | shared_held_back, false};
  }
  return {s | exclusive, true};
}

namespace {

// What the last holder to leave does to the waiting counts: one exclusive waiter goes (it will
// take the lock or count itself again), new shared holders are no longer held back, and every
// shared waiter goes.
std::uint32_t release_waiters(std::uint32_t s) noexcept {
  if (exclusive_waiters(s) != 0) s = (s - exclusive_waiter) & ~shared_held_back;
  return s & ~shared_waiters_mask;
}

}  // namespace

std::uint32_t unlock_shared(std::uint32_t s) noexcept {
  s -= shared_holder;
  return shared_holders(s) == 0 ? release_waiters(s) : s;
}

std::uint32_t unlock(std::uint32_t s) noexcept { return release_waiters(s & ~exclusive); }

wakeups waiters_to_wake(std::uint32_t previous) noexcept {
  const bool exclusive_waiting = exclusive_waiters(previous) != 0;
  return {exclusive_waiting ? 1 : 0, static_cast<std::int32_t>(shared_waiters(previous)) + (exclusive_waiting ? 1 : 0)};
}

}  // namespace lock_state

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

void registry_lock::lock_shared() {
  for (;;) {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    lock_state::step step;
    do step = lock_state::lock_shared(seen);
    while (!state_.compare_exchange_weak(seen, step.next, std::memory_order_acquire, std::memory_order_relaxed));
    if (step.acquired) return;
    WaitForSingleObjectEx(unlock_semaphore_, INFINITE, FALSE);
  }
}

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

void registry_lock::unlock_shared() noexcept {
  std::uint32_t seen = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(seen, lock_state::unlock_shared(seen), std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  if (lock_state::shared_holders(seen) == 1) wake_waiters(seen);
}

void registry_lock::unlock() noexcept {
  std::uint32_t seen = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(seen, lock_state::unlock(seen), std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  wake_waiters(seen);
}

// The semaphores are the lock's own and their maximum is out of reach, so releasing cannot fail.
void registry_lock::wake_waiters(std::uint32_t previous) noexcept {
  const lock_state::wakeups wake = lock_state::waiters_to_wake(previous);
  if (wake.exclusive > 0) ReleaseSemaphore(exclusive_semaphore_, wake.exclusive, nullptr);
  if (wake.unlock > 0) ReleaseSemaphore(unlock_semaphore_, wake.unlock, nullptr);
}

}  // namespace halyx::type_erasure::detail
