// A walk through the halyx libraries, one section each: what a user sees when calling them.
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/chrono/chrono.hpp>
#include <halyx/container/heap.hpp>
#include <halyx/container/pmr/global_resource.hpp>
#include <halyx/container/pmr/monotonic_buffer_resource.hpp>
#include <halyx/container/pmr/synchronized_pool_resource.hpp>
#include <halyx/container/pmr/unsynchronized_pool_resource.hpp>
#include <halyx/context/fcontext.hpp>
#include <halyx/context/stack_traits.hpp>
#include <halyx/coroutine/coroutine_context.hpp>
#include <halyx/coroutine/coroutine_error.hpp>
#include <halyx/coroutine/stack_traits.hpp>
#include <halyx/exception/wrapexcept.hpp>
#include <halyx/execution_monitor/execution_monitor.hpp>
#include <halyx/execution_monitor/fpe.hpp>
#include <halyx/math/c99.hpp>
#include <halyx/random/random_device.hpp>
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/system_error.hpp>
#include <halyx/thread/exceptions.hpp>
#include <halyx/thread/thread.hpp>
#include <halyx/timer/timer.hpp>
#include <halyx/type_erasure/registry.hpp>

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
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

  // A buffer that grows by half at a time, from 1 KB to 8 MiB: once it ends at the top chunk it
  // grows in place, the heap's segment committing more of the address space reserved behind it.
  std::size_t capacity = 1000;
  void* buffer = halyx_cont_malloc(capacity);
  int steps = 0;
  int moves = 0;
  while (capacity < (8u << 20)) {
    const std::size_t wanted = capacity + capacity / 2;
    const halyx_cont_command_ret_impl r =
        halyx_cont_allocation_command(EXPAND_FWD | ALLOCATE_NEW, 1, wanted, wanted, &received, buffer);
    if (r.first == nullptr) break;
    if (r.second == 0) {
      std::memcpy(r.first, buffer, capacity);
      halyx_cont_free(buffer);
      ++moves;
    }
    buffer = r.first;
    capacity = wanted;
    ++steps;
  }
  std::printf("grow by half:        %d steps to %zu bytes, %d of them moved\n", steps, capacity, moves);
  halyx_cont_free(buffer);
}

void memory_resources() {
  namespace pmr = halyx::container::pmr;
  section("memory resources");

  // A scratch arena for one task: the first requests come from a buffer on the stack, the rest
  // from blocks of the default resource, and release() gives everything back at once.
  char stack_space[256];
  pmr::monotonic_buffer_resource arena(stack_space, sizeof stack_space);
  void* a = arena.allocate(200, 8);
  void* b = arena.allocate(200, 8);
  std::printf("monotonic buffer:    first from the stack buffer: %s; second from upstream: %s; next block %zu bytes\n",
              a == stack_space ? "yes" : "no", b != stack_space + 200 ? "yes" : "no", arena.next_buffer_size());
  arena.release();

  // Pools of power-of-two blocks: a freed node is reused by the next request of its size, and
  // larger requests go to upstream one by one.
  pmr::unsynchronized_pool_resource pools(pmr::pool_options{16, 1024});
  void* node = pools.allocate(24, 8);
  pools.deallocate(node, 24, 8);
  std::printf("pools:               %zu pools of 8..%zu bytes; 24 bytes go to pool %zu, which now caches %zu block\n",
              pools.pool_count(), pools.options().largest_required_pool_block, pools.pool_index(24),
              pools.pool_cached_blocks(pools.pool_index(24)));
  std::printf("                     the next 24-byte request gets the same block: %s\n",
              pools.allocate(24, 8) == node ? "yes" : "no");

  // The same pools for threads that share them.
  pmr::synchronized_pool_resource shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 1000; ++i) shared.deallocate(shared.allocate(64, 8), 64, 8);
    });
  }
  for (std::thread& t : threads) t.join();
  std::printf("synchronized pools:  two threads, 1000 allocations each; blocks cached in the 64-byte pool: %zu\n",
              shared.pool_cached_blocks(shared.pool_index(64)));

  // The default resource, and the resource that refuses everything.
  pmr::memory_resource* previous = pmr::set_default_resource(pmr::null_memory_resource());
  try {
    pmr::monotonic_buffer_resource starved;  // takes the default resource as its upstream
    (void)starved.allocate(1, 1);
  } catch (const std::bad_alloc& e) {
    std::printf("null upstream:       allocate threw std::bad_alloc (\"%s\")\n", e.what());
  }
  pmr::set_default_resource(previous);
  void* aligned = pmr::new_delete_resource()->allocate(100, 64);
  std::printf("new/delete:          100 bytes aligned to 64: %s\n",
              reinterpret_cast<std::uintptr_t>(aligned) % 64 == 0 ? "yes" : "no");
  pmr::new_delete_resource()->deallocate(aligned, 100, 64);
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


