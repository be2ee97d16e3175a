// Every shipped library exports exactly its interface: each name of its table is in its dynamic
// symbol table, and nothing else is. Names are compared demangled and without parameter lists,
// so the tables read the same in both lanes.
#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

struct built_library {
  const char* name;
  const char* path;
};

const built_library built_libraries[] = {
#include "built_libraries.inc"
};

using name_set = std::set<std::string>;

// Every clock exports its constant, both now() overloads and its copy assignment; the wall clock
// adds its time_t conversions.
name_set clock_exports() {
  name_set names = {"halyx::chrono::system_clock::to_time_t", "halyx::chrono::system_clock::from_time_t"};
  for (const char* clock : {"system_clock", "steady_clock", "process_real_cpu_clock", "process_user_cpu_clock",
                            "process_system_cpu_clock", "process_cpu_clock", "thread_clock"}) {
    for (const char* member : {"is_steady", "now", "operator="}) {
      names.insert(std::string("halyx::chrono::") + clock + "::" + member);
    }
  }
  return names;
}
const name_set chrono_exports = clock_exports();

// The atomic library's interface, the same in its debug twin.
const name_set atomic_exports = {
    "halyx::atomics::detail::lock_pool::short_lock",
    "halyx::atomics::detail::lock_pool::long_lock",
    "halyx::atomics::detail::lock_pool::unlock",
    "halyx::atomics::detail::lock_pool::thread_fence",
    "halyx::atomics::detail::lock_pool::signal_fence",
    "halyx::atomics::detail::lock_pool::allocate_wait_state",
    "halyx::atomics::detail::lock_pool::free_wait_state",
    "halyx::atomics::detail::lock_pool::wait",
    "halyx::atomics::detail::lock_pool::notify_one",
    "halyx::atomics::detail::lock_pool::notify_all",
    "halyx::atomics::detail::initialize_wait_functions",
    "halyx::atomics::detail::wait_functions_once_flag",
    "halyx::atomics::detail::wait_on_address",
    "halyx::atomics::detail::wake_by_address_single",
    "halyx::atomics::detail::wake_by_address_all",
};
// The twenty C99 functions with a name suffix ("f", "", "l") and the classification templates
// instantiated for one type.
name_set math_exports(const std::string& suffix, const std::string& type) {
  name_set names;
  for (const char* function : {"acosh", "asinh", "atanh", "cbrt", "copysign", "erf", "erfc", "expm1", "fmax", "fmin",
                               "hypot", "lgamma", "llround", "log1p", "lround", "nextafter", "nexttoward", "round",
                               "tgamma", "trunc"})
    names.insert("halyx_" + std::string(function) + suffix);
  names.insert("int halyx::math::tr1::fpclassify<" + type + ">");
  for (const char* predicate : {"isfinite", "isinf", "isnan", "isnormal", "signbit"})
    names.insert("bool halyx::math::tr1::" + std::string(predicate) + "<" + type + ">");
  return names;
}

