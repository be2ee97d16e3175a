// A walk through the halyx libraries, one section each: what a user sees when calling them.
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/report.hpp>
#include <halyx/system/system_error.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void section(const char* title) { std::printf("\n== %s\n", title); }

// An operation in the library's reporting style: errors go into `ec`, or are thrown when the
// caller passes throws_sentinel().
int divide(int a, int b, halyx::system::error_code& ec) {
  if (b == 0) {
    halyx::system::detail::report_failure(ec, 87, "tour::divide");  // the parameter is not valid
    return 0;
  }
  halyx::system::detail::report_success(ec);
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

}  // namespace

int main() {
  std::printf("halyx tour");
  error_codes();
  atomic_support();
  return 0;
}
