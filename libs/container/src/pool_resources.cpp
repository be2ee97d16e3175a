// The pool resources: one free list per power-of-two block size, refilled from upstream in chunks
// that grow geometrically, and a list of the oversized blocks taken from upstream one by one. The
// synchronized resource runs the same pools inside a critical section.
#include <halyx/container/pmr/synchronized_pool_resource.hpp>
#include <halyx/container/pmr/unsynchronized_pool_resource.hpp>

#include <halyx/platform/sync.hpp>

#include "resource_support.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <span>

namespace halyx::container::pmr {
namespace detail {

// A chunk from upstream: this header, then its blocks back to back.
struct chunk_header {
  chunk_header* next;  // the next older chunk of the same pool
  std::size_t total_size;
};

// A free block's first word links it to the next free block of its pool.
struct free_block {
  free_block* next;
};

struct pool_resource::pool_entry {
  chunk_header* chunk_list;      // the newest chunk, null when none
  free_block* free_list;         // null when empty
  std::size_t blocks_per_chunk;  // for the next chunk
};

// An oversized block from upstream ends in this header, right below the caller's bytes. The
// caller's bytes start `lead` bytes into the block: the header's size, or the alignment when that
// is larger, so that they are aligned as asked.
struct oversized_header {
  pool_resource::list_node links;
  std::size_t total_size;
  std::size_t alignment;  // asked of upstream
};

#if defined(__i386__)
static_assert(sizeof(chunk_header) == 8 && sizeof(pool_resource::pool_entry) == 12 && sizeof(oversized_header) == 16);
#endif
static_assert(sizeof(chunk_header) == upstream_alignment, "blocks follow the chunk header as aligned as the chunk");

namespace {

constexpr std::size_t largest_size = ~std::size_t{0};
// The options' bounds. The smallest block holds a free-list link on either word size.
constexpr std::size_t default_max_blocks_per_chunk = 32;  // also the most
constexpr std::size_t smallest_pool_block = 8;
constexpr std::size_t default_largest_pool_block = 4096;  // also the most
constexpr unsigned smallest_pool_block_bits = std::countr_zero(smallest_pool_block);
// So the largest chunk is far from any size limit, and a chunk's size needs no overflow check.
static_assert(default_max_blocks_per_chunk * default_largest_pool_block < largest_size / 2);

pool_options normalised(pool_options options) {
  std::size_t& max_blocks = options.max_blocks_per_chunk;
  max_blocks = max_blocks == 0 ? default_max_blocks_per_chunk : std::min(max_blocks, default_max_blocks_per_chunk);
  std::size_t& largest = options.largest_required_pool_block;
  largest = largest == 0 ? default_largest_pool_block
                         : std::clamp(largest, smallest_pool_block, default_largest_pool_block);
  largest = std::bit_ceil(largest);
  return options;
}

oversized_header* header_of(pool_resource::list_node* links) { return reinterpret_cast<oversized_header*>(links); }
// Oversized blocks are asked of upstream with the caller's alignment, or the usual one when that is
// larger.
std::size_t upstream_alignment_of(std::size_t alignment) { return std::max(alignment, upstream_alignment); }
std::size_t lead_of(std::size_t upstream_align) { return std::max(sizeof(oversized_header), upstream_align); }
char* start_of(oversized_header* header) {
  return reinterpret_cast<char*>(header + 1) - lead_of(header->alignment);
}

}  // namespace

pool_resource::pool_resource(const pool_options& options, memory_resource* upstream) noexcept
    : opts_(normalised(options)),
      upstream_(upstream_or_default(upstream)),
      oversized_list_{&oversized_list_, &oversized_list_},
      pool_array_(nullptr),
      pool_array_size_(0) {}

pool_resource::~pool_resource() {
  release();
  if (pool_array_ != nullptr)
    upstream_->deallocate(pool_array_, pool_array_size_ * sizeof(pool_entry), upstream_alignment);
}

std::size_t pool_resource::pool_count() const noexcept {
  return std::bit_width(opts_.largest_required_pool_block) - smallest_pool_block_bits;
}

std::size_t pool_resource::pool_index(std::size_t bytes) const noexcept {
  if (bytes > opts_.largest_required_pool_block) return pool_count();
  return std::bit_width(std::max(bytes, smallest_pool_block) - 1) - smallest_pool_block_bits;
}

std::size_t pool_resource::pool_block(std::size_t pool) const noexcept {
  return pool < pool_count() ? smallest_pool_block << pool : 0;
}

std::size_t pool_resource::pool_next_blocks_per_chunk(std::size_t pool) const noexcept {
  if (pool >= pool_count()) return 0;
  return pool_array_ != nullptr ? pool_array_[pool].blocks_per_chunk : 1;
}

std::size_t pool_resource::pool_cached_blocks(std::size_t pool) const noexcept {
  if (pool >= pool_count() || pool_array_ == nullptr) return 0;
  std::size_t count = 0;
  for (const free_block* b = pool_array_[pool].free_list; b != nullptr; b = b->next) ++count;
  return count;
}

// Requests are served by the pool of the larger of their size and their alignment, so a block is
// always aligned as asked: a pool's blocks lie at multiples of their size from a chunk start that
// is aligned to upstream_alignment.
void* pool_resource::allocate(std::size_t bytes, std::size_t alignment) {
  if (!is_power_of_two(alignment)) throw_bad_alloc();
  const std::size_t size_class = std::max(bytes, alignment);
  const bool oversized = alignment > upstream_alignment || size_class > opts_.largest_required_pool_block;
  // A request that no block could hold changes nothing, not even the pool array.
  if (oversized && bytes > largest_size - lead_of(upstream_alignment_of(alignment))) throw_bad_alloc();
  if (pool_array_ == nullptr) create_pool_array();
  if (oversized) [[unlikely]] return allocate_oversized(bytes, alignment);
  const std::size_t index = pool_index(size_class);
  pool_entry& pool = pool_array_[index];
  if (pool.free_list == nullptr) replenish(pool, pool_block(index));
  free_block* const block = pool.free_list;
  pool.free_list = block->next;
  return block;
}

void pool_resource::deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  const std::size_t size_class = std::max(bytes, alignment);
  if (alignment > upstream_alignment || size_class > opts_.largest_required_pool_block) [[unlikely]] {
    deallocate_oversized(p);
    return;
  }
  pool_entry& pool = pool_array_[pool_index(size_class)];
  pool.free_list = ::new (p) free_block{pool.free_list};
}

void pool_resource::release() {
  for (list_node* links = oversized_list_.next; links != &oversized_list_;) {
    oversized_header* const header = header_of(links);
    links = links->next;
    upstream_->deallocate(start_of(header), header->total_size, header->alignment);
  }
  oversized_list_ = {&oversized_list_, &oversized_list_};
  if (pool_array_ == nullptr) return;
  for (pool_entry& pool : std::span(pool_array_, pool_array_size_)) {
    pool.free_list = nullptr;
    while (pool.chunk_list != nullptr) {
      chunk_header* const chunk = pool.chunk_list;
      pool.chunk_list = chunk->next;
      upstream_->deallocate(chunk, chunk->total_size, upstream_alignment);
    }
    pool.blocks_per_chunk = 1;
  }
}

void* pool_resource::allocate_oversized(std::size_t bytes, std::size_t alignment) {
  const std::size_t upstream_align = upstream_alignment_of(alignment);
  const std::size_t lead = lead_of(upstream_align);
  const std::size_t total = lead + bytes;
  char* const start = static_cast<char*>(upstream_->allocate(total, upstream_align));
  auto* const header = ::new (start + lead - sizeof(oversized_header))
      oversized_header{{oversized_list_.next, &oversized_list_}, total, upstream_align};
  oversized_list_.next->previous = &header->links;
  oversized_list_.next = &header->links;
  return start + lead;
}

void pool_resource::deallocate_oversized(void* p) {
  oversized_header* const header = static_cast<oversized_header*>(p) - 1;
  header->links.previous->next = header->links.next;
  header->links.next->previous = header->links.previous;
  upstream_->deallocate(start_of(header), header->total_size, header->alignment);
}

void pool_resource::create_pool_array() {
  const std::size_t count = pool_count();
  auto* const array = static_cast<pool_entry*>(upstream_->allocate(count * sizeof(pool_entry), upstream_alignment));
  for (std::size_t i = 0; i < count; ++i) ::new (array + i) pool_entry{nullptr, nullptr, 1};
  pool_array_ = array;
  pool_array_size_ = count;
}

// The chunk's blocks go onto the free list from the lowest up, so the highest is handed out first.
void pool_resource::replenish(pool_entry& pool, std::size_t block_size) {
  const std::size_t max_blocks = opts_.max_blocks_per_chunk;
  const std::size_t n = std::min(pool.blocks_per_chunk, max_blocks);
  const std::size_t total = sizeof(chunk_header) + n * block_size;
  auto* const chunk = ::new (upstream_->allocate(total, upstream_alignment)) chunk_header{pool.chunk_list, total};
  pool.chunk_list = chunk;
  char* const blocks = reinterpret_cast<char*>(chunk + 1);
  for (std::size_t k = 0; k < n; ++k) pool.free_list = ::new (blocks + k * block_size) free_block{pool.free_list};
  pool.blocks_per_chunk = n > max_blocks / 2 ? max_blocks : 2 * n;
}

// ---- The critical section -------------------------------------------------------------------

namespace {
CRITICAL_SECTION* as_section(unsigned char* record) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(record)); }
}  // namespace

