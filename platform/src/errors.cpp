// The last-error register, the system message table and UTF-16 to narrow text conversion.
#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace halyx::platform::detail {
namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

// The system message table. The texts are this layer's own; like the platform's, each ends in a
// full stop and a line break, which is why callers trim them.
struct message {
  DWORD id;
  const char* text;
};

constexpr message builtin_messages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "The function is not valid for this object.\r\n"},
    {2, "The file could not be found.\r\n"},
    {3, "The path could not be found.\r\n"},
    {4, "Too many files are open.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is not valid.\r\n"},
    {8, "There is not enough memory to complete the operation.\r\n"},
    {12, "The access code is not valid.\r\n"},
    {13, "The data is not valid.\r\n"},
    {14, "There is not enough storage to complete the operation.\r\n"},
    {15, "The drive could not be found.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The file cannot be moved to another disk drive.\r\n"},
    {19, "The medium is write protected.\r\n"},
    {20, "The device could not be found.\r\n"},
    {21, "The device is not ready.\r\n"},
    {25, "The drive cannot find the requested area of the disk.\r\n"},
    {29, "The device cannot be written to.\r\n"},
    {30, "The device cannot be read from.\r\n"},
    {31, "A device attached to the system does not work.\r\n"},
    {32, "The file is in use by another process.\r\n"},
    {33, "A portion of the file is locked by another process.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {55, "The network resource or device is no longer available.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is not valid.\r\n"},
    {110, "The device or file could not be opened.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The file name, directory name or volume label syntax is not valid.\r\n"},
    {126, "The module could not be found.\r\n"},
    {127, "The procedure could not be found.\r\n"},
    {131, "The file pointer cannot be set before the start of the file.\r\n"},
    {142, "The drive is busy.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {170, "The resource is in use.\r\n"},
    {183, "The file cannot be created because it already exists.\r\n"},
    {212, "The segment is locked and cannot be reallocated.\r\n"},
    {267, "The directory name is not valid.\r\n"},
    {317, "The message number could not be found in the message table.\r\n"},
    {487, "The address is not valid.\r\n"},
    {995, "The operation was aborted.\r\n"},
    {998, "The memory location cannot be accessed.\r\n"},
    {1011, "The configuration key could not be opened.\r\n"},
    {1012, "The configuration key could not be read.\r\n"},
    {1013, "The configuration key could not be written.\r\n"},
    {1113, "The character has no mapping in the target code page.\r\n"},
    {1236, "The local system aborted the connection.\r\n"},
    {1237, "The operation could not be completed; try it again.\r\n"},
    {1455, "The paging file is too small to complete the operation.\r\n"},
    {1460, "The operation returned because its time-out expired.\r\n"},
    {2401, "Files are still open on this connection.\r\n"},
    {2404, "The device is in use by an active process.\r\n"},
    {10004, "A blocking operation was interrupted.\r\n"},
    {10009, "The file handle is not valid.\r\n"},
    {10013, "The socket access was forbidden by its access permissions.\r\n"},
    {10014, "The system found a pointer address that is not valid.\r\n"},
    {10022, "An argument is not valid.\r\n"},
    {10024, "Too many sockets are open.\r\n"},
    {10035, "A non-blocking socket operation could not be completed at once.\r\n"},
    {10036, "A blocking operation is in progress.\r\n"},
    {10037, "An operation is already in progress on a non-blocking socket.\r\n"},
    {10038, "The operation was attempted on something that is not a socket.\r\n"},
    {10039, "The operation needs a destination address.\r\n"},
    {10040, "The message is larger than the buffer that was to receive it.\r\n"},
    {10041, "The protocol does not support the socket type.\r\n"},
    {10042, "The protocol option is unknown or not valid.\r\n"},
    {10043, "The protocol is not supported.\r\n"},
    {10045, "The operation is not supported for this kind of object.\r\n"},
    {10047, "The address family is not supported by the protocol.\r\n"},
    {10048, "The socket address is already in use.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "The network is down.\r\n"},
    {10051, "The network cannot be reached.\r\n"},
    {10052, "The connection was reset because a keep-alive check failed.\r\n"},
    {10053, "The software on the host aborted the connection.\r\n"},
    {10054, "The remote host closed the connection.\r\n"},
    {10055, "There is no buffer space for the socket operation.\r\n"},
    {10056, "The socket is already connected.\r\n"},
    {10057, "The socket is not connected.\r\n"},
    {10060, "The connection attempt timed out.\r\n"},
    {10061, "The target machine refused the connection.\r\n"},
    {10063, "The name is too long.\r\n"},
    {10065, "The host cannot be reached.\r\n"},
    {15100, "The resource has no entry for the requested language.\r\n"},
};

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

// Windows-1252 puts these characters at 0x80..0x9F; the rest of 0x00..0xFF is Latin-1.
constexpr char16_t cp1252_high_controls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a code point, or -1 when the code page lacks it.
int cp1252_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (cp1252_high_controls[i] != 0 && cp1252_high_controls[i] == c) return 0x80 + i;
  return -1;
}

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

DWORD error_from_errno(int errno_value) noexcept {
  switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EBADF:
    case ESRCH: return ERROR_INVALID_HANDLE;
    case ENOSYS: return ERROR_INVALID_FUNCTION;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EFAULT: return ERROR_NOACCESS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

BOOL fail_with_errno() noexcept { return fail_with(error_from_errno(errno)); }

BOOL fail_with(DWORD error) noexcept {
  last_error = error;
  return FALSE;
}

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

DWORD GetLastError() { return detail::last_error; }

void SetLastError(DWORD error) { detail::last_error = error; }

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

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* wide, int wide_length, char* multi, int multi_size,
                        const char* default_char, BOOL* used_default_char) {
  if (detail::intercept(operation::WideCharToMultiByte).fail) return 0;
  if (wide == nullptr || wide_length == 0 || wide_length < -1 || multi_size < 0 ||
      (code_page != CP_ACP && code_page != CP_UTF8) ||
      (code_page == CP_UTF8 && (default_char != nullptr || used_default_char != nullptr)))
    return detail::fail_with(ERROR_INVALID_PARAMETER);

  std::size_t units = 0;
  if (wide_length == -1) {
    while (wide[units] != 0) ++units;
    ++units;  // the terminating zero is converted too
  } else {
    units = static_cast<std::size_t>(wide_length);
  }

  std::string converted;
  bool defaulted = false;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    if (code_page == CP_UTF8) {
      detail::append_utf8(converted, c);
    } else if (int byte = detail::cp1252_byte(c); byte >= 0) {
      converted += static_cast<char>(byte);
    } else {
      converted += default_char ? *default_char : '?';
      defaulted = true;
    }
  }
  if (used_default_char) *used_default_char = defaulted ? TRUE : FALSE;

  const int needed = static_cast<int>(converted.size());
  if (multi_size == 0) return needed;
  if (multi == nullptr || needed > multi_size) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multi, converted.data(), converted.size());
  return needed;
}
