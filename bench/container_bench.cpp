// The heap beside the C library's malloc and mimalloc (its mi_ interface) in the same run: churn of
// small objects, a mixed live set of about 10 MB (with the footprint each allocator ends up
// holding), large blocks, growing buffers, and two and four threads at once.
//
// mimalloc is loaded privately (dlopen, local symbols), so the process's malloc stays the C
// library's. jemalloc cannot be loaded that way (it must be the process's malloc), so
// scripts/bench runs this program a second time with jemalloc preloaded; the malloc cases then
// say "jemalloc".
//
// By default a thread is started and joined before measuring, as in any program that has ever
// started one: the C library's malloc takes its locks from then on. With --single_threaded the
// cases of one thread run first in a process that has never had a second thread (the threaded
// cases still start theirs, last).
#include <halyx/container/heap.hpp>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halyx::container;

// ---- The allocators -------------------------------------------------------------------------

struct halyx_heap {
  static void* allocate(std::size_t n) { return halyx_cont_malloc(n); }
  static void release(void* p) { halyx_cont_free(p); }
  // Grows in place when it can; otherwise a new block, the contents copied.
  static void* grow(void* p, std::size_t used, std::size_t wanted) {
    std::size_t received = 0;
    const halyx_cont_command_ret_impl r =
        halyx_cont_allocation_command(EXPAND_FWD | ALLOCATE_NEW, 1, wanted, wanted, &received, p);
    if (r.first != nullptr && r.second == 0) {
      std::memcpy(r.first, p, used);
      halyx_cont_free(p);
    }
    return r.first;
  }
  static std::size_t footprint() { return halyx_cont_footprint(); }
};

// The process's malloc: the C library's, or jemalloc when it is preloaded.
bool jemalloc_preloaded() { return dlsym(RTLD_DEFAULT, "mallctl") != nullptr; }

