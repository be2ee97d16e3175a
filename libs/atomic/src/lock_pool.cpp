// The lock pool and the wait-state lists that hang off its entries.
#include "aligned_memory.hpp"
#include "find_address.hpp"
#include "wait_state_list.hpp"
#include <halyx/atomic/lock_pool.hpp>

#include <halyx/platform/runtime.hpp>
#include <halyx/platform/sync.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace halyx::atomics::detail::lock_pool {
namespace {

// Zero-initialised when the library loads, which is the unlocked state of every lock and the
// empty state of every list; never destroyed.
lock_state g_lock_pool[pool_size];

lock_state& entry(void* vls) noexcept { return *static_cast<lock_state*>(vls); }

wait_state* new_wait_state(std::size_t index) noexcept {
  void* memory = crt::malloc(sizeof(wait_state));
  if (memory == nullptr) return nullptr;
  auto* w = new (memory) wait_state{0, index, CONDITION_VARIABLE_INIT};
  InitializeConditionVariable(&w->m_cond);
  return w;
}

void delete_wait_state(wait_state* w) noexcept { crt::free(w); }

// At exit, every list gives back its spares, and its buffer once nobody waits there any more.
void free_all_spare_wait_states() noexcept {
  for (lock_state& e : g_lock_pool) {
    AcquireSRWLockExclusive(&e.m_lock);
    e.m_wait_states.m_free_memory = true;
    e.m_wait_states.free_spare();
    ReleaseSRWLockExclusive(&e.m_lock);
  }
}

std::atomic<std::uint8_t> g_exit_sweep_registered{0};

// Called whenever a list buffer is allocated; the first call puts the sweep on the exit list.
void register_exit_sweep_once() noexcept {
  if (g_exit_sweep_registered.load(std::memory_order_relaxed) == 0 &&
      g_exit_sweep_registered.exchange(1, std::memory_order_relaxed) == 0)
    crt::atexit(&free_all_spare_wait_states);
}

}  // namespace

wait_state* wait_state_list::find(const volatile void* addr) const noexcept {
  if (m_header == nullptr) return nullptr;
  const std::size_t index = find_address(addr, get_addresses(m_header), m_header->size);
  return index < m_header->size ? get_wait_states(m_header)[index] : nullptr;
}

bool wait_state_list::create() noexcept {
  void* block = aligned_allocate(list_buffer_alignment, list_buffer_bytes(initial_capacity));
  if (block == nullptr) return false;
  register_exit_sweep_once();
  std::memset(block, 0, list_buffer_bytes(initial_capacity));
  m_header = static_cast<wait_state_list_header*>(block);
  m_header->capacity = initial_capacity;
  return true;
}

bool wait_state_list::grow(std::size_t new_capacity) noexcept {
  wait_state_list_header* const old_header = m_header;
  HALYX_ASSERT(new_capacity >= old_header->capacity);
  void* block = aligned_allocate(list_buffer_alignment, list_buffer_bytes(new_capacity));
  if (block == nullptr) return false;
  register_exit_sweep_once();
  const std::size_t size = old_header->size;
  const std::size_t old_capacity = old_header->capacity;
  std::memset(block, 0, sizeof(wait_state_list_header));  // with 4-byte words, 8 of its bytes are reserved
  auto* new_header = new (block) wait_state_list_header{size, new_capacity};
  const volatile void** new_addresses = get_addresses(new_header);
  std::memcpy(new_addresses, get_addresses(old_header), size * sizeof(*new_addresses));
  std::fill(new_addresses + size, new_addresses + new_capacity, nullptr);
  // Spares move along with the live wait states, at the same positions.
  wait_state** new_wait_states = get_wait_states(new_header);
  std::memcpy(new_wait_states, get_wait_states(old_header), old_capacity * sizeof(*new_wait_states));
  std::fill(new_wait_states + old_capacity, new_wait_states + new_capacity, nullptr);

  aligned_free(old_header);
  m_header = new_header;
  return true;
}

