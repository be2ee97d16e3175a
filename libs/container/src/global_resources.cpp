// The process-wide resources (new/delete and null), the default resource, and the resources'
// failure.
#include <halyx/container/pmr/global_resource.hpp>

#include "heap.hpp"
#include "resource_support.hpp"

#include <new>

namespace halyx::container::pmr {
namespace detail {
namespace {

// operator new[] and delete[]; beyond the alignment that they give every block, their aligned
// forms.
class new_delete_resource_imp final : public memory_resource {
 protected:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (!is_power_of_two(alignment)) throw_bad_alloc();
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new[](bytes);
    // The run-time rounds the size up to the alignment; a size that would wrap is refused here.
    if (bytes > ~std::size_t{0} - alignment) throw_bad_alloc();
    return ::operator new[](bytes, std::align_val_t{alignment});
  }
  void do_deallocate(void* p, std::size_t, std::size_t alignment) override {
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete[](p);
    } else {
      ::operator delete[](p, std::align_val_t{alignment});
    }
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

class null_memory_resource_imp final : public memory_resource {
 protected:
  void* do_allocate(std::size_t, std::size_t) override { throw_bad_alloc(); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// Holds a resource that is constant-initialised (so it is there before any code of the process
// runs) and never destroyed (so static destructors and exit handlers of any library can still
// use it).
template <class Resource>
union never_destroyed {
  constexpr never_destroyed() : resource() {}
  ~never_destroyed() {}
  Resource resource;
};

constinit never_destroyed<new_delete_resource_imp> new_delete_instance;
constinit never_destroyed<null_memory_resource_imp> null_instance;
// Read and written under the global lock only.
constinit memory_resource* default_resource = &new_delete_instance.resource;

}  // namespace

void throw_bad_alloc() { throw std::bad_alloc(); }

}  // namespace detail

memory_resource* new_delete_resource() noexcept { return &detail::new_delete_instance.resource; }

memory_resource* null_memory_resource() noexcept { return &detail::null_instance.resource; }

// The global lock as halyx_cont_global_sync_lock takes it: the heap's set-up first.
memory_resource* get_default_resource() noexcept {
  container::detail::ensure_initialised();
  container::detail::spin_acquire(container::detail::global_lock);
  memory_resource* const current = detail::default_resource;
  container::detail::spin_release(container::detail::global_lock);
  return current;
}

memory_resource* set_default_resource(memory_resource* r) noexcept {
  container::detail::ensure_initialised();
  container::detail::spin_acquire(container::detail::global_lock);
  memory_resource* const previous = detail::default_resource;
  detail::default_resource = r != nullptr ? r : new_delete_resource();
  container::detail::spin_release(container::detail::global_lock);
  return previous;
}

}  // namespace halyx::container::pmr
