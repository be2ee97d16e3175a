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

// Both throw halyx::lock_error when a count is full.
step lock_shared(std::uint32_t s);
step lock(std::uint32_t s);
// The state after a holder leaves. The last one to leave clears the waiting counts.
std::uint32_t unlock_shared(std::uint32_t s) noexcept;
std::uint32_t unlock(std::uint32_t s) noexcept;

// What releasing the lock from state `previous` owes the waiters, in semaphore counts.
struct wakeups {
  std::int32_t exclusive;
  std::int32_t unlock;
};
wakeups waiters_to_wake(std::uint32_t previous) noexcept;

}  // namespace lock_state

class registry_lock {
 public:
  // Throws halyx::thread_resource_error when a semaphore cannot be made.
  registry_lock();
  registry_lock(const registry_lock&) = delete;
  registry_lock& operator=(const registry_lock&) = delete;

  void lock_shared();
  void unlock_shared() noexcept;
  void lock();
  void unlock() noexcept;

  // The state word as it is now, for tests.
  std::uint32_t state() const noexcept { return state_.load(std::memory_order_relaxed); }

 private:
  void wake_waiters(std::uint32_t previous) noexcept;

  std::atomic<std::uint32_t> state_{0};
  halyx::detail::win32::handle_manager unlock_semaphore_;
  halyx::detail::win32::handle_manager exclusive_semaphore_;
};

}  // namespace halyx::type_erasure::detail

#endif
