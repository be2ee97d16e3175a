// The engine's view of the process on elfutils' libdwfl. The loader's list of objects
// (dl_iterate_phdr) says what is loaded and where; libdwfl reads each object's symbol table and
// DWARF line table when they are first needed, and finds separate debug files by build ID on this
// machine (never over the network).
//
// libdw is loaded with dlopen on first use, so the layer does not link it: its header supplies
// the types and the declarations from which the function pointers take their types.
#include "symbol_session.hpp"

#include "intercept.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halyx::platform::detail {
namespace {

#define HALYX_LIBDW_FUNCTIONS(F)                                                                           \
  F(dwfl_begin) F(dwfl_end) F(dwfl_report_begin) F(dwfl_report_begin_add) F(dwfl_report_elf) F(dwfl_report_end) \
  F(dwfl_addrmodule) F(dwfl_module_info) F(dwfl_module_getsymtab) F(dwfl_module_getsym_info)                    \
  F(dwfl_module_addrdie) F(dwfl_module_getsrc) F(dwfl_lineinfo) F(dwfl_linux_proc_find_elf)                   \
  F(dwfl_build_id_find_debuginfo) F(dwarf_haspc)

// The functions of libdw that the engine calls, found once the library is loaded.
struct libdw_functions {
#define HALYX_LIBDW_POINTER(name) decltype(&::name) name = nullptr;
  HALYX_LIBDW_FUNCTIONS(HALYX_LIBDW_POINTER)
#undef HALYX_LIBDW_POINTER
};

// Loads libdw for the rest of the process; false, with nothing kept loaded, when it is missing or
// lacks a function.
bool load_libdw(libdw_functions& dw) {
  void* library = ::dlopen(debug_information_library, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
#define HALYX_LIBDW_FIND(name)                                              \
  dw.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (dw.name == nullptr) {                                                 \
    ::dlclose(library);                                                     \
    return false;                                                           \
  }
  HALYX_LIBDW_FUNCTIONS(HALYX_LIBDW_FIND)
#undef HALYX_LIBDW_FIND
  return true;
}

// A function of an object's symbol table, at its absolute address.
struct function_symbol {
  Dwarf_Addr start;
  Dwarf_Addr end;
  const char* symbol_name;  // as the table has it: mangled, perhaps with a version ("@@GLIBC_2.34")
  int rank;                 // of aliases at one address the global one names it, then a weak one
  std::string name;         // demangled, made on first use
};

// An object as the loader lists it: where it is placed and the name it was loaded by.
struct loaded_object {
  std::uintptr_t base;
  std::string loader_name;
  bool operator==(const loaded_object&) const = default;
};

// The loader's list of objects and its counters of loads and unloads, taken in one pass.
struct loader_view {
  unsigned long long loads = 0;
  unsigned long long unloads = 0;
  std::vector<loaded_object> objects;
};

int add_to_view(dl_phdr_info* info, std::size_t, void* argument) {
  auto& view = *static_cast<loader_view*>(argument);
  view.loads = info->dlpi_adds;
  view.unloads = info->dlpi_subs;
  view.objects.push_back({info->dlpi_addr, info->dlpi_name});
  return 0;
}

int read_counters(dl_phdr_info* info, std::size_t, void* argument) {
  auto& view = *static_cast<loader_view*>(argument);
  view.loads = info->dlpi_adds;
  view.unloads = info->dlpi_subs;
  return 1;  // every object carries the counters: the walk stops at the first
}

// The file of an object: the loader lists the program itself first, without a name.
std::string file_of(const loaded_object& object, bool is_program) {
  if (!is_program) return object.loader_name;
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class symbol_session {
 public:
  bool available() {
    std::lock_guard lock(mutex_);
    if (!load_tried_) {
      load_tried_ = true;
      loaded_ = load_libdw(dw_);
      callbacks_.find_elf = dw_.dwfl_linux_proc_find_elf;
      callbacks_.find_debuginfo = dw_.dwfl_build_id_find_debuginfo;
    }
    return loaded_;
  }

  bool take_stock() {
    std::lock_guard lock(mutex_);
    try {
      return report_loaded_objects();
    } catch (const std::bad_alloc&) {
      end_session();  // a report cut short leaves libdwfl unusable: the next attach starts over
      return false;
    }
  }

  HRESULT name_by_offset(ULONG64 offset, char* buffer, ULONG buffer_size, ULONG* name_size,
                         ULONG64* displacement) {
    std::lock_guard lock(mutex_);
    Dwfl_Module* module = module_at(offset);
    if (module == nullptr) return E_FAIL;
    Dwarf_Addr module_start = 0;
    std::string text = dw_.dwfl_module_info(module, nullptr, &module_start, nullptr, nullptr, nullptr, nullptr, nullptr);
    Dwarf_Addr from = module_start;
    if (function_symbol* function = containing_function(module, offset)) {
      text += '!';
      text += demangled_name(*function);
      from = function->start;
    } else {
      char digits[2 * sizeof(ULONG64)];
      const auto end = std::to_chars(digits, digits + sizeof digits, offset - module_start, 16).ptr;
      text += "+0x";
      text.append(digits, end);
    }
    if (displacement != nullptr) *displacement = offset - from;
    return give_text(text, buffer, buffer_size, name_size);
  }

  HRESULT line_by_offset(ULONG64 offset, ULONG* line, char* buffer, ULONG buffer_size, ULONG* file_size,
                         ULONG64* displacement) {
    std::lock_guard lock(mutex_);
    Dwfl_Module* module = module_at(offset);
    if (module == nullptr) return E_FAIL;
    // libdwfl gives code between two compilation units (code without debug information) to the
    // one before it, and then a line of that unit's last function: only a unit whose own ranges
    // hold the address answers.
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dw_.dwfl_module_addrdie(module, offset, &bias);
    if (unit == nullptr || dw_.dwarf_haspc(unit, offset - bias) != 1) return E_FAIL;
    Dwfl_Line* record = dw_.dwfl_module_getsrc(module, offset);
    if (record == nullptr) return E_FAIL;
    Dwarf_Addr line_start = 0;
    int line_number = 0;
    const char* file = dw_.dwfl_lineinfo(record, &line_start, &line_number, nullptr, nullptr, nullptr);
    // Line 0 marks code that belongs to no line of the source.
    if (file == nullptr || line_number <= 0) return E_FAIL;
    if (line != nullptr) *line = static_cast<ULONG>(line_number);
    if (displacement != nullptr) *displacement = offset - line_start;
    return give_text(file, buffer, buffer_size, file_size);
  }

 private:
  // Reports the objects to libdwfl when the loader's counters moved since the last report.
  bool report_loaded_objects() {
    loader_view now;
    ::dl_iterate_phdr(read_counters, &now);
    if (dwfl_ != nullptr && now.loads == loads_ && now.unloads == unloads_) return true;

    loader_view view;
    ::dl_iterate_phdr(add_to_view, &view);
    // Objects only added: report the new ones beside the ones known. Any unloaded: start over, as
    // another object may now lie where the unloaded one did.
    if (dwfl_ == nullptr || view.unloads != unloads_) {
      if (!start_over()) return false;
    } else {
      dw_.dwfl_report_begin_add(dwfl_);
    }
    for (std::size_t i = 0; i < view.objects.size(); ++i) {
      const loaded_object& object = view.objects[i];
      if (std::ranges::find(reported_, object) != reported_.end()) continue;
      // Remembered even when it cannot be read (the kernel's vDSO has no file), so that it is
      // not tried again.
      reported_.push_back(object);
      const std::string file = file_of(object, i == 0);
      if (file.empty()) continue;
      const std::string module(base_name(file));
      dw_.dwfl_report_elf(dwfl_, module.c_str(), file.c_str(), -1, object.base, false);
    }
    if (dw_.dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      end_session();
      return false;
    }
    loads_ = view.loads;
    unloads_ = view.unloads;
    return true;
  }

  bool start_over() {
    end_session();
    dwfl_ = dw_.dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return false;
    dw_.dwfl_report_begin(dwfl_);
    return true;
  }

  void end_session() {
    if (dwfl_ != nullptr) dw_.dwfl_end(dwfl_);
    dwfl_ = nullptr;
    reported_.clear();
    functions_.clear();
  }

  Dwfl_Module* module_at(ULONG64 offset) {
    // On a 32-bit machine an offset beyond 32 bits is no address of this process.
    if (offset > std::numeric_limits<std::uintptr_t>::max()) return nullptr;
    return dw_.dwfl_addrmodule(dwfl_, offset);
  }

  function_symbol* containing_function(Dwfl_Module* module, Dwarf_Addr address) {
    auto entry = functions_.find(module);
    if (entry == functions_.end()) entry = functions_.emplace(module, read_functions(module)).first;
    std::vector<function_symbol>& functions = entry->second;
    auto after = std::ranges::upper_bound(functions, address, {}, &function_symbol::start);
    if (after == functions.begin()) return nullptr;
    function_symbol& candidate = *std::prev(after);
    return address < candidate.end ? &candidate : nullptr;
  }

  // The functions of the object's symbol table, by address, one for each address. The table is
  // read once per object: libdwfl's own search walks all of it on every look-up.
  std::vector<function_symbol> read_functions(Dwfl_Module* module) {
    std::vector<function_symbol> functions;
    const int count = dw_.dwfl_module_getsymtab(module);
    for (int i = 1; i < count; ++i) {
      GElf_Sym symbol;
      GElf_Addr address = 0;
      GElf_Word section = SHN_UNDEF;
      const char* name = dw_.dwfl_module_getsym_info(module, i, &symbol, &address, &section, nullptr, nullptr);
      if (name == nullptr || *name == '\0' || section == SHN_UNDEF) continue;
      const int type = GELF_ST_TYPE(symbol.st_info);
      if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
      const int binding = GELF_ST_BIND(symbol.st_info);
      const int rank = binding == STB_GLOBAL || binding == STB_GNU_UNIQUE ? 2 : binding == STB_WEAK ? 1 : 0;
      // A function of unknown size (hand-written assembler) contains only its first address.
      const Dwarf_Addr size = symbol.st_size > 0 ? symbol.st_size : 1;
      functions.push_back({address, address + size, name, rank, {}});
    }
    std::ranges::sort(functions, [](const function_symbol& a, const function_symbol& b) {
      return a.start != b.start ? a.start < b.start : a.rank > b.rank;
    });
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const function_symbol& a, const function_symbol& b) { return a.start == b.start; }),
                    functions.end());
    return functions;
  }

