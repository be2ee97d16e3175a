// The shipped library as a program loads it: its plain names with their symbol version, its
// stack note, and what a debugger makes of a context's frames.
#include <halyx/context/fcontext.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace halyx::context::detail;

// Through void (*)(), the function type that converts to and from every other without a warning.
template <class F>
void* address_of(F* f) {
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

TEST(ContextLibrary, ExportsItsPlainNamesAsVersionedFunctionsWithSizes) {
  const struct {
    const char* name;
    void* linked;
  } functions[] = {
      {"make_fcontext", address_of(&make_fcontext)},
      {"jump_fcontext", address_of(&jump_fcontext)},
      {"ontop_fcontext", address_of(&ontop_fcontext)},
  };
  // The linked column holds the address that this program's ordinary reference resolved to.
  // Comparing it with the versioned lookup shows that both routes reach the same function.
  for (const auto& [name, linked] : functions) {
    void* const versioned = dlvsym(RTLD_DEFAULT, name, "HALYX_CONTEXT_0");
    ASSERT_NE(versioned, nullptr) << name;
    EXPECT_EQ(versioned, linked) << name;
    Dl_info info;
    void* entry = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 store a pointer to the ELF symbol table entry in entry, which
    // is where the type and size are read from.
    ASSERT_NE(dladdr1(versioned, &info, &entry, RTLD_DL_SYMENT), 0) << name;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    ASSERT_NE(symbol, nullptr) << name;
    // The type sits in the low four bits of st_info in both ELF classes, so the ELF32 macro also
    // suits 64-bit symbols.
    EXPECT_EQ(ELF32_ST_TYPE(symbol->st_info), STT_FUNC) << name;
    EXPECT_GT(symbol->st_size, 0u) << name;
    EXPECT_NE(std::strstr(info.dli_fname, "libhalyx_context"), nullptr) << info.dli_fname;
  }
}

TEST(ContextLibrary, AsksForNoExecutableStack) {
  // Two flags, because a library without a PT_GNU_STACK header would leave executable false and
  // pass unnoticed if found were not checked as well.
  struct search {
    bool found = false;
    bool executable = false;
  } result;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        // Returning 0 makes dl_iterate_phdr go on to the next object; the 1 after the loop ends
        // the walk at the first match.
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libhalyx_context") == nullptr) return 0;
        auto* r = static_cast<search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_GNU_STACK) continue;
          r->found = true;
          r->executable = (info->dlpi_phdr[i].p_flags & PF_X) != 0;
        }
        return 1;
      },
      &result);
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.executable);
}

// gdb runs only in the native lane: this machine starts no i386 programs but through qemu.
TEST(ContextLibrary, ADebuggersBacktraceEndsAtTheContextsBottomFrame) {
#if defined(__i386__)
  GTEST_SKIP() << "no debugger for the emulated lane";
#else
  const std::string command = std::string("gdb -nx -batch -ex 'break probe_stop' -ex run -ex bt -ex kill ") +
                              BACKTRACE_PROBE + " 2>&1";
  FILE* gdb = ::popen(command.c_str(), "r");
  // popen starts a shell, so a missing gdb usually gives no null here: the shell's error text
  // lands in the output and the breakpoint check below skips the test.
  if (gdb == nullptr) GTEST_SKIP() << "cannot run gdb";
  std::string output;
  std::array<char, 512> chunk;
  while (std::fgets(chunk.data(), chunk.size(), gdb) != nullptr) output += chunk.data();
  ::pclose(gdb);
  // The comma matters: gdb reports a stop as "Breakpoint 1, ", while setting the breakpoint prints
  // "Breakpoint 1 at".
  if (output.find("Breakpoint 1, ") == std::string::npos) GTEST_SKIP() << "gdb could not run the probe:\n" << output;

  const std::size_t backtrace = output.find("#0 ");
  ASSERT_NE(backtrace, std::string::npos) << output;
  const std::string frames = output.substr(backtrace);
  EXPECT_NE(frames.find("probe_stop"), std::string::npos) << frames;
  EXPECT_NE(frames.find("probe_entry"), std::string::npos) << frames;
  EXPECT_NE(frames.find("fcontext_exit"), std::string::npos) << "the bottom frame\n" << frames;
  EXPECT_EQ(frames.find(" main ("), std::string::npos) << "nothing of the creator's stack\n" << frames;
  // Frames #0 to #2 are room enough for probe_stop, probe_entry and fcontext_exit; a #3 would mean
  // unwinding went on past the bottom.
  EXPECT_EQ(frames.find("#3 "), std::string::npos) << frames;
  EXPECT_EQ(frames.find("Backtrace stopped"), std::string::npos) << frames;
#endif
}

}  // namespace
