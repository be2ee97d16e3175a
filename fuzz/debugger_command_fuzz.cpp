// The registered debugger's command format, as the registry may hold anything: the input up to its
// first NUL is the format. A format with exactly two integer conversions (d, i, u, x or X after at
// most two l) and any number of %% must give what printf gives for it with both values as unsigned
// long; any other format must be refused.
#include "debugger_functions.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long process_id = 4294967295ul;
constexpr unsigned long event_handle = 0xbeeful;

// The format printf is given for `format`: every integer conversion written as its unsigned long
// form. False where `format` is not one the command accepts.
bool printf_format(const std::string& format, std::string& normalised) {
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      normalised += format[i];
      continue;
    }
    std::size_t length = 0;
    while (i + 1 + length < format.size() && format[i + 1 + length] == 'l') ++length;
    const std::size_t letter = i + 1 + length;
    if (length == 0 && letter < format.size() && format[letter] == '%') {
      normalised += "%%";
      i = letter;
      continue;
    }
    if (length > 2 || letter >= format.size() || std::strchr("diuxX", format[letter]) == nullptr) return false;
    const char kind = format[letter];
    normalised += kind == 'x' ? "%lx" : kind == 'X' ? "%lX" : "%lu";
    ++conversions;
    i = letter;
  }
  return conversions == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  std::string command;
  const bool accepted =
      halyx::debug::detail::debugger_command(format.c_str(), process_id, event_handle, command);

  std::string normalised;
  const bool valid = printf_format(format, normalised);
  if (accepted != valid) std::abort();
  if (!accepted) return 0;
  // `normalised` holds no conversion but two of an unsigned long and %%.
  std::string expected(format.size() + 64, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  expected.resize(static_cast<std::size_t>(
      std::snprintf(expected.data(), expected.size(), normalised.c_str(), process_id, event_handle)));
#pragma GCC diagnostic pop
  if (command != expected) std::abort();
  return 0;
}
