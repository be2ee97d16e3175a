// The registry behind register_function_impl and lookup_function_impl: an ordered map from keys to
// functions, guarded by the registry's lock.
#ifndef HALYX_TYPE_ERASURE_SRC_REGISTRY_HPP
#define HALYX_TYPE_ERASURE_SRC_REGISTRY_HPP

#include <halyx/type_erasure/registry.hpp>

#include "crt_allocator.hpp"
#include "registry_lock.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

namespace halyx::type_erasure::detail {

// Keys in lexicographic order: element by element by the address of the type record, compared as
// a whole machine word; a key that is a proper prefix of another orders first. The registry's own
// keys and a caller's compare without copying either.
struct key_order {
  using is_transparent = void;
  bool operator()(std::span<const std::type_info* const> a, std::span<const std::type_info* const> b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const std::type_info* x, const std::type_info* y) {
                                          return reinterpret_cast<std::uintptr_t>(x) <
                                                 reinterpret_cast<std::uintptr_t>(y);
                                        });
  }
};

using stored_key = std::vector<const std::type_info*, crt_allocator<const std::type_info*>>;
using function_map =
    std::map<stored_key, value_type, key_order, crt_allocator<std::pair<const stored_key, value_type>>>;

struct registry {
  registry_lock lock;
  function_map functions;
};

// The process's registry. Of threads that race to the first call, exactly one makes it; if making
// it throws, it counts as not made and the next call tries again. It is never destroyed, so that
// static destructors of other libraries, which may run after this library's, still find it.
inline registry& the_registry() {
  static registry& instance = *new registry;
  return instance;
}

}  // namespace halyx::type_erasure::detail

#endif
