// Slim reader/writer locks, condition variables on them, yielding, sleeping and waiting on an
// address. Each lock and condition variable is one word that starts out zero; none needs to be
// destroyed.
#ifndef HALYX_PLATFORM_SYNC_HPP
#define HALYX_PLATFORM_SYNC_HPP

#include <halyx/platform/types.hpp>

struct SRWLOCK {
  void* Ptr;
};
struct CONDITION_VARIABLE {
  void* Ptr;
};

#define SRWLOCK_INIT {nullptr}
#define CONDITION_VARIABLE_INIT {nullptr}

// SleepConditionVariableSRW: the lock is held shared rather than exclusively.
inline constexpr ULONG CONDITION_VARIABLE_LOCKMODE_SHARED = 0x1;

extern "C" {

HALYX_EXPORT void InitializeSRWLock(SRWLOCK* lock);
HALYX_EXPORT void AcquireSRWLockExclusive(SRWLOCK* lock);
HALYX_EXPORT void AcquireSRWLockShared(SRWLOCK* lock);
HALYX_EXPORT void ReleaseSRWLockExclusive(SRWLOCK* lock);
HALYX_EXPORT void ReleaseSRWLockShared(SRWLOCK* lock);
HALYX_EXPORT BOOL TryAcquireSRWLockExclusive(SRWLOCK* lock);
HALYX_EXPORT BOOL TryAcquireSRWLockShared(SRWLOCK* lock);

HALYX_EXPORT void InitializeConditionVariable(CONDITION_VARIABLE* condition);
// Releases the lock, sleeps until woken or until `milliseconds` pass, and takes the lock again.
// FALSE with ERROR_TIMEOUT when the time ran out. Wake-ups may also come without a wake call.
HALYX_EXPORT BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds,
                                            ULONG flags);
HALYX_EXPORT void WakeConditionVariable(CONDITION_VARIABLE* condition);
HALYX_EXPORT void WakeAllConditionVariable(CONDITION_VARIABLE* condition);

// Gives the rest of the time slice to another ready thread.
HALYX_EXPORT BOOL SwitchToThread();
// Sleeps `milliseconds` (INFINITE: for ever); nothing here queues alerts, so it returns 0.
HALYX_EXPORT DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Sleeps while the `size` bytes (1, 2, 4 or 8) at `address` equal those at `compare`, until a wake
// call names the address or the time runs out (FALSE with ERROR_TIMEOUT). It may also return
// without a wake call, so callers compare again.
HALYX_EXPORT BOOL WaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD milliseconds);
HALYX_EXPORT void WakeByAddressSingle(void* address);
HALYX_EXPORT void WakeByAddressAll(void* address);
}

#endif