critical_section::critical_section() noexcept {
  static_assert(sizeof(record_) == sizeof(CRITICAL_SECTION) && alignof(critical_section) == alignof(CRITICAL_SECTION));
  InitializeCriticalSection(::new (record_) CRITICAL_SECTION);
}

critical_section::~critical_section() { DeleteCriticalSection(as_section(record_)); }

void critical_section::enter() noexcept { EnterCriticalSection(as_section(record_)); }

void critical_section::leave() noexcept { LeaveCriticalSection(as_section(record_)); }

}  // namespace detail

// ---- unsynchronized_pool_resource -----------------------------------------------------------

unsynchronized_pool_resource::unsynchronized_pool_resource() noexcept : pool_(pool_options{}, nullptr) {}
unsynchronized_pool_resource::unsynchronized_pool_resource(memory_resource* upstream) noexcept
    : pool_(pool_options{}, upstream) {}
unsynchronized_pool_resource::unsynchronized_pool_resource(const pool_options& options) noexcept
    : pool_(options, nullptr) {}
unsynchronized_pool_resource::unsynchronized_pool_resource(const pool_options& options,
                                                           memory_resource* upstream) noexcept
    : pool_(options, upstream) {}
unsynchronized_pool_resource::~unsynchronized_pool_resource() = default;

