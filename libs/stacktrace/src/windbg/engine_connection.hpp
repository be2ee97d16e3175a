// A connection to the debug engine for one exported call: COM on the calling thread, a client
// attached to this process, and the symbols interface that the look-ups use. Never shared or
// kept between calls.
#ifndef HALYX_STACKTRACE_ENGINE_CONNECTION_HPP
#define HALYX_STACKTRACE_ENGINE_CONNECTION_HPP

#include <halyx/stacktrace/frame.hpp>

#include <halyx/platform/debug_engine.hpp>

#include <cstdint>
#include <string>

namespace halyx::stacktrace::detail {

class engine_connection {
 public:
  // Any step that fails leaves the connection unusable; nothing is thrown.
  engine_connection() noexcept;
  ~engine_connection();
  engine_connection(const engine_connection&) = delete;
  engine_connection& operator=(const engine_connection&) = delete;

  bool usable() const noexcept { return symbols_ != nullptr; }
  IDebugSymbols* symbols() const noexcept { return symbols_; }

 private:
  bool owes_uninitialize_ = false;  // COM was initialised by this connection
  IDebugSymbols* symbols_ = nullptr;
};

// The engine takes addresses as 64-bit offsets: the address's own value, never sign-extended,
// so that the upper half of a 32-bit address space stays where it is.
inline ULONG64 engine_offset(native_frame_ptr_t address) noexcept {
  return static_cast<ULONG64>(reinterpret_cast<std::uintptr_t>(address));
}

// "0x" and two upper-case hexadecimal digits per byte of an address, zero-padded.
std::string hex_address_text(native_frame_ptr_t address);

// The function name at the address, or empty. When `module` is not null it receives the module
// name of a successful look-up (and is left as it was otherwise).
std::string function_name(const engine_connection& connection, native_frame_ptr_t address,
                          std::string* module = nullptr);

struct source_location {
  std::string file;
  std::size_t line = 0;
};

// Where the source of a frame is looked up. A captured address is a return address: it is where
// the call returns to, which may be the next line, or code of another line that the compiler put
// there, and the line a trace means is the call's. The call ends just before the return address,
// inside the same function: so the byte before is looked up whenever it is in the same function
// as the address, that is whenever the address is not the first byte of its function (the
// address of a function itself, as in frame(&f), is looked up as it is).
ULONG64 source_offset(const engine_connection& connection, native_frame_ptr_t address);

// The source file and line of the frame at the address, or an empty file and line 0.
source_location source_at(const engine_connection& connection, native_frame_ptr_t address);

// Appends the text of one frame: its name (or its address), then " at file:line", or else
// " in module" when only the module is known. Nothing when the connection is not usable.
void append_frame_text(std::string& text, const engine_connection& connection, native_frame_ptr_t address);

}  // namespace halyx::stacktrace::detail

#endif
