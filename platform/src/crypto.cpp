// CryptoAPI: the installed providers, the table of open contexts, and each thread's random stream.
#include <halyx/platform/crypto.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"
#include "random_stream.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>

namespace halyx::platform::detail {
namespace {

struct provider {
  const char* name;
  DWORD type;
};

constexpr provider providers[] = {
    {MS_DEF_PROV_A, PROV_RSA_FULL},
    {MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES},
};

// The provider called `name` (null: the first of `type`); null with the last error set when there
// is none of that name and type.
const provider* find_provider(const char* name, DWORD type) {
  for (const provider& p : providers) {
    if (name == nullptr ? p.type == type : std::strcmp(p.name, name) == 0) {
      if (p.type == type) return &p;
      fail_with(NTE_PROV_TYPE_NO_MATCH);
      return nullptr;
    }
  }
  fail_with(name == nullptr ? NTE_PROV_TYPE_NOT_DEF : NTE_KEYSET_NOT_DEF);
  return nullptr;
}

// The open contexts. A context is a slot that holds its provider's type (0 when free); its handle
// is the slot's index + 1. CryptGenRandom checks a handle with two loads and no lock, so the slots
// live in chunks that are never moved or freed; opening and closing take the mutex. Free slots
// are linked into a list through `next_free`, so closing needs no memory.
class context_table {
 public:
  // A new context's handle, or 0 when no slot can be had.
  HCRYPTPROV open(DWORD type) noexcept {
    std::lock_guard lock(mutex_);
    std::size_t index = free_head_;
    if (index != no_slot) {
      free_head_ = chunk_of(index)->next_free[index % slots_per_chunk];
    } else {
      if (used_ == max_chunks * slots_per_chunk) return 0;
      index = used_;
      if (index % slots_per_chunk == 0) {
        chunk* const fresh = new (std::nothrow) chunk();
        if (fresh == nullptr) return 0;
        chunks_[index / slots_per_chunk].store(fresh, std::memory_order_release);
      }
      ++used_;
    }
    chunk_of(index)->types[index % slots_per_chunk].store(type, std::memory_order_release);
    return index + 1;
  }

  bool close(HCRYPTPROV handle) noexcept {
    std::lock_guard lock(mutex_);
    std::atomic<DWORD>* const slot = slot_of(handle);
    if (slot == nullptr) return false;
    const std::size_t index = handle - 1;
    slot->store(0, std::memory_order_release);
    chunk_of(index)->next_free[index % slots_per_chunk] = free_head_;
    free_head_ = index;
    return true;
  }

  bool is_open(HCRYPTPROV handle) const noexcept { return slot_of(handle) != nullptr; }

 private:
  static constexpr std::size_t slots_per_chunk = 256;
  static constexpr std::size_t max_chunks = 256;  // 65536 contexts open at once
  static constexpr std::size_t no_slot = ~std::size_t{0};

  struct chunk {
    std::atomic<DWORD> types[slots_per_chunk];
    std::size_t next_free[slots_per_chunk];  // under the mutex
  };

  chunk* chunk_of(std::size_t index) const noexcept {
    return chunks_[index / slots_per_chunk].load(std::memory_order_acquire);
  }

  // The slot of an open context, or null.
  std::atomic<DWORD>* slot_of(HCRYPTPROV handle) const noexcept {
    const std::size_t index = handle - 1;  // 0 wraps past every slot
    if (index >= max_chunks * slots_per_chunk) return nullptr;
    chunk* const c = chunk_of(index);
    if (c == nullptr) return nullptr;
    std::atomic<DWORD>& slot = c->types[index % slots_per_chunk];
    return slot.load(std::memory_order_acquire) != 0 ? &slot : nullptr;
  }