struct system_malloc {
  static void* allocate(std::size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
  static void* grow(void* p, std::size_t, std::size_t wanted) { return std::realloc(p, wanted); }
  static std::size_t footprint() {
    if (jemalloc_preloaded()) {
      using mallctl_fn = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
      auto mallctl = reinterpret_cast<mallctl_fn>(dlsym(RTLD_DEFAULT, "mallctl"));
      std::uint64_t epoch = 1;
      std::size_t length = sizeof epoch;
      mallctl("epoch", &epoch, &length, &epoch, sizeof epoch);
      std::size_t mapped = 0;
      length = sizeof mapped;
      mallctl("stats.mapped", &mapped, &length, nullptr, 0);
      return mapped;
    }
    const struct mallinfo2 info = mallinfo2();
    return info.arena + info.hblkhd;  // from the break, and mapped on their own
  }
};

struct mimalloc_functions {
  void* (*malloc)(std::size_t) = nullptr;
  void (*free)(void*) = nullptr;
  void* (*realloc)(void*, std::size_t) = nullptr;
  void (*process_info)(std::size_t*, std::size_t*, std::size_t*, std::size_t*, std::size_t*, std::size_t*,
                       std::size_t*, std::size_t*) = nullptr;
};
mimalloc_functions mi;

bool load_mimalloc() {
  void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  mi.malloc = reinterpret_cast<decltype(mi.malloc)>(dlsym(library, "mi_malloc"));
  mi.free = reinterpret_cast<decltype(mi.free)>(dlsym(library, "mi_free"));
  mi.realloc = reinterpret_cast<decltype(mi.realloc)>(dlsym(library, "mi_realloc"));
  mi.process_info = reinterpret_cast<decltype(mi.process_info)>(dlsym(library, "mi_process_info"));
  return mi.malloc != nullptr && mi.free != nullptr && mi.realloc != nullptr && mi.process_info != nullptr;
}

struct mimalloc {
  static void* allocate(std::size_t n) { return mi.malloc(n); }
  static void release(void* p) { mi.free(p); }
  static void* grow(void* p, std::size_t, std::size_t wanted) { return mi.realloc(p, wanted); }
  static std::size_t footprint() {
    std::size_t elapsed, user, system, rss, peak_rss, commit, peak_commit, faults;
    mi.process_info(&elapsed, &user, &system, &rss, &peak_rss, &commit, &peak_commit, &faults);
    return commit;
  }
};

// ---- The cases ------------------------------------------------------------------------------

constexpr std::size_t batch = 1024;

// A window of small objects (8 to 256 bytes; range 1 of them), allocated and then freed in
// reverse order (range 0 is 0) or in a random order (1). Items are allocate-free pairs.
template <class A>
void small_churn(benchmark::State& state) {
  const auto window = static_cast<std::size_t>(state.range(1));
  std::mt19937 random(42);
  std::vector<std::size_t> sizes(window);
  for (std::size_t& s : sizes) s = std::uniform_int_distribution<std::size_t>(8, 256)(random);
  std::vector<std::size_t> order(window);
  for (std::size_t i = 0; i < window; ++i) order[i] = window - 1 - i;
  if (state.range(0) == 1) std::shuffle(order.begin(), order.end(), random);
  std::vector<void*> blocks(window);
  for (auto _ : state) {
    for (std::size_t i = 0; i < window; ++i) {
      blocks[i] = A::allocate(sizes[i]);
      *static_cast<char*>(blocks[i]) = 1;
    }
    for (std::size_t i : order) A::release(blocks[i]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * window));
}

// A live set of about 10 MB of sizes spread evenly on a log scale from 16 bytes to 64 KiB; each
// item replaces one block with a new one. At the end the allocator's footprint is reported.
template <class A>
void mixed_live_set(benchmark::State& state) {
  constexpr std::size_t slots = 1300;  // at about 7.9 KB a block on average
  std::mt19937 random(7);
  std::vector<std::size_t> sizes(8192);
  std::uniform_real_distribution<double> exponent(4.0, 16.0);
  for (std::size_t& s : sizes) s = static_cast<std::size_t>(std::exp2(exponent(random)));
  std::vector<std::size_t> victims(8192);
  for (std::size_t& v : victims) v = std::uniform_int_distribution<std::size_t>(0, slots - 1)(random);
  std::vector<void*> live(slots);
  std::size_t live_bytes = 0;
  std::vector<std::size_t> live_size(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    live[i] = A::allocate(sizes[i]);
    live_size[i] = sizes[i];
    live_bytes += sizes[i];
  }
  std::size_t next = 0;
  auto replace_one = [&] {
    const std::size_t slot = victims[next % victims.size()];
    const std::size_t size = sizes[next % sizes.size()];
    A::release(live[slot]);
    live[slot] = A::allocate(size);
    *static_cast<char*>(live[slot]) = 1;
    live_bytes += size - live_size[slot];
    live_size[slot] = size;
    ++next;
  };
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) replace_one();
  }
  // Finish the round of replacements (at least one whole round), so that every allocator ends
  // with the same live set whatever number of iterations it ran. The timing has stopped here.
  while (next < victims.size() || next % victims.size() != 0) replace_one();
  state.counters["live_MB"] = static_cast<double>(live_bytes) / 1e6;
  state.counters["footprint_MB"] = static_cast<double>(A::footprint()) / 1e6;
  for (void* p : live) A::release(p);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

