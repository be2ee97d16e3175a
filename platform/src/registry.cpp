// The registry store: a text file read when a key is opened. An open key holds a copy of its
// values, so reading them needs no file access and later changes of the file do not reach it.
#include <halyx/platform/registry.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Opening a key parses the store's text into a heap-allocated key, and the handle given out is its
// address, entered in a set of open keys. Queries and closes look the handle up in that set before
// they touch it, so a stale or foreign handle is only compared, not followed. One mutex guards the
// store's path and the set, and a query holds it until its copy is done. Each opened key is owned
// by the set's entry until it is closed. The local-machine root is a constant handle, neither
// allocated nor listed.
struct registry_key {
  struct value {
    DWORD type;
    std::vector<BYTE> bytes;
  };
  std::map<std::string, value> values;  // by lower-case name
};

namespace halyx::platform::detail {
namespace {

struct store_state {
  std::mutex mutex;
  std::string path = registry_store_path;
  std::set<HKEY> open_keys;
};

// Since the state is not destroyed at exit, registry calls made from late static destructors still
// find a working mutex and set.
store_state& store() {
  static store_state* const instance = new store_state;  // lives as long as the process
  return *instance;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may have.
std::string lower(std::string_view text) {
  std::string s(text);
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim_backslashes(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// A quoted text with \\ and \" escapes, from the opening quote at `p`; advances `p` past the
// closing quote. False when the text does not close.
bool read_quoted(std::string_view& p, std::string& text) {
  p.remove_prefix(1);
  while (!p.empty() && p.front() != '"') {
    // Drops the backslash and takes the next character as it is, so a\"b inside the quotes reads
    // as a"b. A backslash that ends the line has nothing to escape: it is kept, and the text then
    // fails as unclosed.
    if (p.front() == '\\' && p.size() > 1) p.remove_prefix(1);
    text += p.front();
    p.remove_prefix(1);
  }
  if (p.empty()) return false;
  p.remove_prefix(1);
  return true;
}

// Exactly `digits` hexadecimal digits.
template <class Number>
bool read_hex(std::string_view text, std::size_t digits, Number& number) {
  // The exact count also bounds the value: 2 digits fit a BYTE and 8 fit a DWORD, so the sum below
  // cannot overflow. "1f" gives 1 * 16 + 15 = 31.
  if (text.size() != digits) return false;
  number = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0) return false;
    number = static_cast<Number>(number * 16 + static_cast<unsigned>(digit));
  }
  return true;
}

// One `"name"=data` line; false for a line that is not one.
bool read_value(std::string_view line, std::string& name, registry_key::value& value) {
  // The @ line leaves the name empty, which is the name a query with a null or empty value name
  // looks for.
  if (line.starts_with('@')) {
    line.remove_prefix(1);
  } else if (!line.starts_with('"') || !read_quoted(line, name)) {
    return false;
  }
  if (!line.starts_with('=')) return false;
  line.remove_prefix(1);
  if (line.starts_with('"')) {
    std::string text;
    if (!read_quoted(line, text)) return false;
    value.type = REG_SZ;
    value.bytes.assign(text.begin(), text.end());
    // The terminating zero is part of the stored value, so "abc" has a size of 4 bytes.
    value.bytes.push_back(0);
    return true;
  }
  if (line.starts_with("dword:")) {
    line.remove_prefix(6);
    DWORD number = 0;
    if (!read_hex(line, 8, number)) return false;
    value.type = REG_DWORD;
    value.bytes.resize(sizeof number);
    std::memcpy(value.bytes.data(), &number, sizeof number);
    return true;
  }
  if (line.starts_with("hex:")) {
    line.remove_prefix(4);
    value.type = REG_BINARY;
    // Each round takes two digits up to the next comma: "0a,ff" gives the bytes 10 and 255.
    // Nothing after "hex:" gives a value of no bytes.
    while (!line.empty()) {
      const std::size_t comma = line.find(',');
      BYTE byte = 0;
      if (!read_hex(line.substr(0, comma), 2, byte)) return false;
      value.bytes.push_back(byte);
      line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
    }
    return true;
  }
  return false;
}

// The values of the key at `path` (lower case, without outer backslashes), or false when the
// store has no such key (neither a section of its own nor one below it).
bool load_key(const std::string& store_path, const std::string& path, registry_key& key) {
  std::ifstream file(store_path);
  if (!file) return false;
  bool found = false;
  bool in_key = false;
  for (std::string text; std::getline(file, text);) {
    // A carriage return left by CRLF line ends would hide the closing bracket of a section and
    // spoil the digit count of a number.
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with('[') && line.ends_with(']')) {
      const std::string section = lower(trim_backslashes(line.substr(1, line.size() - 2)));
      in_key = section == path;
      // The added backslash keeps the match to whole path parts: for a\b the section a\b\c counts,
      // a\bc does not. A key known only through such a section opens without values.
      if (in_key || section.starts_with(path + '\\')) found = true;
      continue;
    }
    std::string name;
    registry_key::value value;
    // Lines that do not parse are skipped. When a name is repeated, in whatever case, the last
    // line wins, even across repeated sections.
    if (in_key && read_value(line, name, value)) key.values[lower(name)] = std::move(value);
  }
  return found;
}

}  // namespace

void redirect_registry_store(const char* path) {
  store_state& s = store();
  std::lock_guard lock(s.mutex);
  // Null restores the default path. Only later opens use the new path.
  s.path = path != nullptr ? path : registry_store_path;
}

}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

