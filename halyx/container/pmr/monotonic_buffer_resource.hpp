// A memory resource for short-lived containers: it hands out memory by moving a cursor through a
// buffer, never reuses what it handed out, and gives everything back at once in release() or when
// it is destroyed. It may start with a buffer of the caller's; when the current buffer cannot
// serve a request it takes a new one from its upstream resource, each about twice as large as the
// one before.
//
//   char stack_space[1024];
//   halyx::container::pmr::monotonic_buffer_resource arena(stack_space, sizeof stack_space);
//   void* a = arena.allocate(40, 8);    // from stack_space
//   void* b = arena.allocate(4000, 8);  // stack_space is too small: a 4096-byte block from upstream
//   arena.release();                    // the block goes back; stack_space is used again from its start
//
// Alignments above two words (8 bytes on 32-bit targets, 16 on 64-bit ones) are refused with
// std::bad_alloc, as are alignments that are not powers of two and sizes that no block could
// hold; a failure leaves the resource as it was. One resource is used by one thread at a time.
#ifndef HALYX_CONTAINER_PMR_MONOTONIC_BUFFER_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_MONOTONIC_BUFFER_RESOURCE_HPP

#include <halyx/config.hpp>
#include <halyx/container/pmr/memory_resource.hpp>

#include <cstddef>

namespace halyx::container::pmr {

class HALYX_EXPORT monotonic_buffer_resource : public memory_resource {
 public:
  // The usable size of the first block taken from upstream, unless a constructor says otherwise.
  static const std::size_t initial_next_buffer_size;

  // Each constructor takes get_default_resource() as the upstream when it is given none.
  explicit monotonic_buffer_resource(memory_resource* upstream = nullptr) noexcept;
  // The first block from upstream has room for `initial_size` bytes.
  explicit monotonic_buffer_resource(std::size_t initial_size, memory_resource* upstream = nullptr) noexcept;
  // Serves requests from `buffer` first; the resource never gives it back.
  monotonic_buffer_resource(void* buffer, std::size_t buffer_size, memory_resource* upstream = nullptr) noexcept;
  ~monotonic_buffer_resource() override;
  monotonic_buffer_resource(const monotonic_buffer_resource&) = delete;
  monotonic_buffer_resource& operator=(const monotonic_buffer_resource&) = delete;

  // Gives every block back to upstream and starts again from the caller's buffer (if any); the
  // next block from upstream has initial_next_buffer_size bytes again.
  void release();

  memory_resource* upstream_resource() const noexcept;
  // Where the next allocation would start (before alignment); null before the first block.
  void* current_buffer() const noexcept;
  // The usable size of the next block from upstream.
  std::size_t next_buffer_size() const noexcept;
  // The bytes that an allocation with `alignment` could still take from the current buffer; the
  // second form also tells how many bytes aligning the cursor would skip. 0 (and 0 skipped) for
  // an alignment that is not a power of two.
  std::size_t remaining_storage(std::size_t alignment) const noexcept;
  std::size_t remaining_storage(std::size_t alignment, std::size_t& wasted_due_to_alignment) const noexcept;

 protected:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  // Does nothing: memory comes back in release().
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override;

 private:
  // A block from upstream starts with this header; the usable memory follows it.
  struct block_header {
    block_header* next;      // the next older block, null for the oldest
    std::size_t total_size;  // the block's size, header included
  };

  // Hands out `bytes` bytes `pad` bytes above the cursor; both fit in the current buffer.
  void* allocate_from_current(std::size_t pad, std::size_t bytes) noexcept;
  // Doubles next_size_, up to the largest size.
  void increase_next_buffer() noexcept;
  // Raises next_size_ to at least n: to the power of two not below n.
  void increase_next_buffer_at_least_to(std::size_t n) noexcept;

  block_header* block_list_;
  memory_resource* upstream_;
  char* cursor_;
  std::size_t cursor_size_;
  std::size_t next_size_;
  void* initial_buffer_;
  std::size_t initial_size_;
};

}  // namespace halyx::container::pmr

#endif
