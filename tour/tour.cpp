// A walk through the halyx libraries, one section each: what a user sees when calling them.
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/chrono/chrono.hpp>
#include <halyx/container/heap.hpp>
#include <halyx/exception/wrapexcept.hpp>
#include <halyx/math/c99.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/system_error.hpp>
#include <halyx/timer/timer.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

void section(const char* title) { std::printf("\n== %s\n", title); }

// An operation in the libraries' reporting style: a failure goes into `ec`, or is thrown when the
// caller passes throws_sentinel(); success clears `ec`.
int divide(int a, int b, halyx::system::error_code& ec) {
  using namespace halyx::system;
  const bool throws = &ec == &throws_sentinel();
  if (b == 0) {
    if (throws) halyx::throw_exception(system_error(EDOM, generic_category(), "tour::divide"));
    ec.assign(EDOM, generic_category());
    return 0;
  }
  if (!throws) ec.clear();
  return a / b;
}

void error_codes() {
  using namespace halyx::system;
  section("error codes and categories");

  const error_code denied(5, system_category());
  std::printf("system 5:            \"%s\"\n", denied.message().c_str());
  const error_condition portable = denied.default_error_condition();
  std::printf("  as a condition:    %d in the %s category (EACCES is %d)\n", portable.value(),
              portable.category().name(), EACCES);
  std::printf("  equals EACCES:     %s\n", denied == error_condition(EACCES, generic_category()) ? "yes" : "no");

  char buffer[24];
  std::printf("in a 24-byte buffer: \"%s\"\n", system_category().message(5, buffer, sizeof buffer));
  std::printf("unknown number:      \"%s\"\n", system_category().message(4242).c_str());
  std::printf("generic ENOENT:      \"%s\"\n", generic_category().message(ENOENT).c_str());

  error_code ec;
  divide(1, 0, ec);
  std::printf("divide(1, 0, ec):    ec = %d, \"%s\"\n", ec.value(), ec.message().c_str());
  try {
    divide(1, 0, throws_sentinel());
  } catch (const system_error& e) {
    std::printf("with throws_sentinel: caught \"%s\"\n", e.what());
  }
}

long long ticks(std::int64_t count) { return static_cast<long long>(count); }

void clocks() {
  namespace chrono = halyx::chrono;
  section("clocks");

  const chrono::system_clock::time_point wall = chrono::system_clock::now();
  std::printf("system_clock:        %lld ticks of 100 ns since 1970 (%lld s)\n", ticks(wall.time_since_epoch().count()),
              ticks(chrono::system_clock::to_time_t(wall)));
  std::printf("steady_clock:        %lld ns\n", ticks(chrono::steady_clock::now().time_since_epoch().count()));
  std::printf("process real time:   %lld ns\n",
              ticks(chrono::process_real_cpu_clock::now().time_since_epoch().count()));
  const chrono::process_cpu_clock::times t = chrono::process_cpu_clock::now().time_since_epoch().count();
  std::printf("process_cpu_clock:   real %lld, user %lld, system %lld ns\n", ticks(t.real), ticks(t.user),
              ticks(t.system));
  std::printf("thread_clock:        %lld ns\n", ticks(chrono::thread_clock::now().time_since_epoch().count()));

  halyx::system::error_code ec;
  const auto start = chrono::steady_clock::now(ec);
  const auto spent = chrono::steady_clock::now(ec) - start;
  std::printf("two steady readings: %lld ns apart, ec = %d\n", ticks(spent.count()), ec.value());
}

void cpu_timer() {
  section("CPU timer");
  std::printf("summing square roots, timed by an auto_cpu_timer:\n");
  std::fflush(stdout);  // the timer reports through std::cout
  double sum = 0;
  {
    halyx::timer::auto_cpu_timer timer(3, "  %ws wall, %us user + %ss system (%p% CPU)\n");
    for (int i = 1; i < 20'000'000; ++i) sum += std::sqrt(static_cast<double>(i));
  }
  std::printf("  sum = %.0f\n", sum);
}