  // The function's name as its source has it: demangled, without the symbol's version, and
  // without the demangler's note on copies that the compiler made of the function
  // ("f(int) [clone .constprop.0]"), which are still f.
  static const std::string& demangled_name(function_symbol& function) {
    if (function.name.empty()) {
      std::string symbol(function.symbol_name, std::strcspn(function.symbol_name, "@"));
      int status = 0;
      char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
      if (demangled != nullptr) {
        symbol = demangled;
        std::free(demangled);
        if (const std::size_t clone = symbol.find(" [clone "); clone != std::string::npos) symbol.resize(clone);
      }
      function.name = std::move(symbol);
    }
    return function.name;
  }

  static HRESULT give_text(std::string_view text, char* buffer, ULONG buffer_size, ULONG* text_size) {
    const std::size_t needed = text.size() + 1;
    if (needed > std::numeric_limits<ULONG>::max()) return E_FAIL;
    if (text_size != nullptr) *text_size = static_cast<ULONG>(needed);
    if (buffer == nullptr) return S_OK;
    if (buffer_size == 0) return S_FALSE;
    const std::size_t copied = std::min<std::size_t>(text.size(), buffer_size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied == text.size() ? S_OK : S_FALSE;
  }

  std::mutex mutex_;
  bool load_tried_ = false;
  bool loaded_ = false;
  libdw_functions dw_;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
  unsigned long long loads_ = 0;    // the loader's counters when the objects were last reported
  unsigned long long unloads_ = 0;
  std::vector<loaded_object> reported_;
  std::unordered_map<Dwfl_Module*, std::vector<function_symbol>> functions_;
};

symbol_session& session() {
  static symbol_session* const instance = new symbol_session;  // lives as long as the process
  return *instance;
}

}  // namespace

bool debug_information_available() noexcept {
  if (faults_armed.load(std::memory_order_relaxed) && module_hidden(debug_information_library)) return false;
  try {
    return session().available();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool take_stock_of_loaded_objects() noexcept { return session().take_stock(); }

HRESULT name_by_offset(ULONG64 offset, char* name_buffer, ULONG name_buffer_size, ULONG* name_size,
                       ULONG64* displacement) noexcept {
  try {
    return session().name_by_offset(offset, name_buffer, name_buffer_size, name_size, displacement);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT line_by_offset(ULONG64 offset, ULONG* line, char* file_buffer, ULONG file_buffer_size, ULONG* file_size,
                       ULONG64* displacement) noexcept {
  try {
    return session().line_by_offset(offset, line, file_buffer, file_buffer_size, file_size, displacement);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace halyx::platform::detail
