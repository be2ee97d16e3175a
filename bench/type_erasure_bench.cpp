// Looking up a function in the registry beside looking it up in a std::map guarded by a
// std::shared_mutex, with the same keys of two types each; alone and with two threads at once.
#include <halyx/type_erasure/registry.hpp>

#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using halyx::type_erasure::detail::key_type;
using halyx::type_erasure::detail::value_type;

template <int>
struct type {};

template <int... N>
std::vector<const std::type_info*> types_of(std::integer_sequence<int, N...>) {
  return {&typeid(type<N>)...};
}

void function() {}

// 64 keys (a, b) over eight types, registered in both places before any measurement.
const std::vector<key_type>& keys() {
  static const std::vector<key_type> all = [] {
    const auto types = types_of(std::make_integer_sequence<int, 8>());
    std::vector<key_type> made;
    for (const std::type_info* a : types)
      for (const std::type_info* b : types) made.push_back({a, b});
    return made;
  }();
  return all;
}

struct guarded_map {
  std::shared_mutex mutex;
  std::map<key_type, value_type> functions;

  value_type lookup(const key_type& key) {
    const std::shared_lock hold(mutex);
    return functions.find(key)->second;
  }
};

guarded_map& peer() {
  static guarded_map* const map = [] {
    auto* made = new guarded_map;
    for (const key_type& key : keys()) made->functions.emplace(key, &function);
    return made;
  }();
  return *map;
}

void register_all() {
  for (const key_type& key : keys()) halyx::type_erasure::detail::register_function_impl(key, &function);
}

void BM_registry_lookup(benchmark::State& state) {
  static const bool registered = (register_all(), true);
  benchmark::DoNotOptimize(registered);
  const std::vector<key_type>& all = keys();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) benchmark::DoNotOptimize(halyx::type_erasure::detail::lookup_function_impl(all[i++ % all.size()]));
}
BENCHMARK(BM_registry_lookup)->Threads(1)->Threads(2)->UseRealTime();

void BM_shared_mutex_map_lookup(benchmark::State& state) {
  guarded_map& map = peer();
  const std::vector<key_type>& all = keys();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) benchmark::DoNotOptimize(map.lookup(all[i++ % all.size()]));
}
BENCHMARK(BM_shared_mutex_map_lookup)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
