// The interface of the memory resources: an object that hands out and takes back memory through
// virtual operations, so that a container can be given its allocation strategy at run time.
//
//   class counting_resource : public halyx::container::pmr::memory_resource {
//    protected:
//     void* do_allocate(std::size_t bytes, std::size_t alignment) override;
//     void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
//     bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
//   };
//
// Memory obtained from a resource goes back to the same resource (or one that it is equal to)
// with the same size and alignment. Alignments are powers of two. A resource that cannot serve a
// request throws, std::bad_alloc for the library's own resources.
#ifndef HALYX_CONTAINER_PMR_MEMORY_RESOURCE_HPP
#define HALYX_CONTAINER_PMR_MEMORY_RESOURCE_HPP

#include <cstddef>

namespace halyx::container::pmr {

class memory_resource {
 public:
  virtual ~memory_resource() = default;

  // At least `bytes` bytes aligned to `alignment`.
  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t alignment) { return do_allocate(bytes, alignment); }
  // Gives back memory from allocate(bytes, alignment) of this resource or of one equal to it.
  void deallocate(void* p, std::size_t bytes, std::size_t alignment) { do_deallocate(p, bytes, alignment); }
  // Whether memory from one of the two resources can be given back to the other.
  bool is_equal(const memory_resource& other) const noexcept { return do_is_equal(other); }

 protected:
  virtual void* do_allocate(std::size_t bytes, std::size_t alignment) = 0;
  virtual void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) = 0;
  virtual bool do_is_equal(const memory_resource& other) const noexcept = 0;
};

}  // namespace halyx::container::pmr

#endif
