// Locks, condition variables and address waits on Linux futexes.
#include <halyx/platform/sync.hpp>

#include <halyx/platform/errors.hpp>

#include "futex.hpp"
#include "intercept.hpp"
#include "last_error.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace halyx::platform::detail {

wait_result futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, DWORD milliseconds) noexcept {
  timespec timeout{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  const long r = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                           milliseconds == INFINITE ? nullptr : &timeout, nullptr, 0);
  return r == -1 && errno == ETIMEDOUT ? wait_result::timed_out : wait_result::woken;
}

void futex_wake(std::atomic<std::uint32_t>& word, int waiters) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
}

namespace {

// The lock word: a writer bit, a "someone sleeps" bit and the number of readers. Sleepers are all
// woken when the lock falls free and race for it again; the lock is as unfair as the platform's.
constexpr std::uint32_t writer_bit = 1u << 31;
constexpr std::uint32_t sleepers_bit = 1u << 30;
constexpr std::uint32_t reader_mask = sleepers_bit - 1;

// Watches for up to `spins` pauses whether `changed()` becomes true; a sleep that this avoids
// costs two system calls and a wake-up latency.
template <class Changed>
bool changes_within(int spins, Changed changed) {
  for (int i = 0; i < spins; ++i) {
    if (changed()) return true;
    __builtin_ia32_pause();
  }
  return false;
}

// Lock holders keep locks briefly, so a contender first watches the word for a while before it
// goes to sleep. A thread woken from a condition variable takes its lock back while the waker
// often still holds it for a few hundred nanoseconds more: watching that long keeps such
// hand-overs out of the kernel (a pool wait's round trip took half again as long with a tenth of
// this watch).
constexpr int lock_spins_before_sleeping = 1000;

// Marks the word as having sleepers (unless it changed meanwhile) and sleeps on it. Returns at
// once when the word changes while it is watched.
void sleep_on_lock(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  if (changes_within(lock_spins_before_sleeping, [&] { return word.load(std::memory_order_relaxed) != seen; }))
    return;
  if (!(seen & sleepers_bit) && !word.compare_exchange_strong(seen, seen | sleepers_bit)) return;
  futex_wait(word, seen | sleepers_bit, INFINITE);
}

// Called when the last holder left: clears the sleepers bit and wakes them all.
void wake_lock_sleepers(std::atomic<std::uint32_t>& word) {
  std::uint32_t seen = word.load();
  while (seen == sleepers_bit) {
    if (word.compare_exchange_weak(seen, 0)) {
      futex_wake(word, INT_MAX);
      return;
    }
  }
}

// The condition variable word: a wake count in steps of 2 and, in bit 0, "someone sleeps", so
// that a wake without sleepers costs no system call.
constexpr std::uint32_t condition_sleepers_bit = 1;
constexpr std::uint32_t condition_step = 2;

// A waiter is often woken by a thread on another core within a few microseconds, so it watches
// the wake count that long before it sleeps. When there are more ready threads than cores, the
// waker may not be running at all; the waiter then gives up the processor a few times, which lets
// the waker run, before it pays for a sleep. Only sleepers set the bit, so a waker makes no system
// call for a watcher.
constexpr int condition_spins_before_sleeping = 100;
constexpr int condition_yields_before_sleeping = 8;

template <class Changed>
bool changes_while_yielding(int yields, Changed changed) {
  for (int i = 0; i < yields; ++i) {
    ::sched_yield();
    if (changed()) return true;
  }
  return false;
}

std::uint32_t wake_count(std::uint32_t word_value) { return word_value & ~condition_sleepers_bit; }

// Address waits hash the address to one of these sequence words. A wake bumps the word of its
// address and wakes every sleeper there; those woken for a neighbouring address compare their
// value again and go back to sleep.
struct alignas(64) address_bucket {
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uint32_t> sleepers{0};
};
constexpr std::size_t address_bucket_count = 256;
address_bucket address_buckets[address_bucket_count];

address_bucket& bucket_of(const volatile void* address) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  a ^= a >> 17;
  a *= 0x9E3779B1u;
  return address_buckets[(a >> 8) % address_bucket_count];
}

// A partner thread on another core often changes the value within a few microseconds, so a
// waiter watches it that long first. The watcher is not registered as a sleeper, so the waker
// makes no system call for it either.
constexpr int address_spins_before_sleeping = 2000;

