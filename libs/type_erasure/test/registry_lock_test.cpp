/*
 * State transitions are checked first as plain functions on literal words, with no lock or thread
 * involved, and then the lock built on them is run with failing semaphores and with real threads.
 * Where a threaded test needs another thread to have reached a certain point, it polls state()
 * instead of sleeping for a fixed time. Both threaded tests end by requiring the word to be 0,
 * which shows that no holder or waiter stayed counted.
 */
#include "registry_lock.hpp"

#include <halyx/exception/exception.hpp>
#include <halyx/thread/exceptions.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halyx::type_erasure::detail;
namespace state = lock_state;

TEST(LockState, FieldsHoldTheirLargestCounts) {
  EXPECT_EQ(state::max_shared, 2047u);
  EXPECT_EQ(state::max_exclusive_waiters, 127u);
  EXPECT_EQ(state::shared_holders(0xFFFFFFFF), 2047u);
  EXPECT_EQ(state::shared_waiters(0xFFFFFFFF), 2047u);
  EXPECT_EQ(state::exclusive_waiters(0xFFFFFFFF), 127u);
}

TEST(LockState, LockingTakesTheLockOrCountsTheThreadAsWaiting) {
  // Each row is one whole word before and after. In 0x81000003 there are three shared holders, one
  // exclusive waiter and bit 31, so a new reader adds 0x800 as a waiter and not 1 as a holder. A
  // second writer adds 0x01000000 to 0x81400000 and gets 0x82400000: bit 31 is set with an or, so
  // setting it again changes nothing.
  const struct {
    const char* what;
    state::step (*operation)(std::uint32_t);
    std::uint32_t before, after;
    bool acquired;
  } cases[] = {
      {"shared, free", state::lock_shared, 0x00000000, 0x00000001, true},
      {"shared, shared holders", state::lock_shared, 0x00000005, 0x00000006, true},
      {"shared, held exclusively", state::lock_shared, 0x00400000, 0x00400800, false},
      {"shared, exclusive waiters hold it back", state::lock_shared, 0x81000003, 0x81000803, false},
      {"exclusive, free", state::lock, 0x00000000, 0x00400000, true},
      {"exclusive, shared holders", state::lock, 0x00000002, 0x81000002, false},
      {"exclusive, held exclusively, a shared waiter", state::lock, 0x00400800, 0x81400800, false},
      {"exclusive, another exclusive waiter", state::lock, 0x81400000, 0x82400000, false},
  };
  for (const auto& c : cases) {
    const state::step step = c.operation(c.before);
    EXPECT_EQ(step.next, c.after) << c.what;
    EXPECT_EQ(step.acquired, c.acquired) << c.what;
  }
}

