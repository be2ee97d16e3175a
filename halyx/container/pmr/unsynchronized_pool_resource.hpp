// A memory resource that keeps one free list per power-of-two block size (8 bytes up to the
// largest pool block, 4096 by default) and refills each from its upstream resource in chunks of
// 1, 2, 4, ... blocks, up to the options' maximum. Freed blocks stay in their pool for the next
// request until release() or destruction. Larger requests, and requests aligned beyond two words
// (8 bytes on 32-bit targets, 16 on 64-bit ones), go to upstream one by one and are given back by
// release() too.
//
//   halyx::container::pmr::unsynchronized_pool_resource pools({16, 1024});
//   void* node = pools.allocate(24, 8);   // a 32-byte block of pool 2
//   pools.deallocate(node, 24, 8);        // back on pool 2's free list
//   void* big = pools.allocate(5000, 8);  // from upstream
//   pools.release();                      // both chunks and the big block go back
//
// Sizes that no block could hold and alignments that are not powers of two fail with
// std::bad_alloc; a failure leaves the resource as it was. One resource is used by one thread at
// a time; synchronized_pool_resource is the same for several threads.
#ifndef HALYX_CONTAINER_PMR_UNSYNCHRONIZED_POOL_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_UNSYNCHRONIZED_POOL_RESOURCE_HPP

#include <halyx/config.hpp>
#include <halyx/container/pmr/detail/pool_resource.hpp>
#include <halyx/container/pmr/memory_resource.hpp>
#include <halyx/container/pmr/pool_options.hpp>

#include <cstddef>

namespace halyx::container::pmr {

class HALYX_EXPORT unsynchronized_pool_resource : public memory_resource {
 public:
  // The upstream is get_default_resource() when none is given, or when it is null.
  unsynchronized_pool_resource() noexcept;
  explicit unsynchronized_pool_resource(memory_resource* upstream) noexcept;
  explicit unsynchronized_pool_resource(const pool_options& options) noexcept;
  unsynchronized_pool_resource(const pool_options& options, memory_resource* upstream) noexcept;
  ~unsynchronized_pool_resource() override;
  unsynchronized_pool_resource(const unsynchronized_pool_resource&) = delete;
  unsynchronized_pool_resource& operator=(const unsynchronized_pool_resource&) = delete;

  // Gives back every chunk and every large block to upstream; the pools start again with chunks
  // of one block.
  void release();

  memory_resource* upstream_resource() const noexcept;
  // The options as normalised.
  pool_options options() const noexcept;
  // How many pools there are (block sizes 8, 16, ... up to the largest pool block).
  std::size_t pool_count() const noexcept;
  // The pool that serves `bytes`, or pool_count() when they go to upstream.
  std::size_t pool_index(std::size_t bytes) const noexcept;
  // For a pool index (0 when out of range): its block size, how many blocks its next chunk will
  // hold, and how many freed blocks it keeps.
  std::size_t pool_block(std::size_t pool_idx) const noexcept;
  std::size_t pool_next_blocks_per_chunk(std::size_t pool_idx) const noexcept;
  std::size_t pool_cached_blocks(std::size_t pool_idx) const noexcept;

 protected:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override;

 private:
  detail::pool_resource pool_;
};

}  // namespace halyx::container::pmr

#endif
