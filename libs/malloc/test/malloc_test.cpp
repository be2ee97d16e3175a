// The heap as this program's malloc (the library is linked ahead of the C library): what the C
// library's allocation functions promise, blocks of the C library's from before the takeover,
// and fork while other threads allocate.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

bool aligned(const void* p, std::size_t to) { return reinterpret_cast<std::uintptr_t>(p) % to == 0; }

TEST(Malloc, AllocationFunctionsKeepTheirPromises) {
  for (std::size_t bytes : {0u, 1u, 24u, 1000u, 100000u, 3000000u}) {
    auto* p = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, alignof(std::max_align_t) < 16 ? alignof(std::max_align_t) : 2 * sizeof(void*)));
    EXPECT_GE(malloc_usable_size(p), bytes);
    std::memset(p, 0xEE, bytes);
    auto* z = static_cast<unsigned char*>(std::calloc(bytes + 1, 1));
    ASSERT_NE(z, nullptr);
    for (std::size_t i = 0; i <= bytes; ++i) ASSERT_EQ(z[i], 0) << bytes;
    std::free(z);
    std::free(p);
  }
  // Sizes no machine can serve, kept from the compiler's sight.
  volatile std::size_t huge = ~std::size_t{0} - 10;
  errno = 0;
  EXPECT_EQ(std::calloc(huge / 2, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(std::malloc(huge), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  std::free(nullptr);
}

TEST(Malloc, AlignedFormsAlign) {
  for (std::size_t alignment : {16u, 64u, 4096u, 65536u}) {
    void* a = aligned_alloc(alignment, 100);
    void* m = memalign(alignment, 100);
    void* p = nullptr;
    ASSERT_EQ(posix_memalign(&p, alignment, 100), 0);
    for (void* q : {a, m, p}) {
      ASSERT_NE(q, nullptr);
      EXPECT_TRUE(aligned(q, alignment)) << alignment;
      std::free(q);
    }
  }
  void* p = nullptr;
  EXPECT_EQ(posix_memalign(&p, 24, 100), EINVAL);
  EXPECT_EQ(aligned_alloc(3, 100), nullptr);
  void* v = valloc(10);
  void* pv = pvalloc(10);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_TRUE(aligned(v, page));
  EXPECT_TRUE(aligned(pv, page));
  EXPECT_GE(malloc_usable_size(pv), page);
  std::free(v);
  std::free(pv);
}

// A buffer grown step by step keeps its contents, in place where the heap can, and shrinks.
TEST(Malloc, ReallocKeepsTheContents) {
  std::size_t size = 10;
  auto* p = static_cast<unsigned char*>(std::malloc(size));
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7);
  while (size < (8u << 20)) {
    const std::size_t next = size + size / 2;
    p = static_cast<unsigned char*>(std::realloc(p, next));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < size; i += 997) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << size;
    for (std::size_t i = size; i < next; ++i) p[i] = static_cast<unsigned char>(i * 7);
    size = next;
  }
  p = static_cast<unsigned char*>(std::realloc(p, 100));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
  EXPECT_EQ(std::realloc(p, 0), nullptr);  // frees the block
  void* fresh = std::realloc(nullptr, 50);
  EXPECT_GE(malloc_usable_size(fresh), 50u);
  std::free(reallocarray(fresh, 10, 20));
}

// A block the C library handed out itself goes back to it, through free and realloc.
TEST(Malloc, BlocksOfTheCLibraryGoBackToIt) {
  auto* p = static_cast<char*>(__libc_malloc(64));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "before the takeover");
  EXPECT_EQ(malloc_usable_size(p), 0u);
  p = static_cast<char*>(std::realloc(p, 128));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "before the takeover");
  std::free(p);
  std::free(__libc_malloc(100000));
}

// A child forked while other threads allocate and free finds a working heap.
TEST(Malloc, ForkWhileThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t) {
    busy.emplace_back([&stop] {
      std::vector<void*> blocks(64, nullptr);
      for (unsigned i = 0; !stop; ++i) {
        void*& slot = blocks[i % blocks.size()];
        std::free(slot);
        slot = std::malloc(16 + i % 3000);
      }
      for (void* b : blocks) std::free(b);
    });
  }
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<std::string> texts;
      for (int i = 0; i < 1000; ++i) texts.push_back(std::string(static_cast<std::size_t>(i % 300), 'x'));
      void* big = std::malloc(5u << 20);
      std::free(big);
      _exit(texts.size() == 1000 && big != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  stop = true;
  for (std::thread& t : busy) t.join();
}

}  // namespace
