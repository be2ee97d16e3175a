#include "registry.hpp"

#include <mutex>
#include <shared_mutex>

namespace halyx::type_erasure::detail {

void register_function_impl(const key_type& key, value_type function) {
  registry& r = the_registry();
  const std::lock_guard hold(r.lock);
  const auto at = r.functions.lower_bound(key);
  if (at != r.functions.end() && !r.functions.key_comp()(key, at->first)) return;  // the first registration stays
  // Out of memory for the node or the copy of the key, the map stays as it was.
  r.functions.emplace_hint(at, stored_key(key.begin(), key.end()), function);
}

value_type lookup_function_impl(const key_type& key) {
  registry& r = the_registry();
  const std::shared_lock hold(r.lock);
  const auto found = r.functions.find(key);
  if (found == r.functions.end()) throw bad_any_cast();
  return found->second;
}

}  // namespace halyx::type_erasure::detail
