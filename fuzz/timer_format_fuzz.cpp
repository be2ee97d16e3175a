// The timer's format language under any format, times and places: the input's first 26 bytes are
// the wall, user and system nanoseconds and the places, the rest is the format. The line must be
// the format with each placeholder replaced by its value as printf writes it, and every other
// character copied.
#include <halyx/timer/timer.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using halyx::timer::cpu_times;

std::string printed(double value, int places) {
  char text[400];  // a double below 2^63 / 10^9 with at most 9 decimals, or a percentage of one
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// The line that `format` must give, written from the language's definition.
std::string expected_line(const cpu_times& times, short places, const std::string& format) {
  const int decimals = places > 9 ? 9 : places < 0 ? 6 : places;
  const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) / 1e9; };
  const double wall = seconds(times.wall);
  const double total =
      seconds(static_cast<std::int64_t>(static_cast<std::uint64_t>(times.user) + static_cast<std::uint64_t>(times.system)));
  std::string line;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] != '%' || std::strchr("wustp", next) == nullptr || next == '\0') {
      line += format[i];
      continue;
    }
    ++i;
    switch (next) {
      case 'w': line += printed(wall, decimals); break;
      case 'u': line += printed(seconds(times.user), decimals); break;
      case 's': line += printed(seconds(times.system), decimals); break;
      case 't': line += printed(total, decimals); break;
      default: line += wall > 0.001 && total > 0.001 ? printed(total / wall * 100.0, 1) : "n/a"; break;
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cpu_times times;
  short places;
  constexpr std::size_t header = sizeof times.wall + sizeof times.user + sizeof times.system + sizeof places;
  if (size < header) return 0;
  std::memcpy(&times.wall, data, sizeof times.wall);
  std::memcpy(&times.user, data + 8, sizeof times.user);
  std::memcpy(&times.system, data + 16, sizeof times.system);
  std::memcpy(&places, data + 24, sizeof places);
  const std::string format(reinterpret_cast<const char*>(data) + header, size - header);
  const std::string line = halyx::timer::format(times, places, format);
  if (line != expected_line(times, places, format)) {
    std::fprintf(stderr, "timer_format_fuzz: places %d, format \"%s\"\n  got      \"%s\"\n  expected \"%s\"\n", places,
                 format.c_str(), line.c_str(), expected_line(times, places, format).c_str());
    std::abort();
  }
  return 0;
}
