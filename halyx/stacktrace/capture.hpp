// Stack traces: capturing the calling thread's stack.
//
//   using halyx::stacktrace::native_frame_ptr_t;
//   native_frame_ptr_t addresses[32];
//   const std::size_t count = halyx::stacktrace::detail::this_thread_frames::collect(addresses, 32, 0);
//   // addresses[0] is in collect itself, addresses[1] in its caller, ...
//
// The addresses are return addresses, innermost first; frame.hpp names them. With the empty back
// end (halyx_stacktrace_noop) nothing is captured.
#ifndef HALYX_STACKTRACE_CAPTURE_HPP
#define HALYX_STACKTRACE_CAPTURE_HPP

#include <halyx/config.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <cstddef>

namespace halyx::stacktrace::detail {

struct this_thread_frames {
  // Writes up to `max_frames_count` addresses to `out_frames` and returns how many it wrote,
  // after passing over `skip` frames: with skip 0 the first frame is collect's own, with skip 1
  // its caller's. At most 65535 frames are captured, and nothing is written past the count.
  HALYX_EXPORT static std::size_t collect(native_frame_ptr_t* out_frames, std::size_t max_frames_count,
                                          std::size_t skip) noexcept;
};

// Writing frames to a handle or a file is not offered: both write nothing, touch neither, and
// return 0.
HALYX_EXPORT std::size_t dump(void* handle, const native_frame_ptr_t* frames, std::size_t count) noexcept;
HALYX_EXPORT std::size_t dump(const char* file, const native_frame_ptr_t* frames, std::size_t count) noexcept;

}  // namespace halyx::stacktrace::detail

#endif
