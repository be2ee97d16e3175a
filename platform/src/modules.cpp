// The table of the layer's modules and the functions each one offers by name.
#include <halyx/platform/modules.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/memory.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/time.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <cstring>
#include <span>
#include <string>
#include <strings.h>

namespace halyx::platform::detail {
namespace {

struct exported_function {
  const char* name;
  FARPROC address;
};

// Through void (*)(), the function type that converts to and from every other without a warning.
template <class F>
FARPROC as_farproc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

#define HALYX_FUNCTION(name) exported_function{#name, as_farproc(&name)}

const exported_function kernel32_functions[] = {
    HALYX_FUNCTION(GetLastError),
    HALYX_FUNCTION(SetLastError),
    HALYX_FUNCTION(FormatMessageA),
    HALYX_FUNCTION(FormatMessageW),
    HALYX_FUNCTION(LocalAlloc),
    HALYX_FUNCTION(LocalFree),
    HALYX_FUNCTION(WideCharToMultiByte),
    HALYX_FUNCTION(GetSystemTimeAsFileTime),
    HALYX_FUNCTION(QueryPerformanceFrequency),
    HALYX_FUNCTION(QueryPerformanceCounter),
    HALYX_FUNCTION(GetCurrentProcess),
    HALYX_FUNCTION(GetCurrentThread),
    HALYX_FUNCTION(GetCurrentProcessId),
    HALYX_FUNCTION(GetCurrentThreadId),
    HALYX_FUNCTION(GetProcessTimes),
    HALYX_FUNCTION(GetThreadTimes),
    HALYX_FUNCTION(InitializeSRWLock),
    HALYX_FUNCTION(AcquireSRWLockExclusive),
    HALYX_FUNCTION(AcquireSRWLockShared),
    HALYX_FUNCTION(ReleaseSRWLockExclusive),
    HALYX_FUNCTION(ReleaseSRWLockShared),
    HALYX_FUNCTION(TryAcquireSRWLockExclusive),
    HALYX_FUNCTION(TryAcquireSRWLockShared),
    HALYX_FUNCTION(InitializeConditionVariable),
    HALYX_FUNCTION(SleepConditionVariableSRW),
    HALYX_FUNCTION(WakeConditionVariable),
    HALYX_FUNCTION(WakeAllConditionVariable),
    HALYX_FUNCTION(SwitchToThread),
    HALYX_FUNCTION(SleepEx),
    HALYX_FUNCTION(WaitOnAddress),
    HALYX_FUNCTION(WakeByAddressSingle),
    HALYX_FUNCTION(WakeByAddressAll),
    HALYX_FUNCTION(GetModuleHandleA),
    HALYX_FUNCTION(GetModuleHandleW),
    HALYX_FUNCTION(LoadLibraryA),
    HALYX_FUNCTION(FreeLibrary),
    HALYX_FUNCTION(GetProcAddress),
    HALYX_FUNCTION(VirtualAlloc),
    HALYX_FUNCTION(VirtualFree),
    HALYX_FUNCTION(VirtualQuery),
    HALYX_FUNCTION(GetSystemInfo),
};

const exported_function synch_functions[] = {
    HALYX_FUNCTION(WaitOnAddress),
    HALYX_FUNCTION(WakeByAddressSingle),
    HALYX_FUNCTION(WakeByAddressAll),
};

#undef HALYX_FUNCTION

struct module_record {
  const char* name;  // without ".dll"
  std::span<const exported_function> functions;
};

const module_record modules[] = {
    {"kernel32", kernel32_functions},
    {"advapi32", {}},  // the registry and CryptoAPI functions join it with their areas
    {"api-ms-win-core-synch-l1-2-0", synch_functions},
};

// The program itself: GetModuleHandle(null) names it.
const module_record program_module{"", {}};

bool same_module_name(const char* wanted, const char* name) {
  const std::size_t n = std::strlen(name);
  return ::strncasecmp(wanted, name, n) == 0 && (wanted[n] == '\0' || ::strcasecmp(wanted + n, ".dll") == 0);
}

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
  if (intercept(operation::GetModuleHandle).fail) return nullptr;
  return find_module(module_name);
}

HMODULE GetModuleHandleW(const WCHAR* module_name) {
  if (intercept(operation::GetModuleHandle).fail) return nullptr;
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
  for (const exported_function& f : m->functions) {
    if (std::strcmp(f.name, function_name) == 0) {
      if (faults_armed.load(std::memory_order_relaxed) && function_hidden(m->name, function_name)) break;
      return f.address;
    }
  }
  fail_with(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
