// Lock objects and the library's global lock, for the caller's own use. Both are the heap's spin
// lock with its sleeping back-off: on a lock word in a heap block, or on the global lock word,
// which also guards the heap's set-up.
#include "heap.hpp"

#include <cstddef>
#include <cstdint>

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
