// What the memory resources' tests share: an upstream resource that keeps account of what it
// handed out, and the expected values that differ between the word sizes.
#ifndef HALYX_CONTAINER_TEST_RESOURCE_FIXTURE_HPP
#define HALYX_CONTAINER_TEST_RESOURCE_FIXTURE_HPP

#include <halyx/container/pmr/global_resource.hpp>
#include <halyx/container/pmr/memory_resource.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <typeinfo>
#include <vector>

namespace halyx::container::test {

using pmr::memory_resource;

// The value a case expects on 32-bit targets, where the sizes are the documented ones, or on
// 64-bit targets, where the word-derived ones are twice as large.
template <class T>
constexpr T by_word(T on_32_bit, T on_64_bit) {
  return sizeof(void*) == 4 ? on_32_bit : on_64_bit;
}

inline bool aligned_to(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// The resources' own failures are the run-time's std::bad_alloc itself, not a type derived from it.
template <class F>
void expect_bad_alloc(F f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(std::bad_alloc)) << typeid(e).name();
  }
}

// An upstream resource that records every block it hands out and checks that each comes back
// once, with the size and alignment it was asked for. Its blocks are aligned exactly as asked and
// no further (each lies at an odd multiple of its alignment), they are filled with a pattern, and
// guard bytes behind each must be intact when it comes back, so a resource that relies on more
// than it asked for, or writes past a block's end, shows. It can be told to refuse
// allocations, and to call a hook on each allocation before serving it.
class recording_resource : public memory_resource {
 public:
  struct block {
    void* p;
    std::size_t bytes;
    std::size_t alignment;
  };

  ~recording_resource() override { EXPECT_TRUE(live.empty()) << live.size() << " blocks never came back"; }

  // Blocks handed out and not given back, oldest first.
  std::vector<block> live;
  // Every allocation, in order.
  std::vector<block> allocations;
  std::size_t deallocations = 0;

  // After `successes` more allocations, the next `failures` throw std::bad_alloc.
  void fail(std::size_t failures, std::size_t successes = 0) {
    failures_ = failures;
    successes_before_failing_ = successes;
  }
  std::function<void()> on_allocate;

  std::size_t live_bytes() const {
    std::size_t total = 0;
    for (const block& b : live) total += b.bytes;
    return total;
  }

 protected:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (on_allocate) on_allocate();
    if (failures_ > 0) {
      if (successes_before_failing_ == 0) {
        --failures_;
        throw std::bad_alloc();
      }
      --successes_before_failing_;
    }
    if (bytes > largest_block) throw std::bad_alloc();  // as the run-time refuses it
    char* const raw =
        static_cast<char*>(::operator new(alignment + bytes + guard_size, std::align_val_t{2 * alignment}));
    char* const p = raw + alignment;
    std::memset(p, fill_byte, bytes);
    std::memset(p + bytes, guard_byte, guard_size);
    live.push_back({p, bytes, alignment});
    allocations.push_back({p, bytes, alignment});
    return p;
  }

  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    const auto it = std::find_if(live.begin(), live.end(), [&](const block& b) { return b.p == p; });
    if (it == live.end()) {
      ADD_FAILURE() << "a block that this resource does not hold came back: " << p;
      return;
    }
    EXPECT_EQ(bytes, it->bytes) << "size of the block at " << p;
    EXPECT_EQ(alignment, it->alignment) << "alignment of the block at " << p;
    const char* const guard = static_cast<char*>(p) + it->bytes;
    EXPECT_TRUE(std::all_of(guard, guard + guard_size, [](char c) { return c == guard_byte; }))
        << "written past the end of the block at " << p;
    ::operator delete(static_cast<char*>(p) - it->alignment, std::align_val_t{2 * it->alignment});
    live.erase(it);
    ++deallocations;
  }

  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

 private:
  static constexpr std::size_t largest_block = ~std::size_t{0} / 4;
  static constexpr std::size_t guard_size = 64;
  static constexpr char fill_byte = 0x5A;
  static constexpr char guard_byte = 0x3C;
  std::size_t failures_ = 0;
  std::size_t successes_before_failing_ = 0;
};

// Makes `r` the default resource for a scope.
class scoped_default_resource {
 public:
  explicit scoped_default_resource(memory_resource* r) : previous_(pmr::set_default_resource(r)) {}
  ~scoped_default_resource() { pmr::set_default_resource(previous_); }
  scoped_default_resource(const scoped_default_resource&) = delete;
  scoped_default_resource& operator=(const scoped_default_resource&) = delete;

 private:
  memory_resource* previous_;
};

}  // namespace halyx::container::test

#endif