LONG RegOpenKeyA(HKEY parent, const char* subkey, HKEY* result) {
  if (intercept(operation::RegOpenKeyA).fail) return static_cast<LONG>(GetLastError());
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  // The root is the only parent accepted; a key opened earlier is refused too.
  if (parent != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  const std::string_view relative = trim_backslashes(subkey != nullptr ? subkey : "");
  // A null subkey, or one of backslashes only, means the root itself.
  if (relative.empty()) {
    *result = HKEY_LOCAL_MACHINE;
    return ERROR_SUCCESS;
  }
  try {
    const std::string path = lower("hkey_local_machine\\" + std::string(relative));
    store_state& s = store();
    std::string store_path;
    {
      // The lock covers only the copy of the path, so reading the file does not hold up other
      // threads' registry calls.
      std::lock_guard lock(s.mutex);
      store_path = s.path;
    }
    auto key = std::make_unique<registry_key>();
    if (!load_key(store_path, path, *key)) return ERROR_FILE_NOT_FOUND;
    std::lock_guard lock(s.mutex);
    // Listed before the release below: if the insertion throws, the unique_ptr still owns the key
    // and frees it.
    s.open_keys.insert(key.get());
    *result = key.release();
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegQueryValueExA(HKEY key, const char* value_name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (intercept(operation::RegQueryValueExA).fail) return static_cast<LONG>(GetLastError());
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  store_state& s = store();
  // Held to the end, so that another thread cannot close and delete the key while its bytes are
  // copied.
  std::lock_guard lock(s.mutex);
  if (!s.open_keys.contains(key)) return ERROR_INVALID_HANDLE;
  const auto found = key->values.find(lower(value_name != nullptr ? value_name : ""));
  if (found == key->values.end()) return ERROR_FILE_NOT_FOUND;
  const registry_key::value& v = found->second;
  const auto needed = static_cast<DWORD>(v.bytes.size());
  if (type != nullptr) *type = v.type;
  // A short buffer gets no data, only the size it needs: "abc" with room for 3 reports 4. With
  // null data the call succeeds and gives the size alone.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, v.bytes.data(), needed);
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (intercept(operation::RegCloseKey).fail) return static_cast<LONG>(GetLastError());
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  store_state& s = store();
  std::lock_guard lock(s.mutex);
  // A second close finds no entry and stops here, before the delete.
  if (s.open_keys.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}
