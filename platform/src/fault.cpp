// The state behind fault injection. Tests change it rarely and from one thread, so a plain mutex
// guards it; the operations see it only through intercept() once something is armed.
#include "intercept.hpp"
#include "module_names.hpp"

#include <halyx/platform/errors.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halyx::platform {
namespace detail {

// Lets tests make chosen operations fail, return substitute values or be counted, and makes
// modules and functions look absent. The setters change one process-wide table through arm(),
// which also raises this flag; intercept_armed and the two hidden queries then consult the table
// under the same mutex. Settings last until clear_faults, which lowers the flag and empties the
// table.
std::atomic<bool> faults_armed{false};

namespace {

struct injected_fault {
  unsigned successes_left = 0;
  int calls_left = 0;  // every_call for "until cleared"
  DWORD last_error = 0;
  int errno_value = 0;
  bool substitute = false;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  unsigned calls = 0;
};

struct fault_table {
  std::mutex mutex;
  injected_fault by_operation[static_cast<unsigned>(operation::count_)];
  std::vector<std::string> hidden_modules;                            // as the tests named them
  std::vector<std::pair<std::string, std::string>> hidden_functions;  // (module, function)
};

fault_table& table() {
  static fault_table* const instance = new fault_table;  // lives as long as the process
  return *instance;
}

injected_fault& entry(fault_table& t, operation op) { return t.by_operation[static_cast<unsigned>(op)]; }

}  // namespace

// Spends the leading successes first, then the failures, and only then lets calls through for
// good. With successes 1 and calls 2, the first call passes, the second and third fail, and the
// fourth passes. A failure wins over a substitute, but passing calls still receive the substitute.
interception intercept_armed(operation op) noexcept {
  fault_table& t = table();
  std::lock_guard lock(t.mutex);
  injected_fault& f = entry(t, op);
  ++f.calls;
  if (f.successes_left > 0) {
    --f.successes_left;
  } else if (f.calls_left != 0) {
    // A negative count is never decremented, so the operation keeps failing until the table is
    // cleared or the fault replaced.
    if (f.calls_left > 0) --f.calls_left;
    SetLastError(f.last_error);
    if (f.errno_value != 0) errno = f.errno_value;
    return {.fail = true};
  }
  if (f.substitute) return {.substitute = true, .first = f.first, .second = f.second};
  return {};
}

bool module_hidden(const char* module_name) noexcept {
  fault_table& t = table();
  std::lock_guard lock(t.mutex);
  return std::ranges::any_of(t.hidden_modules,
                             [&](const std::string& hidden) { return same_module_name(hidden, module_name); });
}

// The function name must match exactly, while the module name is compared by same_module_name.
bool function_hidden(const char* module_name, const char* function_name) noexcept {
  fault_table& t = table();
  std::lock_guard lock(t.mutex);
  return std::ranges::any_of(t.hidden_functions, [&](const auto& hidden) {
    return same_module_name(hidden.first, module_name) && hidden.second == function_name;
  });
}

}  // namespace detail

namespace {

// Changes the table under its lock and arms the hooks, so operations start to look at it.
template <class Change>
void arm(Change change) noexcept {
  // Being noexcept, this ends the process if a change throws, for example when a list cannot grow.
  auto& t = detail::table();
  std::lock_guard lock(t.mutex);
  change(t);
  // Relaxed order is enough because the mutex, not the flag, publishes the table's contents.
  detail::faults_armed.store(true, std::memory_order_relaxed);
}

}  // namespace

// Replaces any earlier fault for the operation, but keeps its call count and substitute.
void inject_fault(operation op, int calls, DWORD last_error, int errno_value, unsigned successes) noexcept {
  arm([&](detail::fault_table& t) {
    auto& f = detail::entry(t, op);
    f.successes_left = successes;
    f.calls_left = calls;
    f.last_error = last_error;
    f.errno_value = errno_value;
  });
}

void substitute_result(operation op, std::uint64_t first, std::uint64_t second) noexcept {
  arm([&](detail::fault_table& t) {
    auto& f = detail::entry(t, op);
    f.substitute = true;
    f.first = first;
    f.second = second;
  });
}

unsigned call_count(operation op) noexcept {
  auto& t = detail::table();
  std::lock_guard lock(t.mutex);
  return detail::entry(t, op).calls;
}

void count_calls() noexcept {
  // The empty change only raises the flag, without which calls are not counted.
  arm([](detail::fault_table&) {});
}

void hide_module(const char* module_name) noexcept {
  arm([&](detail::fault_table& t) { t.hidden_modules.emplace_back(module_name); });
}

void hide_function(const char* module_name, const char* function_name) noexcept {
  arm([&](detail::fault_table& t) { t.hidden_functions.emplace_back(module_name, function_name); });
}

void clear_faults() noexcept {
  {
    auto& t = detail::table();
    std::lock_guard lock(t.mutex);
    detail::faults_armed.store(false, std::memory_order_relaxed);
    // Resets the call counts too, so read call_count before clearing.
    for (auto& f : t.by_operation) f = {};
    t.hidden_modules.clear();
    t.hidden_functions.clear();
  }
  detail::clear_added_messages();
  detail::redirect_registry_store(nullptr);
}

void redirect_registry(const char* path) noexcept {
  detail::redirect_registry_store(path);
}

}  // namespace halyx::platform
