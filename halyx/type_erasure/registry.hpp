// The process's registry of functions keyed by lists of types, for calling an operation on objects
// whose types are known only at run time. A caller registers an implementation of an operation
// for some combination of types under the list of those types, and looks it up by the same list
// when it needs it. The registry stores every function as a void (*)(); the caller casts it back
// to the signature it registered.
//
//   using namespace halyx::type_erasure::detail;
//   int add_ints(const void* a, const void* b) { ... }
//
//   register_function_impl({&typeid(int), &typeid(int)}, reinterpret_cast<void (*)()>(&add_ints));
//   auto add = reinterpret_cast<int (*)(const void*, const void*)>(
//       lookup_function_impl({&typeid(int), &typeid(int)}));
//
// A type is its std::type_info object, identified by address alone: a type whose run-time type
// information is hidden (-fvisibility=hidden without a default-visibility attribute on the type)
// has one such object per shared library, and so counts as a different type in each.
//
// The first registration for a key wins; later ones are ignored. Any number of threads may look up
// at once; a registration waits for them and holds new lookups back while it waits. The registry
// is made by the first call and lasts as long as the process, so a static destructor in any
// library may still use it.
//
// Failures: a key that is not registered throws bad_any_cast ("bad cast"); a registration without
// memory throws std::bad_alloc and changes nothing. Making the registry's lock can fail with
// halyx::thread_resource_error, and a lock with too many threads waiting or holding it fails with
// halyx::lock_error (both in <halyx/thread/exceptions.hpp>); the next call tries again.
#ifndef HALYX_TYPE_ERASURE_REGISTRY_HPP
#define HALYX_TYPE_ERASURE_REGISTRY_HPP

#include <halyx/config.hpp>

#include <typeinfo>
#include <vector>

namespace halyx::type_erasure {

// No function is registered for the types asked for.
class bad_any_cast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

namespace detail {

// The types of a key, in the order the caller lists them; the empty list is a key too.
using key_type = std::vector<const std::type_info*>;
using value_type = void (*)();

HALYX_EXPORT void register_function_impl(const key_type& key, value_type function);
// Throws bad_any_cast when nothing is registered under `key`.
HALYX_EXPORT value_type lookup_function_impl(const key_type& key);

}  // namespace detail
}  // namespace halyx::type_erasure

#endif