wait_state* wait_state_list::allocate(const volatile void* addr) noexcept {
  wait_state* w = find(addr);
  if (w == nullptr) {
    if (m_header == nullptr) {
      if (!create()) return nullptr;
    } else if (m_header->size == m_header->capacity) {
      if (!grow(2 * m_header->capacity)) return nullptr;
    }
    const std::size_t index = m_header->size;
    HALYX_ASSERT(index < m_header->capacity);
    wait_state** pw = get_wait_states(m_header);
    if (pw[index] == nullptr) {
      pw[index] = new_wait_state(index);
      if (pw[index] == nullptr) return nullptr;
    }
    w = pw[index];
    get_addresses(m_header)[index] = addr;
    ++m_header->size;
  }
  ++w->m_ref_count;
  return w;
}

void wait_state_list::free(wait_state* w) noexcept {
  if (w == nullptr || --w->m_ref_count > 0) return;

  // Nobody waits on the address any more: fill its slot with the last live one, so the live slots
  // stay dense, and keep the wait state as the first spare.
  HALYX_ASSERT(m_header != 0);
  const std::size_t index = w->m_index;
  const std::size_t last = m_header->size - 1;
  HALYX_ASSERT(index < m_header->size);
  const volatile void** addresses = get_addresses(m_header);
  wait_state** pw = get_wait_states(m_header);
  HALYX_ASSERT(pw[index] == w);
  if (index != last) {
    addresses[index] = addresses[last];
    pw[index] = pw[last];
    pw[index]->m_index = index;
    pw[last] = w;
    w->m_index = last;
  }
  addresses[last] = nullptr;
  --m_header->size;

  if (m_free_memory) free_spare();
}

void wait_state_list::free_spare() noexcept {
  if (m_header == nullptr) return;
  wait_state** pw = get_wait_states(m_header);
  for (std::size_t i = m_header->size; i < m_header->capacity && pw[i] != nullptr; ++i) {
    delete_wait_state(pw[i]);
    pw[i] = nullptr;
  }
  if (m_header->size == 0) {
    aligned_free(m_header);
    m_header = nullptr;
  }
}

void* short_lock(std::size_t hash) noexcept {
  lock_state& e = g_lock_pool[hash & pool_index_mask];
  AcquireSRWLockExclusive(&e.m_lock);
  return &e;
}

void* long_lock(std::size_t hash) noexcept { return short_lock(hash); }

void unlock(void* vls) noexcept { ReleaseSRWLockExclusive(&entry(vls).m_lock); }

void thread_fence() noexcept {
  // A locked read-modify-write orders every earlier load and store before every later one, and
  // costs less than a fence instruction on the processors this runs on.
  volatile std::uint32_t word = 0;
  __atomic_fetch_add(&word, 1, __ATOMIC_SEQ_CST);
}

// A call into another library is opaque to the compiler already; there is nothing to execute.
void signal_fence() noexcept {}

wait_state* allocate_wait_state(void* vls, const volatile void* addr) noexcept {
  HALYX_ASSERT(vls != 0);
  return entry(vls).m_wait_states.allocate(addr);
}

void free_wait_state(void* vls, wait_state* w) noexcept {
  HALYX_ASSERT(vls != 0);
  entry(vls).m_wait_states.free(w);
}

void wait(void* vls, wait_state* w) noexcept {
  HALYX_ASSERT(vls != 0);
  lock_state& e = entry(vls);
  if (w != nullptr) {
    // Unlocks and sleeps in one step, so a notification made under the lock after the caller's
    // last look at its object cannot slip in between.
    SleepConditionVariableSRW(&w->m_cond, &e.m_lock, INFINITE, 0);
    return;
  }
  // No wait state (memory ran out): let the thread that will change the object run, and have the
  // caller look again.
  ReleaseSRWLockExclusive(&e.m_lock);
  SwitchToThread();
  AcquireSRWLockExclusive(&e.m_lock);
}

void notify_one(void* vls, const volatile void* addr) noexcept {
  HALYX_ASSERT(vls != 0);
  if (wait_state* w = entry(vls).m_wait_states.find(addr)) WakeConditionVariable(&w->m_cond);
}

void notify_all(void* vls, const volatile void* addr) noexcept {
  HALYX_ASSERT(vls != 0);
  if (wait_state* w = entry(vls).m_wait_states.find(addr)) WakeAllConditionVariable(&w->m_cond);
}

}  // namespace halyx::atomics::detail::lock_pool
