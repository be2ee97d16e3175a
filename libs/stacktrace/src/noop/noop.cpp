// The empty back end: the same functions as the debug-engine back end, capturing nothing and
// naming nothing, for programs that must link a back end but want no traces.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

namespace halyx::stacktrace {

std::string frame::name() const { return {}; }
std::string frame::source_file() const { return {}; }
std::size_t frame::source_line() const { return 0; }

std::string to_string(const frame&) { return {}; }

namespace detail {

std::size_t this_thread_frames::collect(native_frame_ptr_t*, std::size_t, std::size_t) noexcept { return 0; }

std::size_t dump(void*, const native_frame_ptr_t*, std::size_t) noexcept { return 0; }
std::size_t dump(const char*, const native_frame_ptr_t*, std::size_t) noexcept { return 0; }

std::string to_string(const frame*, std::size_t) { return {}; }

}  // namespace detail
}  // namespace halyx::stacktrace
