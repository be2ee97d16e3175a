// The report line of the timers and auto_cpu_timer, which writes it when it goes away.
#include <halyx/timer/timer.hpp>

#include <cstdint>
#include <iostream>
#include <sstream>

namespace halyx::timer {

namespace {

const std::string& default_format() {
  static const std::string text = " %ws wall, %us user + %ss system = %ts CPU (%p%)\n";
  return text;
}

constexpr short most_places = 9;
constexpr double nanoseconds_per_second = 1'000'000'000.0;
// Below this many seconds of wall or CPU time a percentage says nothing (and wall time may be 0).
constexpr double least_seconds_for_percentage = 0.001;

// Puts the stream's flags and precision back however the report ends.
class stream_state_saver {
 public:
  explicit stream_state_saver(std::ostream& os) : os_(os), flags_(os.flags()), precision_(os.precision()) {}
  ~stream_state_saver() {
    os_.flags(flags_);
    os_.precision(precision_);
  }
  stream_state_saver(const stream_state_saver&) = delete;
  stream_state_saver& operator=(const stream_state_saver&) = delete;

 private:
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

void write_times(const cpu_times& times, std::ostream& os, const std::string& format, short places) {
  if (places > most_places) {
    places = most_places;
  } else if (places < 0) {
    places = default_places;
  }

  const stream_state_saver saved(os);
  os.setf(std::ios_base::fixed, std::ios_base::floatfield);
  os.precision(places);

  const double wall_seconds = static_cast<double>(times.wall) / nanoseconds_per_second;
  // The total is a sum of 64-bit integers, which wraps around for sums beyond them (as the
  // unsigned sum does, without the undefined behaviour of a signed one).
  const auto total =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(times.user) + static_cast<std::uint64_t>(times.system));
  const double total_seconds = static_cast<double>(total) / nanoseconds_per_second;

  for (std::string::size_type i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      switch (format[i + 1]) {
        case 'w':
          os << wall_seconds;
          ++i;
          continue;
        case 'u':
          os << static_cast<double>(times.user) / nanoseconds_per_second;
          ++i;
          continue;
        case 's':
          os << static_cast<double>(times.system) / nanoseconds_per_second;
          ++i;
          continue;
        case 't':
          os << total_seconds;
          ++i;
          continue;
        case 'p':
          os.precision(1);
          if (wall_seconds > least_seconds_for_percentage && total_seconds > least_seconds_for_percentage) {
            os << total_seconds / wall_seconds * 100.0;
          } else {
            os << "n/a";
          }
          os.precision(places);
          ++i;
          continue;
        default:
          break;
      }
    }
    os << format[i];
  }
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  std::ostringstream text;
  text.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  write_times(times, text, format, places);
  return std::move(text).str();
}

std::string format(const cpu_times& times, short places) { return format(times, places, default_format()); }

auto_cpu_timer::auto_cpu_timer() : auto_cpu_timer(std::cout, default_places, default_format()) {}

auto_cpu_timer::auto_cpu_timer(short places) : auto_cpu_timer(std::cout, places, default_format()) {}

auto_cpu_timer::auto_cpu_timer(short places, const std::string& format)
    : auto_cpu_timer(std::cout, places, format) {}

auto_cpu_timer::auto_cpu_timer(const std::string& format) : auto_cpu_timer(std::cout, default_places, format) {}

auto_cpu_timer::auto_cpu_timer(std::ostream& os, short places, const std::string& format)
    : report_places_(places), report_stream_(&os), report_format_(format) {
  // The base has started once already; starting again here keeps the copying of the format out
  // of the measurement.
  start();
}

auto_cpu_timer::auto_cpu_timer(std::ostream& os, const std::string& format)
    : auto_cpu_timer(os, default_places, format) {}

auto_cpu_timer::auto_cpu_timer(std::ostream& os, short places) : auto_cpu_timer(os, places, default_format()) {}

auto_cpu_timer::auto_cpu_timer(const auto_cpu_timer& other) = default;

auto_cpu_timer& auto_cpu_timer::operator=(const auto_cpu_timer& other) = default;

auto_cpu_timer::~auto_cpu_timer() {
  if (is_stopped()) return;
  stop();
  try {
    report();
  } catch (...) {
    // A report that cannot be written is lost; the destructor must not throw.
  }
}

std::ostream& auto_cpu_timer::ostream() const noexcept { return *report_stream_; }

short auto_cpu_timer::places() const noexcept { return report_places_; }

const std::string& auto_cpu_timer::format_string() const noexcept { return report_format_; }

void auto_cpu_timer::report() { write_times(elapsed(), *report_stream_, report_format_, report_places_); }

}  // namespace halyx::timer
