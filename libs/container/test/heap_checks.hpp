// What the heap's tests and its fuzz target check and clean up on a heap of their own.
#ifndef HALYX_CONTAINER_TEST_HEAP_CHECKS_HPP
#define HALYX_CONTAINER_TEST_HEAP_CHECKS_HPP

#include "../src/heap.hpp"

#include <string>

namespace halyx::container::test {

// Everything that should hold of a heap between operations; an empty string when it does.
std::string check_heap(detail::heap& h);

// Gives the heap's segments and its cached mappings back to the system (its live direct mappings
// are the caller's to free).
void give_back_segments(detail::heap& h);

}  // namespace halyx::container::test

#endif
