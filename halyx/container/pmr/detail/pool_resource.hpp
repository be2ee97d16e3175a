// The pools behind unsynchronized_pool_resource and synchronized_pool_resource; the library alone
// calls its members.
#ifndef HALYX_CONTAINER_PMR_DETAIL_POOL_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_DETAIL_POOL_RESOURCE_HPP

#include <halyx/container/pmr/memory_resource.hpp>
#include <halyx/container/pmr/pool_options.hpp>

#include <cstddef>

namespace halyx::container::pmr::detail {

// One free list per power-of-two block size from 8 bytes up to the largest pool block, each
// refilled from upstream in chunks that grow geometrically; larger requests, and requests aligned
// beyond what the pools guarantee, go to upstream one by one on a list of their own, so that
// release() gives back everything.
class pool_resource {
 public:
  pool_resource(const pool_options& options, memory_resource* upstream) noexcept;
  // Gives back everything, the pool array last.
  ~pool_resource();
  pool_resource(const pool_resource&) = delete;
  pool_resource& operator=(const pool_resource&) = delete;

  void* allocate(std::size_t bytes, std::size_t alignment);
  void deallocate(void* p, std::size_t bytes, std::size_t alignment);
  // Gives back every chunk and every oversized block; the pool array stays.
  void release();

  memory_resource* upstream_resource() const noexcept { return upstream_; }
  pool_options options() const noexcept { return opts_; }
  std::size_t pool_count() const noexcept;
  std::size_t pool_index(std::size_t bytes) const noexcept;
  std::size_t pool_block(std::size_t pool) const noexcept;
  std::size_t pool_next_blocks_per_chunk(std::size_t pool) const noexcept;
  std::size_t pool_cached_blocks(std::size_t pool) const noexcept;

  // A link of the circular list of oversized blocks; the list's own node is here.
  struct list_node {
    list_node* next;
    list_node* previous;
  };
  struct pool_entry;

 private:
  void* allocate_oversized(std::size_t bytes, std::size_t alignment);
  void deallocate_oversized(void* p);
  void create_pool_array();
  void replenish(pool_entry& pool, std::size_t block_size);

  pool_options opts_;
  memory_resource* upstream_;
  list_node oversized_list_;
  pool_entry* pool_array_;  // null until the first allocation
  std::size_t pool_array_size_;
};

// The critical section of a synchronized pool resource: the platform's record, which the library
// alone touches (four words and two 32-bit counts).
class critical_section {
 public:
  critical_section() noexcept;
  ~critical_section();
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void enter() noexcept;
  void leave() noexcept;

 private:
  alignas(void*) unsigned char record_[4 * sizeof(void*) + 8];
};

}  // namespace halyx::container::pmr::detail

#endif
