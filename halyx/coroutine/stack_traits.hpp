// The facts a coroutine's stack allocator sizes stacks by. Coroutine stacks default to half the
// size of the context library's.
//
//   std::size_t bytes = halyx::coroutines::stack_traits::default_size();   // 64 KiB
#ifndef HALYX_COROUTINE_STACK_TRAITS_HPP
#define HALYX_COROUTINE_STACK_TRAITS_HPP

#include <halyx/config.hpp>

#include <cstddef>

namespace halyx::coroutines {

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
  static std::size_t default_size() noexcept;  // 64 KiB
  static std::size_t minimum_size() noexcept;  // 4 KiB
  static std::size_t maximum_size() noexcept;  // 1 GiB
};

}  // namespace halyx::coroutines

#endif
