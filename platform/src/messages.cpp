// The system message table, FormatMessage and the local heap.
#include <halyx/platform/messages.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace halyx::platform::detail {
namespace {

// The system message table: the texts of the error numbers. Like the platform's, each ends in a
// line break, which is why callers trim them.
struct message {
  DWORD id;
  const char* text;
};

constexpr message builtin_messages[] = {
#define HALYX_ERROR_NUMBER(number, name, errno_equivalent, text) {number, text "\r\n"},
#include <halyx/platform/error_numbers.def>
#undef HALYX_ERROR_NUMBER
};

// What the table's users rely on: FormatMessageW widens each byte to one UTF-16 unit, so the
// texts are ASCII; the system category trims the line break and one full stop, so each text is
// one line that ends in a full stop; and with the numbers in ascending order, none appears twice.
consteval bool builtin_messages_well_formed() {
  for (std::size_t i = 0; i < std::size(builtin_messages); ++i) {
    const std::string_view text = builtin_messages[i].text;
    if (text.size() < 4 || !text.ends_with(".\r\n") || text.find_first_of("\r\n") != text.size() - 2) return false;
    for (const char c : text)
      if (static_cast<unsigned char>(c) > 0x7F) return false;
    if (i > 0 && builtin_messages[i].id <= builtin_messages[i - 1].id) return false;
  }
  return true;
}
static_assert(builtin_messages_well_formed(),
              "error_numbers.def: each text is one ASCII sentence ending in a full stop; numbers ascend");

struct added_message_table {
  std::mutex mutex;
  std::map<DWORD, std::string> texts;
  std::atomic<bool> any{false};
};

added_message_table& added_messages() {
  static added_message_table* const instance = new added_message_table;
  return *instance;
}

// Copies the text of `id` into `out`; false when the table has none.
bool find_message(DWORD id, std::string& out) {
  added_message_table& added = added_messages();
  if (added.any.load(std::memory_order_acquire)) {
    std::lock_guard lock(added.mutex);
    if (auto it = added.texts.find(id); it != added.texts.end()) {
      out = it->second;
      return true;
    }
  }
  for (const message& m : builtin_messages) {
    if (m.id == id) {
      out = m.text;
      return true;
    }
  }
  return false;
}

// The table holds English texts; a request for the neutral or the English language finds them.
bool language_available(DWORD language_id) {
  if (language_id == 0) return true;
  const DWORD primary = language_id & 0x3FF;
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// Looks the message up for either FormatMessage form: the text, or 0 with the last error set.
bool system_message(DWORD flags, DWORD message_id, DWORD language_id, std::string& text) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) return fail_with(ERROR_INVALID_PARAMETER);
  if (!language_available(language_id)) return fail_with(ERROR_RESOURCE_LANG_NOT_FOUND);
  if (!find_message(message_id, text)) return fail_with(ERROR_MR_MID_NOT_FOUND);
  return true;
}

// Writes `text` (already in the caller's character type) the way both FormatMessage forms do.
template <class Char>
DWORD deliver_message(DWORD flags, const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (buffer == nullptr) return fail_with(ERROR_INVALID_PARAMETER);
  const std::size_t length = text.size();
  Char* out = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    const std::size_t capacity = length + 1 > size ? length + 1 : size;
    out = static_cast<Char*>(LocalAlloc(LMEM_FIXED, capacity * sizeof(Char)));
    if (out == nullptr) return 0;
    *reinterpret_cast<Char**>(buffer) = out;
  } else if (length + 1 > size) {
    return fail_with(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, text.data(), length * sizeof(Char));
  out[length] = Char{};
  return static_cast<DWORD>(length);
}

std::atomic<std::size_t> live_local_blocks{0};

}  // namespace

void clear_added_messages() noexcept {
  added_message_table& added = added_messages();
  std::lock_guard lock(added.mutex);
  added.texts.clear();
  added.any.store(false, std::memory_order_release);
}

}  // namespace halyx::platform::detail

namespace halyx::platform {

void add_message(DWORD message_id, const char* text) noexcept {
  detail::added_message_table& added = detail::added_messages();
  std::lock_guard lock(added.mutex);
  added.texts[message_id] = text;
  added.any.store(true, std::memory_order_release);
}

std::size_t live_local_allocations() noexcept { return detail::live_local_blocks.load(); }

}  // namespace halyx::platform

using namespace halyx::platform;

DWORD FormatMessageA(DWORD flags, const void*, DWORD message_id, DWORD language_id, char* buffer, DWORD size,
                     void*) {
  if (detail::intercept(operation::FormatMessageA).fail) return 0;
  std::string text;
  if (!detail::system_message(flags, message_id, language_id, text)) return 0;
  return detail::deliver_message(flags, text, buffer, size);
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD message_id, DWORD language_id, WCHAR* buffer, DWORD size,
                     void*) {
  if (detail::intercept(operation::FormatMessageW).fail) return 0;
  std::string text;
  if (!detail::system_message(flags, message_id, language_id, text)) return 0;
  // The message texts are ASCII, so each byte is one UTF-16 unit.
  return detail::deliver_message(flags, std::u16string(text.begin(), text.end()), buffer, size);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (detail::intercept(operation::LocalAlloc).fail) return nullptr;
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (block == nullptr) {
    detail::fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ++detail::live_local_blocks;
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (memory != nullptr) {
    std::free(memory);
    --detail::live_local_blocks;
  }
  return nullptr;
}
