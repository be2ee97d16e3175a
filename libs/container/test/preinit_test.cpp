// The process heap used before any initialiser of the process has run: a function in this
// program's .preinit_array runs before the constructors of every library, the heap's own too, as
// another library's start-up code may run before them. What it allocated there must still be
// counted, and freeable, once the program's main runs.
#include <halyx/container/heap.hpp>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace halyx::container;

void* early_block = nullptr;
std::size_t in_use_after_early_block = 0;

void allocate_before_initialisers(int, char**, char**) {
  early_block = halyx_cont_malloc(1000);
  in_use_after_early_block = halyx_cont_in_use_memory();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const allocate_early)(int, char**, char**) =
    allocate_before_initialisers;

TEST(HeapBeforeInitialisers, KeepsWhatWasAllocatedBeforeItsLibraryWasInitialised) {
  ASSERT_NE(early_block, nullptr);
  EXPECT_EQ(in_use_after_early_block, halyx_cont_chunksize(early_block));
  EXPECT_EQ(halyx_cont_in_use_memory(), in_use_after_early_block);
  EXPECT_EQ(halyx_cont_footprint(), 65536u);  // the one granule of the early request
  halyx_cont_free(early_block);
  EXPECT_EQ(halyx_cont_in_use_memory(), 0u);
  EXPECT_EQ(halyx_cont_all_deallocated(), 1);
  void* const later = halyx_cont_malloc(1000);
  EXPECT_EQ(later, early_block);  // the same chunk, taken back from the bins
  halyx_cont_free(later);
}

}  // namespace