  std::atomic<chunk*> chunks_[max_chunks] = {};
  std::mutex mutex_;
  std::size_t used_ = 0;  // slots ever handed out
  std::size_t free_head_ = no_slot;
};

// Constant-initialised and with nothing to destroy, so it serves the whole life of the process.
constinit context_table contexts;
static_assert(std::is_trivially_destructible_v<context_table>);

// The kernel's generator, as a random stream's key source.
bool kernel_random(std::uint8_t* out, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Forks seen by this process, counted in each child.
std::atomic<unsigned> forks{0};

void count_fork_in_child() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

// A thread's stream lives in a page of its own that the kernel zeroes in a forked child
// (MADV_WIPEONFORK, Linux 4.14), whichever way the child was made, so a child never hands out
// the bytes its parent hands out. Where the advice is accepted but not honoured (qemu's user
// emulation accepts it and does nothing) or unknown (older kernels), the fork count catches the
// forks that go through the C library: a stream made before the latest fork starts again with a
// fresh key. The page is also left out of core dumps.
struct stream_page {
  random_stream stream;
  unsigned forks_when_keyed;
};

// The calling thread's page, mapped on its first read.
thread_local stream_page* this_thread_page = nullptr;

// Unmaps the calling thread's page when the thread ends, wiped first.
struct page_owner {
  page_owner() = default;
  page_owner(const page_owner&) = delete;
  page_owner& operator=(const page_owner&) = delete;
  ~page_owner() {
    explicit_bzero(this_thread_page, sizeof *this_thread_page);
    munmap(this_thread_page, sizeof *this_thread_page);
    this_thread_page = nullptr;
  }
};

stream_page* map_this_thread_page() noexcept {
  static const bool counting_forks = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
  if (!counting_forks) return nullptr;
  void* const page = mmap(nullptr, sizeof(stream_page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  // A kernel older than 4.14 refuses the first advice; the fork count then still covers the
  // forks made through the C library. The second only keeps keys out of core dumps.
  madvise(page, sizeof(stream_page), MADV_WIPEONFORK);
  madvise(page, sizeof(stream_page), MADV_DONTDUMP);
  this_thread_page = static_cast<stream_page*>(page);
  this_thread_page->forks_when_keyed = forks.load(std::memory_order_relaxed);
  thread_local page_owner owner;  // made here, once per thread: its destructor runs at thread exit
  return this_thread_page;
}

// The calling thread's stream, or null when its page cannot be had.
random_stream* this_thread_stream() noexcept {
  stream_page* page = this_thread_page;
  if (page == nullptr && (page = map_this_thread_page()) == nullptr) return nullptr;
  const unsigned seen = forks.load(std::memory_order_relaxed);
  if (page->forks_when_keyed != seen) {
    explicit_bzero(&page->stream, sizeof page->stream);
    page->forks_when_keyed = seen;
  }
  return &page->stream;
}

// One page, the smallest a mapping can be, holds a stream.
static_assert(sizeof(stream_page) <= 4096);

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

BOOL CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* provider_type, char* name,
                         DWORD* name_length) {
  if (intercept(operation::CryptEnumProvidersA).fail) return FALSE;
  if (reserved != nullptr || provider_type == nullptr || name_length == nullptr)
    return fail_with(ERROR_INVALID_PARAMETER);
  if (flags != 0) return fail_with(NTE_BAD_FLAGS);
  if (index >= std::size(providers)) return fail_with(ERROR_NO_MORE_ITEMS);
  const provider& p = providers[index];
  const DWORD needed = static_cast<DWORD>(std::strlen(p.name) + 1);
  const bool fits = name == nullptr || *name_length >= needed;
  *name_length = needed;
  if (!fits) return fail_with(ERROR_MORE_DATA);
  *provider_type = p.type;
  if (name != nullptr) std::memcpy(name, p.name, needed);
  return TRUE;
}

BOOL CryptAcquireContextA(HCRYPTPROV* provider, const char* container, const char* provider_name, DWORD provider_type,
                          DWORD flags) {
  if (intercept(operation::CryptAcquireContextA).fail) return FALSE;
  if (provider == nullptr) return fail_with(ERROR_INVALID_PARAMETER);
  if ((flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) != 0) return fail_with(NTE_BAD_FLAGS);
  if ((flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT || container != nullptr) return fail_with(NTE_BAD_KEYSET);
  const detail::provider* const found = find_provider(provider_name, provider_type);
  if (found == nullptr) return FALSE;
  const HCRYPTPROV opened = contexts.open(found->type);
  if (opened == 0) return fail_with(NTE_NO_MEMORY);
  *provider = opened;
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
  if (intercept(operation::CryptGenRandom).fail) return FALSE;
  if (!contexts.is_open(provider)) return fail_with(NTE_BAD_UID);
  if (buffer == nullptr && length != 0) return fail_with(ERROR_INVALID_PARAMETER);
  random_stream* const stream = this_thread_stream();
  if (stream == nullptr) return fail_with(NTE_NO_MEMORY);
  if (!stream->read(buffer, length, kernel_random)) return fail_with_errno();
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (intercept(operation::CryptReleaseContext).fail) return FALSE;
  if (flags != 0) return fail_with(NTE_BAD_FLAGS);
  return contexts.close(provider) ? TRUE : fail_with(NTE_BAD_UID);
}
