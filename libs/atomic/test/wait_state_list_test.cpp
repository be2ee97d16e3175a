// The wait-state list of a pool entry: its slots as waiters come and go, and running out of memory.
#include "list_view.hpp"

#include <halyx/atomic/lock_pool.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/platform/sync.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

namespace pool = halyx::atomics::detail::lock_pool;
using halyx::atomics::test::list_view;
using namespace halyx::platform;
using namespace std::chrono_literals;

// Each test locks an entry of its own, so it starts from an empty list whatever ran before it.
std::size_t unused_hash() {
  static std::size_t next = 64;
  return next++;
}

// Leaves a freed block of `bytes` full of ones on the heap, which the next allocation of that size
// is likely to get back, so that slots the list forgets to clear do not read as null by luck.
void dirty_the_heap(std::size_t bytes) {
  void* block = halyx::crt::_aligned_malloc(bytes, pool::list_buffer_alignment);
  std::memset(block, 0xFF, bytes);
  halyx::crt::_aligned_free(block);
}

int objects[16];
const volatile void* object(std::size_t i) { return &objects[i]; }

class WaitStateList : public ::testing::Test {
 protected:
  void SetUp() override {
    vls = pool::short_lock(unused_hash());
    ASSERT_EQ(list().header(), nullptr);
  }
  void TearDown() override { pool::unlock(vls); }

  list_view list() const { return list_view(vls); }

  // The first `n` objects, each with one waiter.
  std::vector<pool::wait_state*> wait_on_objects(std::size_t n) {
    std::vector<pool::wait_state*> states;
    for (std::size_t i = 0; i < n; ++i) states.push_back(pool::allocate_wait_state(vls, object(i)));
    return states;
  }

  void* vls = nullptr;
};

// The list buffer's numbers: with 4-byte words (i386) those of the library's design, with 8-byte
// words the ones that follow from the word.
TEST(WaitStateListLayout, FollowsTheWordSize) {
  struct row {
    const char* what;
    std::size_t actual, i386, x86_64;
  };
  const row rows[] = {
      {"header bytes", sizeof(pool::wait_state_list_header), 16, 16},
      {"capacity offset", offsetof(pool::wait_state_list_header, capacity), 4, 8},
      {"bytes of a new buffer", pool::list_buffer_bytes(pool::initial_capacity), 48, 80},
      {"bytes after one growth", pool::list_buffer_bytes(2 * pool::initial_capacity), 80, 144},
      {"wait state's condition variable offset", offsetof(pool::wait_state, m_cond), 8, 16},
      {"entry bytes", sizeof(pool::lock_state), 64, 64},
  };
  for (const row& r : rows) EXPECT_EQ(r.actual, sizeof(void*) == 4 ? r.i386 : r.x86_64) << r.what;
}

TEST_F(WaitStateList, FirstWaiterGetsSlotZeroOfAFourSlotBuffer) {
  dirty_the_heap(pool::list_buffer_bytes(pool::initial_capacity));
  pool::wait_state* w = pool::allocate_wait_state(vls, object(0));
  ASSERT_NE(w, nullptr);
  const list_view l = list();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(l.header()) % 16, 0u);
  EXPECT_EQ(l.size(), 1u);
  EXPECT_EQ(l.capacity(), 4u);
  EXPECT_EQ(l.address(0), object(0));
  EXPECT_EQ(l.state(0), w);
  EXPECT_EQ(w->m_ref_count, 1u);
  EXPECT_EQ(w->m_index, 0u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(l.address(i), nullptr);
    EXPECT_EQ(l.state(i), nullptr);
  }
  pool::free_wait_state(vls, w);
}

TEST_F(WaitStateList, WaitersOfOneAddressShareOneWaitState) {
  pool::wait_state* first = pool::allocate_wait_state(vls, object(0));
  pool::wait_state* second = pool::allocate_wait_state(vls, object(0));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->m_ref_count, 2u);
  EXPECT_EQ(list().size(), 1u);

  pool::free_wait_state(vls, second);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(list().address(0), object(0));
  pool::free_wait_state(vls, first);
  // The address is gone; its wait state stays as a spare for the next address in that slot.
  EXPECT_EQ(list().size(), 0u);
  EXPECT_EQ(list().address(0), nullptr);
  EXPECT_EQ(list().state(0), first);
  EXPECT_EQ(first->m_ref_count, 0u);
  pool::wait_state* next = pool::allocate_wait_state(vls, object(1));
  EXPECT_EQ(next, first);
  EXPECT_EQ(list().address(0), object(1));
  pool::free_wait_state(vls, next);
}

TEST_F(WaitStateList, FifthAddressDoublesTheBufferWithTheNewSlotsEmpty) {
  std::vector<pool::wait_state*> states = wait_on_objects(4);
  pool::wait_state_list_header* const four_slots = list().header();
  dirty_the_heap(pool::list_buffer_bytes(8));

  states.push_back(pool::allocate_wait_state(vls, object(4)));
  const list_view l = list();
  EXPECT_NE(l.header(), four_slots);
  EXPECT_EQ(l.capacity(), 8u);
  EXPECT_EQ(l.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(l.address(i), object(i));
    EXPECT_EQ(l.state(i), states[i]);
    EXPECT_EQ(states[i]->m_index, i);
  }
  for (std::size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(l.address(i), nullptr);
    EXPECT_EQ(l.state(i), nullptr);
  }
  for (pool::wait_state* w : states) pool::free_wait_state(vls, w);
}

