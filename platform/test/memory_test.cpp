#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/memory.hpp>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace halyx::platform;

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

MEMORY_BASIC_INFORMATION query(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
  return info;
}

TEST(SystemInfo, ReportsTheRealPageSizeAndA64KiBGranularity) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.wProcessorArchitecture, sizeof(void*) == 4 ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64);
}

TEST(SystemInfo, PageSizeAndGranularityCanBeSubstituted) {
  scoped_faults faults;
  substitute_result(operation::GetSystemInfo, 3000, 65535);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, 3000u);
  EXPECT_EQ(info.dwAllocationGranularity, 65535u);
}

TEST(VirtualMemory, ReserveAndCommitGivesZeroedAlignedMemory) {
  const std::size_t size = 3 * page_size() + 1;
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % allocation_granularity, 0u);
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
  std::memset(p, 0xAB, size);

  const MEMORY_BASIC_INFORMATION info = query(p + page_size() + 5);
  EXPECT_EQ(info.BaseAddress, p + page_size());
  EXPECT_EQ(info.AllocationBase, p);
  EXPECT_EQ(info.AllocationProtect, PAGE_READWRITE);
  EXPECT_EQ(info.RegionSize, 3 * page_size());  // the rest of the four committed pages
  EXPECT_EQ(info.State, MEM_COMMIT);
  EXPECT_EQ(info.Protect, PAGE_READWRITE);
  EXPECT_EQ(info.Type, MEM_PRIVATE);

  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(query(p).State, MEM_FREE);
}