// Reads the value with one atomic load of its size, as the thread that changes it writes it, so
// an 8-byte value is never seen half changed.
template <class T>
bool differs_as(const volatile void* address, const void* compare) {
  T expected;
  std::memcpy(&expected, compare, sizeof expected);
  return __atomic_load_n(static_cast<const volatile T*>(address), __ATOMIC_SEQ_CST) != expected;
}

bool value_differs(const volatile void* address, const void* compare, std::size_t size) {
  switch (size) {
    case 1: return differs_as<std::uint8_t>(address, compare);
    case 2: return differs_as<std::uint16_t>(address, compare);
    case 4: return differs_as<std::uint32_t>(address, compare);
    default: return differs_as<std::uint64_t>(address, compare);
  }
}

void wake_address(void* address) {
  address_bucket& b = bucket_of(address);
  b.sequence.fetch_add(1);
  if (b.sleepers.load() != 0) futex_wake(b.sequence, INT_MAX);
}

// Critical sections. The lock word takes three values: free, held, and held with sleepers (so
// that leaving makes a system call only when someone sleeps). A contender that finds it held
// watches it for a while first, as for the slim locks.
constexpr std::uint32_t section_free = 0;
constexpr std::uint32_t section_held = 1;
constexpr std::uint32_t section_held_with_sleepers = 2;
constexpr ULONG_PTR section_spins_before_sleeping = 1000;

std::atomic<std::uint32_t>& lock_word_of(CRITICAL_SECTION* section) {
  static_assert(sizeof(section->LockCount) == sizeof(std::uint32_t));
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(&section->LockCount);
}

// Other threads read the holder while they decide whether they hold the section themselves.
std::atomic_ref<HANDLE> holder_of(CRITICAL_SECTION* section) { return std::atomic_ref<HANDLE>(section->OwningThread); }

// Tells threads apart without a system call: the C library's handle of the calling thread, unique
// among running threads and never null.
HANDLE calling_thread() { return reinterpret_cast<HANDLE>(::pthread_self()); }

void enter_contended(std::atomic<std::uint32_t>& word, ULONG_PTR spins) {
  for (ULONG_PTR i = 0; i < spins; ++i) {
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    if (seen == section_free && word.compare_exchange_weak(seen, section_held, std::memory_order_acquire)) return;
    __builtin_ia32_pause();
  }
  // Taken as "held with sleepers" from here on: this thread cannot know whether others sleep.
  while (word.exchange(section_held_with_sleepers, std::memory_order_acquire) != section_free) {
    futex_wait(word, section_held_with_sleepers, INFINITE);
  }
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

void InitializeSRWLock(SRWLOCK* lock) { lock->Ptr = nullptr; }

void AcquireSRWLockExclusive(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  for (;;) {
    std::uint32_t seen = word.load();
    if ((seen & ~sleepers_bit) == 0) {
      if (word.compare_exchange_weak(seen, seen | writer_bit)) return;
      continue;
    }
    sleep_on_lock(word, seen);
  }
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  for (;;) {
    std::uint32_t seen = word.load();
    // Readers queue behind sleeping writers, so a stream of readers cannot shut writers out.
    if ((seen & (writer_bit | sleepers_bit)) == 0) {
      if (word.compare_exchange_weak(seen, seen + 1)) return;
      continue;
    }
    sleep_on_lock(word, seen);
  }
}

BOOL TryAcquireSRWLockExclusive(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  std::uint32_t seen = word.load();
  return (seen & ~sleepers_bit) == 0 && word.compare_exchange_strong(seen, seen | writer_bit) ? TRUE : FALSE;
}

BOOL TryAcquireSRWLockShared(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  std::uint32_t seen = word.load();
  return (seen & (writer_bit | sleepers_bit)) == 0 && word.compare_exchange_strong(seen, seen + 1) ? TRUE : FALSE;
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  if (word.exchange(0) & sleepers_bit) futex_wake(word, INT_MAX);
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  auto& word = word_of(&lock->Ptr);
  const std::uint32_t before = word.fetch_sub(1);
  if ((before & reader_mask) == 1 && (before & sleepers_bit)) wake_lock_sleepers(word);
}

void InitializeConditionVariable(CONDITION_VARIABLE* condition) { condition->Ptr = nullptr; }

BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds, ULONG flags) {
  if (intercept(operation::SleepConditionVariableSRW).fail) return FALSE;
  const bool shared = flags & CONDITION_VARIABLE_LOCKMODE_SHARED;
  auto& word = word_of(&condition->Ptr);
  // The wake count as it stands while the lock is still held: a waker that changes the state under
  // the lock after the release moves it on, and then this thread does not sleep.
  std::uint32_t seen = word.load();
  const std::uint32_t count = wake_count(seen);
  shared ? ReleaseSRWLockShared(lock) : ReleaseSRWLockExclusive(lock);
  const auto woken_since = [&] { return wake_count(word.load(std::memory_order_relaxed)) != count; };
  wait_result result = wait_result::woken;
  if (milliseconds == 0) {
    result = woken_since() ? wait_result::woken : wait_result::timed_out;
  } else if (!changes_within(condition_spins_before_sleeping, woken_since) &&
             !changes_while_yielding(condition_yields_before_sleeping, woken_since)) {
    // Announce the sleep, unless a wake came meanwhile; a waker that sees the bit makes the call.
    seen = word.load();
    while (wake_count(seen) == count && !(seen & condition_sleepers_bit) &&
           !word.compare_exchange_weak(seen, seen | condition_sleepers_bit)) {
    }
    if (wake_count(seen) == count) result = futex_wait(word, count | condition_sleepers_bit, milliseconds);
  }
  shared ? AcquireSRWLockShared(lock) : AcquireSRWLockExclusive(lock);
  return result == wait_result::timed_out ? fail_with(ERROR_TIMEOUT) : TRUE;
}

