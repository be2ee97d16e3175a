// The registry's reader-writer lock. Its whole state is one 32-bit word, changed only by
// compare-and-exchange; threads that must wait sleep on two counting semaphores:
//
//   bits  0-10  shared holders                     bit 22  held exclusively
//   bits 11-21  threads waiting to hold shared     bit 23  reserved: a shared holder waiting to
//   bits 24-30  threads waiting to hold exclusive          upgrade (this lock has no upgrade)
//   bit  31     exclusive waiters hold new shared holders back
//
// A shared locker that finds the lock held exclusively, or exclusive waiters ahead of it, counts
// itself as waiting and sleeps on the unlock semaphore; an exclusive locker that finds any holder
// counts itself and sleeps until it can take the unlock and the exclusive semaphore together. The
// last holder to leave clears the waiting counts and releases as many as were counted. A count
// that would overflow its bits throws halyx::lock_error.
#ifndef HALYX_TYPE_ERASURE_SRC_REGISTRY_LOCK_HPP
#define HALYX_TYPE_ERASURE_SRC_REGISTRY_LOCK_HPP

#include <halyx/thread/handle_manager.hpp>

#include <atomic>
#include <cstdint>

namespace halyx::type_erasure::detail {

// The state word and how each operation changes it, one value at a time.
namespace lock_state {

inline constexpr std::uint32_t shared_holder = 1u << 0;
inline constexpr std::uint32_t shared_holders_mask = 0x7FFu << 0;
inline constexpr std::uint32_t shared_waiter = 1u << 11;
inline constexpr std::uint32_t shared_waiters_mask = 0x7FFu << 11;
inline constexpr std::uint32_t exclusive = 1u << 22;
inline constexpr std::uint32_t exclusive_waiter = 1u << 24;
inline constexpr std::uint32_t exclusive_waiters_mask = 0x7Fu << 24;
inline constexpr std::uint32_t shared_held_back = 1u << 31;

inline constexpr std::uint32_t max_shared = shared_holders_mask / shared_holder;              // 2047
inline constexpr std::uint32_t max_exclusive_waiters = exclusive_waiters_mask / exclusive_waiter;  // 127

inline constexpr std::uint32_t shared_holders(std::uint32_t s) { return (s & shared_holders_mask) / shared_holder; }
inline constexpr std::uint32_t shared_waiters(std::uint32_t s) { return (s & shared_waiters_mask) / shared_waiter; }
inline constexpr std::uint32_t exclusive_waiters(std::uint32_t s) {
  return (s & exclusive_waiters_mask) / exclusive_waiter;
}

// What a locking thread publishes: the next state, and whether that takes the lock or waits.
struct step {
  std::uint32_t next;
  bool acquired;
};

// Throws halyx::lock_error.
[[noreturn]] void throw_count_overflow();

// Both throw halyx::lock_error when a count is full.
inline step lock_shared(std::uint32_t s) {
  if (s & (exclusive | shared_held_back)) {
    if (shared_waiters(s) == max_shared) throw_count_overflow();
    return {s + shared_waiter, false};
  }
  if (shared_holders(s) == max_shared) throw_count_overflow();
  return {s + shared_holder, true};
}

inline step lock(std::uint32_t s) {
  if (shared_holders(s) != 0 || (s & exclusive)) {
    if (exclusive_waiters(s) == max_exclusive_waiters) throw_count_overflow();
    return {(s + exclusive_waiter) | shared_held_back, false};
  }
  return {s | exclusive, true};
}

// What the last holder to leave does to the waiting counts: one exclusive waiter goes (it will
// take the lock or count itself again), new shared holders are no longer held back, and every
// shared waiter goes.
inline std::uint32_t release_waiters(std::uint32_t s) noexcept {
  if (exclusive_waiters(s) != 0) s = (s - exclusive_waiter) & ~shared_held_back;
  return s & ~shared_waiters_mask;
}

// The state after a holder leaves. The last one to leave clears the waiting counts.
inline std::uint32_t unlock_shared(std::uint32_t s) noexcept {
  s -= shared_holder;
  return shared_holders(s) == 0 ? release_waiters(s) : s;
}

inline std::uint32_t unlock(std::uint32_t s) noexcept { return release_waiters(s & ~exclusive); }

inline bool has_waiters(std::uint32_t s) noexcept { return (s & (shared_waiters_mask | exclusive_waiters_mask)) != 0; }

// What releasing the lock from state `previous` owes the waiters, in semaphore counts.
struct wakeups {
  std::int32_t exclusive;
  std::int32_t unlock;
};

inline wakeups waiters_to_wake(std::uint32_t previous) noexcept {
  const bool exclusive_waiting = exclusive_waiters(previous) != 0;
  return {exclusive_waiting ? 1 : 0, static_cast<std::int32_t>(shared_waiters(previous)) + (exclusive_waiting ? 1 : 0)};
}

}  // namespace lock_state

class registry_lock {
 public:
  // Throws halyx::thread_resource_error when a semaphore cannot be made.
  registry_lock();
  registry_lock(const registry_lock&) = delete;
  registry_lock& operator=(const registry_lock&) = delete;

  void lock_shared() {
    while (!take_shared_or_count_waiting()) wait_for_unlock();
  }

  void unlock_shared() noexcept {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    while (!state_.compare_exchange_weak(seen, lock_state::unlock_shared(seen), std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    if (lock_state::shared_holders(seen) == 1 && lock_state::has_waiters(seen)) wake_waiters(seen);
  }

  void lock();
  void unlock() noexcept;

  // The state word as it is now, for tests.
  std::uint32_t state() const noexcept { return state_.load(std::memory_order_relaxed); }

 private:
  // Lookups pass through here and unlock_shared() without a call when nobody waits.
  bool take_shared_or_count_waiting() {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    lock_state::step step;
    do step = lock_state::lock_shared(seen);
    while (!state_.compare_exchange_weak(seen, step.next, std::memory_order_acquire, std::memory_order_relaxed));
    return step.acquired;
  }
  void wait_for_unlock() noexcept;
  void wake_waiters(std::uint32_t previous) noexcept;

  std::atomic<std::uint32_t> state_{0};
  halyx::detail::win32::handle_manager unlock_semaphore_;
  halyx::detail::win32::handle_manager exclusive_semaphore_;
};

}  // namespace halyx::type_erasure::detail

#endif
