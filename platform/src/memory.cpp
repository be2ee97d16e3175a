// Virtual memory on mmap. Reservations are PROT_NONE mappings aligned to the allocation
// granularity; committing changes the protection of their pages; decommitting maps fresh
// PROT_NONE pages over them, which both gives the memory back and makes it read as zero when it
// is committed again. A table of runs of pages (each inside one allocation and in one state)
// answers queries and keeps release to whole allocations.
//
// These functions never use the C heap and never throw: the container library's heap takes its
// memory from here, also before any constructor of the process has run, and a request that the
// system cannot serve, of any size, fails with a null result. So the table lives in memory that
// the layer maps for itself, and everything here is constant-initialised.
#include <halyx/platform/memory.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/sync.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

address_t round_down(address_t a, std::size_t to) { return a / to * to; }

// Addresses given back may be mapped again by anyone, as a context's stack for one: the marks
// AddressSanitizer keeps for them (a heap's poisoned blocks, the scopes of frames on a stack that
// was abandoned) must not outlive the mapping.
void forget_sanitizer_marks([[maybe_unused]] address_t from, [[maybe_unused]] address_t to) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(reinterpret_cast<void*>(from), to - from);
#endif
}
address_t round_up(address_t a, std::size_t to) { return (a + to - 1) / to * to; }

// Pages [base, end) of the allocation that starts at `allocation`, all in one state.
struct run {
  address_t base;
  address_t end;
  address_t allocation;
  DWORD allocation_protect;
  DWORD state;    // MEM_COMMIT or MEM_RESERVE
  DWORD protect;  // for committed pages; 0 for reserved ones

  bool continued_by(const run& next) const {
    return next.base == end && next.allocation == allocation && next.state == state && next.protect == protect;
  }
};

// The runs, sorted by address. The runs of one allocation are neighbours and cover it without
// gaps, and two neighbouring runs of one allocation differ in state, so that a run is as long as
// a query reports. The array grows by mapping a larger one; it is never given back.
class run_table {
 public:
  std::size_t size() const { return count_; }
  run& operator[](std::size_t i) { return runs_[i]; }

  // The first run that ends above `a` (size() if none): the run that holds `a`, or the next one.
  std::size_t first_ending_above(address_t a) const {
    return static_cast<std::size_t>(
        std::partition_point(runs_, runs_ + count_, [a](const run& r) { return r.end <= a; }) - runs_);
  }

  // The run that holds `a`, or size().
  std::size_t holding(address_t a) const {
    const std::size_t i = first_ending_above(a);
    return i < count_ && runs_[i].base <= a ? i : count_;
  }

  // The end of the allocation that run `i` belongs to.
  address_t allocation_end(std::size_t i) const {
    while (i + 1 < count_ && runs_[i + 1].allocation == runs_[i].allocation) ++i;
    return runs_[i].end;
  }

  // Makes room for `more` runs beyond the present ones; false when no memory can be had for it.
  // Called before the system's mappings change, so that a failure leaves everything as it was.
  bool make_room(std::size_t more) {
    if (count_ + more <= capacity_) return true;
    const std::size_t capacity = std::max({2 * capacity_, count_ + more, page_size() / sizeof(run)});
    void* const mapped =
        ::mmap(nullptr, capacity * sizeof(run), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* const runs = static_cast<run*>(mapped);
    if (count_ != 0) std::memcpy(runs, runs_, count_ * sizeof(run));
    if (runs_ != nullptr) ::munmap(runs_, capacity_ * sizeof(run));
    runs_ = runs;
    capacity_ = capacity;
    return true;
  }

  // Adds the one run of a new allocation (room made already).
  void insert(const run& r) {
    const std::size_t at = first_ending_above(r.base);
    std::memmove(runs_ + at + 1, runs_ + at, (count_ - at) * sizeof(run));
    runs_[at] = r;
    ++count_;
  }

  // Forgets the runs [first, last).
  void erase(std::size_t first, std::size_t last) {
    std::memmove(runs_ + first, runs_ + last, (count_ - last) * sizeof(run));
    count_ -= last - first;
  }

  // Puts the pages [from, to), inside one allocation, into a state (room made for two more runs).
  void set_state(address_t from, address_t to, DWORD state, DWORD protect) {
    split_at(from);
    split_at(to);
    const std::size_t first = holding(from);
    std::size_t i = first;
    for (; i < count_ && runs_[i].base < to; ++i) {
      runs_[i].state = state;
      runs_[i].protect = protect;
    }
    merge(first == 0 ? 0 : first - 1, std::min(i + 1, count_));
  }

 private:
  // Cuts the run that holds `a` in two at `a`, unless it starts there.
  void split_at(address_t a) {
    const std::size_t i = holding(a);
    if (i == count_ || runs_[i].base == a) return;
    std::memmove(runs_ + i + 1, runs_ + i, (count_ - i) * sizeof(run));
    ++count_;
    runs_[i].end = a;
    runs_[i + 1].base = a;
  }

  // Joins the runs among [first, last) that continue the one before them.
  void merge(std::size_t first, std::size_t last) {
    std::size_t kept = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      if (runs_[kept].continued_by(runs_[i])) {
        runs_[kept].end = runs_[i].end;
      } else {
        runs_[++kept] = runs_[i];
      }
    }
    erase(kept + 1, last);
  }