// As on the platform, successive regions touch when nothing else is in the way: each one goes
// right below the one before.
TEST(VirtualMemory, SuccessiveRegionsTouch) {
  const std::size_t size = 2 * allocation_granularity;
  auto* first = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(first, nullptr);
  void* const probe = VirtualAlloc(first - size, size, MEM_RESERVE, PAGE_NOACCESS);
  if (probe == nullptr) {
    VirtualFree(first, 0, MEM_RELEASE);
    GTEST_SKIP() << "something else lies right below the region";
  }
  ASSERT_TRUE(VirtualFree(probe, 0, MEM_RELEASE));
  auto* second = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second + size, first);
  EXPECT_EQ(query(second).AllocationBase, second);  // still separate allocations
  EXPECT_EQ(query(second).RegionSize, size);
  for (void* p : {first, second}) EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ATestCanChooseWhereTheNextRegionGoes) {
  scoped_faults faults;
  auto* probe = static_cast<unsigned char*>(VirtualAlloc(nullptr, 3 * allocation_granularity, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(VirtualFree(probe, 0, MEM_RELEASE));
  unsigned char* const wanted = probe + allocation_granularity;
  substitute_result(operation::VirtualAlloc, reinterpret_cast<std::uintptr_t>(wanted));
  void* const p = VirtualAlloc(nullptr, page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  EXPECT_EQ(p, wanted);
  EXPECT_EQ(VirtualAlloc(nullptr, page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);  // taken now
  clear_faults();
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, PagesCommittedInsideAReservationFormRunsOfOneState) {
  const std::size_t page = page_size();
  auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 8 * page, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(query(base).State, MEM_RESERVE);
  EXPECT_EQ(query(base).Protect, 0u);
  EXPECT_EQ(query(base).RegionSize, 8 * page);

  // Committing [2.5 pages, 2.5 pages + 1.5 pages) takes pages 2 and 3.
  auto* committed = static_cast<unsigned char*>(VirtualAlloc(base + 2 * page + page / 2, page + page / 2, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(committed, base + 2 * page);
  committed[0] = 1;
  committed[2 * page - 1] = 2;
  struct run {
    std::size_t first_page, pages;
    DWORD state;
  } runs[] = {{0, 2, MEM_RESERVE}, {2, 2, MEM_COMMIT}, {4, 4, MEM_RESERVE}};
  for (const run& r : runs) {
    const MEMORY_BASIC_INFORMATION info = query(base + r.first_page * page);
    EXPECT_EQ(info.RegionSize, r.pages * page) << r.first_page;
    EXPECT_EQ(info.State, r.state) << r.first_page;
    EXPECT_EQ(info.AllocationBase, base);
  }

  // Decommitted pages stay reserved and read as zero when committed again.
  EXPECT_TRUE(VirtualFree(committed, page, MEM_DECOMMIT));
  EXPECT_EQ(query(committed).State, MEM_RESERVE);
  ASSERT_EQ(VirtualAlloc(committed, page, MEM_COMMIT, PAGE_READWRITE), committed);
  EXPECT_EQ(committed[0], 0);
  EXPECT_EQ(committed[2 * page - 1], 2);  // page 3 was not decommitted

  EXPECT_TRUE(VirtualFree(base, 0, MEM_DECOMMIT));
  EXPECT_EQ(query(base).RegionSize, 8 * page);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

// Resetting gives the memory of whole committed pages back and keeps them committed: they read as
// zero; a page only partly inside the range keeps its contents. Only committed pages can be reset.
TEST(VirtualMemory, ResetDropsTheContentsOfWholeCommittedPages) {
  const std::size_t size = 4 * page_size();
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * size, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE), p);
  std::memset(p, 0xCD, size);
  EXPECT_EQ(VirtualAlloc(p + 1, 2 * page_size(), MEM_RESET, PAGE_READWRITE), p + 1);
  EXPECT_EQ(p[0], 0xCD);
  EXPECT_EQ(p[page_size()], 0);
  EXPECT_EQ(p[2 * page_size() - 1], 0);
  EXPECT_EQ(p[2 * page_size()], 0xCD);
  EXPECT_EQ(query(p + page_size()).State, MEM_COMMIT);
  p[page_size()] = 1;  // still writable

  EXPECT_EQ(VirtualAlloc(p, 2 * size, MEM_RESET, PAGE_READWRITE), nullptr);  // reaches reserved pages
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  int on_the_stack = 0;
  EXPECT_EQ(VirtualAlloc(&on_the_stack, 4096, MEM_RESET, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ReleaseActsOnWholeAllocationsOnly) {
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page_size(), MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  struct bad_free {
    void* address;
    SIZE_T size;
    DWORD type;
    DWORD error;
  } cases[] = {
      {p + page_size(), 0, MEM_RELEASE, ERROR_INVALID_ADDRESS},
      {p, page_size(), MEM_RELEASE, ERROR_INVALID_PARAMETER},
      {p, 0, MEM_RELEASE | MEM_DECOMMIT, ERROR_INVALID_PARAMETER},
      {p + page_size(), 0, MEM_DECOMMIT, ERROR_INVALID_PARAMETER},  // size 0 needs the base
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VirtualFree(c.address, c.size, c.type));
    EXPECT_EQ(GetLastError(), c.error);
  }
  p[0] = 1;  // still there
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

#if defined(__SANITIZE_ADDRESS__)
// Whoever maps the addresses next (a context's stack, say) starts without the marks of the last
// owner: a heap's poisoned blocks, or the scopes of frames on a stack that was abandoned.
TEST(VirtualMemory, GivenBackAddressesLoseTheirSanitizerMarks) {
  const std::size_t size = 4 * page_size();
  char* const region = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  __asan_poison_memory_region(region, size);
  ASSERT_TRUE(VirtualFree(region + page_size(), page_size(), MEM_DECOMMIT));
  EXPECT_EQ(__asan_region_is_poisoned(region + page_size(), page_size()), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(region, page_size()), region);
  ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  EXPECT_EQ(__asan_region_is_poisoned(region, size), nullptr);
}
#endif

TEST(VirtualMemory, BadRequestsFail) {
  int on_the_stack = 0;
  struct bad_alloc_case {
    void* address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
    DWORD error;
  } cases[] = {
      {nullptr, 0, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, 4096, MEM_DECOMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, 4096, MEM_COMMIT, 0x3, ERROR_INVALID_PARAMETER},
      {nullptr, ~SIZE_T{0} - 4096, MEM_RESERVE, PAGE_READWRITE, ERROR_NOT_ENOUGH_MEMORY},
      {&on_the_stack, 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},  // not reserved by us
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << c.size << " " << c.type;
  }
  MEMORY_BASIC_INFORMATION info;
  EXPECT_EQ(VirtualQuery(&on_the_stack, &info, sizeof info - 1), 0u);
}

TEST(VirtualMemory, ReservesAtAChosenAddress) {
  void* probe = VirtualAlloc(nullptr, allocation_granularity, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(VirtualFree(probe, 0, MEM_RELEASE));
  auto* wanted = static_cast<char*>(probe) + 123;  // rounds down to the granularity
  EXPECT_EQ(VirtualAlloc(wanted, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), probe);
  EXPECT_EQ(VirtualAlloc(wanted, 100, MEM_RESERVE, PAGE_READWRITE), nullptr);  // taken now
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(probe, 0, MEM_RELEASE));
}

// More than the machine can give (on x86-64 16 TiB, more than Linux's default overcommit
// heuristic lets a machine of today commit; on i386 nearly the whole address space): a null
// result, never an exception.
TEST(VirtualMemory, ARequestTheSystemCannotServeFails) {
#if defined(__i386__)
  constexpr SIZE_T too_much = 0xF0000000u;
#else
  constexpr SIZE_T too_much = SIZE_T{1} << 44;
#endif
  for (const DWORD type : {MEM_RESERVE | MEM_COMMIT, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN}) {
    EXPECT_EQ(VirtualAlloc(nullptr, too_much, type, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The layer keeps its table of allocations in memory it maps for itself: however many
// allocations and runs of pages there are, the C heap is never used (the container library's
// heap calls these functions, also before the C++ run-time is set up).
TEST(VirtualMemory, ManyAllocationsAndRunsUseNoCHeap) {
  const std::size_t page = page_size();
  constexpr int regions = 300;
  const std::size_t heap_in_use = mallinfo2().uordblks;
  unsigned char* base[regions];
  for (auto*& p : base) {
    p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(VirtualAlloc(p + page, page, MEM_COMMIT, PAGE_READWRITE), p + page);  // three runs each
  }
  EXPECT_EQ(mallinfo2().uordblks, heap_in_use);
  for (auto* p : base) {
    const MEMORY_BASIC_INFORMATION info = query(p + page);
    EXPECT_EQ(info.AllocationBase, p);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.RegionSize, page);
    EXPECT_EQ(query(p + 2 * page).RegionSize, 2 * page);
  }
  for (auto* p : base) EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(mallinfo2().uordblks, heap_in_use);
}

TEST(VirtualMemory, InjectedFailures) {
  scoped_faults faults;
  inject_fault(operation::VirtualAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  void* p = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);

  inject_fault(operation::VirtualQuery, 1, ERROR_ACCESS_DENIED);
  MEMORY_BASIC_INFORMATION info;
  EXPECT_EQ(VirtualQuery(p, &info, sizeof info), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  inject_fault(operation::VirtualFree, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(query(p).State, MEM_COMMIT);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

}  // namespace
