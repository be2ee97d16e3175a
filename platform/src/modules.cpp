// The table of the layer's modules and the functions each one offers by name.
#include <halyx/platform/modules.hpp>

#include <halyx/platform/platform.hpp>  // every area: the table takes each function's address

#include "intercept.hpp"
#include "last_error.hpp"
#include "module_names.hpp"

#include <cstring>
#include <string>

namespace halyx::platform::detail {
namespace {

// The modules, one bit each, as the `exported_by` column of the function tables names them.
constexpr unsigned kernel32 = 1u << 0;
constexpr unsigned advapi32 = 1u << 1;  // the registry and CryptoAPI functions join it with their areas
constexpr unsigned api_ms_win_core_synch_l1_2_0 = 1u << 2;
constexpr unsigned ole32 = 1u << 3;
constexpr unsigned dbgeng = 1u << 4;
// Reached directly, never by name: the thread information block, the guarded call, the run-time's
// reports.
constexpr unsigned no_module = 0;

struct module_record {
  const char* name;  // without ".dll"
  unsigned bit;
};

const module_record modules[] = {
    {"kernel32", kernel32},
    {"advapi32", advapi32},
    {"api-ms-win-core-synch-l1-2-0", api_ms_win_core_synch_l1_2_0},
    {"ole32", ole32},
    {"dbgeng", dbgeng},
};

// The program itself: GetModuleHandle(null) names it. It offers no functions.
const module_record program_module{"", 0};

struct exported_function {
  const char* name;
  FARPROC address;
  unsigned offered_by;  // the bits of the modules that offer it
};

// Through void (*)(), the function type that converts to and from every other without a warning.
template <class F>
FARPROC as_farproc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

// The platform functions of every area; the run-time library's are in no module.
const exported_function exported_functions[] = {
#define HALYX_PLATFORM_FUNCTION(name, result, parameters, injection, exported_by) \
  {#name, as_farproc(&name), exported_by},
#define HALYX_CRT_FUNCTION(name, result, parameters, injection)
#define HALYX_PLATFORM_METHOD(interface, name)
#include <halyx/platform/functions.def>
};

HMODULE find_module(const char* name) {
  if (name == nullptr) return const_cast<module_record*>(&program_module);
  for (const module_record& m : modules) {
    if (same_module_name(name, m.name)) {
      if (faults_armed.load(std::memory_order_relaxed) && module_hidden(m.name)) break;
      return const_cast<module_record*>(&m);
    }
  }
  fail_with(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

bool is_module(HMODULE handle) {
  if (handle == &program_module) return true;
  for (const module_record& m : modules)
    if (handle == &m) return true;
  return false;
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

HMODULE GetModuleHandleA(const char* module_name) {
  if (intercept(operation::GetModuleHandleA).fail) return nullptr;
  return find_module(module_name);
}

HMODULE GetModuleHandleW(const WCHAR* module_name) {
  if (intercept(operation::GetModuleHandleW).fail) return nullptr;
  if (module_name == nullptr) return find_module(nullptr);
  // Module names are ASCII; anything else cannot name one of ours.
  std::string narrow;
  for (const WCHAR* c = module_name; *c; ++c) {
    if (*c > 0x7F) {
      fail_with(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    narrow += static_cast<char>(*c);
  }
  return find_module(narrow.c_str());
}

HMODULE LoadLibraryA(const char* module_name) {
  if (intercept(operation::LoadLibraryA).fail) return nullptr;
  if (module_name == nullptr) {
    fail_with(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return find_module(module_name);
}

// The modules are part of the layer and never unload.
BOOL FreeLibrary(HMODULE module) { return is_module(module) ? TRUE : fail_with(ERROR_INVALID_HANDLE); }

FARPROC GetProcAddress(HMODULE module, const char* function_name) {
  if (intercept(operation::GetProcAddress).fail) return nullptr;
  if (!is_module(module)) {
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Small values stand for ordinals, which these modules do not number.
  if (reinterpret_cast<std::uintptr_t>(function_name) < 0x10000) {
    fail_with(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const auto* m = static_cast<const module_record*>(module);
  for (const exported_function& f : exported_functions) {
    if ((f.offered_by & m->bit) != 0 && std::strcmp(f.name, function_name) == 0) {
      if (faults_armed.load(std::memory_order_relaxed) && function_hidden(m->name, function_name)) break;
      return f.address;
    }
  }
  fail_with(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
