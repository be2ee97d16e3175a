// The options of the pool resources (unsynchronized_pool_resource, synchronized_pool_resource).
#ifndef HALYX_CONTAINER_PMR_POOL_OPTIONS_HPP
#define HALYX_CONTAINER_PMR_POOL_OPTIONS_HPP

#include <cstddef>

namespace halyx::container::pmr {

// A pool resource keeps these normalised: 0 means the default, and values out of range are
// brought into it.
struct pool_options {
  // The most blocks that one chunk from upstream holds: 1 to 32, 0 for 32.
  std::size_t max_blocks_per_chunk = 0;
  // The largest request served from a pool; larger ones go to upstream one by one. 8 to 4096,
  // rounded up to a power of two; 0 for 4096.
  std::size_t largest_required_pool_block = 0;
};

}  // namespace halyx::container::pmr

#endif
