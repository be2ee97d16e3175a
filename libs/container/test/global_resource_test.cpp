// The process-wide resources and the default resource.
#include <halyx/container/heap.hpp>
#include <halyx/container/pmr/global_resource.hpp>

#include "resource_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace halyx::container::test {
namespace {

using namespace std::chrono_literals;

TEST(GlobalResources, EachIsOneObjectEqualOnlyToItself) {
  memory_resource* const new_delete = pmr::new_delete_resource();
  memory_resource* const null = pmr::null_memory_resource();
  EXPECT_EQ(new_delete, pmr::new_delete_resource());
  EXPECT_EQ(null, pmr::null_memory_resource());
  EXPECT_TRUE(new_delete->is_equal(*new_delete));
  EXPECT_TRUE(null->is_equal(*null));
  EXPECT_FALSE(new_delete->is_equal(*null));
  EXPECT_FALSE(null->is_equal(*new_delete));
}

TEST(GlobalResources, NullResourceRefusesEveryAllocationAndIgnoresDeallocation) {
  memory_resource* const null = pmr::null_memory_resource();
  expect_bad_alloc([&] { (void)null->allocate(1, 1); });
  expect_bad_alloc([&] { (void)null->allocate(0, 8); });
  int object = 0;
  null->deallocate(&object, sizeof object, alignof(int));
}

// Small alignments come from operator new[], larger ones from its aligned form; either way the
// block has the alignment asked for.
TEST(GlobalResources, NewDeleteResourceHonoursEveryAlignment) {
  memory_resource* const r = pmr::new_delete_resource();
  for (std::size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 4096u}) {
    SCOPED_TRACE(alignment);
    for (std::size_t bytes : {0u, 1u, 100u, 5000u}) {
      void* const p = r->allocate(bytes, alignment);
      EXPECT_TRUE(aligned_to(p, alignment));
      std::memset(p, 0x5A, bytes);
      r->deallocate(p, bytes, alignment);
    }
  }
}

TEST(GlobalResources, NewDeleteResourceRefusesBadAlignmentsAndSizesThatWouldWrap) {
  memory_resource* const r = pmr::new_delete_resource();
  constexpr std::size_t all_ones = ~std::size_t{0};
  expect_bad_alloc([&] { (void)r->allocate(16, 0); });
  expect_bad_alloc([&] { (void)r->allocate(16, 24); });
  expect_bad_alloc([&] { (void)r->allocate(all_ones - 10, 64); });  // rounded up to 64, it would wrap
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' operator new[] ends the program for a size it cannot serve instead of throwing.
  expect_bad_alloc([&] { (void)r->allocate(all_ones - 4096, 8); });  // operator new[] refuses it
#endif
}

TEST(DefaultResource, StartsAsNewDeleteAndNullSetsItBack) {
  EXPECT_EQ(pmr::get_default_resource(), pmr::new_delete_resource());
  EXPECT_EQ(pmr::set_default_resource(pmr::null_memory_resource()), pmr::new_delete_resource());
  EXPECT_EQ(pmr::get_default_resource(), pmr::null_memory_resource());
  EXPECT_EQ(pmr::set_default_resource(nullptr), pmr::null_memory_resource());
  EXPECT_EQ(pmr::get_default_resource(), pmr::new_delete_resource());
}

// A thread that holds the global lock keeps both default-resource functions waiting.
TEST(DefaultResource, WaitsForTheGlobalLock) {
  recording_resource mine;
  ASSERT_TRUE(halyx_cont_global_sync_lock());
  std::atomic<int> done{0};
  std::thread setter([&] {
    pmr::set_default_resource(&mine);
    ++done;
    EXPECT_EQ(pmr::get_default_resource(), &mine);
    pmr::set_default_resource(nullptr);
    ++done;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done, 0);
  halyx_cont_global_sync_unlock();
  setter.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(pmr::get_default_resource(), pmr::new_delete_resource());
}

}  // namespace
}  // namespace halyx::container::test
