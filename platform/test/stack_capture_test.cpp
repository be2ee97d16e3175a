// Stack capture: the return addresses of the calling thread, innermost first, from the caller of
// the capture on, with its skip and capacity rules and a count that never wraps.
#include <halyx/platform/stack_capture.hpp>

#include <gtest/gtest.h>

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t trace_size = 64;
using trace = std::array<void*, trace_size>;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Both captures from one function: past its own frame they must see the same frames.
[[gnu::noinline]] void capture_both_ways(trace& ours, WORD& our_count, trace& theirs, int& their_count) {
  our_count = RtlCaptureStackBackTrace(0, trace_size, ours.data(), nullptr);
  their_count = ::backtrace(theirs.data(), trace_size);
}

TEST(StackCapture, StartsInTheCallerAndAgreesWithTheCLibrary) {
  trace ours{}, theirs{};
  WORD our_count = 0;
  int their_count = 0;
  capture_both_ways(ours, our_count, theirs, their_count);
  ASSERT_GE(our_count, 3);
  // backtrace() starts in its caller too, which is capture_both_ways, unless a sanitizer put a
  // frame of its own between them; from the frame that called capture_both_ways on, both agree.
  int first = 0;
  while (first < their_count && theirs[first] != ours[1]) ++first;
  ASSERT_GE(first, 1);
  ASSERT_LT(first, their_count);
  ASSERT_EQ(our_count - 1, their_count - first);
  for (int i = 1; i < our_count; ++i) EXPECT_EQ(ours[i], theirs[first + i - 1]) << "frame " << i;
  // The first address of each is in capture_both_ways, a few instructions apart.
  EXPECT_LT(address(theirs[first - 1]) - address(ours[0]), 64u);
}

// Captures with the given skip and capacity into a trace filled with a marker.
[[gnu::noinline]] WORD capture_into(trace& frames, DWORD skip, DWORD capacity) {
  frames.fill(reinterpret_cast<void*>(0x5A5A));
  const WORD count = RtlCaptureStackBackTrace(skip, capacity, frames.data(), nullptr);
  asm volatile("" ::: "memory");  // keeps the call from being a jump that would leave this frame out
  return count;
}

TEST(StackCapture, SkipsAndStopsAtTheCapacity) {
  const struct {
    DWORD skip;
    DWORD capacity;
  } requests[] = {
      {0, trace_size},  // the whole stack, which the others are compared with
      {0, 3},
      {2, trace_size},
      {2, 1},
      {0, 0},
      {1000, trace_size},
      {std::numeric_limits<DWORD>::max(), trace_size},  // skipping its own frame as well must not wrap
  };
  constexpr std::size_t count = std::size(requests);
  trace results[count];
  WORD counts[count];
  for (std::size_t i = 0; i < count; ++i) {  // one call site, so that all see the same frames
    counts[i] = capture_into(results[i], requests[i].skip, requests[i].capacity);
  }
  const trace& whole = results[0];
  const WORD depth = counts[0];
  ASSERT_GE(depth, 4);
  ASSERT_LT(depth, trace_size) << "the whole stack must fit";

  for (std::size_t i = 1; i < count; ++i) {
    const auto& r = requests[i];
    SCOPED_TRACE(testing::Message() << "skip " << r.skip << ", capacity " << r.capacity);
    const std::size_t left = r.skip < depth ? depth - r.skip : 0;
    const std::size_t expected = std::min<std::size_t>(left, r.capacity);
    ASSERT_EQ(counts[i], expected);
    for (std::size_t j = 0; j < trace_size; ++j) {
      if (j < expected) {
        EXPECT_EQ(results[i][j], whole[r.skip + j]) << "frame " << j;
      } else {
        EXPECT_EQ(results[i][j], reinterpret_cast<void*>(0x5A5A)) << "written beyond the count at " << j;
      }
    }
  }
}

TEST(StackCapture, HashIsTheSumOfTheAddresses) {
  trace frames;
  DWORD hash = 0;
  const WORD count = RtlCaptureStackBackTrace(0, trace_size, frames.data(), &hash);
  DWORD sum = 0;
  for (WORD i = 0; i < count; ++i) sum += static_cast<DWORD>(address(frames[i]));
  EXPECT_EQ(hash, sum);
}

// A stack deeper than the 16-bit count: a capacity beyond it captures 0xFFFF frames, never a
// count that wrapped, and writes nothing past them.
std::vector<void*> deep_frames;

[[gnu::noinline]] WORD capture_at_depth(int depth) {
  if (depth == 0) {
    return RtlCaptureStackBackTrace(0, static_cast<DWORD>(deep_frames.size()), deep_frames.data(), nullptr);
  }
  const WORD count = capture_at_depth(depth - 1);
  asm volatile("" ::: "memory");
  return count;
}

TEST(StackCapture, CountStopsAtItsSixteenBits) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer cannot follow a stack of more than 65535 frames";
#endif
  constexpr std::size_t most = std::numeric_limits<WORD>::max();
  deep_frames.assign(most + 100, nullptr);
  EXPECT_EQ(capture_at_depth(static_cast<int>(most) + 50), most);
  EXPECT_NE(deep_frames[most - 1], nullptr);
  EXPECT_EQ(deep_frames[most], nullptr);
}

}  // namespace
