// A program built with AddressSanitizer that misuses a block of the heap gets a report, as it
// would for malloc: a write past the end of a block or before its start, and a write into a block
// that went back to the heap. The heap poisons everything but the usable bytes of live blocks, so
// ASan names each of these a use of poisoned memory.
#include <halyx/container/heap.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using namespace halyx::container;

constexpr const char* asan_report = "AddressSanitizer: use-after-poison";

// The store the compiler may not drop: the point is the access.
void write_at(char* p) { *static_cast<volatile char*>(p) = 1; }

void* memchain_first(halyx_cont_memchain_impl& chain) { return chain.head_link.next; }

TEST(HeapUnderAddressSanitizerDeathTest, WritesOutsideALiveBlockAreReported) {
  halyx_cont_free(halyx_cont_malloc(1));  // the heap has a top chunk: large blocks get mappings
  halyx_cont_memchain_impl chain{0, {nullptr}, &chain.head_link};
  ASSERT_EQ(halyx_cont_multialloc_nodes(3, 40, 0, &chain), 1);
  std::size_t received = 0;
  const struct {
    const char* what;
    void* block;
  } blocks[] = {
      {"malloc", halyx_cont_malloc(100)},
      {"memalign", halyx_cont_memalign(100, 256)},
      {"allocation command", halyx_cont_alloc(10, 300, &received)},
      {"multi-allocation", memchain_first(chain)},
      {"a mapping of its own", halyx_cont_malloc(1 << 20)},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.what);
    char* const p = static_cast<char*>(b.block);
    ASSERT_NE(p, nullptr);
    const std::size_t usable = halyx_cont_size(p);
    write_at(p + usable - 1);  // the last usable byte is the block's
    EXPECT_DEATH(std::memset(p, 1, usable + 64), asan_report);
  }
  char* const p = static_cast<char*>(blocks[0].block);
  EXPECT_DEATH(write_at(p + halyx_cont_size(p)), asan_report);
  EXPECT_DEATH(write_at(p - 1), asan_report);
  for (const auto& b : blocks) {
    if (b.block != memchain_first(chain)) halyx_cont_free(b.block);
  }
  halyx_cont_multidealloc(&chain);
}

TEST(HeapUnderAddressSanitizerDeathTest, WritesIntoMemoryThatWentBackAreReported) {
  char* const freed = static_cast<char*>(halyx_cont_malloc(100));
  halyx_cont_malloc(8);  // keeps the freed block out of the top chunk
  halyx_cont_free(freed);
  EXPECT_DEATH(write_at(freed), asan_report);
  EXPECT_DEATH(write_at(freed + 50), asan_report);
  char* const waiting = static_cast<char*>(halyx_cont_malloc(1000));
  halyx_cont_malloc(8);
  halyx_cont_free(waiting);  // waits for the thread's next call to the heap
  EXPECT_DEATH(write_at(waiting + 500), asan_report);

  halyx_cont_memchain_impl chain{0, {nullptr}, &chain.head_link};
  ASSERT_EQ(halyx_cont_multialloc_nodes(2, 40, 0, &chain), 1);
  char* const node = static_cast<char*>(memchain_first(chain));
  halyx_cont_multidealloc(&chain);
  EXPECT_DEATH(write_at(node), asan_report);

  // A block shrunk in place: its cut-off tail went back, the rest is still the caller's.
  char* const shrunk = static_cast<char*>(halyx_cont_malloc(1000));
  std::size_t received = 0;
  ASSERT_EQ(halyx_cont_shrink(shrunk, 100, 100, &received, 1), 1);
  std::memset(shrunk, 1, received);
  EXPECT_DEATH(write_at(shrunk + received), asan_report);
  EXPECT_DEATH(write_at(shrunk + 500), asan_report);
  halyx_cont_free(shrunk);
}

}  // namespace
