// The facts a stack allocator sizes context stacks by.
//
//   std::size_t bytes = halyx::context::stack_traits::default_size();   // 128 KiB
//   bytes += halyx::context::stack_traits::page_size();                // room for a guard page
#ifndef HALYX_CONTEXT_STACK_TRAITS_HPP
#define HALYX_CONTEXT_STACK_TRAITS_HPP

#include <halyx/config.hpp>

#include <cstddef>

namespace halyx::context {

class HALYX_EXPORT stack_traits {
 public:
  stack_traits() = default;
  stack_traits(const stack_traits&) = default;
  // There is nothing to copy.
  stack_traits& operator=(const stack_traits&) noexcept;

  // Stacks have no upper limit of their own (maximum_size() is still a fixed figure).
  static bool is_unbounded() noexcept;
  // The system's page size, asked once and then remembered.
  static std::size_t page_size() noexcept;
  static std::size_t default_size() noexcept;  // 128 KiB
  static std::size_t minimum_size() noexcept;  // 4 KiB
  static std::size_t maximum_size() noexcept;  // 1 GiB
};

}  // namespace halyx::context

#endif
