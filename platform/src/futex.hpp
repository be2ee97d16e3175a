// The futex calls under the layer's locks and waits.
#ifndef HALYX_PLATFORM_FUTEX_HPP
#define HALYX_PLATFORM_FUTEX_HPP

#include <halyx/platform/types.hpp>

#include <atomic>
#include <cstdint>

namespace halyx::platform::detail {

enum class wait_result { woken, timed_out };

// Sleeps while `word` holds `expected`, at most `milliseconds` (INFINITE: no limit). Returns
// `woken` also when the value had changed already or a signal interrupted the sleep.
wait_result futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, DWORD milliseconds) noexcept;

void futex_wake(std::atomic<std::uint32_t>& word, int waiters) noexcept;

// The 32-bit atomic word kept in a lock or condition variable's pointer field.
inline std::atomic<std::uint32_t>& word_of(void** field) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(field);
}

}  // namespace halyx::platform::detail

#endif
