// The state behind fault injection. Tests change it rarely and from one thread, so a plain mutex
// guards it; the operations see it only through intercept() once something is armed.
#include "intercept.hpp"

#include <halyx/platform/errors.hpp>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <utility>

namespace halyx::platform {
namespace detail {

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

struct case_insensitive_less {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct fault_table {
  std::mutex mutex;
  injected_fault by_operation[static_cast<unsigned>(operation::count_)];
  std::set<std::string, case_insensitive_less> hidden_modules;
  std::set<std::pair<std::string, std::string>> hidden_functions;  // (module, function)
};

fault_table& table() {
  static fault_table* const instance = new fault_table;  // lives as long as the process
  return *instance;
}

injected_fault& entry(fault_table& t, operation op) { return t.by_operation[static_cast<unsigned>(op)]; }

// Module names are compared as the platform does: without case and without a ".dll" suffix.
std::string module_key(const char* name) {
  std::string key = name;
  if (key.size() > 4 && ::strcasecmp(key.c_str() + key.size() - 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

}  // namespace

interception intercept_armed(operation op) noexcept {
  fault_table& t = table();
  std::lock_guard lock(t.mutex);
  injected_fault& f = entry(t, op);
  ++f.calls;
  if (f.successes_left > 0) {
    --f.successes_left;
  } else if (f.calls_left != 0) {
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
  return t.hidden_modules.contains(module_key(module_name));
}

bool function_hidden(const char* module_name, const char* function_name) noexcept {
  fault_table& t = table();
  std::lock_guard lock(t.mutex);
  const std::string key = module_key(module_name);
  for (const auto& [module, function] : t.hidden_functions)
    if (::strcasecmp(module.c_str(), key.c_str()) == 0 && function == function_name) return true;
  return false;
}

}  // namespace detail

namespace {

// Changes the table under its lock and arms the hooks, so operations start to look at it.
template <class Change>
void arm(Change change) noexcept {
  auto& t = detail::table();
  std::lock_guard lock(t.mutex);
  change(t);
  detail::faults_armed.store(true, std::memory_order_relaxed);
}

}  // namespace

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
  arm([](detail::fault_table&) {});
}

void hide_module(const char* module_name) noexcept {
  arm([&](detail::fault_table& t) { t.hidden_modules.insert(detail::module_key(module_name)); });
}

void hide_function(const char* module_name, const char* function_name) noexcept {
  arm([&](detail::fault_table& t) { t.hidden_functions.emplace(detail::module_key(module_name), function_name); });
}

void clear_faults() noexcept {
  {
    auto& t = detail::table();
    std::lock_guard lock(t.mutex);
    detail::faults_armed.store(false, std::memory_order_relaxed);
    for (auto& f : t.by_operation) f = {};
    t.hidden_modules.clear();
    t.hidden_functions.clear();
  }
  detail::clear_added_messages();
}

}  // namespace halyx::platform
