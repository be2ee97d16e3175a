// The process-wide memory resources: new/delete, the resource that refuses everything, and the
// default resource that the other resources of the library take as their upstream when they are
// given none.
//
//   using namespace halyx::container::pmr;
//   memory_resource* heap = new_delete_resource();
//   void* p = heap->allocate(100, 64);            // 64-aligned, from operator new[]
//   heap->deallocate(p, 100, 64);
//   memory_resource* old = set_default_resource(null_memory_resource());   // new_delete_resource()
//   set_default_resource(old);
//
// The resources live for the whole process: they are set up before any code runs and never
// destroyed, so they can be used from static destructors and exit handlers too.
#ifndef HALYX_CONTAINER_PMR_GLOBAL_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_GLOBAL_RESOURCE_HPP

#include <halyx/config.hpp>
#include <halyx/container/pmr/memory_resource.hpp>

namespace halyx::container::pmr {

// operator new[] and delete[], in their aligned forms for alignments above
// __STDCPP_DEFAULT_NEW_ALIGNMENT__. Throws what operator new[] throws, and std::bad_alloc for an
// alignment that is not a power of two or a size that the alignment would carry past the end of
// the address space.
HALYX_EXPORT memory_resource* new_delete_resource() noexcept;
// Refuses every allocation with std::bad_alloc and ignores every deallocation.
HALYX_EXPORT memory_resource* null_memory_resource() noexcept;

// The process's default resource, new_delete_resource() until it is set. Both functions take the
// library's global lock (halyx_cont_global_sync_lock), so a caller that holds it keeps them
// waiting.
HALYX_EXPORT memory_resource* get_default_resource() noexcept;
// Sets the default resource (new_delete_resource() for null) and returns the previous one.
HALYX_EXPORT memory_resource* set_default_resource(memory_resource* r) noexcept;

}  // namespace halyx::container::pmr

#endif
