// The hook at the top of every platform operation that a test can make fail or feed. While no
// test has armed anything it costs one relaxed load of `faults_armed`.
#ifndef HALYX_PLATFORM_INTERCEPT_HPP
#define HALYX_PLATFORM_INTERCEPT_HPP

#include <halyx/platform/fault.hpp>

#include <atomic>
#include <cstdint>

namespace halyx::platform::detail {

extern std::atomic<bool> faults_armed;

struct interception {
  bool fail = false;        // the operation must fail now (last error and errno are already set)
  bool substitute = false;  // the operation must succeed with `first` and `second`
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

interception intercept_armed(operation op) noexcept;

inline interception intercept(operation op) noexcept {
  if (HALYX_LIKELY(!faults_armed.load(std::memory_order_relaxed))) return {};
  return intercept_armed(op);
}

// Asked by the module table, and only while something is armed.
bool module_hidden(const char* module_name) noexcept;
bool function_hidden(const char* module_name, const char* function_name) noexcept;

// Owned by the message table: forgets the texts that tests added.
void clear_added_messages() noexcept;

// Owned by the registry: where its store is read from (null: the system's store).
void redirect_registry_store(const char* path);

}  // namespace halyx::platform::detail

#endif
