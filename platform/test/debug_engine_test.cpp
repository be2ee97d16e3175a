// The debug engine and COM initialisation: the per-thread count, the client's interfaces and the
// order in which they work, the look-ups and their text protocol, objects loaded and unloaded
// while the program runs, and libdw missing.
#include <halyx/platform/debug_engine.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace engine_probe {

// Its entry address belongs to this line.
[[gnu::noinline]] int probe_function(int x) { return x * 7 + 3; } constexpr ULONG probe_line = __LINE__;

// A copy of a function as the compiler names one, with a suffix after the mangled name.
[[gnu::noinline]] int cloned_function(int x) asm("_ZN12engine_probe15cloned_functionEi.constprop.0");
// The definition stands apart from the declaration because GCC does not accept an asm name on a
// function definition.
int cloned_function(int x) { return x * 5 + 1; }

}  // namespace engine_probe

namespace {

using namespace halyx::platform;

// Going through uintptr_t widens a 32-bit address with zeros; a sign-extended one would no longer
// match the address looked up.
ULONG64 offset_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
const void* code_of(int (*f)(int)) { return reinterpret_cast<const void*>(f); }

std::string program_name() {
  // readlink adds no terminator, so the string is built from the returned length. A failed call
  // gives an empty name.
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string file(path, length > 0 ? static_cast<std::size_t>(length) : 0);
  // Keeps what follows the last slash: "/build/bin/tests" gives "tests". Without a slash, rfind
  // returns npos, adding 1 wraps it to 0, and the whole text is kept.
  return file.substr(file.rfind('/') + 1);
}

TEST(ComInitialisation, CountsPerThreadUnderOneModel) {
  // A new thread starts with a count of zero, and whatever the test leaves behind ends with the
  // thread instead of reaching other tests.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The refused call must not count: two calls have succeeded so far, so the first
    // CoUninitialize leaves one and the second leaves none.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // The model belongs to the thread, so another thread may choose the other one while this one
    // is initialised.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }).join();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE) << "one still counted";
    CoUninitialize();
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "all undone: the model is free again";
    CoUninitialize();
  }).join();
}

