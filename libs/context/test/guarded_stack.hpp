// A stack for a context in tests: committed pages with a reserved, inaccessible page below them,
// so that running off the bottom faults at once instead of overwriting other memory.
#ifndef HALYX_CONTEXT_TEST_GUARDED_STACK_HPP
#define HALYX_CONTEXT_TEST_GUARDED_STACK_HPP

#include <halyx/platform/memory.hpp>

#include <cstddef>
#include <new>

class guarded_stack {
 public:
  explicit guarded_stack(std::size_t size = 64 * 1024) : size_(size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t guard = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, guard + size, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr || VirtualAlloc(base_ + guard, size, MEM_COMMIT, PAGE_READWRITE) == nullptr)
      throw std::bad_alloc();
    top_ = base_ + guard + size;
  }
  ~guarded_stack() { VirtualFree(base_, 0, MEM_RELEASE); }
  guarded_stack(const guarded_stack&) = delete;
  guarded_stack& operator=(const guarded_stack&) = delete;

  void* top() const { return top_; }
  std::size_t size() const { return size_; }
  bool holds(const void* p) const { return top_ - size_ <= static_cast<const char*>(p) && p < top_; }

 private:
  std::size_t size_;
  char* base_;
  char* top_;
};

#endif
