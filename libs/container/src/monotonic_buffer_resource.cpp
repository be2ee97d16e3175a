// The monotonic buffer: a cursor moving through the caller's buffer and then through blocks from
// upstream, each about twice as large as the one before.
#include <halyx/container/pmr/monotonic_buffer_resource.hpp>

#include "resource_support.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace halyx::container::pmr {
namespace {

constexpr std::size_t largest_size = ~std::size_t{0};
// Sizes above this cannot be doubled, nor raised to a power of two.
constexpr std::size_t half_size = largest_size / 2;
// The smallest first block that a constructor asks for: two words, as large as a block's header.
constexpr std::size_t smallest_next_size = 2 * sizeof(void*);

#if defined(__i386__)
static_assert(half_size == 0x7FFFFFFFu && smallest_next_size == 8);
#endif

}  // namespace

const std::size_t monotonic_buffer_resource::initial_next_buffer_size = 128;

monotonic_buffer_resource::monotonic_buffer_resource(memory_resource* upstream) noexcept
    : block_list_(nullptr),
      upstream_(detail::upstream_or_default(upstream)),
      cursor_(nullptr),
      cursor_size_(0),
      next_size_(initial_next_buffer_size),
      initial_buffer_(nullptr),
      initial_size_(0) {}

monotonic_buffer_resource::monotonic_buffer_resource(std::size_t initial_size, memory_resource* upstream) noexcept
    : monotonic_buffer_resource(upstream) {
  next_size_ = smallest_next_size;
  increase_next_buffer_at_least_to(initial_size);
}

// The first block from upstream is larger than the caller's buffer: the power of two above its
// size, and at least 256 bytes.
monotonic_buffer_resource::monotonic_buffer_resource(void* buffer, std::size_t buffer_size,
                                                     memory_resource* upstream) noexcept
    : monotonic_buffer_resource(upstream) {
  cursor_ = static_cast<char*>(buffer);
  initial_buffer_ = buffer;
  cursor_size_ = initial_size_ = buffer_size;
  next_size_ = std::bit_floor(std::max(buffer_size, initial_next_buffer_size));
  increase_next_buffer();
}

monotonic_buffer_resource::~monotonic_buffer_resource() { release(); }

void monotonic_buffer_resource::release() {
  while (block_list_ != nullptr) {
    block_header* const block = block_list_;
    block_list_ = block->next;
    upstream_->deallocate(block, block->total_size, detail::upstream_alignment);
  }
  cursor_ = static_cast<char*>(initial_buffer_);
  cursor_size_ = initial_size_;
  next_size_ = initial_next_buffer_size;
}

memory_resource* monotonic_buffer_resource::upstream_resource() const noexcept { return upstream_; }

void* monotonic_buffer_resource::current_buffer() const noexcept { return cursor_; }

std::size_t monotonic_buffer_resource::next_buffer_size() const noexcept { return next_size_; }

std::size_t monotonic_buffer_resource::remaining_storage(std::size_t alignment,
                                                         std::size_t& wasted_due_to_alignment) const noexcept {
  wasted_due_to_alignment = 0;
  if (!detail::is_power_of_two(alignment)) return 0;
  wasted_due_to_alignment = detail::padding_to(cursor_, alignment);
  return cursor_size_ > wasted_due_to_alignment ? cursor_size_ - wasted_due_to_alignment : 0;
}

std::size_t monotonic_buffer_resource::remaining_storage(std::size_t alignment) const noexcept {
  std::size_t wasted = 0;
  return remaining_storage(alignment, wasted);
}

void* monotonic_buffer_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > detail::upstream_alignment || !detail::is_power_of_two(alignment)) detail::throw_bad_alloc();
  // Every allocation takes at least a byte, so no two share an address.
  bytes = std::max<std::size_t>(bytes, 1);
  std::size_t pad = detail::padding_to(cursor_, alignment);
  if (pad > cursor_size_ || bytes > cursor_size_ - pad) [[unlikely]] {
    // What is left of the current buffer is abandoned. The new size is kept only once upstream
    // delivered, so that a failure leaves everything as it was.
    static_assert(sizeof(block_header) == detail::upstream_alignment, "the block is aligned as its header is long");
    const std::size_t previous_next_size = next_size_;
    increase_next_buffer_at_least_to(bytes);
    const std::size_t usable = std::exchange(next_size_, previous_next_size);
    if (usable > largest_size - sizeof(block_header)) detail::throw_bad_alloc();  // the total would wrap
    const std::size_t total = usable + sizeof(block_header);
    auto* const block = static_cast<block_header*>(upstream_->allocate(total, detail::upstream_alignment));
    *block = block_header{block_list_, total};
    block_list_ = block;
    cursor_ = reinterpret_cast<char*>(block + 1);
    cursor_size_ = usable;
    next_size_ = usable;
    increase_next_buffer();
    pad = 0;
  }
  return allocate_from_current(pad, bytes);
}

void monotonic_buffer_resource::do_deallocate(void*, std::size_t, std::size_t) {}

bool monotonic_buffer_resource::do_is_equal(const memory_resource& other) const noexcept { return this == &other; }

void* monotonic_buffer_resource::allocate_from_current(std::size_t pad, std::size_t bytes) noexcept {
  char* const result = cursor_ + pad;
  cursor_ = result + bytes;
  cursor_size_ -= pad + bytes;
  return result;
}

void monotonic_buffer_resource::increase_next_buffer() noexcept {
  next_size_ = next_size_ > half_size ? largest_size : 2 * next_size_;
}

void monotonic_buffer_resource::increase_next_buffer_at_least_to(std::size_t n) noexcept {
  if (next_size_ < n) next_size_ = n > half_size ? n : std::bit_ceil(n);
}

}  // namespace halyx::container::pmr
