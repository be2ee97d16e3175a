// The container library's own heap: one process-wide allocator that containers use directly, with
// what a plain malloc does not offer them: growing a buffer in place (forwards into free space
// above it, or backwards by whole objects into free space below it), shrinking in place,
// allocating many nodes or arrays in one call into a chain and freeing the chain in one call,
// statistics, and its spin lock for the caller's own use.
//
//   using namespace halyx::container;
//   void* p = halyx_cont_malloc(100);
//   std::size_t received = 0;
//   halyx_cont_command_ret_impl r =
//       halyx_cont_allocation_command(EXPAND_FWD, 1, 200, 400, &received, p);
//   // r.second == 1: p itself now holds `received` bytes (at least 200)
//   halyx_cont_free(r.first);
//
// Failures are a null result or 0; a pointer that is not a live block of this heap, or a heap
// whose headers were overwritten, ends the process through the run-time's abort().
#ifndef HALYX_CONTAINER_HEAP_HPP
#define HALYX_CONTAINER_HEAP_HPP

#include <halyx/config.hpp>

#include <cstddef>

namespace halyx::container {

// Bits of the allocation command; other bits are ignored.
inline constexpr int ALLOCATE_NEW = 0x01;         // a new block may be allocated
inline constexpr int EXPAND_FWD = 0x02;           // the reuse block may grow upwards in place
inline constexpr int EXPAND_BWD = 0x04;           // the reuse block may grow downwards (its start moves)
inline constexpr int SHRINK_IN_PLACE = 0x08;      // shrink the reuse block in place
inline constexpr int TRY_SHRINK_IN_PLACE = 0x40;  // report what a shrink would give, change nothing

// The result of an allocation command: the block (null on failure), and 1 when it is the reuse
// block grown forwards or backwards.
struct halyx_cont_command_ret_impl {
  void* first;
  int second;
};

// A chain of blocks, owned by the caller. Every block is a node: its first word holds the address
// of the next block, null in the last. An empty chain is {0, {nullptr}, &chain.head_link}.
struct halyx_cont_memchain_node {
  halyx_cont_memchain_node* next;
};
struct halyx_cont_memchain_impl {
  std::size_t count;
  halyx_cont_memchain_node head_link;
  halyx_cont_memchain_node* last;
};

struct halyx_cont_malloc_stats_impl {
  std::size_t max_system_bytes;  // the highest footprint so far
  std::size_t system_bytes;      // the footprint now
  std::size_t in_use_bytes;      // the footprint less the free chunks and the top chunk
};

// Allocation and freeing. `halyx_cont_malloc` retries once before it gives up; alignments up to
// the heap's own (two words) are plain allocations, larger ones are rounded up to a power of two.
HALYX_EXPORT void* halyx_cont_malloc(std::size_t bytes) noexcept;
HALYX_EXPORT void halyx_cont_free(void* mem) noexcept;
HALYX_EXPORT void* halyx_cont_memalign(std::size_t bytes, std::size_t alignment) noexcept;
// The usable bytes of a live block, and the size of its chunk (usable bytes plus the header).
HALYX_EXPORT std::size_t halyx_cont_size(const void* mem) noexcept;
HALYX_EXPORT std::size_t halyx_cont_chunksize(const void* mem) noexcept;
// Makes sure the heap is set up; always 1.
HALYX_EXPORT int halyx_cont_malloc_check() noexcept;

// System memory. `halyx_cont_trim` gives back what it can of the free memory above `pad` bytes at
// the top, and empty regions; 1 if anything went back. `halyx_cont_mallopt` sets the trim
// threshold (-1), the system allocation granularity (-2, a power of two not below the page size)
// or the size from which a request gets a mapping of its own (-3); a value of -1 means the
// largest size. It returns 1 when accepted, 0 when refused.
HALYX_EXPORT int halyx_cont_trim(std::size_t pad) noexcept;
HALYX_EXPORT std::size_t halyx_cont_footprint() noexcept;
HALYX_EXPORT int halyx_cont_mallopt(int parameter, int value) noexcept;

// The allocation command: `command` is a combination of the bits above, `object_size` the size of
// the caller's objects (backward expansion moves the start by whole objects), the sizes are bytes.
// On success `*received` is the usable size of the result; on failure it is 0, or the reuse
// block's usable size when an expansion or a shrink was tried.
HALYX_EXPORT halyx_cont_command_ret_impl halyx_cont_allocation_command(int command, std::size_t object_size,
                                                                       std::size_t min_size,
                                                                       std::size_t preferred_size,
                                                                       std::size_t* received, void* reuse) noexcept;
HALYX_EXPORT void* halyx_cont_alloc(std::size_t min_size, std::size_t preferred_size, std::size_t* received) noexcept;
// Grows (or, with a maximum below the current size, shrinks) `mem` in place; 1 on success.
HALYX_EXPORT int halyx_cont_grow(void* mem, std::size_t min_size, std::size_t max_size, std::size_t* received) noexcept;
// Shrinks `mem` in place to the chunk of `min_size` (with `commit` 0, only reports the size).
HALYX_EXPORT int halyx_cont_shrink(void* mem, std::size_t min_size, std::size_t max_size, std::size_t* received,
                                   int commit) noexcept;

// Multi-allocation: appends `n` nodes of `element_size` bytes (or `n` arrays of counts[i] elements)
// to `chain`, carved from as few system-level blocks as `elements_per_block` allows (0: about a
// page each; all-ones: one block). 1 on success; on failure the chain is as it was.
HALYX_EXPORT int halyx_cont_multialloc_nodes(std::size_t n, std::size_t element_size, std::size_t elements_per_block,
                                             halyx_cont_memchain_impl* chain) noexcept;
HALYX_EXPORT int halyx_cont_multialloc_arrays(std::size_t n, const std::size_t* counts, std::size_t element_size,
                                              std::size_t elements_per_block, halyx_cont_memchain_impl* chain) noexcept;
// Frees every block of the chain; the chain record itself is left for the caller to reset.
HALYX_EXPORT void halyx_cont_multidealloc(halyx_cont_memchain_impl* chain) noexcept;

// Statistics. `halyx_cont_in_use_memory` counts whole chunks handed out (headers and rounding
// included); `halyx_cont_all_deallocated` is 1 when that count is 0.
HALYX_EXPORT halyx_cont_malloc_stats_impl halyx_cont_malloc_stats() noexcept;
HALYX_EXPORT std::size_t halyx_cont_allocated_memory() noexcept;
HALYX_EXPORT std::size_t halyx_cont_in_use_memory() noexcept;
HALYX_EXPORT int halyx_cont_all_deallocated() noexcept;

// Spin locks with a sleeping back-off: lock objects allocated from the heap, and the library's
// global lock. Neither is recursive.
HALYX_EXPORT void* halyx_cont_sync_create() noexcept;
HALYX_EXPORT void halyx_cont_sync_destroy(void* sync) noexcept;
HALYX_EXPORT bool halyx_cont_sync_lock(void* sync) noexcept;
HALYX_EXPORT void halyx_cont_sync_unlock(void* sync) noexcept;
HALYX_EXPORT bool halyx_cont_global_sync_lock() noexcept;
HALYX_EXPORT void halyx_cont_global_sync_unlock() noexcept;

}  // namespace halyx::container

#endif