TEST(ComInitialisation, RefusesBadArgumentsAndInjectedFaultsCountNothing) {
  std::thread([] {
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x8), E_INVALIDARG);
    scoped_faults faults;
    inject_fault(operation::CoInitializeEx, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    // S_OK rather than S_FALSE shows that neither the refused calls nor the injected failure added
    // to the count.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

// The three interfaces of one client, released when the test ends.
struct client_interfaces {
  // Each pointer that is not null owns one reference.
  IDebugClient* client = nullptr;
  IDebugControl* control = nullptr;
  IDebugSymbols* symbols = nullptr;

  client_interfaces() {
    // EXPECT is used since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. Tests check the pointers themselves before they go on.
    EXPECT_EQ(DebugCreate(IID_IDebugClient, reinterpret_cast<void**>(&client)), S_OK);
    if (client == nullptr) return;
    EXPECT_EQ(client->QueryInterface(IID_IDebugControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(client->QueryInterface(IID_IDebugSymbols, reinterpret_cast<void**>(&symbols)), S_OK);
  }
  ~client_interfaces() {
    // The casts give the list a single element type. Pointers that were never obtained are null
    // and skipped.
    for (IUnknown* i : {static_cast<IUnknown*>(symbols), static_cast<IUnknown*>(control),
                        static_cast<IUnknown*>(client)})
      if (i != nullptr) i->Release();
  }
  client_interfaces(const client_interfaces&) = delete;
  client_interfaces& operator=(const client_interfaces&) = delete;

  // Brings the client to the state that look-ups need: attached, with the attach event taken by
  // WaitForEvent. The conditions stop at the first failure, so no missing interface is called.
  bool attach() {
    return client != nullptr && control != nullptr && symbols != nullptr &&
           client->AttachProcess(0, GetCurrentProcessId(), DEBUG_ATTACH_NONINVASIVE | DEBUG_ATTACH_NONINVASIVE_NO_SUSPEND) ==
               S_OK &&
           control->WaitForEvent(0, INFINITE) == S_OK;
  }

  // The whole text of a name look-up, or the failure result.
  std::string name(ULONG64 offset, HRESULT* result = nullptr, ULONG64* displacement = nullptr) {
    // Only S_OK yields the text. A cut-off name (S_FALSE) also comes back empty, and on failure
    // the buffer is not read, as it may never have been written.
    char buffer[1024];
    ULONG size = 0;
    const HRESULT r = symbols->GetNameByOffset(offset, buffer, sizeof buffer, &size, displacement);
    if (result != nullptr) *result = r;
    return r == S_OK ? buffer : "";
  }
};

TEST(DebugEngine, OneObjectBehindTheInterfaces) {
  client_interfaces i;
  ASSERT_NE(i.symbols, nullptr);
  IUnknown* from_client = nullptr;
  IUnknown* from_symbols = nullptr;
  // COM identifies an object by its IUnknown pointer, so asking two different interfaces for it
  // must give the same address.
  ASSERT_EQ(i.client->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&from_client)), S_OK);
  ASSERT_EQ(i.symbols->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&from_symbols)), S_OK);
  EXPECT_EQ(from_client, from_symbols);
  // Three references from the fixture and two from the queries make five, and Release returns what
  // remains after it.
  EXPECT_EQ(from_client->Release(), 4u);  // client, control, symbols and from_symbols
  EXPECT_EQ(from_symbols->Release(), 3u);

  // Pointing the variable at itself makes it non-null without another object, so the check for
  // null proves that the failing call cleared it.
  void* other = &other;
  constexpr IID unknown_interface = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(i.client->QueryInterface(unknown_interface, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(DebugCreate(unknown_interface, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(i.client->QueryInterface(IID_IDebugControl, nullptr), E_POINTER);
  EXPECT_EQ(DebugCreate(IID_IDebugClient, nullptr), E_POINTER);
}

TEST(DebugEngine, AttachesToThisProcessOnlyAndLooksUpOnlyAfterTheAttachEvent) {
  client_interfaces i;
  ASSERT_NE(i.symbols, nullptr);
  const ULONG64 probe = offset_of(code_of(engine_probe::probe_function));
  HRESULT result = S_OK;
  ULONG line = 0;

  // Without an attach there is no event to wait for, and the call must report that instead of
  // blocking on the infinite timeout.
  EXPECT_EQ(i.control->WaitForEvent(0, INFINITE), E_UNEXPECTED);
  i.name(probe, &result);
  EXPECT_EQ(result, E_UNEXPECTED);

  const DWORD pid = GetCurrentProcessId();
  // Each row breaks one condition: a server other than 0, the id of another process, and flags
  // without the noninvasive bit.
  const struct {
    ULONG64 server;
    ULONG process_id;
    ULONG flags;
  } refused[] = {{1, pid, DEBUG_ATTACH_NONINVASIVE}, {0, pid + 1, DEBUG_ATTACH_NONINVASIVE}, {0, pid, 0}};
  for (const auto& r : refused) EXPECT_EQ(i.client->AttachProcess(r.server, r.process_id, r.flags), E_INVALIDARG);

  // Succeeds only if the refused attempts above left the client unattached; a second attach to the
  // same process is then refused.
  ASSERT_EQ(i.client->AttachProcess(0, pid, DEBUG_ATTACH_NONINVASIVE), S_OK);
  EXPECT_EQ(i.client->AttachProcess(0, pid, DEBUG_ATTACH_NONINVASIVE), E_UNEXPECTED);
  i.name(probe, &result);
  EXPECT_EQ(result, E_UNEXPECTED) << "before the attach event";
  EXPECT_EQ(i.symbols->GetLineByOffset(probe, &line, nullptr, 0, nullptr, nullptr), E_UNEXPECTED);

  // The refused wait must not use up the attach event, because the next call still has to receive
  // it.
  EXPECT_EQ(i.control->WaitForEvent(1, INFINITE), E_INVALIDARG);
  EXPECT_EQ(i.control->WaitForEvent(0, INFINITE), S_OK);
  EXPECT_EQ(i.control->WaitForEvent(0, INFINITE), S_FALSE) << "no further events, and no waiting";
  EXPECT_NE(i.name(probe), "");
}

TEST(DebugEngine, NamesTheContainingFunctionAndItsLine) {
  client_interfaces i;
  ASSERT_TRUE(i.attach());
  const ULONG64 probe = offset_of(code_of(engine_probe::probe_function));

  ULONG64 displacement = 0;
  // Three bytes past the entry still names the containing function. The distance comes back in the
  // displacement alone and is not added to the text.
  EXPECT_EQ(i.name(probe + 3, nullptr, &displacement), program_name() + "!engine_probe::probe_function(int)");
  EXPECT_EQ(displacement, 3u);
  // The demangled name has to come out without the suffix that the symbol carries after its
  // mangled part.
  EXPECT_EQ(i.name(offset_of(code_of(engine_probe::cloned_function))),
            program_name() + "!engine_probe::cloned_function(int)");

  ULONG line = 0;
  char file[1024];
  ULONG file_size = 0;
  // Starts at a value other than zero, so the 0 expected below must have been written by the call.
  displacement = 99;
  ASSERT_EQ(i.symbols->GetLineByOffset(probe, &line, file, sizeof file, &file_size, &displacement), S_OK);
  EXPECT_EQ(line, engine_probe::probe_line);
  EXPECT_EQ(displacement, 0u);
  const std::string path = file;
  EXPECT_EQ(path.front(), '/') << path;
  // Only the end of the path is compared, since the directory above it depends on where the source
  // tree lies.
  EXPECT_TRUE(path.ends_with("/platform/test/debug_engine_test.cpp")) << path;
  EXPECT_EQ(file_size, path.size() + 1);

  // A null file buffer asks for the line alone.
  line = 0;
  EXPECT_EQ(i.symbols->GetLineByOffset(probe, &line, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(line, engine_probe::probe_line);
}

TEST(DebugEngine, TextsFollowTheBufferProtocol) {
  client_interfaces i;
  ASSERT_TRUE(i.attach());
  const ULONG64 probe = offset_of(code_of(engine_probe::probe_function));
  const std::string whole = i.name(probe);
  ASSERT_NE(whole, "");
  const ULONG needed = static_cast<ULONG>(whole.size() + 1);

  // A buffer of n bytes receives at most n - 1 characters and a zero: size 5 holds the first four
  // characters, and size 1 only the zero. Size 0 leaves the buffer alone. The reported size is the
  // full one in every row, so a caller can tell how much to allocate.
  const struct {
    ULONG buffer_size;
    HRESULT result;
    std::string text;
  } cases[] = {
      {needed, S_OK, whole},
      {needed - 1, S_FALSE, whole.substr(0, whole.size() - 1)},
      {5, S_FALSE, whole.substr(0, 4)},
      {1, S_FALSE, ""},
      {0, S_FALSE, "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer_size);
    // The text put in beforehand shows whether the zero-sized call wrote anything.
    char buffer[1024] = "untouched";
    ULONG size = 0;
    EXPECT_EQ(i.symbols->GetNameByOffset(probe, buffer, c.buffer_size, &size, nullptr), c.result);
    EXPECT_EQ(buffer, c.text);
    EXPECT_EQ(size, needed);
  }
  ULONG size = 0;
  // Unlike a real buffer of size 0, which counts as cut off and gives S_FALSE, a null buffer is a
  // plain question and gives S_OK.
  EXPECT_EQ(i.symbols->GetNameByOffset(probe, nullptr, 0, &size, nullptr), S_OK) << "a null buffer asks for the size";
  EXPECT_EQ(size, needed);
}

// A look-up at element 10 lands inside the array and not at its start, so the result cannot rest
// on an address that matches a symbol exactly.
int data_in_the_program[64];

TEST(DebugEngine, AddressesOutsideFunctions) {
  client_interfaces i;
  ASSERT_TRUE(i.attach());

  // Data of the program: no function, so the module and the offset in it.
  Dl_info program;
  ASSERT_NE(::dladdr(&data_in_the_program[10], &program), 0);
  // Distance from the module's load address. With a base of 0x1000 and data at 0x5028 the expected
  // text ends in "+0x4028", and the displacement is the same number.
  const auto data_offset = reinterpret_cast<std::uintptr_t>(&data_in_the_program[10]) -
                           reinterpret_cast<std::uintptr_t>(program.dli_fbase);
  char hex[32];
  std::snprintf(hex, sizeof hex, "+0x%llx", static_cast<unsigned long long>(data_offset));
  ULONG64 displacement = 0;
  // The module is followed by "+" and the offset here; "!" stands only before a function name.
  EXPECT_EQ(i.name(offset_of(&data_in_the_program[10]), nullptr, &displacement), program_name() + hex);
  EXPECT_EQ(displacement, data_offset);
  ULONG line = 0;
  // A line needs a function's code, so the same address that has a name has no line.
  EXPECT_EQ(i.symbols->GetLineByOffset(offset_of(&data_in_the_program[10]), &line, nullptr, 0, nullptr, nullptr),
            E_FAIL);

  // Nothing there at all.
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // Mapping a page and giving it back yields a realistic address with nothing behind it. Only the
  // number is used afterwards.
  void* page = ::mmap(nullptr, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ::munmap(page, page_size);
  const ULONG64 probe = offset_of(code_of(engine_probe::probe_function));
  // If the look-up cut the last value down to 32 bits, a 32-bit build would find probe_function
  // there and wrongly succeed.
  const ULONG64 nowhere[] = {0, offset_of(page), offset_of(page) + 100,
                             // the probe's address with the top bit set: beyond 32 bits, no
                             // address of a 32-bit machine; not canonical on a 64-bit one
                             probe | (ULONG64{1} << 63)};
  for (const ULONG64 offset : nowhere) {
    SCOPED_TRACE(offset);
    char buffer[64] = "untouched";
    ULONG size = 0;
    EXPECT_EQ(i.symbols->GetNameByOffset(offset, buffer, sizeof buffer, &size, nullptr), E_FAIL);
    EXPECT_EQ(i.symbols->GetLineByOffset(offset, &line, buffer, sizeof buffer, &size, nullptr), E_FAIL);
    // On failure neither call may touch the text buffer or the size, both of which they share
    // here.
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(size, 0u);
  }
}

// Each attach takes stock of the loaded objects: a library loaded since the last one is known,
// and one unloaded is gone.
TEST(DebugEngine, FollowsLibrariesLoadedAndUnloaded) {
  {
    // An attach before the library is loaded, so a list of objects kept from this time would lack
    // it and the look-up further down would fail.
    client_interfaces before;
    ASSERT_TRUE(before.attach());
  }
  void* library = ::dlopen(ENGINE_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const void* function = ::dlsym(library, "engine_probe_module_function");
  ASSERT_NE(function, nullptr);
  {
    client_interfaces loaded;
    ASSERT_TRUE(loaded.attach());
    // The symbol is not a mangled C++ name, so it appears as it is, without a parameter list.
    EXPECT_EQ(loaded.name(offset_of(function)), "libengine_probe_module.so!engine_probe_module_function");
  }
  // From here on the function's address is only a number to look up; calling it would jump into
  // unmapped memory.
  ASSERT_EQ(::dlclose(library), 0);
  client_interfaces unloaded;
  ASSERT_TRUE(unloaded.attach());
  HRESULT result = S_OK;
  unloaded.name(offset_of(function), &result);
  EXPECT_EQ(result, E_FAIL);
  // The program itself is still known, so the failure above comes from the unloaded library and
  // not from a broken attach.
  EXPECT_EQ(unloaded.name(offset_of(code_of(engine_probe::probe_function))),
            program_name() + "!engine_probe::probe_function(int)");
}

TEST(DebugEngine, HiddenLibdwLooksMissing) {
  scoped_faults faults;
  hide_module(debug_information_library);
  // Not null at first, so the check below shows that DebugCreate clears the pointer when it fails.
  void* client = &client;
  EXPECT_EQ(DebugCreate(IID_IDebugClient, &client), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(client, nullptr);
  // Makes the library visible again within the same test: the earlier failure must not be
  // remembered, and a new client has to work.
  clear_faults();
  client_interfaces found;
  EXPECT_TRUE(found.attach());
}

// Each step can be made to fail, with the last error as its result; the steps after a failed
// attach or wait find no attached client.
TEST(DebugEngine, InjectedFaultsFailEachStep) {
  const HRESULT denied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  {
    scoped_faults faults;
    inject_fault(operation::DebugCreate, 1, ERROR_ACCESS_DENIED);
    void* client = &client;
    EXPECT_EQ(DebugCreate(IID_IDebugClient, &client), denied);
    EXPECT_EQ(client, nullptr);

    // Set before DebugCreate on purpose: if creating a client went through QueryInterface, it
    // would use up the fault and fail here.
    inject_fault(operation::QueryInterface, 1, ERROR_ACCESS_DENIED);
    ASSERT_EQ(DebugCreate(IID_IDebugClient, &client), S_OK) << "DebugCreate does not ask QueryInterface";
    void* control = &control;
    EXPECT_EQ(static_cast<IDebugClient*>(client)->QueryInterface(IID_IDebugControl, &control), denied);
    EXPECT_EQ(control, nullptr);
    // A result of 0 shows that the failed query took no reference; otherwise the object would
    // outlive this call.
    EXPECT_EQ(static_cast<IDebugClient*>(client)->Release(), 0u);
  }

  // Expected results of the four calls in the order they are made. A failed attach or wait spoils
  // all later steps, while a failed name look-up leaves the line look-up working, and the reverse.
  const struct {
    operation step;
    HRESULT attach, wait, name, line;
  } cases[] = {
      {operation::AttachProcess, denied, E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED},
      {operation::WaitForEvent, S_OK, denied, E_UNEXPECTED, E_UNEXPECTED},
      {operation::GetNameByOffset, S_OK, S_OK, denied, S_OK},
      {operation::GetLineByOffset, S_OK, S_OK, S_OK, denied},
  };
  const ULONG64 probe = offset_of(code_of(engine_probe::probe_function));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.step));
    client_interfaces i;
    ASSERT_NE(i.symbols, nullptr);
    // Declared after the client, so the faults are gone before the interfaces are released.
    scoped_faults faults;
    // The step fails on every call, and the other three run without a fault of their own, so their
    // results show only what follows from the failed step.
    inject_fault(c.step, every_call, ERROR_ACCESS_DENIED);
    EXPECT_EQ(i.client->AttachProcess(0, GetCurrentProcessId(), DEBUG_ATTACH_NONINVASIVE), c.attach);
    EXPECT_EQ(i.control->WaitForEvent(0, INFINITE), c.wait);
    char buffer[256];
    EXPECT_EQ(i.symbols->GetNameByOffset(probe, buffer, sizeof buffer, nullptr, nullptr), c.name);
    ULONG line = 0;
    EXPECT_EQ(i.symbols->GetLineByOffset(probe, &line, nullptr, 0, nullptr, nullptr), c.line);
  }
}

}  // namespace