// Every wake moves the count on, so that watchers see it; only sleepers cost a system call. The
// bit stays after waking one, since other sleepers may remain.
void WakeConditionVariable(CONDITION_VARIABLE* condition) {
  auto& word = word_of(&condition->Ptr);
  if (word.fetch_add(condition_step) & condition_sleepers_bit) futex_wake(word, 1);
}

void WakeAllConditionVariable(CONDITION_VARIABLE* condition) {
  auto& word = word_of(&condition->Ptr);
  std::uint32_t seen = word.load();
  while (!word.compare_exchange_weak(seen, wake_count(seen + condition_step))) {
  }
  if (seen & condition_sleepers_bit) futex_wake(word, INT_MAX);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  *section = CRITICAL_SECTION{};
  section->SpinCount = section_spins_before_sleeping;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  const HANDLE self = calling_thread();
  const std::atomic_ref<HANDLE> holder = holder_of(section);
  // Only this thread ever stores its own handle, so a stale value read here is never its own.
  if (holder.load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return;
  }
  auto& word = lock_word_of(section);
  std::uint32_t seen = section_free;
  if (!word.compare_exchange_strong(seen, section_held, std::memory_order_acquire))
    enter_contended(word, section->SpinCount);
  holder.store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (--section->RecursionCount != 0) return;
  holder_of(section).store(nullptr, std::memory_order_relaxed);
  auto& word = lock_word_of(section);
  if (word.exchange(section_free, std::memory_order_release) == section_held_with_sleepers) futex_wake(word, 1);
}

// Nothing was allocated for a section; deleting it only clears it.
void DeleteCriticalSection(CRITICAL_SECTION* section) { *section = CRITICAL_SECTION{}; }

BOOL SwitchToThread() {
  if (intercept(operation::SwitchToThread).fail) return FALSE;
  ::sched_yield();
  return TRUE;
}

DWORD SleepEx(DWORD milliseconds, BOOL) {
  intercept(operation::SleepEx);  // sleeping cannot fail; tests only count the calls
  if (milliseconds == INFINITE) {
    for (;;) ::pause();
  }
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
  return 0;
}

BOOL WaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD milliseconds) {
  if (intercept(operation::WaitOnAddress).fail) return FALSE;
  if (address == nullptr || compare == nullptr || !(size == 1 || size == 2 || size == 4 || size == 8))
    return fail_with(ERROR_INVALID_PARAMETER);
  if (milliseconds != 0 &&
      changes_within(address_spins_before_sleeping, [&] { return value_differs(address, compare, size); }))
    return TRUE;
  address_bucket& b = bucket_of(address);
  b.sleepers.fetch_add(1);
  const std::uint32_t sequence = b.sequence.load();
  wait_result result = wait_result::woken;
  if (!value_differs(address, compare, size)) {
    result = milliseconds == 0 ? wait_result::timed_out : futex_wait(b.sequence, sequence, milliseconds);
  }
  b.sleepers.fetch_sub(1);
  return result == wait_result::timed_out ? fail_with(ERROR_TIMEOUT) : TRUE;
}

void WakeByAddressSingle(void* address) { wake_address(address); }

void WakeByAddressAll(void* address) { wake_address(address); }
