// The container library's heap as the process's malloc: preloaded (LD_PRELOAD) or linked ahead of
// the C library, this library's malloc, free, calloc, realloc, the aligned forms and
// malloc_usable_size replace the C library's for the whole program. It carries a heap of its own,
// built from the container library's sources, so a program that also uses halyx_container has
// two heaps, each with its own blocks.
//
// Blocks that the C library's malloc handed out before this one took over (a library that was
// set up first, or the loader) must not reach the heap, which would end the process for a
// pointer that is not its own. Every block this malloc hands out marks the 64 KiB granule that
// holds its address; a pointer in an unmarked granule is the C library's and goes back to it. A
// mark is never cleared: a granule that held a block of ours never holds one of the C library's
// from before the takeover, since that block would have been live in memory the heap was given.
//
// fork takes the heap's locks first and the child finds them free, as the C library does with
// its own, so a child of a program whose threads allocate has a working heap.
#include "heap.hpp"

#include <halyx/platform/memory.hpp>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
void __libc_free(void* block);
void* __libc_realloc(void* block, std::size_t size);
}

namespace halyx::container::detail {
namespace {

// ---- Which blocks are ours ------------------------------------------------------------------

constexpr unsigned granule_shift = 16;
constexpr unsigned address_bits = sizeof(void*) == 8 ? 47 : 32;
// Two levels: the top level is static, a leaf of bits is mapped when a granule of its range is
// first marked.
constexpr unsigned leaf_bits = 16;
constexpr word leaf_granules = word{1} << leaf_bits;
constexpr word leaf_words = leaf_granules / word_bits;
constexpr word top_entries = word{1} << (address_bits - granule_shift - leaf_bits);

constinit std::atomic<word*> granule_leaves[top_entries] = {};

bool is_ours(const void* mem) {
  const word granule = reinterpret_cast<word>(mem) >> granule_shift;
  const word top = granule >> leaf_bits;
  if (top >= top_entries) return false;
  const word* const leaf = granule_leaves[top].load(std::memory_order_acquire);
  if (leaf == nullptr) return false;
  const word bit = granule & (leaf_granules - 1);
  return (std::atomic_ref<const word>(leaf[bit / word_bits]).load(std::memory_order_relaxed) >> (bit % word_bits) & 1) != 0;
}

// Marks the granule of a block handed out; null passes through.
void* mark(void* mem) {
  if (mem == nullptr || is_ours(mem)) return mem;
  const word granule = reinterpret_cast<word>(mem) >> granule_shift;
  std::atomic<word*>& slot = granule_leaves[granule >> leaf_bits];
  word* leaf = slot.load(std::memory_order_acquire);
  if (leaf == nullptr) {
    // Under the cache records' lock, which fork holds, so that no fork meets the platform's
    // memory table half changed.
    lock_cache_registry();
    leaf = slot.load(std::memory_order_relaxed);
    if (leaf == nullptr) {
      leaf = static_cast<word*>(VirtualAlloc(nullptr, leaf_words * word_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
      slot.store(leaf, std::memory_order_release);
    }
    unlock_cache_registry();
    if (leaf == nullptr) corrupted();  // the block could never be freed
  }
  const word bit = granule & (leaf_granules - 1);
  std::atomic_ref<word>(leaf[bit / word_bits]).fetch_or(word{1} << (bit % word_bits), std::memory_order_relaxed);
  return mem;
}

// ---- fork -----------------------------------------------------------------------------------

// The heap calls the platform's memory functions only under its lock or the cache records' lock,
// so holding both keeps fork away from the platform's memory table too.
void before_fork() {
  spin_acquire(global_lock);
  spin_acquire(process_heap.lock_word);
  lock_cache_registry();
}
void after_fork_in_parent() {
  unlock_cache_registry();
  spin_release(process_heap.lock_word);
  spin_release(global_lock);
}
// The child has one thread: the locks are its own, and nobody waits for them.
void after_fork_in_child() {
  reset_cache_registry_after_fork();
  std::atomic_ref<std::uint32_t>(process_heap.lock_word).store(lock_free, std::memory_order_relaxed);
  std::atomic_ref<std::uint32_t>(global_lock).store(lock_free, std::memory_order_relaxed);
}

constinit std::atomic<bool> fork_handlers_set{false};

void set_fork_handlers() {
  if (HALYX_LIKELY(fork_handlers_set.load(std::memory_order_relaxed))) return;
  if (!fork_handlers_set.exchange(true)) pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

void* allocate(std::size_t bytes) {
  set_fork_handlers();
  void* const mem = mark(cached_malloc(bytes));
  if (mem == nullptr) errno = ENOMEM;
  return mem;
}

void* allocate_aligned(std::size_t alignment, std::size_t bytes) {
  set_fork_handlers();
  void* const mem = mark(process_heap.memalign(bytes, alignment));
  if (mem == nullptr) errno = ENOMEM;
  return mem;
}

bool valid_alignment(std::size_t alignment) { return alignment != 0 && (alignment & (alignment - 1)) == 0; }

}  // namespace
}  // namespace halyx::container::detail

using namespace halyx::container::detail;

// These names are the library's whole interface.
#define HALYX_MALLOC_EXPORT __attribute__((visibility("default")))

extern "C" {

HALYX_MALLOC_EXPORT void* malloc(std::size_t bytes) { return allocate(bytes); }

HALYX_MALLOC_EXPORT void free(void* mem) {
  if (mem == nullptr) return;
  if (is_ours(mem)) {
    cached_free(mem);
  } else {
    __libc_free(mem);
  }
}

HALYX_MALLOC_EXPORT void* calloc(std::size_t count, std::size_t size) {
  std::size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* const mem = allocate(bytes);
  if (mem != nullptr) std::memset(mem, 0, bytes);
  return mem;
}

// Grows or shrinks in place when the heap can, else moves the block.
HALYX_MALLOC_EXPORT void* realloc(void* mem, std::size_t bytes) {
  if (mem == nullptr) return allocate(bytes);
  if (!is_ours(mem)) return __libc_realloc(mem, bytes);
  if (bytes == 0) {
    cached_free(mem);
    return nullptr;
  }
  word received = 0;
  const word usable = live_usable_size(mem);
  if (bytes <= usable) {
    // Hand back a tail worth a chunk; otherwise the block stays as it is.
    process_heap.shrink(mem, bytes, bytes, &received, true);
    return mem;
  }
  if (process_heap.grow(mem, bytes, bytes + bytes / 4, &received) != 0) return mem;
  void* const moved = allocate(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, mem, usable);
  cached_free(mem);
  return moved;
}

HALYX_MALLOC_EXPORT void* reallocarray(void* mem, std::size_t count, std::size_t size) {
  std::size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(mem, bytes);
}

HALYX_MALLOC_EXPORT void* memalign(std::size_t alignment, std::size_t bytes) { return allocate_aligned(alignment, bytes); }

HALYX_MALLOC_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  if (!valid_alignment(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return allocate_aligned(alignment, bytes);
}

HALYX_MALLOC_EXPORT int posix_memalign(void** result, std::size_t alignment, std::size_t bytes) {
  if (!valid_alignment(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* const mem = allocate_aligned(alignment, bytes);
  if (mem == nullptr) return ENOMEM;
  *result = mem;
  return 0;
}

HALYX_MALLOC_EXPORT void* valloc(std::size_t bytes) {
  ensure_initialised();
  return allocate_aligned(parameters.page_size, bytes);
}

HALYX_MALLOC_EXPORT void* pvalloc(std::size_t bytes) {
  ensure_initialised();
  const std::size_t page = parameters.page_size;
  if (bytes > ~std::size_t{0} - page) {
    errno = ENOMEM;
    return nullptr;
  }
  return allocate_aligned(page, (bytes + page - 1) / page * page);
}

// A block of the C library's from before the takeover reports 0: its size is the C library's
// secret, and its own function is the one this replaces.
HALYX_MALLOC_EXPORT std::size_t malloc_usable_size(void* mem) {
  if (mem == nullptr || !is_ours(mem)) return 0;
  return live_usable_size(mem);
}

}  // extern "C"
