// unsynchronized_pool_resource for several threads at once: allocation, deallocation, release()
// and the queries of the pools' state run inside a critical section, which the thread holding it
// may enter again, so an upstream resource may call back into this one.
//
//   halyx::container::pmr::synchronized_pool_resource shared;
//   // any thread:
//   void* p = shared.allocate(64, 8);
//   shared.deallocate(p, 64, 8);
#ifndef HALYX_CONTAINER_PMR_SYNCHRONIZED_POOL_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_SYNCHRONIZED_POOL_RESOURCE_HPP

#include <halyx/config.hpp>
#include <halyx/container/pmr/detail/pool_resource.hpp>
#include <halyx/container/pmr/memory_resource.hpp>
#include <halyx/container/pmr/pool_options.hpp>

#include <cstddef>

namespace halyx::container::pmr {

class HALYX_EXPORT synchronized_pool_resource : public memory_resource {
 public:
  // The upstream is get_default_resource() when none is given, or when it is null.
  synchronized_pool_resource() noexcept;
  explicit synchronized_pool_resource(memory_resource* upstream) noexcept;
  explicit synchronized_pool_resource(const pool_options& options) noexcept;
  synchronized_pool_resource(const pool_options& options, memory_resource* upstream) noexcept;
  ~synchronized_pool_resource() override;
  synchronized_pool_resource(const synchronized_pool_resource&) = delete;
  synchronized_pool_resource& operator=(const synchronized_pool_resource&) = delete;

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
  mutable detail::critical_section section_;  // the queries take it too
  detail::pool_resource pool_;
};

}  // namespace halyx::container::pmr

#endif