TEST_F(WaitStateList, RemovalMovesTheLastLiveSlotIntoTheHole) {
  std::vector<pool::wait_state*> states = wait_on_objects(3);

  pool::free_wait_state(vls, states[0]);
  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(list().address(0), object(2));
  EXPECT_EQ(list().state(0), states[2]);
  EXPECT_EQ(states[2]->m_index, 0u);
  EXPECT_EQ(list().address(1), object(1));
  EXPECT_EQ(list().address(2), nullptr);
  EXPECT_EQ(list().state(2), states[0]);
  EXPECT_EQ(states[0]->m_index, 2u);

  // Removing the last live slot moves nothing; the spares stay one unbroken run.
  pool::free_wait_state(vls, states[1]);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(list().address(1), nullptr);
  EXPECT_EQ(list().state(1), states[1]);
  EXPECT_EQ(list().state(2), states[0]);
  EXPECT_EQ(list().address(0), object(2));

  pool::free_wait_state(vls, states[2]);
  pool::free_wait_state(vls, nullptr);  // a failed allocation's null: nothing happens
  EXPECT_EQ(list().size(), 0u);
}

// Out of memory at each point where the list allocates: the allocation reports null, the list
// keeps what it had, and a waiter without a wait state still gets the entry back after yielding.
struct exhaustion_case {
  const char* point;
  operation failing;
  std::size_t waiting_already;
};

class OutOfMemory : public WaitStateList, public ::testing::WithParamInterface<exhaustion_case> {};

TEST_P(OutOfMemory, LeavesTheListIntactAndWaitStillYields) {
  const std::vector<pool::wait_state*> states = wait_on_objects(GetParam().waiting_already);
  const std::size_t size_before = GetParam().waiting_already;

  scoped_faults faults;
  inject_fault(GetParam().failing, every_call, 0, ENOMEM);
  EXPECT_EQ(pool::allocate_wait_state(vls, object(size_before)), nullptr);
  if (size_before > 0) {
    const list_view l = list();
    EXPECT_EQ(l.size(), size_before);
    EXPECT_EQ(l.capacity(), 4u);
    for (std::size_t i = 0; i < size_before; ++i) {
      EXPECT_EQ(l.address(i), object(i));
      EXPECT_EQ(l.state(i), states[i]);
      EXPECT_EQ(states[i]->m_ref_count, 1u);
    }
  } else if (list().header() != nullptr) {
    EXPECT_EQ(list().size(), 0u);
    EXPECT_EQ(list().state(0), nullptr);
  }

  count_calls();
  pool::wait(vls, nullptr);
  EXPECT_EQ(call_count(operation::SwitchToThread), 1u);
  EXPECT_FALSE(TryAcquireSRWLockExclusive(static_cast<SRWLOCK*>(vls))) << "wait must return with the entry held";
  pool::free_wait_state(vls, nullptr);

  clear_faults();
  pool::wait_state* w = pool::allocate_wait_state(vls, object(size_before));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(list().address(size_before), object(size_before));
  pool::free_wait_state(vls, w);
  for (pool::wait_state* s : states) pool::free_wait_state(vls, s);
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, OutOfMemory,
                         ::testing::Values(exhaustion_case{"new_buffer", operation::_aligned_malloc, 0},
                                           exhaustion_case{"new_wait_state", operation::malloc, 0},
                                           exhaustion_case{"growth", operation::_aligned_malloc, 4}),
                         [](const auto& test) { return std::string(test.param.point); });

// A waiter whose wait state could not be allocated loops on its condition through wait(null)
// and still sees the change that another thread makes under the entry.
TEST(OutOfMemoryWaiter, MakesProgressByYielding) {
  scoped_faults faults;
  inject_fault(operation::_aligned_malloc, every_call, 0, ENOMEM);
  inject_fault(operation::malloc, every_call, 0, ENOMEM);
  const std::size_t hash = unused_hash();
  int value = 0;  // guarded by the entry
  std::thread waiter([&] {
    void* vls = pool::short_lock(hash);
    pool::wait_state* w = pool::allocate_wait_state(vls, &value);
    EXPECT_EQ(w, nullptr);
    while (value == 0) pool::wait(vls, w);
    pool::free_wait_state(vls, w);
    pool::unlock(vls);
  });
  std::this_thread::sleep_for(10ms);
  void* vls = pool::short_lock(hash);
  value = 1;
  pool::notify_all(vls, &value);
  pool::unlock(vls);
  waiter.join();
}

// Two waiters of one address share its wait state; notify_one lets one of them go and leaves
// the other waiting.
TEST(SharedWaitState, NotifyOneReleasesOneWaiterAtATime) {
  const std::size_t hash = unused_hash();
  int tickets = 0;  // guarded by the entry
  std::atomic<int> done{0};
  pool::wait_state* seen[2] = {};
  auto waiter = [&](int id) {
    void* vls = pool::short_lock(hash);
    pool::wait_state* w = pool::allocate_wait_state(vls, &tickets);
    seen[id] = w;
    while (tickets == 0) pool::wait(vls, w);
    --tickets;
    pool::free_wait_state(vls, w);
    pool::unlock(vls);
    ++done;
  };
  std::thread a(waiter, 0), b(waiter, 1);

  auto waiters = [&] {
    void* vls = pool::short_lock(hash);
    const list_view l(vls);
    const std::size_t count = l.header() && l.size() == 1 ? l.state(0)->m_ref_count : 0;
    pool::unlock(vls);
    return count;
  };
  while (waiters() != 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen[0], seen[1]);

  for (int released = 1; released <= 2; ++released) {
    void* vls = pool::short_lock(hash);
    tickets = 1;
    pool::notify_one(vls, &tickets);
    pool::unlock(vls);
    while (done != released) std::this_thread::sleep_for(1ms);
    if (released == 1) {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(done.load(), 1);
      EXPECT_EQ(waiters(), 1u);
    }
  }
  a.join();
  b.join();
}

}  // namespace
