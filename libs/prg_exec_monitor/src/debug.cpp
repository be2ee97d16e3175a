// The debugger support.
#include <halyx/execution_monitor/debug.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/modules.hpp>
#include <halyx/platform/processes.hpp>
#include <halyx/platform/time.hpp>

#include "debugger_functions.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace halyx::debug {
namespace detail {
namespace {

constexpr const char* debugger_key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
constexpr const char* debugger_value = "Debugger";
// The value is read whole into this many bytes, and a terminating zero is added after it.
constexpr DWORD debugger_value_size = 200;
// While waiting for the debugger, how often to ask whether it traces the process already.
constexpr DWORD tracer_poll_ms = 50;

template <class F>
F find_function(const char* module_name, const char* function_name) {
  HMODULE module = GetModuleHandleA(module_name);
  if (module == nullptr) module = LoadLibraryA(module_name);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, function_name)));
}

// Filled when the library loads.
const debugger_functions loaded_table = find_debugger_functions();

// Closes a handle however the caller leaves.
class owned_handle {
 public:
  explicit owned_handle(HANDLE h) : h_(h) {}
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  ~owned_handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The registered debugger's command format: the value read whole into a terminated buffer, from a
// string type only; false when the key or value is missing or the key cannot be closed.
bool read_debugger_format(const debugger_functions& functions, char (&format)[debugger_value_size + 1]) {
  if (functions.open_key == nullptr) return false;
  HKEY key = nullptr;
  if (functions.open_key(HKEY_LOCAL_MACHINE, debugger_key, &key) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD size = debugger_value_size;
  const bool read = functions.query_value != nullptr &&
                    functions.query_value(key, debugger_value, nullptr, &type, reinterpret_cast<BYTE*>(format),
                                          &size) == ERROR_SUCCESS &&
                    (type == REG_SZ || type == REG_EXPAND_SZ) && size <= debugger_value_size;
  if (functions.close_key == nullptr || functions.close_key(key) != ERROR_SUCCESS) return false;
  if (!read) return false;
  format[size] = '\0';
  return true;
}

}  // namespace

debugger_functions find_debugger_functions() {
  debugger_functions f;
  f.is_debugger_present = find_function<decltype(f.is_debugger_present)>("kernel32", "IsDebuggerPresent");
  f.open_key = find_function<decltype(f.open_key)>("advapi32", "RegOpenKeyA");
  f.query_value = find_function<decltype(f.query_value)>("advapi32", "RegQueryValueExA");
  f.close_key = find_function<decltype(f.close_key)>("advapi32", "RegCloseKey");
  return f;
}

const debugger_functions& loaded_debugger_functions() { return loaded_table; }

bool under_debugger(const debugger_functions& functions) {
  return functions.is_debugger_present != nullptr && functions.is_debugger_present() != FALSE;
}

bool debugger_command(const char* format, unsigned long process_id, unsigned long event_handle, std::string& command) {
  const unsigned long arguments[] = {process_id, event_handle};
  std::size_t used = 0;
  command.clear();
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      command += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      command += '%';
      continue;
    }
    // An integer conversion: an optional l or ll, then d, i, u, x or X.
    const char* conversion = p;
    while (*conversion == 'l') ++conversion;
    const bool integer = conversion - p <= 2 && *conversion != '\0' && std::strchr("diuxX", *conversion) != nullptr;
    if (!integer || used == 2) return false;
    char text[32];
    const unsigned long value = arguments[used++];
    if (*conversion == 'x') std::snprintf(text, sizeof text, "%lx", value);
    else if (*conversion == 'X') std::snprintf(text, sizeof text, "%lX", value);
    else std::snprintf(text, sizeof text, "%lu", value);
    command += text;
    p = conversion;
  }
  return used == 2;
}

bool attach_debugger(const debugger_functions& functions, bool break_or_continue) {
  if (under_debugger(functions)) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const owned_handle attached_event(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
  if (attached_event.get() == nullptr) return false;
  char format[debugger_value_size + 1];
  if (!read_debugger_format(functions, format)) return false;
  std::string command;
  if (!debugger_command(format, GetCurrentProcessId(),
                        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(attached_event.get())), command))
    return false;

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION debugger{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &debugger))
    return false;
  const owned_handle process(debugger.hProcess);
  const owned_handle thread(debugger.hThread);
  // Attached once it sets the event or traces this process; not when it ends first.
  const HANDLE ends[] = {attached_event.get(), process.get()};
  bool attached = false;
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, ends, FALSE, tracer_poll_ms);
    if (r == WAIT_OBJECT_0) {
      attached = true;
      break;
    }
    if (r != WAIT_TIMEOUT) break;
    if (under_debugger(functions)) {
      attached = true;
      break;
    }
  }
  if (attached && break_or_continue) debugger_break();
  return attached;
}

}  // namespace detail

bool under_debugger() { return detail::under_debugger(detail::loaded_debugger_functions()); }

void debugger_break() {
  if (!under_debugger()) {
    // Asks the system what to do with the breakpoint: left to the process, return at once; a
    // debugger to see it (one has been attached meanwhile), or continued, break again below.
    struct breakpoint {
      bool left_to_the_process = false;

      static void raise(void*) { DebugBreak(); }
      static LONG ask_the_system(void*, EXCEPTION_POINTERS* exception) { return UnhandledExceptionFilter(exception); }
      static void asked(void* state) {
        EXCEPTION_RECORD record;
        if (TryExcept(raise, nullptr, ask_the_system, nullptr, &record) == TRY_EXCEPT_HANDLED)
          static_cast<breakpoint*>(state)->left_to_the_process = true;
      }
      static LONG take_it(void*, EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
    } state;
    EXCEPTION_RECORD record;
    // When the breakpoint cannot be guarded, it is not raised: unguarded it would end the process.
    if (TryExcept(breakpoint::asked, &state, breakpoint::take_it, nullptr, &record) == TRY_EXCEPT_FAILED ||
        state.left_to_the_process)
      return;
  }
  DebugBreak();
}

bool attach_debugger(bool break_or_continue) {
  return detail::attach_debugger(detail::loaded_debugger_functions(), break_or_continue);
}

std::string set_debugger(unit_test::const_string, const dbg_starter&) { return {}; }

void detect_memory_leaks(bool, unit_test::const_string) {}

void break_memory_alloc(long) {}

}  // namespace halyx::debug