TEST(LockState, TheLastHolderToLeaveReleasesTheWaiters) {
  // Only one exclusive waiter is uncounted at a time: 0x82000001 loses its holder, one waiter and
  // bit 31, leaving 0x01000000 for the second writer. An exclusive waiter needs a unit of both
  // semaphores, so 0x81401800, with one writer and three readers waiting, gives 1 exclusive and 3
  // + 1 = 4 unlock units.
  const struct {
    const char* what;
    std::uint32_t (*operation)(std::uint32_t);
    std::uint32_t before, after;
    state::wakeups woken;  // for the previous state, when the holder was the last
  } cases[] = {
      {"shared, others still hold", state::unlock_shared, 0x81000802, 0x81000801, {}},
      {"shared, last, nobody waits", state::unlock_shared, 0x00000001, 0x00000000, {0, 0}},
      {"shared, last, an exclusive and a shared waiter", state::unlock_shared, 0x81000801, 0x00000000, {1, 2}},
      {"shared, last, two exclusive waiters", state::unlock_shared, 0x82000001, 0x01000000, {1, 1}},
      {"exclusive, nobody waits", state::unlock, 0x00400000, 0x00000000, {0, 0}},
      {"exclusive, three shared waiters", state::unlock, 0x00401800, 0x00000000, {0, 3}},
      {"exclusive, an exclusive and three shared waiters", state::unlock, 0x81401800, 0x00000000, {1, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.operation(c.before), c.after) << c.what;
    // waiters_to_wake looks at the waiting counts alone and would give {1, 2} for 0x81000802,
    // although a holder remains. The lock asks it only after the last holder has left, so the
    // other rows stop here.
    const bool last = c.operation == state::unlock || state::shared_holders(c.before) == 1;
    if (!last) continue;
    const state::wakeups woken = state::waiters_to_wake(c.before);
    EXPECT_EQ(woken.exclusive, c.woken.exclusive) << c.what;
    EXPECT_EQ(woken.unlock, c.woken.unlock) << c.what;
  }
}

TEST(LockState, ACountThatWouldOverflowThrowsALockError) {
  // Each word fills one field and also steers the call into the branch that counts there: the
  // exclusive bit makes a reader wait, and the single shared holder in 0xFF000001 makes a writer
  // wait. Unchecked, 0x7FF + 1 would carry into bit 11 and read as one shared waiter with no
  // holders.
  const struct {
    const char* what;
    std::function<void()> lock;
  } cases[] = {
      {"2047 shared holders", [] { state::lock_shared(0x000007FF); }},
      {"2047 shared waiters", [] { state::lock_shared(0x003FF800 | state::exclusive); }},
      {"127 exclusive waiters", [] { state::lock(0xFF000001); }},
  };
  for (const auto& c : cases) {
    try {
      c.lock();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const halyx::lock_error& e) {
      EXPECT_EQ(e.code().value(), 0) << c.what;
      EXPECT_TRUE(e.code().category() == halyx::system::generic_category()) << c.what;
      // With a start position of 0, rfind can match only at the beginning, so this accepts any
      // text after the name.
      EXPECT_EQ(std::string(e.what()).rfind("halyx::lock_error", 0), 0u) << e.what();
      EXPECT_NE(dynamic_cast<const halyx::exception*>(&e), nullptr) << "thrown wrapped";
    }
  }
}

TEST(RegistryLock, SemaphoresThatCannotBeMadeFailConstructionAndCloseWhatWasMade) {
  using namespace halyx::platform;
  // made_first is how many semaphores are made before one fails. With 0 there is no handle to
  // close; with 1 the first member is already constructed, and its destructor closes the handle as
  // the constructor exits by exception.
  for (unsigned made_first : {0u, 1u}) {
    SCOPED_TRACE(made_first);
    scoped_faults faults;
    inject_fault(operation::CreateSemaphoreA, 1, ERROR_NOT_ENOUGH_MEMORY, 0, made_first);
    count_calls();
    try {
      registry_lock lock;
      ADD_FAILURE() << "made";
    } catch (const halyx::thread_resource_error& e) {
      EXPECT_EQ(e.code().value(), EAGAIN);
      EXPECT_EQ(std::string(e.what()).rfind("halyx::thread_resource_error", 0), 0u) << e.what();
    }
    EXPECT_EQ(call_count(operation::CloseHandle), made_first);
  }
}

// Waits until the lock's state satisfies `condition`: the sign that another thread has got as
// far as it can.
void await_state(const registry_lock& lock, bool (*condition)(std::uint32_t)) {
  while (!condition(lock.state())) std::this_thread::yield();
}

TEST(RegistryLock, ReadersShareAndAWriterWaitsForThemAndHoldsNewReadersBack) {
  // The main thread can stand in for both readers because the word counts holders without
  // recording who they are. Both holds must be taken before the writer queues, since a later
  // lock_shared() would sleep behind it.
  registry_lock lock;
  lock.lock_shared();
  lock.lock_shared();  // two readers at once, from any threads
  std::atomic<bool> written{false}, late_reader_in{false};

  std::thread writer([&] {
    lock.lock();
    written = true;
    lock.unlock();
  });
  // The writer must be counted before the late reader starts. Until bit 31 is set, the late reader
  // would simply join the two holders.
  await_state(lock, [](std::uint32_t s) { return state::exclusive_waiters(s) == 1; });
  std::thread late_reader([&] {
    lock.lock_shared();
    late_reader_in = true;
    lock.unlock_shared();
  });
  await_state(lock, [](std::uint32_t s) { return state::shared_waiters(s) == 1; });
  EXPECT_FALSE(written);
  EXPECT_FALSE(late_reader_in);

  // This takes 0x81000802 to 0x81000801 and wakes nobody. The next unlock takes it to 0 and
  // releases one exclusive and two unlock units, enough for both sleepers, which then try again
  // from a free word.
  lock.unlock_shared();
  EXPECT_FALSE(written || late_reader_in) << "one reader still holds the lock";
  lock.unlock_shared();  // now the writer and the late reader take it, in either order
  writer.join();
  late_reader.join();
  EXPECT_TRUE(written && late_reader_in);
  EXPECT_EQ(lock.state(), 0u);
}

TEST(RegistryLock, ManyThreadsTakingItInTurnLeaveItFree) {
  registry_lock lock;
  // A plain int on purpose: the lock alone keeps the increments from being lost and orders them
  // between threads.
  int shared_counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Of any 300 consecutive values of i + t, 100 are divisible by 3, so four threads make 400
        // exclusive passes. Adding t shifts the pattern, so that threads at the same i do not all
        // ask for the same mode.
        if ((i + t) % 3 == 0) {
          lock.lock();
          ++shared_counter;
          lock.unlock();
        } else {
          lock.lock_shared();
          EXPECT_GE(shared_counter, 0);
          lock.unlock_shared();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared_counter, 400);
  EXPECT_EQ(lock.state(), 0u);
}

}  // namespace
