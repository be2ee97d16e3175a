/*
 * Runs the locks, condition variables, address waits and yielding calls of the platform layer with
 * real threads. Exclusion is shown by plain counters, which come out too low if two holders
 * overlap, and blocking by atomic flags that must stay false while the main thread holds the lock
 * or has not yet changed the value. Waits that should time out are given short limits, and calls
 * that should return at once often get INFINITE, so that a wrong wait shows up as a hang.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace halyx::platform;
using namespace std::chrono_literals;

TEST(SlimLock, ExclusiveHoldersExcludeEachOther) {
  SRWLOCK lock = SRWLOCK_INIT;
  long counter = 0;  // unsynchronised on purpose: the lock alone protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AcquireSRWLockExclusive(&lock);
        counter = counter + 1;
        ReleaseSRWLockExclusive(&lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 20,000 rounds each; a single lost update would leave the sum below 80,000.
  EXPECT_EQ(counter, 80000);
}

TEST(SlimLock, ReadersShareAndWritersWait) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  // From here on this thread holds the lock shared twice, so it takes two releases to let the
  // writer in.
  EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    AcquireSRWLockExclusive(&lock);
    writer_in = true;
    ReleaseSRWLockExclusive(&lock);
  });
  // Once the writer sleeps, a new reader queues behind it.
  for (int i = 0; i < 500 && TryAcquireSRWLockShared(&lock); ++i) {
    // The probe gives back what it took, so the number of shared holds stays at two. With 500
    // tries of 5 ms the loop ends after about 2.5 seconds even if no writer ever queues.
    ReleaseSRWLockShared(&lock);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(writer_in);
  // Both holds must go before the join, since the writer cannot finish while either remains.
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  ReleaseSRWLockExclusive(&lock);
}

TEST(ConditionVariable, HandsValuesBackAndForthWithoutLosingAWakeUp) {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  // Both numbers are guarded by the lock and make the threads take turns: offered becomes 1 only
  // while taken is 0, then the consumer sets taken to 1, and only that allows the offer of 2.
  int offered = 0, taken = 0;
  constexpr int rounds = 2000;
  std::thread consumer([&] {
    for (int expected = 1; expected <= rounds; ++expected) {
      // The number is tested under the lock and tested again after each sleep, because a wake-up
      // alone does not prove that it has changed.
      AcquireSRWLockExclusive(&lock);
      while (offered != expected) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
      taken = expected;
      // Waking after the release loses nothing: the number changed under the lock, so the other
      // side either sees the new value before it sleeps or is already asleep and gets woken.
      ReleaseSRWLockExclusive(&lock);
      WakeAllConditionVariable(&changed);
    }
  });
  for (int i = 1; i <= rounds; ++i) {
    AcquireSRWLockExclusive(&lock);
    while (taken != i - 1) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    offered = i;
    ReleaseSRWLockExclusive(&lock);
    // Waking one is enough, as the consumer is the only other thread that sleeps on this variable.
    WakeConditionVariable(&changed);
  }
  consumer.join();
  EXPECT_EQ(taken, rounds);
}

TEST(ConditionVariable, TimesOutInSharedModeAndFailsOnInjection) {
  scoped_faults faults;
  SRWLOCK lock = SRWLOCK_INIT;
  // No thread wakes this variable, so the first wait can end only by its timeout and the second
  // only by the injected fault.
  CONDITION_VARIABLE never = CONDITION_VARIABLE_INIT;
  AcquireSRWLockShared(&lock);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SleepConditionVariableSRW(&never, &lock, 30, CONDITION_VARIABLE_LOCKMODE_SHARED));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));  // still held shared
  ReleaseSRWLockShared(&lock);

  inject_fault(operation::SleepConditionVariableSRW, 1, ERROR_NOT_ENOUGH_MEMORY);
  AcquireSRWLockExclusive(&lock);
  // The caller still owns the lock after a failed wait and has to release it, just as after a
  // successful one.
  EXPECT_FALSE(SleepConditionVariableSRW(&never, &lock, INFINITE, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  ReleaseSRWLockExclusive(&lock);
}

TEST(CriticalSection, HoldersExcludeEachOtherAndTheHolderMayEnterAgain) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;  // unsynchronised on purpose: the section alone protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // again, as a callee of the holder would
        counter = counter + 1;
        LeaveCriticalSection(&section);
        counter = counter + 1;  // still held after one leave
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 20,000 rounds and two increments in each round.
  EXPECT_EQ(counter, 160000);
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, AnotherThreadWaitsUntilTheHolderLeftAsOftenAsItEntered) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  std::this_thread::sleep_for(20ms);  // long past the watch: the other thread sleeps by now
  LeaveCriticalSection(&section);
  // Time for the other thread to get in if one leave were wrongly enough to free the section.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

TEST(Yielding, SwitchToThreadAndSleepEx) {
  scoped_faults faults;
  count_calls();
  EXPECT_TRUE(SwitchToThread());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SleepEx(25, FALSE), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
  EXPECT_EQ(call_count(operation::SwitchToThread), 1u);
  EXPECT_EQ(call_count(operation::SleepEx), 1u);
  inject_fault(operation::SwitchToThread, 1, 0);
  EXPECT_FALSE(SwitchToThread());  // nothing else was ready to run
}

// Waits on one value of each size until another thread changes it and wakes the address.
template <class T>
void wait_until_changed(bool wake_all) {
  std::atomic<T> value{7};
  // WaitOnAddress is handed the atomic as plain memory of sizeof(T) bytes, so the atomic must hold
  // the value and nothing else.
  static_assert(sizeof(value) == sizeof(T));
  T undesired = 7;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    while (value.load() == undesired) WaitOnAddress(&value, &undesired, sizeof(T), INFINITE);
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  // The store must come before the wake, or the waiter could read 7 again and sleep for good. The
  // cast undoes the promotion to int: for one byte, ~7 is cut down to 0xF8.
  value.store(static_cast<T>(~T{7}));  // for 8-byte values this changes the high half too
  wake_all ? WakeByAddressAll(&value) : WakeByAddressSingle(&value);
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(WaitOnAddress, WakesForEachSize) {
  // The flag alternates so that both wake calls are used: the single one for 1 and 4 bytes, the
  // one for all waiters for 2 and 8.
  wait_until_changed<std::uint8_t>(false);
  wait_until_changed<std::uint16_t>(true);
  wait_until_changed<std::uint32_t>(false);
  wait_until_changed<std::uint64_t>(true);
}

TEST(WaitOnAddress, ReturnsAtOnceWhenTheValueDiffersAndTimesOutOtherwise) {
  std::uint32_t value = 1, compare = 2;
  // 1 differs from 2, so the call must not sleep at all, even without a time limit.
  EXPECT_TRUE(WaitOnAddress(&value, &compare, 4, INFINITE));
  compare = 1;
  EXPECT_FALSE(WaitOnAddress(&value, &compare, 4, 20));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_FALSE(WaitOnAddress(&value, &compare, 4, 0));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
}

TEST(WaitOnAddress, RejectsOtherSizesAndFailsOnInjection) {
  scoped_faults faults;
  std::uint32_t value = 1, compare = 1;
  // The values are equal, so if a size of 3 were accepted this call would never return.
  EXPECT_FALSE(WaitOnAddress(&value, &compare, 3, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  inject_fault(operation::WaitOnAddress, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(WaitOnAddress(&value, &compare, 4, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
