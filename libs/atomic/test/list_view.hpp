// A read-only view of the wait-state list of a pool entry, for tests that check its slots.
#ifndef HALYX_ATOMIC_TEST_LIST_VIEW_HPP
#define HALYX_ATOMIC_TEST_LIST_VIEW_HPP

#include "wait_state_list.hpp"

#include <cstddef>

namespace halyx::atomics::test {

namespace pool = detail::lock_pool;

class list_view {
 public:
  explicit list_view(void* vls) : list_(static_cast<pool::lock_state*>(vls)->m_wait_states) {}

  pool::wait_state_list_header* header() const { return list_.m_header; }
  bool free_memory() const { return list_.m_free_memory; }
  std::size_t size() const { return list_.m_header->size; }
  std::size_t capacity() const { return list_.m_header->capacity; }
  const volatile void* address(std::size_t i) const { return pool::get_addresses(list_.m_header)[i]; }
  pool::wait_state* state(std::size_t i) const { return pool::get_wait_states(list_.m_header)[i]; }

 private:
  const pool::wait_state_list& list_;
};

}  // namespace halyx::atomics::test

#endif