// The interface of each library.
const std::map<std::string, name_set> expected_exports = {
    {"halyx_atomic", atomic_exports},
    {"halyx_atomic_d", atomic_exports},
    {"halyx_platform",
     {
         // errors and messages
         "GetLastError", "SetLastError", "FormatMessageA", "FormatMessageW", "LocalAlloc", "LocalFree",
         "WideCharToMultiByte",
         // time
         "GetSystemTimeAsFileTime", "QueryPerformanceFrequency", "QueryPerformanceCounter", "GetCurrentProcess",
         "GetCurrentThread", "GetCurrentProcessId", "GetCurrentThreadId", "GetProcessTimes", "GetThreadTimes",
         // synchronisation
         "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared", "ReleaseSRWLockExclusive",
         "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared",
         "InitializeConditionVariable", "SleepConditionVariableSRW", "WakeConditionVariable",
         "WakeAllConditionVariable", "SwitchToThread", "SleepEx", "WaitOnAddress", "WakeByAddressSingle",
         "WakeByAddressAll",
         // modules
         "GetModuleHandleA", "GetModuleHandleW", "LoadLibraryA", "FreeLibrary", "GetProcAddress",
         // memory
         "VirtualAlloc", "VirtualFree", "VirtualQuery", "GetSystemInfo",
         // run-time library
         "halyx::crt::clock", "halyx::crt::strerror", "halyx::crt::_assert", "halyx::crt::abort",
         "halyx::crt::malloc", "halyx::crt::free", "halyx::crt::_aligned_malloc", "halyx::crt::_aligned_free", "halyx::crt::exit_list_refuses",
         "halyx::crt::_controlfp_s", "halyx::crt::_clearfp",
         // fault injection
         "halyx::platform::inject_fault", "halyx::platform::substitute_result", "halyx::platform::call_count",
         "halyx::platform::count_calls", "halyx::platform::hide_module", "halyx::platform::hide_function",
         "halyx::platform::add_message", "halyx::platform::live_local_allocations",
         "halyx::platform::clear_faults",
     }},
    {"halyx_chrono", chrono_exports},
    {"halyx_chrono_d", chrono_exports},
    {"halyx_timer",
     {
         "halyx::timer::format",
         "halyx::timer::cpu_timer::cpu_timer", "halyx::timer::cpu_timer::operator=",
         "halyx::timer::cpu_timer::is_stopped", "halyx::timer::cpu_timer::elapsed",
         "halyx::timer::cpu_timer::format", "halyx::timer::cpu_timer::start", "halyx::timer::cpu_timer::stop",
         "halyx::timer::cpu_timer::resume",
         "halyx::timer::auto_cpu_timer::auto_cpu_timer", "halyx::timer::auto_cpu_timer::~auto_cpu_timer",
         "halyx::timer::auto_cpu_timer::operator=", "halyx::timer::auto_cpu_timer::ostream",
         "halyx::timer::auto_cpu_timer::places", "halyx::timer::auto_cpu_timer::format_string",
         "halyx::timer::auto_cpu_timer::report",
     }},
    {"halyx_container",
     {
         // the heap: allocation, system memory
         "halyx::container::halyx_cont_malloc", "halyx::container::halyx_cont_free",
         "halyx::container::halyx_cont_memalign", "halyx::container::halyx_cont_size",
         "halyx::container::halyx_cont_chunksize", "halyx::container::halyx_cont_malloc_check",
         "halyx::container::halyx_cont_trim", "halyx::container::halyx_cont_footprint",
         "halyx::container::halyx_cont_mallopt",
         // the heap's container extensions
         "halyx::container::halyx_cont_allocation_command", "halyx::container::halyx_cont_alloc",
         "halyx::container::halyx_cont_grow", "halyx::container::halyx_cont_shrink",
         "halyx::container::halyx_cont_multialloc_nodes", "halyx::container::halyx_cont_multialloc_arrays",
         "halyx::container::halyx_cont_multidealloc", "halyx::container::halyx_cont_malloc_stats",
         "halyx::container::halyx_cont_allocated_memory", "halyx::container::halyx_cont_in_use_memory",
         "halyx::container::halyx_cont_all_deallocated", "halyx::container::halyx_cont_sync_create",
         "halyx::container::halyx_cont_sync_destroy", "halyx::container::halyx_cont_sync_lock",
         "halyx::container::halyx_cont_sync_unlock", "halyx::container::halyx_cont_global_sync_lock",
         "halyx::container::halyx_cont_global_sync_unlock",
     }},
    {"halyx_math_c99f", math_exports("f", "float")},
    {"halyx_math_c99f_d", math_exports("f", "float")},
    {"halyx_math_c99", math_exports("", "double")},
    {"halyx_math_c99_d", math_exports("", "double")},
    {"halyx_math_c99l", math_exports("l", "long double")},
    {"halyx_math_c99l_d", math_exports("l", "long double")},
};

// "ns::f[abi:cxx11](int) const" -> "ns::f": the ABI tag that a std::string in the signature
// brings, and the parameter list, are not part of the name.
std::string without_parameters(std::string name) {
  for (std::size_t tag; (tag = name.find("[abi:")) != std::string::npos;) {
    name.erase(tag, name.find(']', tag) + 1 - tag);
  }
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (name[i] == '(' && depth == 0 && i > 0) return name.substr(0, i);
  }
  return name;
}

std::string demangled(const char* symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0) return symbol;
  std::string result = text;
  std::free(text);
  return without_parameters(result);
}

// The names a shared library defines and exports in its dynamic symbol table.
name_set dynamic_exports(const char* path) {
  name_set names;
  elf_version(EV_CURRENT);
  const int fd = ::open(path, O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  EXPECT_NE(elf, nullptr) << path;
  for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section)) != nullptr;) {
    GElf_Shdr header;
    gelf_getshdr(section, &header);
    if (header.sh_type != SHT_DYNSYM) continue;
    Elf_Data* data = elf_getdata(section, nullptr);
    const std::size_t count = header.sh_size / header.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Sym symbol;
      gelf_getsym(data, static_cast<int>(i), &symbol);
      const int binding = GELF_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
        continue;
      names.insert(demangled(elf_strptr(elf, header.sh_link, symbol.st_name)));
    }
  }
  elf_end(elf);
  ::close(fd);
  return names;
}

TEST(Exports, EveryLibraryExportsExactlyItsInterface) {
  for (const built_library& library : built_libraries) {
    SCOPED_TRACE(library.name);
    const auto expected = expected_exports.find(library.name);
    ASSERT_NE(expected, expected_exports.end()) << "no table of exports for " << library.name;
    const name_set actual = dynamic_exports(library.path);
    for (const std::string& name : expected->second) EXPECT_TRUE(actual.contains(name)) << "missing: " << name;
    for (const std::string& name : actual) EXPECT_TRUE(expected->second.contains(name)) << "leaked: " << name;
  }
}

TEST(Exports, EveryTableBelongsToABuiltLibrary) {
  for (const auto& [name, exports] : expected_exports) {
    bool built = false;
    for (const built_library& library : built_libraries) built = built || name == library.name;
    EXPECT_TRUE(built) << name;
  }
}

}  // namespace
