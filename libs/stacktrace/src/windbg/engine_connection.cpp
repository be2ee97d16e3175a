// The connection to the debug engine and the look-ups made through it.
#include "engine_connection.hpp"

#include <halyx/platform/time.hpp>

#include <cstring>
#include <optional>

namespace halyx::stacktrace::detail {
namespace {

// The first buffer offered for a name or a file; longer texts take a second call.
constexpr ULONG first_buffer_size = 256;

template <class Interface>
void release(Interface*& object) noexcept {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A text from the engine under its buffer protocol: asked into 256 characters first; when that
// does not succeed but the engine names the size the text needs, asked once more into a buffer of
// that size. `ask(buffer, size, &needed)` makes the call.
template <class Ask>
std::optional<std::string> engine_text(Ask ask) {
  std::string text(first_buffer_size, '\0');
  ULONG needed = 0;
  if (ask(text.data(), first_buffer_size, &needed) == S_OK) {
    text.resize(std::strlen(text.c_str()));
    return text;
  }
  if (needed == 0) return std::nullopt;
  text.assign(needed, '\0');
  if (ask(text.data(), needed, &needed) != S_OK) return std::nullopt;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

engine_connection::engine_connection() noexcept {
  // COM in this thread for the connection's duration; when the thread has it under another model
  // (or it cannot be had), the connection goes ahead without owing an uninitialisation.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  owes_uninitialize_ = com == S_OK || com == S_FALSE;

  IDebugClient* client = nullptr;
  IDebugControl* control = nullptr;
  if (DebugCreate(IID_IDebugClient, reinterpret_cast<void**>(&client)) == S_OK &&
      client->QueryInterface(IID_IDebugControl, reinterpret_cast<void**>(&control)) == S_OK &&
      client->AttachProcess(0, GetCurrentProcessId(), DEBUG_ATTACH_NONINVASIVE | DEBUG_ATTACH_NONINVASIVE_NO_SUSPEND) ==
          S_OK &&
      control->WaitForEvent(0, INFINITE) == S_OK) {
    if (client->QueryInterface(IID_IDebugSymbols, reinterpret_cast<void**>(&symbols_)) != S_OK) symbols_ = nullptr;
  }
  release(control);
  release(client);
}

engine_connection::~engine_connection() {
  release(symbols_);
  if (owes_uninitialize_) CoUninitialize();
}

std::string hex_address_text(native_frame_ptr_t address) {
  constexpr char digits[] = "0123456789ABCDEF";
  constexpr std::size_t digit_count = 2 * sizeof(native_frame_ptr_t);
  static_assert(sizeof(native_frame_ptr_t) != 4 || digit_count == 8);
  std::string text(2 + digit_count, '0');
  text[1] = 'x';
  auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = text.size(); i > 2; value >>= 4) text[--i] = digits[value & 0xF];
  return text;
}

std::string function_name(const engine_connection& connection, native_frame_ptr_t address, std::string* module) {
  if (!connection.usable()) return {};
  const ULONG64 offset = engine_offset(address);
  const std::optional<std::string> symbol = engine_text([&](char* buffer, ULONG size, ULONG* needed) {
    return connection.symbols()->GetNameByOffset(offset, buffer, size, needed, nullptr);
  });
  if (!symbol) return {};
  // "module!function"; a text without '!' is a module alone.
  const std::size_t bang = symbol->find('!');
  if (module != nullptr) *module = symbol->substr(0, bang);
  return bang == std::string::npos ? std::string() : symbol->substr(bang + 1);
}

ULONG64 source_offset(const engine_connection& connection, native_frame_ptr_t address) {
  const ULONG64 offset = engine_offset(address);
  ULONG64 into_function = 0;
  const HRESULT named = connection.symbols()->GetNameByOffset(offset, nullptr, 0, nullptr, &into_function);
  return named == S_OK && into_function > 0 ? offset - 1 : offset;
}

source_location source_at(const engine_connection& connection, native_frame_ptr_t address) {
  if (!connection.usable()) return {};
  const ULONG64 offset = source_offset(connection, address);
  ULONG line = 0;
  std::optional<std::string> file = engine_text([&](char* buffer, ULONG size, ULONG* needed) {
    return connection.symbols()->GetLineByOffset(offset, &line, buffer, size, needed, nullptr);
  });
  if (!file) return {};
  return {std::move(*file), line};
}

void append_frame_text(std::string& text, const engine_connection& connection, native_frame_ptr_t address) {
  if (!connection.usable()) return;
  std::string module;
  const std::string name = function_name(connection, address, &module);
  text += name.empty() ? hex_address_text(address) : name;
  const source_location source = source_at(connection, address);
  if (!source.file.empty() && source.line != 0) {
    text += " at ";
    text += source.file;
    text += ':';
    text += std::to_string(source.line);
  } else if (!module.empty()) {
    text += " in ";
    text += module;
  }
}

}  // namespace halyx::stacktrace::detail
