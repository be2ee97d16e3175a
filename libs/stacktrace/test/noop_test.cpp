// The empty back end: every function answers empty or 0, whatever it is given, and touches
// nothing. Built against the library and against its debug twin.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using halyx::stacktrace::frame;
using halyx::stacktrace::native_frame_ptr_t;
namespace detail = halyx::stacktrace::detail;

[[gnu::noinline]] int some_function(int x) { return 3 * x; }
int some_data[4];

TEST(EmptyBackEnd, AnswersEmptyEverywhere) {
  native_frame_ptr_t addresses[8];
  // Each slot starts out holding the array's own address, a non-null marker, so the loop after the
  // two collect calls would notice a slot that was overwritten, even with null.
  for (auto& a : addresses) a = &addresses;
  EXPECT_EQ(detail::this_thread_frames::collect(addresses, 8, 0), 0u);
  EXPECT_EQ(detail::this_thread_frames::collect(nullptr, 0, 5), 0u);
  for (const auto a : addresses) EXPECT_EQ(a, &addresses);

  // Three kinds of address: the default frame's, a function's, and one inside a data array.
  const frame frames[] = {frame(), frame(reinterpret_cast<const void*>(&some_function)), frame(&some_data[1])};
  for (const frame& f : frames) {
    EXPECT_EQ(f.name(), "");
    EXPECT_EQ(f.source_file(), "");
    EXPECT_EQ(f.source_line(), 0u);
    EXPECT_EQ(to_string(f), "");
  }
  EXPECT_EQ(detail::to_string(frames, std::size(frames)), "");
  EXPECT_EQ(detail::to_string(nullptr, 0), "");

  // The process id in the name keeps test programs running at the same time from seeing each
  // other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("halyx_noop_dump_" + std::to_string(::getpid()));
  // An ordinary int stands in as the handle's target, so a write through the pointer would show as
  // a value other than 42.
  int handle_target = 42;
  EXPECT_EQ(detail::dump(file.c_str(), addresses, 8), 0u);
  EXPECT_EQ(detail::dump(&handle_target, addresses, 8), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(handle_target, 42);
}

}  // namespace
