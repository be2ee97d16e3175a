// The stopwatch: wall time from the steady clock, user and system time from the process times.
#include <halyx/timer/timer.hpp>

#include <halyx/chrono/system_clocks.hpp>
#include <halyx/platform/time.hpp>

namespace halyx::timer {

namespace {

// A CPU time that cannot be read.
constexpr std::int64_t unreadable = -1;

// Wall time first, then the process times.
cpu_times read_current_times() noexcept {
  cpu_times now;
  now.wall = chrono::steady_clock::now().time_since_epoch().count();
  platform::cpu_time_split process;
  if (platform::read_process_cpu_time(process)) {
    now.user = process.user;
    now.system = process.kernel;
  } else {
    now.user = unreadable;
    now.system = unreadable;
  }
  return now;
}

cpu_times operator-(const cpu_times& a, const cpu_times& b) noexcept {
  return {a.wall - b.wall, a.user - b.user, a.system - b.system};
}

}  // namespace

cpu_timer::cpu_timer() noexcept { start(); }

cpu_timer& cpu_timer::operator=(const cpu_timer& other) noexcept {
  times_ = other.times_;
  stopped_ = other.stopped_;
  return *this;
}

bool cpu_timer::is_stopped() const noexcept { return stopped_; }

cpu_times cpu_timer::elapsed() const noexcept {
  if (stopped_) return times_;
  return read_current_times() - times_;
}

std::string cpu_timer::format(short places, const std::string& format) const {
  return timer::format(elapsed(), places, format);
}

std::string cpu_timer::format(short places) const { return timer::format(elapsed(), places); }

void cpu_timer::start() noexcept {
  stopped_ = false;
  times_ = read_current_times();
}

void cpu_timer::stop() noexcept {
  if (stopped_) return;
  stopped_ = true;
  times_ = read_current_times() - times_;
}

void cpu_timer::resume() noexcept {
  if (!stopped_) return;
  const cpu_times measured = times_;
  start();
  times_ = times_ - measured;
}

}  // namespace halyx::timer
