// A stopwatch for wall, user and system time, and a line of text for what it measured.
//
//   halyx::timer::cpu_timer t;
//   work();
//   std::cout << t.format();   // " 0.512345s wall, 0.500000s user + 0.010000s system = ..."
//
//   {
//     halyx::timer::auto_cpu_timer report;   // writes the line to std::cout when it goes away
//     work();
//   }
//
// Wall time comes from halyx::chrono::steady_clock, user and system time from the process times
// of all threads. Nothing here throws on a failed reading: a CPU time that cannot be read is -1.
//
// The format language: %w wall seconds, %u user seconds, %s system seconds, %t user + system
// seconds, each with `places` decimals (0 to 9; more is 9, negative is 6), and %p the CPU time as
// a percentage of the wall time with one decimal, or "n/a" when either is at most 1 ms. Anything
// else is copied as it stands.
#ifndef HALYX_TIMER_TIMER_HPP
#define HALYX_TIMER_TIMER_HPP

#include <halyx/config.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace halyx::timer {

// Nanoseconds.
struct cpu_times {
  std::int64_t wall;
  std::int64_t user;
  std::int64_t system;

  friend constexpr bool operator==(const cpu_times&, const cpu_times&) = default;
};

inline constexpr short default_places = 6;

// `times` as one line of `format`, with `places` decimals for the seconds.
HALYX_EXPORT std::string format(const cpu_times& times, short places, const std::string& format);
// The same with the default format " %ws wall, %us user + %ss system = %ts CPU (%p%)\n".
HALYX_EXPORT std::string format(const cpu_times& times, short places = default_places);

class HALYX_EXPORT cpu_timer {
 public:
  // Starts running.
  cpu_timer() noexcept;
  cpu_timer(const cpu_timer&) = default;
  cpu_timer& operator=(const cpu_timer&) noexcept;

  bool is_stopped() const noexcept;
  // The times so far; a stopped timer gives the same values every time.
  cpu_times elapsed() const noexcept;
  std::string format(short places, const std::string& format) const;
  std::string format(short places = default_places) const;

  // Restarts from zero, running or not.
  void start() noexcept;
  // Keeps the times measured so far; does nothing when already stopped.
  void stop() noexcept;
  // Continues a stopped measurement, so that later readings include the time measured before the
  // stop; does nothing to a running timer.
  void resume() noexcept;

 private:
  cpu_times times_;  // running: the readings at the start; stopped: the elapsed times
  bool stopped_;
};

// A cpu_timer that reports on `os` (std::cout unless given) when it is destroyed while running.
// Any exception from writing that report is swallowed: a destructor must not throw.
class HALYX_EXPORT auto_cpu_timer : public cpu_timer {
 public:
  auto_cpu_timer();
  explicit auto_cpu_timer(short places);
  auto_cpu_timer(short places, const std::string& format);
  explicit auto_cpu_timer(const std::string& format);
  auto_cpu_timer(std::ostream& os, short places, const std::string& format);
  auto_cpu_timer(std::ostream& os, const std::string& format);
  auto_cpu_timer(std::ostream& os, short places);
  auto_cpu_timer(const auto_cpu_timer& other);
  auto_cpu_timer& operator=(const auto_cpu_timer& other);
  ~auto_cpu_timer();

  std::ostream& ostream() const noexcept;
  short places() const noexcept;
  const std::string& format_string() const noexcept;

  // Writes the times so far; the timer keeps running (or stays stopped).
  void report();

 private:
  short report_places_;
  std::ostream* report_stream_;
  std::string report_format_;
};

}  // namespace halyx::timer

#endif
