// A program for the debugger test (library_test.cpp): it stops in probe_stop(), two calls deep
// inside a context.
#include <halyx/context/fcontext.hpp>

#include <sys/mman.h>

using namespace halyx::context::detail;

extern "C" [[gnu::noinline]] void probe_stop() { asm volatile("" ::: "memory"); }

[[gnu::noinline]] void probe_entry(transfer_t from) {
  probe_stop();
  jump_fcontext(from.fctx, nullptr);
}

int main() {
  constexpr std::size_t size = 64 * 1024;
  void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return 1;
  jump_fcontext(make_fcontext(static_cast<char*>(stack) + size, size, probe_entry), nullptr);
  return 0;
}
