// Run-time library pieces with their platform meaning.
#include <halyx/platform/runtime.hpp>

#include "clocks.hpp"
#include "intercept.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string.h>
#include <unistd.h>

namespace halyx::crt {

using platform::operation;
using platform::detail::intercept;

// Wraps C library calls so that the clock, error texts and both allocators first ask intercept
// whether this call is to fail, and otherwise do the real work. Blocks of either allocator come
// from the C library's heap, which is why both release functions end in std::free. The exit-list
// query does no work of its own and only passes on intercept's answer.
clock_t clock() noexcept {
  const auto hook = intercept(operation::clock);
  if (hook.fail) return -1;
  if (hook.substitute) return static_cast<clock_t>(hook.first);
  return static_cast<clock_t>(platform::detail::milliseconds_since_start());
}

const char* strerror(int errno_value) noexcept {
  if (intercept(operation::strerror).fail) return nullptr;
  // Linux's C library makes up a text for any number ("Unknown error N"); this run-time gives
  // none for a number that has no name, as the platform's does.
  if (::strerrorname_np(errno_value) == nullptr) return nullptr;
  return ::strerror(errno_value);
}

void _assert(const char* expression, const char* file, unsigned line) noexcept {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, file, line);
  // Flushed by hand because abort need not flush open streams.
  std::fflush(stderr);
  abort();
}

void abort() noexcept { std::abort(); }

void _exit(int status) noexcept { ::_exit(status); }

void* malloc(std::size_t size) noexcept {
  if (intercept(operation::malloc).fail) return nullptr;
  // The C library may return null for zero bytes; asking for one keeps null as a sign of failure
  // only.
  return std::malloc(size ? size : 1);
}

void free(void* block) noexcept { std::free(block); }

void* _aligned_malloc(std::size_t size, std::size_t alignment) noexcept {
  // A power of two has a single bit set, so 8 & 7 is 0 while 12 & 11 is 8 and is refused. This
  // comes before intercept, so a bad alignment does not reach it.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (intercept(operation::_aligned_malloc).fail) return nullptr;
  void* block = nullptr;
  // posix_memalign refuses alignments below a pointer's size. With 8-byte pointers a request for 4
  // becomes 8, which also satisfies 4.
  const std::size_t at_least_a_pointer = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  // posix_memalign returns its error instead of setting errno, so it is copied there.
  if (const int e = ::posix_memalign(&block, at_least_a_pointer, size ? size : 1); e != 0) {
    errno = e;
    return nullptr;
  }
  return block;
}

void _aligned_free(void* block) noexcept { std::free(block); }

bool exit_list_refuses() noexcept { return intercept(operation::exit_list_refuses).fail; }

}  // namespace halyx::crt