void heap() {
  using namespace halyx::container;
  section("the container heap");

  void* block = halyx_cont_malloc(100);
  std::printf("malloc(100):         %zu usable bytes in a %zu-byte chunk\n", halyx_cont_size(block),
              halyx_cont_chunksize(block));

  // A vector that wants to grow asks to expand in place first; only if that fails does it move.
  std::size_t received = 0;
  halyx_cont_command_ret_impl grown =
      halyx_cont_allocation_command(EXPAND_FWD | ALLOCATE_NEW, 1, 400, 1000, &received, block);
  std::printf("grow to 400..1000:   %s, %zu bytes\n", grown.second == 1 ? "in place" : "moved", received);
  block = grown.first;

  // Twenty list nodes of 24 bytes from one block, linked into a chain; freed in one call.
  halyx_cont_memchain_impl chain{0, {nullptr}, nullptr};
  chain.last = &chain.head_link;
  halyx_cont_multialloc_nodes(20, 24, 0, &chain);
  const char* first = reinterpret_cast<const char*>(chain.head_link.next);
  const char* second = reinterpret_cast<const char*>(chain.head_link.next->next);
  std::printf("20 nodes of 24:      %zu in the chain, %td bytes apart\n", chain.count, second - first);

  const halyx_cont_malloc_stats_impl stats = halyx_cont_malloc_stats();
  std::printf("statistics:          %zu bytes from the system (peak %zu), %zu in use, %zu counted as handed out\n",
              stats.system_bytes, stats.max_system_bytes, stats.in_use_bytes, halyx_cont_in_use_memory());

  halyx_cont_multidealloc(&chain);
  halyx_cont_free(block);
  std::printf("all freed:           all_deallocated() = %d\n", halyx_cont_all_deallocated());
}

// An object too wide for one atomic instruction, shared by threads through the lock pool: they
// update it under the pool entry that its address selects, and one thread waits until another
// has brought it to a state it needs.
void atomic_support() {
  namespace pool = halyx::atomics::detail::lock_pool;
  section("atomic support: the lock pool and waiting on an address");

  struct account {
    std::uint64_t paid_in, fees, balance;  // 24 bytes that change together: balance = paid_in - fees
  };
  account shared{0, 0, 0};
  const std::size_t hash = reinterpret_cast<std::uintptr_t>(&shared) >> 4;  // from the address alone

  constexpr int depositors = 4, deposits_each = 1000;
  constexpr std::uint64_t goal = depositors * deposits_each;
  account seen_by_waiter{};
  std::thread waiter([&] {
    void* entry = pool::short_lock(hash);
    pool::wait_state* w = pool::allocate_wait_state(entry, &shared);
    while (shared.balance < goal) pool::wait(entry, w);  // sleeps with the entry unlocked
    seen_by_waiter = shared;
    pool::free_wait_state(entry, w);
    pool::unlock(entry);
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < depositors; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < deposits_each; ++i) {
        void* entry = pool::short_lock(hash);
        shared.paid_in += 2;  // a deposit of 2 less a fee of 1
        shared.fees += 1;
        shared.balance += 1;
        pool::notify_all(entry, &shared);
        pool::unlock(entry);
      }
    });
  }
  for (auto& t : threads) t.join();
  waiter.join();
  std::printf("%d threads x %d deposits: paid in %llu, fees %llu, balance %llu\n", depositors, deposits_each,
              static_cast<unsigned long long>(shared.paid_in), static_cast<unsigned long long>(shared.fees),
              static_cast<unsigned long long>(shared.balance));
  std::printf("a thread waiting for balance %llu woke with paid in %llu, fees %llu, balance %llu\n",
              static_cast<unsigned long long>(goal), static_cast<unsigned long long>(seen_by_waiter.paid_in),
              static_cast<unsigned long long>(seen_by_waiter.fees),
              static_cast<unsigned long long>(seen_by_waiter.balance));

  namespace atomics = halyx::atomics::detail;
  atomics::initialize_wait_functions();
  std::printf("address-wait functions of the system: %s\n",
              atomics::wait_on_address != nullptr ? "found, published for callers that wait on the object itself"
                                                  : "missing");
}

