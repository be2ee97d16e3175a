// Durations and time points shared by every clock of halyx::chrono. A duration is one tick count
// of its representation type, each tick lasting Period::num / Period::den seconds; a time point
// is the duration since its clock's epoch.
//
//   auto start = halyx::chrono::steady_clock::now();
//   ...
//   halyx::chrono::nanoseconds spent = halyx::chrono::steady_clock::now() - start;
//   auto ms = halyx::chrono::duration_cast<halyx::chrono::milliseconds>(spent).count();
#ifndef HALYX_CHRONO_DURATION_HPP
#define HALYX_CHRONO_DURATION_HPP

#include <cstdint>
#include <numeric>

namespace halyx {

// Does the compile-time unit arithmetic behind every clock: a ratio reduces a fraction of a
// second, a duration attaches that unit to a tick count, and a time_point attaches a clock to a
// duration. Arithmetic and comparison forward from time_point to duration to the raw ticks, with
// no scaling on the way. Units change only in duration_cast, which derives its factor from the two
// periods at compile time.
template <std::intmax_t Num, std::intmax_t Den = 1>
struct ratio {
  static_assert(Den > 0, "a ratio's denominator is positive");
  // The reduced form is what lets duration_cast test for a 1 on either side: 1000/1000000000
  // becomes 1/1000000. A zero numerator reduces to 0/1.
  static constexpr std::intmax_t num = Num / std::gcd(Num, Den);
  static constexpr std::intmax_t den = Den / std::gcd(Num, Den);
};

using nano = ratio<1, 1'000'000'000>;
using micro = ratio<1, 1'000'000>;
using milli = ratio<1, 1'000>;

namespace chrono {

template <class Rep, class Period = ratio<1>>
class duration {
 public:
  using rep = Rep;
  using period = Period;

  constexpr duration() = default;
  // Explicit, so a bare number never silently takes on a unit.
  constexpr explicit duration(const rep& ticks) : ticks_(ticks) {}

  constexpr rep count() const { return ticks_; }
  static constexpr duration zero() { return duration(); }

  constexpr duration operator-() const { return duration(-ticks_); }
  constexpr duration& operator+=(const duration& d) {
    ticks_ += d.ticks_;
    return *this;
  }
  constexpr duration& operator-=(const duration& d) {
    ticks_ -= d.ticks_;
    return *this;
  }

  // The operators take two durations of the same type; mixed units need a duration_cast first.
  friend constexpr duration operator+(duration a, const duration& b) { return a += b; }
  friend constexpr duration operator-(duration a, const duration& b) { return a -= b; }
  friend constexpr bool operator==(const duration& a, const duration& b) { return a.ticks_ == b.ticks_; }
  // Instantiated only when used, so a representation without an ordering, such as process_times,
  // still works as long as nobody compares with < or >.
  friend constexpr auto operator<=>(const duration& a, const duration& b) { return a.ticks_ <=> b.ticks_; }

 private:
  // Value-initialized, which zero() relies on.
  rep ticks_{};
};

using nanoseconds = duration<std::int64_t, nano>;
using microseconds = duration<std::int64_t, micro>;
using milliseconds = duration<std::int64_t, milli>;
using seconds = duration<std::int64_t>;

// Converts between tick lengths, truncating toward zero as integer division does.
template <class To, class Rep, class Period>
constexpr To duration_cast(const duration<Rep, Period>& d) {
  using factor = ratio<Period::num * To::period::den, Period::den * To::period::num>;
  using to_rep = typename To::rep;
  // The target tick divides the source tick evenly, as for seconds to milliseconds (factor
  // 1000/1), so nothing is truncated.
  if constexpr (factor::den == 1) {
    return To(static_cast<to_rep>(d.count() * factor::num));
  } else if constexpr (factor::num == 1) {
    return To(static_cast<to_rep>(d.count() / factor::den));
  } else {
    // Multiplies before dividing to keep precision: 2 ticks of 1/30 s to milliseconds have factor
    // 100/3 and give 200 / 3 = 66, where dividing first would give 0. The intermediate product
    // must fit its type.
    return To(static_cast<to_rep>(d.count() * factor::num / factor::den));
  }
}

// Clock is part of the type, so time points of different clocks cannot be subtracted or compared.
template <class Clock, class Duration = typename Clock::duration>
class time_point {
 public:
  using clock = Clock;
  using duration = Duration;
  using rep = typename Duration::rep;
  using period = typename Duration::period;

  constexpr time_point() = default;
  constexpr explicit time_point(const duration& since_epoch) : since_epoch_(since_epoch) {}

  constexpr duration time_since_epoch() const { return since_epoch_; }

  constexpr time_point& operator+=(const duration& d) {
    since_epoch_ += d;
    return *this;
  }
  constexpr time_point& operator-=(const duration& d) {
    since_epoch_ -= d;
    return *this;
  }

  friend constexpr time_point operator+(time_point t, const duration& d) { return t += d; }
  friend constexpr time_point operator-(time_point t, const duration& d) { return t -= d; }
  // The common epoch cancels out, leaving a plain duration, negative when `a` is the earlier
  // point.
  friend constexpr duration operator-(const time_point& a, const time_point& b) {
    return a.since_epoch_ - b.since_epoch_;
  }
  friend constexpr bool operator==(const time_point& a, const time_point& b) {
    return a.since_epoch_ == b.since_epoch_;
  }
  friend constexpr auto operator<=>(const time_point& a, const time_point& b) {
    return a.since_epoch_ <=> b.since_epoch_;
  }

 private:
  // Zero by default, so a default-constructed time point is the clock's epoch.
  duration since_epoch_{};
};

}  // namespace chrono
}  // namespace halyx

#endif
