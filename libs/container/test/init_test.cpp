// The process heap of the shipped library from its very first call: nothing in this program
// touches the heap before these tests.
#include <halyx/container/heap.hpp>

#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

namespace {

using namespace halyx::container;
using halyx::platform::operation;

// Death tests run first, each in a child that starts from this untouched process.
TEST(HeapInitialisationDeathTest, AGranularityOrPageSizeThatIsNotAPowerOfTwoEndsTheProcess) {
  EXPECT_DEATH(
      {
        halyx::platform::substitute_result(operation::GetSystemInfo, 4096, 3 * 4096);
        halyx_cont_malloc(1);
      },
      "");
  EXPECT_DEATH(
      {
        halyx::platform::substitute_result(operation::GetSystemInfo, 3000, 65536);
        halyx_cont_malloc_check();
      },
      "");
}

TEST(HeapInitialisation, TheFirstCallsSetTheHeapUp) {
  halyx_cont_free(nullptr);  // before anything: no effect
  EXPECT_EQ(halyx_cont_footprint(), 0u);
  EXPECT_EQ(halyx_cont_malloc_stats().system_bytes, 0u);
  void* const p = halyx_cont_malloc(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(halyx_cont_footprint(), 65536u);  // one granule
  EXPECT_EQ(halyx_cont_in_use_memory(), halyx_cont_chunksize(p));
  halyx_cont_free(p);
  EXPECT_EQ(halyx_cont_all_deallocated(), 1);
}

}  // namespace