// Calls f(x) with errno cleared and prints the value with what errno says afterwards.
template <class F>
void show(const char* call, F f) {
  errno = 0;
  const double value = static_cast<double>(f());
  const int error = errno;
  std::printf("%-28s = %-24.17g errno %s\n", call, value, error == EDOM ? "EDOM" : error == ERANGE ? "ERANGE" : "0");
}

// The largest difference from glibc's long-double function, which carries 11 more bits than
// double, over evenly spaced arguments: close to our error against the exact value.
double worst_ulps(double (*ours)(double), long double (*reference)(long double), double lo, double hi) {
  double worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    const double x = lo + (hi - lo) * i / 20000;
    const long double exact = reference(x);
    const double ulp = std::ldexp(1.0, std::ilogb(static_cast<double>(exact)) - 52);
    worst = std::fmax(worst, static_cast<double>(std::fabs(ours(x) - exact) / ulp));
  }
  return worst;
}

void math() {
  section("C99 math: special and rounding functions in three precisions");
  show("halyx_tgamma(5)", [] { return halyx_tgamma(5); });
  show("halyx_tgamma(-0.5)", [] { return halyx_tgamma(-0.5); });
  show("halyx_tgamma(172)", [] { return halyx_tgamma(172); });
  show("halyx_tgamma(-3)", [] { return halyx_tgamma(-3); });
  show("halyx_lgamma(1e-300)", [] { return halyx_lgamma(1e-300); });
  show("halyx_erfc(27)", [] { return halyx_erfc(27); });
  show("halyx_log1p(-1)", [] { return halyx_log1p(-1); });
  show("halyx_atanh(0.75)", [] { return halyx_atanh(0.75); });
  show("halyx_tgamma(-175.5)", [] { return halyx_tgamma(-175.5); });
  show("halyx_cbrt(-27)", [] { return halyx_cbrt(-27); });
  show("halyx_hypot(5, 12)", [] { return halyx_hypot(5, 12); });
  show("halyx_hypot(1e308, 1e308)", [] { return halyx_hypot(1e308, 1e308); });
  show("halyx_round(-2.5)", [] { return halyx_round(-2.5); });
  show("halyx_nextafter(1, 2) - 1", [] { return halyx_nextafter(1, 2) - 1; });
  show("halyx_tgammaf(36.0f)", [] { return halyx_tgammaf(36.0f); });
  show("halyx_erfl(0.5L)", [] { return halyx_erfl(0.5L); });
  errno = 0;
  const long rounded = halyx_lround(std::nan(""));
  std::printf("%-28s = %-24ld errno %s\n", "halyx_lround(NaN)", rounded, errno == ERANGE ? "ERANGE" : "?");
  std::printf("fpclassify(5e-324) = %d (subnormal), isnan(acosh(0.5)) = %d\n",
              halyx::math::tr1::fpclassify(5e-324), halyx::math::tr1::isnan(halyx_acosh(0.5)));
  std::printf("worst error against glibc's long double: tgamma on [0.5, 170] %.2f ulp, erf on [-5, 5] %.2f ulp,\n"
              "  lgamma on [0.5, 1000] %.2f ulp, expm1 on [-5, 5] %.2f ulp\n",
              worst_ulps(halyx_tgamma, ::tgammal, 0.5, 170), worst_ulps(halyx_erf, ::erfl, -5, 5),
              worst_ulps(halyx_lgamma, ::lgammal, 0.5, 1000), worst_ulps(halyx_expm1, ::expm1l, -5, 5));
}

}  // namespace

int main() {
  std::printf("halyx tour");
  error_codes();
  clocks();
  cpu_timer();
  heap();
  atomic_support();
  math();
  return 0;
}
