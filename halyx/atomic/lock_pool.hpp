// The lock pool behind atomic objects that the processor cannot update atomically by itself,
// and waiting on such objects until their value changes.
//
// A caller hashes the object's address, locks the pool entry that the hash selects, works on the
// object with ordinary loads and stores, and unlocks. To wait until the object changes, it
// registers the address on the entry it holds and sleeps there; a thread that changes the object
// under the same entry notifies the address:
//
//   namespace pool = halyx::atomics::detail::lock_pool;
//   const std::size_t hash = reinterpret_cast<std::uintptr_t>(&object) >> 4;
//
//   void* entry = pool::short_lock(hash);              // the waiter
//   pool::wait_state* w = pool::allocate_wait_state(entry, &object);
//   while (object == old_value) pool::wait(entry, w);  // sleeps with the entry unlocked
//   pool::free_wait_state(entry, w);
//   pool::unlock(entry);
//
//   void* entry = pool::short_lock(hash);              // the notifier
//   object = new_value;
//   pool::notify_all(entry, &object);
//   pool::unlock(entry);
//
// Callers that can wait on the object's own address call initialize_wait_functions() once and
// then use the system's address-wait functions through the three pointers it publishes; they stay
// null where the system lacks them.
#ifndef HALYX_ATOMIC_LOCK_POOL_HPP
#define HALYX_ATOMIC_LOCK_POOL_HPP

#include <halyx/config.hpp>

#include <cstddef>
#include <cstdint>

namespace halyx::atomics::detail {

// A once-only state in one byte: it moves from uninitialized to running to initialized. It is
// only ever read and written atomically (std::atomic_ref).
struct once_flag {
  static constexpr std::uint8_t initialized = 0;
  static constexpr std::uint8_t running = 1;
  static constexpr std::uint8_t uninitialized = 2;

  std::uint8_t m_flag;
};
static_assert(sizeof(once_flag) == 1);

// The system's address-wait functions: wait while the `size` bytes at `address` equal those at
// `compare` (or until `milliseconds` pass), and wake one or all waiters of an address.
using wait_on_address_t = std::int32_t (*)(volatile void* address, void* compare, std::size_t size,
                                           std::uint32_t milliseconds);
using wake_by_address_t = void (*)(void* address);

HALYX_EXPORT extern once_flag wait_functions_once_flag;
HALYX_EXPORT extern wait_on_address_t wait_on_address;
HALYX_EXPORT extern wake_by_address_t wake_by_address_single;
HALYX_EXPORT extern wake_by_address_t wake_by_address_all;

// Resolves the three pointers above the first time it is called; later calls return at once.
// They are set all together, or stay null when the system lacks any of the functions.
HALYX_EXPORT void initialize_wait_functions() noexcept;

namespace lock_pool {

// What waiters of one address on one pool entry sleep on.
struct wait_state;

// Lock the pool entry that `hash` selects (only its low 8 bits count) and return its handle. The
// hash must depend on the object's address alone, so that every thread that works on the object
// locks the same entry. Not recursive. Both names do the same.
HALYX_EXPORT void* short_lock(std::size_t hash) noexcept;
HALYX_EXPORT void* long_lock(std::size_t hash) noexcept;
HALYX_EXPORT void unlock(void* vls) noexcept;

// A full memory fence, and a fence against the compiler only.
HALYX_EXPORT void thread_fence() noexcept;
HALYX_EXPORT void signal_fence() noexcept;

// The functions below require that the caller holds the entry `vls`.

// Registers one more waiter of `addr` on the entry and returns the address's wait state, or null
// when memory ran out (the entry is left as it was; wait() then still makes progress).
HALYX_EXPORT wait_state* allocate_wait_state(void* vls, const volatile void* addr) noexcept;
// Unregisters a waiter; null does nothing.
HALYX_EXPORT void free_wait_state(void* vls, wait_state* w) noexcept;
// Sleeps until notified, with the entry unlocked meanwhile; returns with it locked. It may also
// return without a notification, so callers check their condition in a loop. With a null wait
// state it only unlocks, yields the processor once and locks again.
HALYX_EXPORT void wait(void* vls, wait_state* w) noexcept;
// Wakes one or all waiters of `addr` on this entry; an address nobody waits on is ignored.
HALYX_EXPORT void notify_one(void* vls, const volatile void* addr) noexcept;
HALYX_EXPORT void notify_all(void* vls, const volatile void* addr) noexcept;

}  // namespace lock_pool
}  // namespace halyx::atomics::detail

#endif
