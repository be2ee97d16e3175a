// Virtual memory on mmap. Reservations are PROT_NONE mappings aligned to the allocation
// granularity; committing changes the protection of their pages; decommitting maps fresh
// PROT_NONE pages over them, which both gives the memory back and makes it read as zero when it
// is committed again. A table of allocations, with the state of each page, answers queries.
#include <halyx/platform/memory.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace halyx::platform::detail {
namespace {

using address_t = std::uintptr_t;

#if defined(__i386__)
constexpr address_t highest_user_address = 0xFFFEFFFFu;
constexpr WORD processor_architecture = PROCESSOR_ARCHITECTURE_INTEL;
constexpr DWORD processor_type = 586;
#else
constexpr address_t highest_user_address = 0x7FFFFFFEFFFFull;
constexpr WORD processor_architecture = PROCESSOR_ARCHITECTURE_AMD64;
constexpr DWORD processor_type = 8664;
#endif
constexpr address_t lowest_user_address = allocation_granularity;

struct page_state {
  DWORD state;    // MEM_COMMIT or MEM_RESERVE
  DWORD protect;  // for committed pages
  bool operator==(const page_state&) const = default;
};

struct allocation {
  std::size_t size;
  DWORD protect;
  std::vector<page_state> pages;
};

struct allocation_table {
  std::mutex mutex;
  std::map<address_t, allocation> by_base;
  address_t latest_placed = 0;  // the base of the latest region placed without MEM_TOP_DOWN
};

allocation_table& table() {
  static allocation_table* const instance = new allocation_table;
  return *instance;
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

address_t round_down(address_t a, std::size_t to) { return a / to * to; }
address_t round_up(address_t a, std::size_t to) { return (a + to - 1) / to * to; }

// The Linux protection for a platform protection value; false for a value the platform rejects.
bool linux_protection(DWORD protect, int& prot) {
  switch (protect & ~PAGE_GUARD) {
    case PAGE_NOACCESS: prot = PROT_NONE; break;
    case PAGE_READONLY: prot = PROT_READ; break;
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; break;
    case PAGE_EXECUTE: prot = PROT_EXEC; break;
    case PAGE_EXECUTE_READ: prot = PROT_READ | PROT_EXEC; break;
    case PAGE_EXECUTE_READWRITE: prot = PROT_READ | PROT_WRITE | PROT_EXEC; break;
    default: return false;
  }
  if (protect & PAGE_GUARD) {
    if ((protect & ~PAGE_GUARD) == PAGE_NOACCESS) return false;
    prot = PROT_NONE;  // a guard page faults on first touch
  }
  return true;
}

constexpr int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// The allocation that holds `a`, or end().
std::map<address_t, allocation>::iterator containing(allocation_table& t, address_t a) {
  auto it = t.by_base.upper_bound(a);
  if (it == t.by_base.begin()) return t.by_base.end();
  --it;
  return a < it->first + it->second.size ? it : t.by_base.end();
}

bool overlaps_any(allocation_table& t, address_t base, std::size_t length) {
  auto it = t.by_base.lower_bound(base);
  if (it != t.by_base.end() && it->first < base + length) return true;
  return containing(t, base) != t.by_base.end();
}

// Maps a new reservation of `length` bytes at `wanted` (0: anywhere) on a granularity boundary.
void* map_reservation(address_t wanted, std::size_t length) {
  if (wanted != 0) {
    void* p = ::mmap(reinterpret_cast<void*>(wanted), length, PROT_NONE, reserve_flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) {
      fail_with(errno == EEXIST ? ERROR_INVALID_ADDRESS : error_from_errno(errno));
      return nullptr;
    }
    if (reinterpret_cast<address_t>(p) != wanted) {  // an old kernel that ignores the flag
      ::munmap(p, length);
      fail_with(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    return p;
  }
  void* p = ::mmap(nullptr, length + allocation_granularity, PROT_NONE, reserve_flags, -1, 0);
  if (p == MAP_FAILED) {
    fail_with_errno();
    return nullptr;
  }
  const address_t start = reinterpret_cast<address_t>(p);
  const address_t base = round_up(start, allocation_granularity);
  if (base != start) ::munmap(p, base - start);
  const address_t end = start + length + allocation_granularity;
  if (end != base + length) ::munmap(reinterpret_cast<void*>(base + length), end - (base + length));
  return reinterpret_cast<void*>(base);
}

// The platform hands out the lowest free range that fits, so that successive regions usually
// touch; Linux hands out the highest. Without MEM_TOP_DOWN a new region therefore goes right below
// the latest one when that space is free, so that successive regions touch here too.
void* place_region(allocation_table& t, std::size_t length, bool top_down) {
  const address_t span = round_up(length, allocation_granularity);
  if (!top_down && t.latest_placed >= lowest_user_address + span) {
    const address_t wanted = t.latest_placed - span;
    void* p = ::mmap(reinterpret_cast<void*>(wanted), length, PROT_NONE, reserve_flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED && reinterpret_cast<address_t>(p) == wanted) {
      t.latest_placed = wanted;
      return p;
    }
    if (p != MAP_FAILED) ::munmap(p, length);  // an old kernel that ignores the flag
  }
  void* p = map_reservation(0, length);
  if (p != nullptr && !top_down) t.latest_placed = reinterpret_cast<address_t>(p);
  return p;
}

bool commit_pages(allocation& a, address_t base, address_t from, address_t to, DWORD protect, int prot) {
  if (::mprotect(reinterpret_cast<void*>(from), to - from, prot) != 0) return fail_with_errno();
  for (address_t p = from; p < to; p += page_size()) a.pages[(p - base) / page_size()] = {MEM_COMMIT, protect};
  return true;
}

void* reserve(allocation_table& t, address_t address, std::size_t size, DWORD type, DWORD protect, int prot) {
  const address_t base = round_down(address, allocation_granularity);
  const std::size_t length = round_up(address + size, page_size()) - base;
  if (base != 0 && overlaps_any(t, base, length)) {
    fail_with(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  void* p = base != 0 ? map_reservation(base, length) : place_region(t, length, (type & MEM_TOP_DOWN) != 0);
  if (p == nullptr) return nullptr;
  const address_t start = reinterpret_cast<address_t>(p);
  allocation a{length, protect, std::vector<page_state>(length / page_size(), page_state{MEM_RESERVE, 0})};
  if ((type & MEM_COMMIT) && !commit_pages(a, start, start, start + length, protect, prot)) {
    ::munmap(p, length);
    return nullptr;
  }
  t.by_base.emplace(start, std::move(a));
  return p;
}

void* commit(allocation_table& t, address_t address, std::size_t size, DWORD protect, int prot) {
  auto it = containing(t, address);
  const address_t from = round_down(address, page_size());
  const address_t to = round_up(address + size, page_size());
  if (it == t.by_base.end() || to > it->first + it->second.size) {
    fail_with(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  return commit_pages(it->second, it->first, from, to, protect, prot) ? reinterpret_cast<void*>(from) : nullptr;
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocation_type, DWORD protect) {
  const auto hook = intercept(operation::VirtualAlloc);
  if (hook.fail) return nullptr;
  // A test chooses where the next region goes, to place it beside another one.
  if (hook.substitute && address == nullptr) address = reinterpret_cast<void*>(static_cast<address_t>(hook.first));
  int prot = PROT_NONE;
  const DWORD known = MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN;
  if (size == 0 || (allocation_type & ~known) != 0 || (allocation_type & (MEM_COMMIT | MEM_RESERVE)) == 0 ||
      !linux_protection(protect, prot)) {
    fail_with(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const address_t a = reinterpret_cast<address_t>(address);
  if (a > highest_user_address || size > highest_user_address - a) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  allocation_table& t = table();
  std::lock_guard lock(t.mutex);
  if ((allocation_type & MEM_RESERVE) || address == nullptr) return reserve(t, a, size, allocation_type, protect, prot);
  return commit(t, a, size, protect, prot);
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD free_type) {
  if (intercept(operation::VirtualFree).fail) return FALSE;
  const address_t a = reinterpret_cast<address_t>(address);
  allocation_table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = containing(t, a);
  if (free_type == MEM_RELEASE) {
    if (size != 0) return fail_with(ERROR_INVALID_PARAMETER);
    if (it == t.by_base.end() || it->first != a) return fail_with(ERROR_INVALID_ADDRESS);
    ::munmap(address, it->second.size);
    t.by_base.erase(it);
    return TRUE;
  }
  if (free_type != MEM_DECOMMIT) return fail_with(ERROR_INVALID_PARAMETER);
  if (it == t.by_base.end()) return fail_with(ERROR_INVALID_ADDRESS);
  const address_t end = it->first + it->second.size;
  const address_t from = round_down(a, page_size());
  const address_t to = size == 0 ? (a == it->first ? end : 0) : round_up(a + size, page_size());
  if (to <= from || to > end) return fail_with(ERROR_INVALID_PARAMETER);
  if (::mmap(reinterpret_cast<void*>(from), to - from, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0) == MAP_FAILED)
    return fail_with_errno();
  for (address_t p = from; p < to; p += page_size()) it->second.pages[(p - it->first) / page_size()] = {MEM_RESERVE, 0};
  return TRUE;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
  if (intercept(operation::VirtualQuery).fail) return 0;
  if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) return fail_with(24);  // ERROR_BAD_LENGTH
  const address_t a = reinterpret_cast<address_t>(address);
  if (a > highest_user_address) return fail_with(ERROR_INVALID_PARAMETER);
  const address_t page = round_down(a, page_size());
  allocation_table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = containing(t, a);
  if (it == t.by_base.end()) {
    auto next = t.by_base.upper_bound(a);
    const address_t end = next == t.by_base.end() ? highest_user_address + 1 : next->first;
    *info = {reinterpret_cast<void*>(page), nullptr, 0, end - page, MEM_FREE, PAGE_NOACCESS, 0};
    return sizeof(MEMORY_BASIC_INFORMATION);
  }
  const auto& pages = it->second.pages;
  std::size_t first = (page - it->first) / page_size();
  std::size_t last = first + 1;
  while (last < pages.size() && pages[last] == pages[first]) ++last;
  *info = {reinterpret_cast<void*>(page), reinterpret_cast<void*>(it->first), it->second.protect,
           (last - first) * page_size(), pages[first].state, pages[first].protect, MEM_PRIVATE};
  return sizeof(MEMORY_BASIC_INFORMATION);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  const auto hook = intercept(operation::GetSystemInfo);
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  *info = {};
  info->wProcessorArchitecture = processor_architecture;
  info->dwPageSize = hook.substitute ? static_cast<DWORD>(hook.first) : static_cast<DWORD>(page_size());
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(lowest_user_address);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(highest_user_address);
  info->dwNumberOfProcessors = static_cast<DWORD>(processors > 0 ? processors : 1);
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8
                                    ? ~DWORD_PTR{0}
                                    : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = processor_type;
  info->dwAllocationGranularity = hook.substitute ? static_cast<DWORD>(hook.second) : allocation_granularity;
  info->wProcessorLevel = 6;
}
