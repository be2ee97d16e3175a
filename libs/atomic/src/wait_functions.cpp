// The system's address-wait functions, resolved once on request and published for callers that
// wait on an object's own address.
#include <halyx/atomic/lock_pool.hpp>

#include <halyx/platform/modules.hpp>
#include <halyx/platform/sync.hpp>

#include <atomic>
#include <type_traits>

namespace halyx::atomics::detail {

// Resolves three system functions at most once per process and publishes them as plain pointers.
// The first caller to move the flag from uninitialized to running does the lookup, while others
// yield until it finishes. The pointers stay null when the lookup fails, and that outcome is final
// too.
static_assert(std::is_same_v<wait_on_address_t, decltype(&::WaitOnAddress)>);
static_assert(std::is_same_v<wake_by_address_t, decltype(&::WakeByAddressSingle)> &&
              std::is_same_v<wake_by_address_t, decltype(&::WakeByAddressAll)>);

once_flag wait_functions_once_flag = {once_flag::uninitialized};
wait_on_address_t wait_on_address = nullptr;
wake_by_address_t wake_by_address_single = nullptr;
wake_by_address_t wake_by_address_all = nullptr;

namespace {

template <class Function>
Function as_function(FARPROC address) noexcept {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Looks the functions up in the module only if it is loaded already; it is never loaded here.
void resolve_wait_functions() noexcept {
  const HMODULE synch = GetModuleHandleW(u"api-ms-win-core-synch-l1-2-0.dll");
  if (synch == nullptr) return;
  const FARPROC wait = GetProcAddress(synch, "WaitOnAddress");
  if (wait == nullptr) return;
  const FARPROC wake_single = GetProcAddress(synch, "WakeByAddressSingle");
  const FARPROC wake_all = GetProcAddress(synch, "WakeByAddressAll");
  // Nothing is published until all three are found, so a completed lookup leaves the pointers
  // either all set or all null; a waiter could not be woken without the wake functions.
  if (wake_single == nullptr || wake_all == nullptr) return;
  wait_on_address = as_function<wait_on_address_t>(wait);
  wake_by_address_single = as_function<wake_by_address_t>(wake_single);
  wake_by_address_all = as_function<wake_by_address_t>(wake_all);
}

}  // namespace

void initialize_wait_functions() noexcept {
  const std::atomic_ref<std::uint8_t> flag(wait_functions_once_flag.m_flag);
  std::uint8_t state = flag.load(std::memory_order_acquire);
  for (;;) {
    if (state == once_flag::uninitialized) {
      // A failed exchange puts the flag's current value in state, so the next pass acts on it
      // without another load.
      if (flag.compare_exchange_strong(state, once_flag::running, std::memory_order_acquire)) break;
    } else if (state == once_flag::running) {
      SwitchToThread();
      state = flag.load(std::memory_order_acquire);
    } else {
      return;
    }
  }
  resolve_wait_functions();
  // Pairs with the acquire loads above: a thread that reads initialized also sees the pointers
  // written before it.
  flag.store(once_flag::initialized, std::memory_order_release);
}

}  // namespace halyx::atomics::detail