// Eight live blocks of 256 KiB to 4 MiB; each item replaces one.
template <class A>
void large_blocks(benchmark::State& state) {
  std::mt19937 random(3);
  std::vector<std::size_t> sizes(256);
  for (std::size_t& s : sizes) s = std::uniform_int_distribution<std::size_t>(256 << 10, 4 << 20)(random);
  void* live[8] = {};
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t slot = next % 8;
    if (live[slot] != nullptr) A::release(live[slot]);
    live[slot] = A::allocate(sizes[next % sizes.size()]);
    *static_cast<char*>(live[slot]) = 1;
    ++next;
  }
  for (void* p : live) {
    if (p != nullptr) A::release(p);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Two buffers grown in turn by doubling, from 16 bytes to 64 KiB, as vectors grow; each item is one
// growth step.
template <class A>
void vector_growth(benchmark::State& state) {
  constexpr std::size_t largest = 64 << 10;
  std::int64_t steps = 0;
  for (auto _ : state) {
    std::size_t capacity = 16;
    void* a = A::allocate(capacity);
    void* b = A::allocate(capacity);
    std::memset(a, 1, capacity);
    std::memset(b, 2, capacity);
    for (; capacity < largest; capacity *= 2) {
      a = A::grow(a, capacity, 2 * capacity);
      b = A::grow(b, capacity, 2 * capacity);
      static_cast<char*>(a)[2 * capacity - 1] = 1;
      static_cast<char*>(b)[2 * capacity - 1] = 2;
      steps += 2;
    }
    A::release(a);
    A::release(b);
  }
  state.SetItemsProcessed(steps);
}

// One buffer grown by half its size at a time from 16 bytes to range 0 KiB (in place where the
// allocator can, else moved), as a vector of bytes grows; each item is one growth step.
template <class A>
void buffer_growth(benchmark::State& state) {
  const std::size_t largest = static_cast<std::size_t>(state.range(0)) << 10;
  std::int64_t steps = 0;
  for (auto _ : state) {
    std::size_t capacity = 16;
    void* buffer = A::allocate(capacity);
    std::memset(buffer, 1, capacity);
    while (capacity < largest) {
      const std::size_t wanted = capacity + capacity / 2;
      buffer = A::grow(buffer, capacity, wanted);
      static_cast<char*>(buffer)[wanted - 1] = 1;
      capacity = wanted;
      ++steps;
    }
    A::release(buffer);
  }
  state.SetItemsProcessed(steps);
}

using case_function = void (*)(benchmark::State&);

struct side_by_side {
  case_function ours;
  case_function system;
  case_function mimalloc;
};

// Registers one case for each allocator, one after the other.
void add(const std::string& name, side_by_side cases, bool have_mimalloc, std::vector<std::int64_t> arguments = {},
         int threads = 1) {
  const std::string system_name = jemalloc_preloaded() ? "jemalloc" : "glibc";
  std::vector<benchmark::internal::Benchmark*> made;
  made.push_back(benchmark::RegisterBenchmark((name + "/halyx").c_str(), cases.ours));
  made.push_back(benchmark::RegisterBenchmark((name + "/" + system_name).c_str(), cases.system));
  if (have_mimalloc) made.push_back(benchmark::RegisterBenchmark((name + "/mimalloc").c_str(), cases.mimalloc));
  for (benchmark::internal::Benchmark* b : made) {
    if (!arguments.empty()) b->Args(arguments);
    if (threads > 1) b->Threads(threads)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool single_threaded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--single_threaded") == 0) {
      single_threaded = true;
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (!single_threaded) std::thread([] {}).join();
  const bool have_mimalloc = load_mimalloc();
  benchmark::AddCustomContext("malloc", jemalloc_preloaded() ? "jemalloc (preloaded)" : "glibc");
  benchmark::AddCustomContext("mimalloc", have_mimalloc ? "loaded privately" : "not installed");
  benchmark::AddCustomContext("threads before measuring", single_threaded ? "none" : "one started and joined");

  // The mixed live set goes first, so that each allocator's footprint reflects that case alone.
  add("mixed_live_set_10MB", {mixed_live_set<halyx_heap>, mixed_live_set<system_malloc>, mixed_live_set<mimalloc>},
      have_mimalloc);
  const side_by_side churn{small_churn<halyx_heap>, small_churn<system_malloc>, small_churn<mimalloc>};
  add("small_churn_lifo", churn, have_mimalloc, {0, 1024});
  add("small_churn_random", churn, have_mimalloc, {1, 1024});
  add("small_churn_random", churn, have_mimalloc, {1, 16384});
  add("large_blocks", {large_blocks<halyx_heap>, large_blocks<system_malloc>, large_blocks<mimalloc>}, have_mimalloc);
  add("vector_growth", {vector_growth<halyx_heap>, vector_growth<system_malloc>, vector_growth<mimalloc>},
      have_mimalloc);
  const side_by_side growth{buffer_growth<halyx_heap>, buffer_growth<system_malloc>, buffer_growth<mimalloc>};
  add("buffer_growth_KiB", growth, have_mimalloc, {1024});
  add("buffer_growth_KiB", growth, have_mimalloc, {16384});
  add("small_churn_threads", churn, have_mimalloc, {0, 1024}, 2);
  add("small_churn_threads", churn, have_mimalloc, {0, 1024}, 4);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
