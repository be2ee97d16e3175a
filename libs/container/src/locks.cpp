// The lock's slow paths, and the lock objects and the library's global lock for the caller's own
// use. Both are the heap's lock: on a lock word in a heap block, or on the global lock word, which
// also guards the heap's set-up.
#include "heap.hpp"

#include <cstddef>
#include <cstdint>

namespace halyx::container::detail {

namespace {

// Heap operations hold the lock for tens of nanoseconds, so a holder on the other processor
// usually lets go within this many looks; past them the holder has most likely lost its processor
// (or is mapping memory), and the waiter sleeps instead of burning its own time slice.
constexpr unsigned looks_before_sleeping = 100;

}  // namespace

void wait_for_lock(std::uint32_t& lock) noexcept {
  std::atomic_ref<std::uint32_t> word_ref(lock);
  for (unsigned look = 0; look < looks_before_sleeping; ++look) {
    std::uint32_t seen = word_ref.load(std::memory_order_relaxed);
    if (seen == lock_free &&
        word_ref.compare_exchange_strong(seen, lock_held, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    __builtin_ia32_pause();
  }
  // From here on the taker marks the word as having sleepers, so that the release wakes someone;
  // it cannot know whether it is the last sleeper, so it keeps the mark when it gets the lock.
  std::uint32_t sleeping_value = lock_held_with_sleepers;
  while (word_ref.exchange(lock_held_with_sleepers, std::memory_order_acquire) != lock_free) {
    // A failed or early wake-up only means looking again.
    WaitOnAddress(&lock, &sleeping_value, sizeof lock, INFINITE);
  }
}

void wake_lock_sleeper(std::uint32_t& lock) noexcept { WakeByAddressSingle(&lock); }

}  // namespace halyx::container::detail

namespace halyx::container {

using detail::process_heap;

// A lock object is one 32-bit lock word in a heap block, so it counts as memory in use.
void* halyx_cont_sync_create() noexcept {
  constexpr std::size_t lock_bytes = sizeof(std::uint32_t);
  std::size_t received = 0;
  void* const mem = process_heap.allocation_command(ALLOCATE_NEW, 1, lock_bytes, lock_bytes, &received, nullptr).first;
  if (mem != nullptr) *static_cast<std::uint32_t*>(mem) = 0;
  return mem;
}

void halyx_cont_sync_destroy(void* sync) noexcept {
  if (sync != nullptr) halyx_cont_free(sync);
}

bool halyx_cont_sync_lock(void* sync) noexcept {
  detail::spin_acquire(*static_cast<std::uint32_t*>(sync));
  return true;
}

void halyx_cont_sync_unlock(void* sync) noexcept { detail::spin_release(*static_cast<std::uint32_t*>(sync)); }

bool halyx_cont_global_sync_lock() noexcept {
  detail::ensure_initialised();
  detail::spin_acquire(detail::global_lock);
  return true;
}

void halyx_cont_global_sync_unlock() noexcept { detail::spin_release(detail::global_lock); }

}  // namespace halyx::container
