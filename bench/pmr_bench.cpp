// The memory resources beside libstdc++'s std::pmr resources in the same run: one 64-byte
// allocation and its deallocation from each pool resource, 64-byte allocations from each monotonic
// buffer (with a plain pointer bump as the floor), and containers filled and cleared on each.
//
// std::pmr containers take a std::pmr::memory_resource, so ours are handed to them through a
// small adapter whose operations call ours: one more indirect call per allocation than the peer
// pays.
#include <halyx/container/pmr/monotonic_buffer_resource.hpp>
#include <halyx/container/pmr/synchronized_pool_resource.hpp>
#include <halyx/container/pmr/unsynchronized_pool_resource.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace {

namespace pmr = halyx::container::pmr;

// ---- The resources --------------------------------------------------------------------------

// Our resource as a std::pmr::memory_resource.
class as_std_resource final : public std::pmr::memory_resource {
 public:
  explicit as_std_resource(pmr::memory_resource& r) : r_(r) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override { return r_.allocate(bytes, alignment); }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    r_.deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  pmr::memory_resource& r_;
};

// Each resource pair with a common face: the resource under its own interface, and the resource
// that a std::pmr container takes.
// `interface` is the type through which users reach `resource`.
struct halyx_unsynchronized_pool {
  using interface = pmr::memory_resource;
  pmr::unsynchronized_pool_resource resource;
  as_std_resource for_containers{resource};
  void release() { resource.release(); }
};
struct std_unsynchronized_pool {
  using interface = std::pmr::memory_resource;
  std::pmr::unsynchronized_pool_resource resource;
  std::pmr::memory_resource& for_containers = resource;
  void release() { resource.release(); }
};
struct halyx_synchronized_pool {
  using interface = pmr::memory_resource;
  pmr::synchronized_pool_resource resource;
  as_std_resource for_containers{resource};
  void release() { resource.release(); }
};
struct std_synchronized_pool {
  using interface = std::pmr::memory_resource;
  std::pmr::synchronized_pool_resource resource;
  std::pmr::memory_resource& for_containers = resource;
  void release() { resource.release(); }
};

// The monotonic buffers start on a buffer of 1 MiB, which the cases below never leave.
constexpr std::size_t monotonic_space = std::size_t{1} << 20;
alignas(64) unsigned char monotonic_buffer[monotonic_space];

struct halyx_monotonic {
  using interface = pmr::memory_resource;
  pmr::monotonic_buffer_resource resource{monotonic_buffer, monotonic_space};
  as_std_resource for_containers{resource};
  void release() { resource.release(); }
};
struct std_monotonic {
  using interface = std::pmr::memory_resource;
  std::pmr::monotonic_buffer_resource resource{monotonic_buffer, monotonic_space};
  std::pmr::memory_resource& for_containers = resource;
  void release() { resource.release(); }
};

// The floor of a monotonic buffer: a cursor aligned and moved, inlined.
struct pointer_bump {
  struct bump {
    unsigned char* cursor = monotonic_buffer;
    std::size_t left = monotonic_space;
    void* allocate(std::size_t bytes, std::size_t alignment) {
      const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(cursor)) & (alignment - 1);
      if (pad > left || bytes > left - pad) return nullptr;
      void* const result = cursor + pad;
      cursor += pad + bytes;
      left -= pad + bytes;
      return result;
    }
  } resource;
  using interface = bump;
  void release() { resource = bump{}; }
};

// ---- The cases ------------------------------------------------------------------------------

constexpr std::size_t object_size = 64;
constexpr std::size_t object_alignment = 8;

// The resource as its users see it, through a pointer to its interface: the compiler cannot call
// the resource's own operations directly, as it could on an object of a known type.
template <class Resources>
typename Resources::interface* as_users_see_it(Resources& r) {
  typename Resources::interface* p = &r.resource;
  benchmark::DoNotOptimize(p);
  return p;
}

// One allocation and its deallocation; the pool hands back the block it just took.
template <class Resources>
void allocate_and_deallocate(benchmark::State& state) {
  Resources r;
  auto* const resource = as_users_see_it(r);
  for (auto _ : state) {
    void* const p = resource->allocate(object_size, object_alignment);
    benchmark::DoNotOptimize(p);
    resource->deallocate(p, object_size, object_alignment);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// 64-byte allocations until 512 KiB are taken, then a release; items are allocations.
template <class Resources>
void monotonic_allocations(benchmark::State& state) {
  constexpr std::size_t per_round = (monotonic_space / 2) / object_size;
  Resources r;
  auto* const resource = as_users_see_it(r);
  for (auto _ : state) {
    for (std::size_t i = 0; i < per_round; ++i) benchmark::DoNotOptimize(resource->allocate(object_size, object_alignment));
    r.release();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_round));
}

constexpr int container_elements = 1000;

// A vector of ints grown by push_back from empty to 1000 elements and destroyed; the resource is
// released after each round (a monotonic buffer would run out otherwise).
template <class Resources>
void vector_fill(benchmark::State& state) {
  Resources r;
  for (auto _ : state) {
    {
      std::pmr::vector<int> v(&r.for_containers);
      for (int i = 0; i < container_elements; ++i) v.push_back(i);
      benchmark::DoNotOptimize(v.data());
    }
    r.release();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * container_elements));
}

// A hash map filled with 1000 entries, read once each and cleared; rounds as for the vector.
template <class Resources>
void unordered_map_fill(benchmark::State& state) {
  Resources r;
  for (auto _ : state) {
    {
      std::pmr::unordered_map<int, int> m(&r.for_containers);
      for (int i = 0; i < container_elements; ++i) m.emplace(i, i);
      int sum = 0;
      for (int i = 0; i < container_elements; ++i) sum += m.find(i)->second;
      benchmark::DoNotOptimize(sum);
      m.clear();
    }
    r.release();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * container_elements));
}

BENCHMARK(allocate_and_deallocate<halyx_unsynchronized_pool>)->Name("pool_64B/unsynchronized/halyx");
BENCHMARK(allocate_and_deallocate<std_unsynchronized_pool>)->Name("pool_64B/unsynchronized/libstdc++");
BENCHMARK(allocate_and_deallocate<halyx_synchronized_pool>)->Name("pool_64B/synchronized/halyx");
BENCHMARK(allocate_and_deallocate<std_synchronized_pool>)->Name("pool_64B/synchronized/libstdc++");
BENCHMARK(monotonic_allocations<halyx_monotonic>)->Name("monotonic_64B/halyx");
BENCHMARK(monotonic_allocations<std_monotonic>)->Name("monotonic_64B/libstdc++");
BENCHMARK(monotonic_allocations<pointer_bump>)->Name("monotonic_64B/pointer_bump");

#define CONTAINER_CASES(workload)                                                                   \
  BENCHMARK(workload<halyx_unsynchronized_pool>)->Name(#workload "/unsynchronized_pool/halyx");     \
  BENCHMARK(workload<std_unsynchronized_pool>)->Name(#workload "/unsynchronized_pool/libstdc++");   \
  BENCHMARK(workload<halyx_synchronized_pool>)->Name(#workload "/synchronized_pool/halyx");         \
  BENCHMARK(workload<std_synchronized_pool>)->Name(#workload "/synchronized_pool/libstdc++");       \
  BENCHMARK(workload<halyx_monotonic>)->Name(#workload "/monotonic/halyx");                         \
  BENCHMARK(workload<std_monotonic>)->Name(#workload "/monotonic/libstdc++")

CONTAINER_CASES(vector_fill);
CONTAINER_CASES(unordered_map_fill);

}  // namespace
