// The debug engine, and COM initialisation of the calling thread.
//
// The engine tells, for an address in this process, the function that contains it (as
// "module!function") and its source file and line. It is reached through COM-style interfaces:
//
//   IDebugClient* client;
//   DebugCreate(IID_IDebugClient, reinterpret_cast<void**>(&client));
//   client->QueryInterface(IID_IDebugControl, ...);              // and IID_IDebugSymbols
//   client->AttachProcess(0, GetCurrentProcessId(), DEBUG_ATTACH_NONINVASIVE);
//   control->WaitForEvent(0, INFINITE);                          // the engine learns the modules
//   symbols->GetNameByOffset(address, buffer, size, &needed, nullptr);
//   ... Release() each interface obtained ...
//
// The answers come from the symbol tables and the DWARF debug information of the loaded objects,
// read through elfutils' libdw. The layer loads libdw when the first client is made, so a program
// that never asks pays nothing for it; while it is missing (or hidden by a test, see
// `debug_information_library`) no client can be made. All clients share one view of the process,
// which follows the objects that the program loads and unloads.
#ifndef HALYX_PLATFORM_DEBUG_ENGINE_HPP
#define HALYX_PLATFORM_DEBUG_ENGINE_HPP

#include <halyx/platform/function_tables.hpp>

// The result of a COM call: 0 and positive values succeed (S_FALSE: in part, or nothing to do),
// negative ones fail.
using HRESULT = LONG;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

constexpr bool SUCCEEDED(HRESULT result) noexcept { return result >= 0; }
constexpr bool FAILED(HRESULT result) noexcept { return result < 0; }

// A platform error number as a failure result: the number in the low 16 bits under the facility
// of the platform's error numbers (7).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) noexcept {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// CoInitializeEx: the concurrency model of the calling thread.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// AttachProcess: a non-invasive attach reads the process without stopping or controlling it;
// this engine attaches no other way.
inline constexpr ULONG DEBUG_ATTACH_NONINVASIVE = 0x1;
inline constexpr ULONG DEBUG_ATTACH_NONINVASIVE_NO_SUSPEND = 0x4;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using REFIID = const IID&;

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDebugClient = {0x27fe5639, 0x8407, 0x4f47, {0x83, 0x64, 0xee, 0x11, 0x8f, 0xb0, 0x8a, 0xc8}};
inline constexpr IID IID_IDebugControl = {0x5182e668, 0x105e, 0x416e, {0xad, 0x92, 0x24, 0xef, 0x80, 0x04, 0x24, 0xba}};
inline constexpr IID IID_IDebugSymbols = {0x8c31e98c, 0x983a, 0x48a5, {0x90, 0x16, 0x6f, 0xe5, 0xd6, 0x67, 0xa9, 0x50}};

// The interfaces carry the methods that the stack traces use, with their documented meaning; the
// platform's interfaces have many more, which this engine does not offer. Objects end through
// Release(), never through delete.
struct IUnknown {
  // Hands out another interface of the same object (with a reference of its own), or fails with
  // E_NOINTERFACE and a null `object`.
  virtual HRESULT QueryInterface(REFIID interface_id, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDebugClient : IUnknown {
  // Attaches to this process: `server` 0 (the local machine), `process_id` this process's, and a
  // non-invasive attach; anything else fails with E_INVALIDARG, a second attach with E_UNEXPECTED.
  virtual HRESULT AttachProcess(ULONG64 server, ULONG process_id, ULONG attach_flags) = 0;

 protected:
  ~IDebugClient() = default;
};

struct IDebugControl : IUnknown {
  // `flags` 0. After an attach, the first wait delivers the attach event, in which the engine
  // takes stock of the loaded objects (S_OK). A non-invasive target has no further events: later
  // waits return S_FALSE (timed out) at once, whatever `timeout`. Without an attach: E_UNEXPECTED.
  virtual HRESULT WaitForEvent(ULONG flags, ULONG timeout) = 0;

 protected:
  ~IDebugControl() = default;
};

// Both look-ups work once the attach event has been waited for (E_UNEXPECTED before). An address
// is the offset; on a 32-bit machine an offset beyond 32 bits is no address (E_INVALIDARG). A look-up
// that finds nothing fails with E_FAIL and writes nothing.
//
// Texts follow one protocol: `*text_size` (when not null) receives the length of the whole text
// with its NUL; a null buffer asks for the rest alone (S_OK); a buffer too small receives as much
// of the text as fits, NUL-terminated, and the result is S_FALSE.
struct IDebugSymbols : IUnknown {
  // "module!function": the base name of the object's file and the demangled name of the function
  // that contains the address, with its parameter list; without a version suffix, a note that
  // the code is a compiler's copy of the function ("[clone .constprop.0]"), or an offset
  // (`*displacement` receives the offset into the function). An address inside an object but in
  // no function reads "module+0x1a2b", its offset in the object (which `*displacement` receives
  // too).
  virtual HRESULT GetNameByOffset(ULONG64 offset, char* name_buffer, ULONG name_buffer_size, ULONG* name_size,
                                  ULONG64* displacement) = 0;
  // The line and the source file (its path as the debug information gives it) of the code at
  // the address; `*displacement` receives the offset from the start of the line's code.
  virtual HRESULT GetLineByOffset(ULONG64 offset, ULONG* line, char* file_buffer, ULONG file_buffer_size,
                                  ULONG* file_size, ULONG64* displacement) = 0;

 protected:
  ~IDebugSymbols() = default;
};

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#define HALYX_PLATFORM_METHOD(interface, name)
#include <halyx/platform/debug_engine_functions.def>
#undef HALYX_PLATFORM_METHOD
#undef HALYX_PLATFORM_FUNCTION
}

namespace halyx::platform {

// The library behind the engine, under the name that halyx::platform::hide_module takes: once it
// is hidden, DebugCreate fails as if it were not installed.
inline constexpr char debug_information_library[] = "libdw.so.1";

}  // namespace halyx::platform

#endif
