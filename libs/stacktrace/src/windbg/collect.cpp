// Capture on the platform's stack capture, and the dump functions, which write nothing.
#include <halyx/stacktrace/capture.hpp>

#include <halyx/platform/stack_capture.hpp>

#include <algorithm>
#include <limits>

namespace halyx::stacktrace::detail {

// The capture starts in its caller's frame, which is to be collect's own: so collect is never
// inlined, and its call is not its last act, which keeps the compiler from turning it into a
// jump that would leave this frame out.
[[gnu::noinline]] std::size_t this_thread_frames::collect(native_frame_ptr_t* out_frames,
                                                          std::size_t max_frames_count, std::size_t skip) noexcept {
  // The count comes back in 16 bits, so more frames than it can say are never asked for. A skip
  // beyond 32 bits (on a 64-bit machine) is deeper than any stack, and stays so.
  const auto capacity = static_cast<DWORD>(std::min<std::size_t>(max_frames_count, std::numeric_limits<WORD>::max()));
  const auto frames_to_skip = static_cast<DWORD>(std::min<std::size_t>(skip, std::numeric_limits<DWORD>::max()));
  const WORD captured = RtlCaptureStackBackTrace(frames_to_skip, capacity, const_cast<void**>(out_frames), nullptr);
  asm volatile("" ::: "memory");
  return captured;
}

std::size_t dump(void*, const native_frame_ptr_t*, std::size_t) noexcept { return 0; }

std::size_t dump(const char*, const native_frame_ptr_t*, std::size_t) noexcept { return 0; }

namespace {

// The unwinder sets itself up on its first walk; a walk while the library loads keeps that cost
// out of the program's first capture.
const bool unwinder_warmed = [] {
  void* frame = nullptr;
  return RtlCaptureStackBackTrace(0, 1, &frame, nullptr) == 1;
}();

}  // namespace
}  // namespace halyx::stacktrace::detail