  run* runs_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

struct memory_state {
  SRWLOCK lock = SRWLOCK_INIT;
  run_table runs;
  address_t latest_placed = 0;    // the base of the latest region placed without MEM_TOP_DOWN
  address_t latest_top_down = 0;  // and with it
};

constinit memory_state state;

class state_lock {
 public:
  state_lock() { AcquireSRWLockExclusive(&state.lock); }
  ~state_lock() { ReleaseSRWLockExclusive(&state.lock); }
  state_lock(const state_lock&) = delete;
  state_lock& operator=(const state_lock&) = delete;
};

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

// Reserved (PROT_NONE) pages cost the system nothing; committing them makes them writable, which
// charges them against the system's commit limit as committing does on the platform. So a commit
// that the machine cannot back fails at once (with Linux's default overcommit heuristic: more than
// its memory and swap), rather than handing out memory that faults when it is touched.
constexpr int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS;

bool overlaps_any(address_t base, std::size_t length) {
  const std::size_t i = state.runs.first_ending_above(base);
  return i < state.runs.size() && state.runs[i].base < base + length;
}

// Maps a new allocation of `length` bytes at `wanted` (0: anywhere) on a granularity boundary,
// with protection `prot`: one mmap when the place is given, and the unaligned ends cut off when not.
void* map_allocation(address_t wanted, std::size_t length, int prot) {
  if (wanted != 0) {
    void* p = ::mmap(reinterpret_cast<void*>(wanted), length, prot, reserve_flags | MAP_FIXED_NOREPLACE, -1, 0);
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
  void* p = ::mmap(nullptr, length + allocation_granularity, prot, reserve_flags, -1, 0);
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
// touch; Linux hands out the highest. A new region therefore goes right below the latest one of
// its kind when that space is free: successive segments touch here too, and a region is mapped
// on its granularity boundary in one call. Regions from the top of the address space
// (MEM_TOP_DOWN) follow one another apart from the others, so that they do not take the space
// that segments grow into.
void* place_region(std::size_t length, bool top_down, int prot) {
  address_t& latest = top_down ? state.latest_top_down : state.latest_placed;
  const address_t span = round_up(length, allocation_granularity);
  if (latest >= lowest_user_address + span) {
    const address_t wanted = latest - span;
    void* p = ::mmap(reinterpret_cast<void*>(wanted), length, prot, reserve_flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED && reinterpret_cast<address_t>(p) == wanted) {
      latest = wanted;
      return p;
    }
    if (p != MAP_FAILED) ::munmap(p, length);  // an old kernel that ignores the flag
  }
  void* p = map_allocation(0, length, prot);
  if (p != nullptr) latest = reinterpret_cast<address_t>(p);
  return p;
}

// A new allocation, committed or only reserved, in one mapping with its final protection.
void* reserve(address_t address, std::size_t size, DWORD type, DWORD protect, int prot) {
  const address_t base = round_down(address, allocation_granularity);
  const std::size_t length = round_up(address + size, page_size()) - base;
  if (base != 0 && overlaps_any(base, length)) {
    fail_with(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (!state.runs.make_room(1)) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool committed = (type & MEM_COMMIT) != 0;
  const int mapped_prot = committed ? prot : PROT_NONE;
  void* p = base != 0 ? map_allocation(base, length, mapped_prot)
                      : place_region(length, (type & MEM_TOP_DOWN) != 0, mapped_prot);
  if (p == nullptr) return nullptr;
  const address_t start = reinterpret_cast<address_t>(p);
  state.runs.insert(
      {start, start + length, start, protect, committed ? MEM_COMMIT : MEM_RESERVE, committed ? protect : 0});
  return p;
}

// Drops the memory behind the committed pages wholly inside [address, address + size).
void* reset(address_t address, std::size_t size) {
  const std::size_t i = state.runs.holding(address);
  const address_t from = round_up(address, page_size());
  const address_t to = round_down(address + size, page_size());
  if (i == state.runs.size() || address + size > state.runs.allocation_end(i)) {
    fail_with(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  for (std::size_t r = state.runs.holding(from); from < to && r < state.runs.size() && state.runs[r].base < to; ++r) {
    if (state.runs[r].state != MEM_COMMIT) {
      fail_with(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
  }
  if (from < to && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) {
    fail_with_errno();
    return nullptr;
  }
  return reinterpret_cast<void*>(address);
}

void* commit(address_t address, std::size_t size, DWORD protect, int prot) {
  const std::size_t i = state.runs.holding(address);
  const address_t from = round_down(address, page_size());
  const address_t to = round_up(address + size, page_size());
  if (i == state.runs.size() || to > state.runs.allocation_end(i)) {
    fail_with(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (!state.runs.make_room(2)) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (::mprotect(reinterpret_cast<void*>(from), to - from, prot) != 0) {
    fail_with_errno();
    return nullptr;
  }
  state.runs.set_state(from, to, MEM_COMMIT, protect);
  return reinterpret_cast<void*>(from);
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
  if (allocation_type == MEM_RESET && address != nullptr && size != 0) {
    const address_t a = reinterpret_cast<address_t>(address);
    state_lock lock;
    return reset(a, size);
  }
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
  state_lock lock;
  if ((allocation_type & MEM_RESERVE) || address == nullptr) return reserve(a, size, allocation_type, protect, prot);
  return commit(a, size, protect, prot);
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD free_type) {
  if (intercept(operation::VirtualFree).fail) return FALSE;
  const address_t a = reinterpret_cast<address_t>(address);
  state_lock lock;
  const std::size_t i = state.runs.holding(a);
  const bool found = i != state.runs.size();
  if (free_type == MEM_RELEASE) {
    if (size != 0) return fail_with(ERROR_INVALID_PARAMETER);
    if (!found || state.runs[i].allocation != a) return fail_with(ERROR_INVALID_ADDRESS);
    const address_t end = state.runs.allocation_end(i);
    ::munmap(address, end - a);
    forget_sanitizer_marks(a, end);
    state.runs.erase(i, state.runs.holding(end - 1) + 1);
    return TRUE;
  }
  if (free_type != MEM_DECOMMIT) return fail_with(ERROR_INVALID_PARAMETER);
  if (!found) return fail_with(ERROR_INVALID_ADDRESS);
  const address_t end = state.runs.allocation_end(i);
  const address_t from = round_down(a, page_size());
  const address_t to = size == 0 ? (a == state.runs[i].allocation ? end : 0) : round_up(a + size, page_size());
  if (to <= from || to > end) return fail_with(ERROR_INVALID_PARAMETER);
  if (!state.runs.make_room(2)) return fail_with(ERROR_NOT_ENOUGH_MEMORY);
  if (::mmap(reinterpret_cast<void*>(from), to - from, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0) == MAP_FAILED)
    return fail_with_errno();
  forget_sanitizer_marks(from, to);
  state.runs.set_state(from, to, MEM_RESERVE, 0);
  return TRUE;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
  if (intercept(operation::VirtualQuery).fail) return 0;
  if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) return fail_with(24);  // ERROR_BAD_LENGTH
  const address_t a = reinterpret_cast<address_t>(address);
  if (a > highest_user_address) return fail_with(ERROR_INVALID_PARAMETER);
  const address_t page = round_down(a, page_size());
  state_lock lock;
  const std::size_t i = state.runs.first_ending_above(a);
  if (i == state.runs.size() || state.runs[i].base > a) {
    const address_t end = i == state.runs.size() ? highest_user_address + 1 : state.runs[i].base;
    *info = {reinterpret_cast<void*>(page), nullptr, 0, end - page, MEM_FREE, PAGE_NOACCESS, 0};
    return sizeof(MEMORY_BASIC_INFORMATION);
  }
  const run& r = state.runs[i];
  *info = {reinterpret_cast<void*>(page), reinterpret_cast<void*>(r.allocation), r.allocation_protect, r.end - page,
           r.state, r.protect, MEM_PRIVATE};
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