// A stack for a context, as an application's stack allocator makes one: its pages, with an
// inaccessible guard page below them so that running off the bottom faults at once.
class guarded_stack {
 public:
  explicit guarded_stack(std::size_t size) : size_(size) {
    guard_ = halyx::context::stack_traits::page_size();
    base_ = static_cast<char*>(::mmap(nullptr, guard_ + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED || ::mprotect(base_, guard_, PROT_NONE) != 0) throw std::bad_alloc();
  }
  ~guarded_stack() { ::munmap(base_, guard_ + size_); }
  guarded_stack(const guarded_stack&) = delete;
  guarded_stack& operator=(const guarded_stack&) = delete;

  void* top() const { return base_ + guard_ + size_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t guard_;
  char* base_;
};

// A generator on a context of its own: each switch back hands the caller the next number.
void fibonacci(halyx::context::detail::transfer_t from) {
  std::uint64_t a = 0, b = 1;
  for (;;) {
    from = halyx::context::detail::jump_fcontext(from.fctx, &a);
    b += a;
    a = b - a;
  }
}

// The other side of a coroutine conversation: it answers each message until told to stop.
halyx::coroutines::detail::coroutine_context* replier;

void reply(halyx::context::detail::transfer_t t) {
  using halyx::coroutines::detail::jump_record;
  auto* record = static_cast<jump_record*>(t.data);
  record->from->ctx = t.fctx;  // the way back to the side that jumped here
  halyx::coroutines::detail::coroutine_context* const asker = record->from;
  std::string answer;
  for (const char* message = static_cast<const char*>(record->data);;) {
    answer = std::string("re: ") + message;
    message = static_cast<const char*>(replier->jump(*asker, answer.data()));
  }
}

std::atomic<long> counted{0};
void count_to_a_million() {
  for (long i = 0; i < 1'000'000; ++i) counted.fetch_add(1, std::memory_order_relaxed);
}

// A thread that tries to join itself, once it knows its own thread object.
std::atomic<halyx::thread*> self_joiner{nullptr};
void join_myself() {
  halyx::thread* self;
  while ((self = self_joiner.load()) == nullptr) halyx::thread::yield();
  try {
    self->join();
  } catch (const halyx::thread_resource_error& e) {
    std::printf("joining itself:      caught \"%s\"\n", e.what());
  }
}

void contexts_and_threads() {
  namespace context = halyx::context::detail;
  namespace coroutines = halyx::coroutines;
  section("contexts, coroutines and thread objects");

  std::printf("stack sizes:         context default %zu, coroutine default %zu, page %zu bytes\n",
              halyx::context::stack_traits::default_size(), coroutines::stack_traits::default_size(),
              halyx::context::stack_traits::page_size());

  guarded_stack stack(halyx::context::stack_traits::default_size());
  context::fcontext_t generator = context::make_fcontext(stack.top(), stack.size(), fibonacci);
  std::printf("a generator context: ");
  for (int i = 0; i < 12; ++i) {
    const context::transfer_t next = context::jump_fcontext(generator, nullptr);
    generator = next.fctx;  // where it stopped, to resume it next time
    std::printf("%llu ", static_cast<unsigned long long>(*static_cast<std::uint64_t*>(next.data)));
  }
  std::printf("\n");

  guarded_stack coroutine_stack(coroutines::stack_traits::default_size());
  coroutines::stack_context allocation;
  allocation.sp = coroutine_stack.top();
  allocation.size = coroutine_stack.size();
  coroutines::detail::coroutine_context asker;  // this thread's own stack
  coroutines::detail::coroutine_context answering(
      reply, coroutines::detail::preallocated(coroutine_stack.top(), coroutine_stack.size(), allocation));
  replier = &answering;
  for (const char* message : {"ping", "pong", "done"})
    std::printf("coroutine jump:      \"%s\" -> \"%s\"\n", message,
                static_cast<const char*>(asker.jump(answering, const_cast<char*>(message))));
  const halyx::system::error_code refused = make_error_code(coroutines::coroutine_errc::no_valid_result);
  std::printf("coroutine error:     %s: \"%s\"\n", refused.category().name(), refused.message().c_str());

  halyx::thread worker(count_to_a_million);
  const bool joined = worker.timed_join(halyx::system_time::now() + std::chrono::seconds(5));
  std::printf("a thread object:     counted to %ld, joined within 5 s: %s\n", counted.load(), joined ? "yes" : "no");
  const auto before = std::chrono::steady_clock::now();
  halyx::thread::sleep(halyx::system_time::now() + std::chrono::milliseconds(250));
  std::printf("sleep(now + 250 ms): %lld ms (in slices of at most 100 ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - before)
                                         .count()));
  halyx::thread joiner(join_myself);
  self_joiner = &joiner;
  joiner.join();
}

// Captures the stack from its caller on (skip 1 leaves out collect's own frame) and prints it.
[[gnu::noinline]] std::vector<halyx::stacktrace::frame> print_own_trace() {
  using namespace halyx::stacktrace;
  native_frame_ptr_t addresses[16];
  const std::size_t count = detail::this_thread_frames::collect(addresses, 16, 1);
  const std::vector<frame> frames(addresses, addresses + count);
  std::printf("%s", detail::to_string(frames.data(), frames.size()).c_str());
  return frames;
}

// Kept out of main, so that the trace shows it as a frame of its own.
[[gnu::noinline]] void stack_traces() {
  section("stack traces: the tour's own stack, with functions, files and lines");
  const std::vector<halyx::stacktrace::frame> frames = print_own_trace();
  std::printf("frame 0 alone:       %s\n", frames[0].name().c_str());
  std::printf("  its file and line: %s:%zu\n", frames[0].source_file().c_str(), frames[0].source_line());
  const halyx::stacktrace::frame nowhere(reinterpret_cast<const void*>(0x10));
  std::printf("an address in no object: \"%s\"\n", to_string(nowhere).c_str());
}

void random_device() {
  section("random device");
  halyx::random::random_device device;
  std::printf("four reads:          %08x %08x %08x %08x\n", device(), device(), device(), device());
  std::mt19937 engine(device());
  std::uniform_int_distribution<int> die(1, 6);
  std::printf("a seeded mt19937 rolls %d, %d, %d; the device rolls %d itself\n", die(engine), die(engine),
              die(engine), die(device));
  try {
    halyx::random::random_device unknown("Contoso Dice Provider");
  } catch (const halyx::system::system_error& e) {
    std::printf("an unknown provider: \"%s\"\n", e.what());
  }
}

// An operation on two values whose types are known only at run time: each combination of types
// registers its implementation under the pair of their type_info records, and a call looks the
// pair up.
using erased_add = double (*)(const void*, const void*);

template <class A, class B>
double add(const void* a, const void* b) {
  return static_cast<double>(*static_cast<const A*>(a)) + static_cast<double>(*static_cast<const B*>(b));
}

template <class A, class B>
void register_add() {
  halyx::type_erasure::detail::register_function_impl({&typeid(A), &typeid(B)},
                                                      reinterpret_cast<void (*)()>(&add<A, B>));
}

double add_erased(const std::type_info& a_type, const void* a, const std::type_info& b_type, const void* b) {
  const auto f = reinterpret_cast<erased_add>(halyx::type_erasure::detail::lookup_function_impl({&a_type, &b_type}));
  return f(a, b);
}

void type_erasure() {
  section("type-erasure registry");
  register_add<int, int>();
  register_add<int, double>();
  register_add<double, int>();
  const int two = 2;
  const double half = 0.5;
  std::printf("add(int 2, double 0.5) = %g, add(double 0.5, int 2) = %g, add(int 2, int 2) = %g\n",
              add_erased(typeid(int), &two, typeid(double), &half), add_erased(typeid(double), &half, typeid(int), &two),
              add_erased(typeid(int), &two, typeid(int), &two));
  try {
    add_erased(typeid(double), &half, typeid(double), &half);
  } catch (const halyx::type_erasure::bad_any_cast& e) {
    std::printf("add(double, double) is not registered: \"%s\"\n", e.what());
  }
}

void execution_monitor() {
  section("execution monitor: faults, exceptions and time limits as reports");
  halyx::execution_monitor monitor;
  const auto run = [&](const char* what, const halyx::function<int()>& f) {
    try {
      std::printf("%-34s returned %d\n", what, monitor.execute(f));
    } catch (const halyx::execution_exception& e) {
      const std::string_view message = e.message().view();
      std::printf("%-34s %d: %.*s\n", what, static_cast<int>(e.code()), static_cast<int>(message.size()),
                  message.data());
    }
  };
  run("return 7", [] { return 7; });
  run("read through a null pointer", [] {
    const volatile int* volatile nowhere = nullptr;
    return *nowhere;
  });
  run("throw std::runtime_error(\"x\")", []() -> int { throw std::runtime_error("x"); });
  run("throw \"a C string\"", []() -> int { throw "a C string"; });
  monitor.fp_traps = halyx::fpe::divide_by_zero;
  run("1.0 / 0.0 with its trap on", [] {
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    return static_cast<int>(quotient);
  });
  monitor.fp_traps = 0;
  monitor.timeout = 1000;  // microseconds
  run("20 ms under a 1 ms limit", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  });
  std::printf("...and the program goes on after each of them.\n");
}

}  // namespace

int main() {
  std::printf("halyx tour");
  error_codes();
  clocks();
  cpu_timer();
  heap();
  memory_resources();
  atomic_support();
  math();
  contexts_and_threads();
  stack_traces();
  random_device();
  type_erasure();
  execution_monitor();
  return 0;
}
