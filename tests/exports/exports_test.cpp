// Every shipped library exports exactly its interface: each name that its build declares is in its
// dynamic symbol table, and nothing else is. Names are compared demangled and without parameter
// lists, so the lists read the same in both lanes.
#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using name_set = std::set<std::string>;

// Each library with the list of exports that its build declares.
struct exporting_library {
  const char* name;
  const char* path;
  name_set exports;
};

const exporting_library exporting_libraries[] = {
#include "exporting_libraries.inc"
};

// "ns::f[abi:cxx11](int) const" -> "ns::f": the ABI tag that a std::string in the signature
// brings, and the parameter list, are not part of the name. The call operator keeps its "()".
std::string without_parameters(std::string name) {
  for (std::size_t tag; (tag = name.find("[abi:")) != std::string::npos;) {
    name.erase(tag, name.find(']', tag) + 1 - tag);
  }
  constexpr std::string_view call_operator = "operator()";
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, call_operator.size(), call_operator) == 0) i += call_operator.size();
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

#if defined(HALYX_SANITIZED)
// Names that the sanitizers add to a library's symbol table, which are not part of its interface:
// AddressSanitizer's indicators of exported variables and tables ("__odr_asan.<symbol>"), and the
// type descriptions that UndefinedBehaviorSanitizer's checks refer to: of fundamental types (and
// pointers to them) under clang, of the C++ library's own polymorphic classes (the shared
// pointer's count, say) under GCC's checks of dynamic types.
bool added_by_sanitizer(const std::string& name) {
  if (name.starts_with("__odr_asan")) return true;
  std::string_view type = name;
  for (const std::string_view prefix : {"typeinfo name for ", "typeinfo for "}) {
    if (type.starts_with(prefix)) {
      type.remove_prefix(prefix.size());
      break;
    }
  }
  if (type.size() == name.size()) return false;
  if (type.starts_with("std::")) return true;
  // Pointers to a fundamental type, const or not, at either level.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view suffix : {" const", "*"}) {
      if (type.ends_with(suffix)) {
        type.remove_suffix(suffix.size());
        stripped = true;
      }
    }
  }
  static const std::set<std::string_view> fundamental_types = {
      "void", "bool", "char", "signed char", "unsigned char", "wchar_t", "char8_t", "char16_t", "char32_t",
      "short", "unsigned short", "int", "unsigned int", "long", "unsigned long", "long long", "unsigned long long",
      "__int128", "unsigned __int128", "float", "double", "long double", "__float128", "decltype(nullptr)"};
  return fundamental_types.contains(type);
}
#else
bool added_by_sanitizer(const std::string&) { return false; }
#endif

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
      // The names of the library's symbol versions are absolute symbols of their own.
      if (symbol.st_shndx == SHN_ABS) continue;
      std::string name = demangled(elf_strptr(elf, header.sh_link, symbol.st_name));
      if (!added_by_sanitizer(name)) names.insert(std::move(name));
    }
  }
  elf_end(elf);
  ::close(fd);
  return names;
}

TEST(Exports, EveryLibraryExportsExactlyItsInterface) {
  for (const exporting_library& library : exporting_libraries) {
    SCOPED_TRACE(library.name);
    const name_set actual = dynamic_exports(library.path);
    for (const std::string& name : library.exports) EXPECT_TRUE(actual.contains(name)) << "missing: " << name;
    for (const std::string& name : actual) EXPECT_TRUE(library.exports.contains(name)) << "leaked: " << name;
  }
}

}  // namespace
