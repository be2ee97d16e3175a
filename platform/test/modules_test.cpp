/*
 * Tests finding modules by name and then functions within them. A handle from GetModuleHandle or
 * LoadLibrary goes to GetProcAddress, and a failure at either step gives null with a last error
 * that tells an unknown module, an unknown function and a bad handle apart. hide_module and
 * hide_function take entries away until clear_faults brings them back.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/modules.hpp>
#include <halyx/platform/sync.hpp>

#include <gtest/gtest.h>

namespace {

using namespace halyx::platform;

// Converts a function's address to the type GetProcAddress returns, so that the two can be
// compared. GCC's warning about casts between unlike function types accepts void (*)() as a
// go-between.
template <class F>
FARPROC address_of(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

TEST(Modules, AddressWaitFunctionsAreFoundByName) {
  HMODULE synch = GetModuleHandleW(u"api-ms-win-core-synch-l1-2-0.dll");
  ASSERT_NE(synch, nullptr);
  EXPECT_EQ(GetProcAddress(synch, "WaitOnAddress"), address_of(&WaitOnAddress));
  EXPECT_EQ(GetProcAddress(synch, "WakeByAddressSingle"), address_of(&WakeByAddressSingle));
  EXPECT_EQ(GetProcAddress(synch, "WakeByAddressAll"), address_of(&WakeByAddressAll));
  EXPECT_EQ(GetProcAddress(synch, "Sleep"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(Modules, NamesMatchWithoutCaseAndSuffix) {
  HMODULE kernel = GetModuleHandleA("kernel32");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel);
  EXPECT_EQ(LoadLibraryA("Kernel32.dll"), kernel);
  // Freeing does not unload the module: the same handle still finds a function on the next line.
  EXPECT_TRUE(FreeLibrary(kernel));
  EXPECT_EQ(GetProcAddress(kernel, "QueryPerformanceCounter") != nullptr, true);
  EXPECT_NE(GetModuleHandleA("advapi32"), nullptr);
}

// Each module offers the functions whose rows name it: the synch module only the address waits,
// advapi32 nothing yet, and no module the run-time library's functions.
TEST(Modules, OfferOnlyTheFunctionsTheirTableRowsName) {
  const struct {
    const char* module;
    const char* function;
  } absent[] = {{"api-ms-win-core-synch-l1-2-0", "SleepEx"},
                {"advapi32", "GetLastError"},
                {"kernel32", "malloc"},
                {"kernel32", "_controlfp_s"}};
  for (const auto& c : absent) {
    HMODULE module = GetModuleHandleA(c.module);
    ASSERT_NE(module, nullptr) << c.module;
    EXPECT_EQ(GetProcAddress(module, c.function), nullptr) << c.module << " " << c.function;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  // Counterpart of the advapi32 row: the name is found here, so the null above was due to the
  // module and not to an unknown function.
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32"), "GetLastError"), address_of(&GetLastError));
}

TEST(Modules, UnknownNamesAndHandlesFail) {
  // Only a .dll suffix may be left out or added, and the rest must match in full: "kernel" is just
  // a prefix of a known name, and "kernel32.exe" has another suffix.
  struct lookup {
    const char* module;
    DWORD error;
  } cases[] = {{"user32", ERROR_MOD_NOT_FOUND}, {"kernel", ERROR_MOD_NOT_FOUND}, {"kernel32.exe", ERROR_MOD_NOT_FOUND}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetModuleHandleA(c.module), nullptr) << c.module;
    EXPECT_EQ(GetLastError(), c.error);
  }
  int not_a_module = 0;
  EXPECT_EQ(GetProcAddress(&not_a_module, "WaitOnAddress"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A pointer value below 65536 is an ordinal and not the address of a name. It has to be
  // recognised before anything reads it as a string, since reading address 5 would crash.
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32"), reinterpret_cast<const char*>(std::uintptr_t{5})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(Modules, TheProgramItselfOffersNoFunctions) {
  // A null name stands for the running program, which has a handle of its own but does not offer
  // even a function that the synch module has.
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetProcAddress(program, "WaitOnAddress"), nullptr);
}

TEST(Modules, TestsCanHideAModuleOrOneFunction) {
  scoped_faults faults;
  hide_function("api-ms-win-core-synch-l1-2-0.dll", "WakeByAddressAll");
  HMODULE synch = GetModuleHandleA("api-ms-win-core-synch-l1-2-0");
  ASSERT_NE(synch, nullptr);
  EXPECT_NE(GetProcAddress(synch, "WaitOnAddress"), nullptr);
  EXPECT_EQ(GetProcAddress(synch, "WakeByAddressAll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Hiding applies to the named module only, so kernel32 still offers the same function.
  EXPECT_NE(GetProcAddress(GetModuleHandleA("kernel32"), "WakeByAddressAll"), nullptr);

  // Hiding ignores case as lookup does: the upper-case name hides the module that is asked for in
  // lower case.
  hide_module("API-MS-WIN-CORE-SYNCH-L1-2-0.DLL");
  EXPECT_EQ(GetModuleHandleW(u"api-ms-win-core-synch-l1-2-0.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  clear_faults();
  EXPECT_NE(GetModuleHandleW(u"api-ms-win-core-synch-l1-2-0.dll"), nullptr);
}

TEST(Modules, InjectedFailures) {
  scoped_faults faults;
  // Faults are counted per operation, so three can wait at once, each striking the first call of
  // its own function. At the end the same GetProcAddress lookup fails once and then succeeds.
  inject_fault(operation::GetModuleHandleW, 1, ERROR_ACCESS_DENIED);
  inject_fault(operation::LoadLibraryA, 1, ERROR_NOT_ENOUGH_MEMORY);
  inject_fault(operation::GetProcAddress, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(LoadLibraryA("kernel32"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32"), "SleepEx"), nullptr);
  EXPECT_NE(GetProcAddress(GetModuleHandleA("kernel32"), "SleepEx"), nullptr);
}

}  // namespace
