// Interlocked operations as the compiler's sequentially consistent atomics.
#include <halyx/platform/interlocked.hpp>

#include "intercept.hpp"

using namespace halyx::platform;
using halyx::platform::detail::intercept;

// Each call passes the hook only to be counted: an interlocked operation has no way to fail.

LONG InterlockedIncrement(LONG volatile* target) {
  intercept(operation::InterlockedIncrement);
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* target) {
  intercept(operation::InterlockedDecrement);
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  intercept(operation::InterlockedExchange);
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  intercept(operation::InterlockedCompareExchange);
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found: unchanged when the exchange happened
}
