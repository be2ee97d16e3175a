// A program that only captures never loads libdw: it is loaded when a frame is first named, and
// not even tried while a test hides it. A program of its own, so that nothing named a frame
// before.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <halyx/platform/debug_engine.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using halyx::stacktrace::frame;
using halyx::stacktrace::native_frame_ptr_t;
namespace platform = halyx::platform;

bool libdw_loaded() {
  void* library = ::dlopen(platform::debug_information_library, RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

TEST(CaptureOnly, LoadsLibdwWhenAFrameIsFirstNamed) {
  ASSERT_FALSE(libdw_loaded());
  native_frame_ptr_t addresses[16];
  const std::size_t count = halyx::stacktrace::detail::this_thread_frames::collect(addresses, 16, 0);
  ASSERT_GE(count, 3u);
  EXPECT_FALSE(libdw_loaded());
  {
    platform::scoped_faults faults;
    platform::hide_module(platform::debug_information_library);
    EXPECT_EQ(frame(addresses[1]).name(), "");
    EXPECT_FALSE(libdw_loaded()) << "a hidden library is not even tried";
  }
  EXPECT_EQ(frame(addresses[1]).name(), "(anonymous namespace)::CaptureOnly_LoadsLibdwWhenAFrameIsFirstNamed_Test::TestBody()");
  EXPECT_TRUE(libdw_loaded());
}

}  // namespace
