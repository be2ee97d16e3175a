/*
 * Exercises allocation and freeing on the single process heap, the refusal of other handles, and
 * failures planted with inject_fault. The refusal and failure checks read the last error right
 * after the call that must fail, and a refused or failed free is followed by a good one to show
 * that the block was still intact.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/heap.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace halyx::platform;

TEST(ProcessHeap, AllocatesAndFreesBlocksOfTheProcessHeap) {
  const HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);

  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 1000));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_TRUE(std::all_of(zeroed, zeroed + 1000, [](unsigned char c) { return c == 0; }));
  // Blocks are aligned to two pointers: 16 bytes where a pointer has 8, and 8 where it has 4.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeroed) % (2 * sizeof(void*)), 0u);

  void* empty = HeapAlloc(heap, 0, 0);
  ASSERT_NE(empty, nullptr) << "a block of 0 bytes is a block";
  EXPECT_NE(empty, zeroed);
  EXPECT_TRUE(HeapFree(heap, 0, empty));
  EXPECT_TRUE(HeapFree(heap, 0, zeroed));
  // Freeing null counts as success.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(ProcessHeap, RefusesAnotherHeapHandle) {
  char not_a_heap;
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(&not_a_heap, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  // Needed because ERROR_INVALID_HANDLE may still be left from the failed allocation, and the
  // check below would then pass even if HeapFree set nothing.
  SetLastError(0);
  EXPECT_FALSE(HeapFree(&not_a_heap, 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST(ProcessHeap, EveryFunctionFailsOnDemand) {
  scoped_faults faults;
  inject_fault(operation::GetProcessHeap, 1, ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcessHeap(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  inject_fault(operation::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  // The GetProcessHeap call in the argument is a separate operation whose own fault was used up
  // above, so only HeapAlloc fails.
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  ASSERT_NE(block, nullptr);
  inject_fault(operation::HeapFree, 1, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block)) << "a failed free left the block allocated";
}

}  // namespace
