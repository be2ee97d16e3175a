// A fresh heap for each test, beside the process's own, checked by the walk of heap_checks.hpp.
#ifndef HALYX_CONTAINER_TEST_HEAP_FIXTURE_HPP
#define HALYX_CONTAINER_TEST_HEAP_FIXTURE_HPP

#include "heap_checks.hpp"

#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace halyx::container::test {

using namespace halyx::container::detail;

inline constexpr bool word32 = sizeof(void*) == 4;

// The value the heap's 32-bit layout gives on i386, and the word-derived one on x86-64.
constexpr word lane(word on_i386, word on_x86_64) { return word32 ? on_i386 : on_x86_64; }

class fresh_heap : public testing::Test {
 protected:
  fresh_heap() : h_(new heap{}) {
    ensure_initialised();
    h_->mode_flags = parameters.default_mode_flags;
  }
  ~fresh_heap() override {
    halyx::platform::clear_faults();
    give_back_segments(*h_);
  }

  heap& h() { return *h_; }
  void expect_consistent() { EXPECT_EQ(check_heap(*h_), ""); }

 private:
  std::unique_ptr<heap> h_;
  halyx::platform::scoped_faults faults_;
};

}  // namespace halyx::container::test

#endif