void unsynchronized_pool_resource::release() { pool_.release(); }
memory_resource* unsynchronized_pool_resource::upstream_resource() const noexcept { return pool_.upstream_resource(); }
pool_options unsynchronized_pool_resource::options() const noexcept { return pool_.options(); }
std::size_t unsynchronized_pool_resource::pool_count() const noexcept { return pool_.pool_count(); }
std::size_t unsynchronized_pool_resource::pool_index(std::size_t bytes) const noexcept {
  return pool_.pool_index(bytes);
}
std::size_t unsynchronized_pool_resource::pool_block(std::size_t pool_idx) const noexcept {
  return pool_.pool_block(pool_idx);
}
std::size_t unsynchronized_pool_resource::pool_next_blocks_per_chunk(std::size_t pool_idx) const noexcept {
  return pool_.pool_next_blocks_per_chunk(pool_idx);
}
std::size_t unsynchronized_pool_resource::pool_cached_blocks(std::size_t pool_idx) const noexcept {
  return pool_.pool_cached_blocks(pool_idx);
}
void* unsynchronized_pool_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  return pool_.allocate(bytes, alignment);
}
void unsynchronized_pool_resource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  pool_.deallocate(p, bytes, alignment);
}
bool unsynchronized_pool_resource::do_is_equal(const memory_resource& other) const noexcept { return this == &other; }

// ---- synchronized_pool_resource -------------------------------------------------------------

namespace {

// Holds a critical section for a scope, also when an exception leaves it.
class entered {
 public:
  explicit entered(detail::critical_section& section) noexcept : section_(section) { section_.enter(); }
  ~entered() { section_.leave(); }
  entered(const entered&) = delete;
  entered& operator=(const entered&) = delete;

 private:
  detail::critical_section& section_;
};

}  // namespace

synchronized_pool_resource::synchronized_pool_resource() noexcept : pool_(pool_options{}, nullptr) {}
synchronized_pool_resource::synchronized_pool_resource(memory_resource* upstream) noexcept
    : pool_(pool_options{}, upstream) {}
synchronized_pool_resource::synchronized_pool_resource(const pool_options& options) noexcept
    : pool_(options, nullptr) {}
synchronized_pool_resource::synchronized_pool_resource(const pool_options& options, memory_resource* upstream) noexcept
    : pool_(options, upstream) {}
// The pools go back first; the critical section, declared before them, goes last.
synchronized_pool_resource::~synchronized_pool_resource() = default;

void synchronized_pool_resource::release() {
  entered lock(section_);
  pool_.release();
}
// The upstream and the options never change, and neither do the pools' count and sizes, which
// follow from the options: these need no lock.
memory_resource* synchronized_pool_resource::upstream_resource() const noexcept { return pool_.upstream_resource(); }
pool_options synchronized_pool_resource::options() const noexcept { return pool_.options(); }
std::size_t synchronized_pool_resource::pool_count() const noexcept { return pool_.pool_count(); }
std::size_t synchronized_pool_resource::pool_index(std::size_t bytes) const noexcept { return pool_.pool_index(bytes); }
std::size_t synchronized_pool_resource::pool_block(std::size_t pool_idx) const noexcept {
  return pool_.pool_block(pool_idx);
}
std::size_t synchronized_pool_resource::pool_next_blocks_per_chunk(std::size_t pool_idx) const noexcept {
  entered lock(section_);
  return pool_.pool_next_blocks_per_chunk(pool_idx);
}
std::size_t synchronized_pool_resource::pool_cached_blocks(std::size_t pool_idx) const noexcept {
  entered lock(section_);
  return pool_.pool_cached_blocks(pool_idx);
}
void* synchronized_pool_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  entered lock(section_);
  return pool_.allocate(bytes, alignment);
}
void synchronized_pool_resource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  entered lock(section_);
  pool_.deallocate(p, bytes, alignment);
}
bool synchronized_pool_resource::do_is_equal(const memory_resource& other) const noexcept { return this == &other; }

}  // namespace halyx::container::pmr
