// The pool's entries and the list of waited-on addresses that each one carries. The layout is
// shared by the library and by its tests, which look inside a list to check its slots.
//
// An entry is one cache line: the slim lock first (so a handle to the entry is also the address of
// its lock), then the entry's wait_state_list. A list owns one buffer:
//
//   header (size, capacity; 16 bytes) | addresses [capacity] | wait states [capacity]
//
// Slots [0, size) of both arrays are live: address i is waited on and wait state i belongs to it.
// The wait-state slots from `size` on hold spare wait states kept for reuse, as one unbroken run,
// then nulls; the address slots from `size` on are null.
#ifndef HALYX_ATOMIC_SRC_WAIT_STATE_LIST_HPP
#define HALYX_ATOMIC_SRC_WAIT_STATE_LIST_HPP

#include <halyx/platform/assert.hpp>
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/platform/sync.hpp>

#include <cstddef>

namespace halyx::atomics::detail::lock_pool {

// Entries sit on cache lines of their own, so locking one never disturbs another.
inline constexpr std::size_t cache_line_size = 64;
// The pool's entries; a hash selects one by its low 8 bits.
inline constexpr std::size_t pool_size = 256;
inline constexpr std::size_t pool_index_mask = pool_size - 1;

struct wait_state {
  std::size_t m_ref_count;  // waiters that hold it; 0 for a spare
  std::size_t m_index;      // its slot in both arrays of the list
  CONDITION_VARIABLE m_cond;
};

// The address array follows the header and must start on a 16-byte boundary, where the vector
// search loads it 16 bytes at a time; the list buffer is allocated with this alignment.
inline constexpr std::size_t list_buffer_alignment = 16;

struct alignas(list_buffer_alignment) wait_state_list_header {
  std::size_t size;      // addresses waited on now
  std::size_t capacity;  // slots in each array: 4, 8, 16, ...
};

// A new list has room for this many addresses and doubles when it runs full.
inline constexpr std::size_t initial_capacity = 4;

// Bytes of a list buffer with `capacity` slots in each array.
constexpr std::size_t list_buffer_bytes(std::size_t capacity) noexcept {
  return sizeof(wait_state_list_header) + capacity * (sizeof(const volatile void*) + sizeof(wait_state*));
}

inline const volatile void** get_addresses(wait_state_list_header* p) noexcept {
  HALYX_ASSERT(p != 0);
  return reinterpret_cast<const volatile void**>(p + 1);
}

inline wait_state** get_wait_states(wait_state_list_header* p) noexcept {
  HALYX_ASSERT(p != 0);
  return reinterpret_cast<wait_state**>(const_cast<void**>(get_addresses(p) + p->capacity));
}

struct wait_state_list {
  wait_state_list_header* m_header;  // null until the first wait state is allocated here
  bool m_free_memory;                // set at exit: give memory back once the last waiter leaves

  wait_state* find(const volatile void* addr) const noexcept;
  wait_state* allocate(const volatile void* addr) noexcept;
  void free(wait_state* w) noexcept;
  void free_spare() noexcept;

 private:
  bool create() noexcept;
  bool grow(std::size_t new_capacity) noexcept;
};

struct alignas(cache_line_size) lock_state {
  SRWLOCK m_lock;
  wait_state_list m_wait_states;
};

static_assert(sizeof(lock_state) == cache_line_size && alignof(lock_state) == cache_line_size);
static_assert(offsetof(lock_state, m_lock) == 0, "a handle to an entry is the address of its lock");
static_assert(offsetof(lock_state, m_wait_states) == sizeof(SRWLOCK), "the list sits right behind the lock");
static_assert(sizeof(wait_state_list_header) == list_buffer_alignment);
#if defined(__i386__)
// With 4-byte words: size at 0, capacity at 4, 8 reserved bytes; a new buffer takes 48 bytes.
static_assert(offsetof(wait_state_list_header, capacity) == 4 && list_buffer_bytes(initial_capacity) == 48);
static_assert(offsetof(wait_state, m_index) == 4 && offsetof(wait_state, m_cond) == 8);
#endif

}  // namespace halyx::atomics::detail::lock_pool

#endif
