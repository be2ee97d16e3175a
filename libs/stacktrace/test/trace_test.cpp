// The debug-engine back end as a program uses it: traces of known call chains named with their
// functions, files and lines, the text of a whole trace, libraries loaded later, long names and
// paths, addresses that point nowhere, the capture's skip and capacity, and the debug engine
// missing or failing. Built twice: against the library and against its debug twin.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <halyx/platform/debug_engine.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include "probes.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using halyx::stacktrace::frame;
using halyx::stacktrace::native_frame_ptr_t;
using halyx::stacktrace::detail::this_thread_frames;
namespace platform = halyx::platform;

constexpr std::size_t trace_size = 64;
using trace = std::array<native_frame_ptr_t, trace_size>;

// Where the chains below put what they capture.
trace captured;
std::size_t captured_count = 0;

// The line of each call in the chain, set as the chain runs. Code follows each call on later
// lines, where its return address may well lie; a frame shows the line of its call.
std::size_t call_lines[4];

[[gnu::noinline]] int chain_3(int skip) {
  call_lines[3] = __LINE__; captured_count = this_thread_frames::collect(captured.data(), trace_size, skip);
  asm volatile("");  // more code after the call, and no jump in place of it
  return skip;
}

[[gnu::noinline]] int chain_2(int skip) {
  call_lines[2] = __LINE__; const int r = chain_3(skip);
  asm volatile("");
  return r + 1;
}

[[gnu::noinline]] int chain_1(int skip) {
  call_lines[1] = __LINE__; const int r = chain_2(skip);
  asm volatile("");
  return r + 1;
}

// Recurses `depth` times, then captures: a chain as deep as a test needs.
[[gnu::noinline]] int recurse(int depth, std::size_t capacity, std::size_t skip) {
  if (depth == 0) {
    captured_count = this_thread_frames::collect(captured.data(), capacity, skip);
  } else {
    recurse(depth - 1, capacity, skip);
  }
  asm volatile("");
  return depth;
}

std::string program_name() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

std::vector<frame> frames_of(const native_frame_ptr_t* addresses, std::size_t count) {
  return std::vector<frame>(addresses, addresses + count);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// "0x" and two upper-case digits per byte of a word.
std::string address_text(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

TEST(Trace, NamesTheFunctionsFilesAndLinesOfAKnownChain) {
  call_lines[0] = __LINE__; chain_1(0);
  ASSERT_GE(captured_count, 5u);
  const std::vector<frame> frames = frames_of(captured.data(), captured_count);

  // The first frame is collect's own.
  EXPECT_TRUE(frames[0].name().starts_with("halyx::stacktrace::detail::this_thread_frames::collect("))
      << frames[0].name();
  EXPECT_TRUE(frames[0].source_file().ends_with("/libs/stacktrace/src/windbg/collect.cpp")) << frames[0].source_file();
  EXPECT_GT(frames[0].source_line(), 0u);

  const char* const names[] = {
      "(anonymous namespace)::chain_3(int)", "(anonymous namespace)::chain_2(int)",
      "(anonymous namespace)::chain_1(int)",
      "(anonymous namespace)::Trace_NamesTheFunctionsFilesAndLinesOfAKnownChain_Test::TestBody()"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const frame& f = frames[i + 1];
    const std::size_t line = call_lines[3 - i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(f.name(), names[i]);
    EXPECT_EQ(f.source_file().front(), '/');
    EXPECT_TRUE(f.source_file().ends_with(__FILE__)) << f.source_file();  // the full path
    EXPECT_EQ(f.source_line(), line);
    EXPECT_EQ(to_string(f), std::string(names[i]) + " at " + f.source_file() + ":" + std::to_string(line));
  }
}

// Twelve frames and more: numbers in two columns up to 9, then as wide as they are; each line
// is the frame's own text and ends in a line feed, the last one too.
TEST(Trace, TextOfAWholeTrace) {
  recurse(12, trace_size, 0);
  ASSERT_GE(captured_count, 14u);
  const std::vector<frame> frames = frames_of(captured.data(), captured_count);
  const std::string text = halyx::stacktrace::detail::to_string(frames.data(), frames.size());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string number = (i < 10 ? " " : "") + std::to_string(i) + "# ";
    EXPECT_EQ(lines[i], number + to_string(frames[i]));
  }
  EXPECT_TRUE(lines[1].starts_with(" 1# (anonymous namespace)::recurse(int, ")) << lines[1];
  EXPECT_TRUE(lines[11].starts_with("11# (anonymous namespace)::recurse(int, ")) << lines[11];

  EXPECT_EQ(halyx::stacktrace::detail::to_string(frames.data(), 0), "");
}

// The whole trace asks the engine through one connection; each call on one frame makes its own.
TEST(Trace, OneConnectionForAWholeTrace) {
  recurse(20, trace_size, 0);
  const std::vector<frame> frames = frames_of(captured.data(), captured_count);
  const struct {
    const char* call;
    std::function<void()> run;
    unsigned connections;
  } cases[] = {
      {"detail::to_string", [&] { halyx::stacktrace::detail::to_string(frames.data(), frames.size()); }, 1},
      {"detail::to_string of no frames", [&] { halyx::stacktrace::detail::to_string(frames.data(), 0); }, 1},
      {"name", [&] { frames[1].name(); }, 1},
      {"source_file and source_line", [&] {
         frames[1].source_file();
         frames[1].source_line();
       }, 2},
      {"to_string", [&] { to_string(frames[1]); }, 1},
  };
  for (const auto& c : cases) {
    platform::scoped_faults faults;
    platform::count_calls();
    c.run();
    EXPECT_EQ(platform::call_count(platform::operation::DebugCreate), c.connections) << c.call;
  }
}

TEST(Trace, NamesAFunctionOfALibraryLoadedAfterTheFirstTrace) {
  chain_1(0);
  ASSERT_NE(to_string(frame(captured[1])), "");
  void* library = ::dlopen(LATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const frame late(::dlsym(library, "late_library_function"));
  ASSERT_NE(late.address(), nullptr);
  EXPECT_EQ(late.name(), "late_library_function");
  EXPECT_TRUE(late.source_file().ends_with("/libs/stacktrace/test/late_library.cpp")) << late.source_file();
  EXPECT_EQ(late.source_line(), 2u);  // the line of its one function
  ::dlclose(library);
}

template <int N>
struct this_type_has_a_long_name_so_that_a_function_that_takes_three_of_them_needs_a_longer_buffer {};

template <class A, class B, class C>
[[gnu::noinline]] int long_named_function(A, B, C) {
  return static_cast<int>(sizeof(A) + sizeof(B) + sizeof(C));
}

TEST(Trace, NamesAndPathsLongerThanTheFirstBuffer) {
  using t1 = this_type_has_a_long_name_so_that_a_function_that_takes_three_of_them_needs_a_longer_buffer<1>;
  using t2 = this_type_has_a_long_name_so_that_a_function_that_takes_three_of_them_needs_a_longer_buffer<2>;
  using t3 = this_type_has_a_long_name_so_that_a_function_that_takes_three_of_them_needs_a_longer_buffer<3>;
  const frame long_named(reinterpret_cast<const void*>(&long_named_function<t1, t2, t3>));
  const std::string name = long_named.name();
  EXPECT_GT(name.size(), 256u);
  EXPECT_TRUE(name.starts_with("int (anonymous namespace)::long_named_function<(anonymous namespace)::this_type_"))
      << name;
  EXPECT_TRUE(name.ends_with("needs_a_longer_buffer<3>)")) << name;
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_TRUE(to_string(long_named).starts_with(name + " at ")) << to_string(long_named);

  const frame long_path(reinterpret_cast<const void*>(&long_path::probe));
  const std::string file = long_path.source_file();
  EXPECT_GT(file.size(), 256u);
  EXPECT_EQ(file, LONG_PATH_PROBE);
  EXPECT_EQ(long_path.source_line(), long_path::probe_line);
  EXPECT_EQ(to_string(long_path), "long_path::probe(int) at " + file + ":" + std::to_string(long_path::probe_line));
}

int data_in_the_program[64];

// An address in a function without line information shows the module; one that is in no
// function shows its address and the module with the offset; one in no module shows the
// address alone. Addresses as text have two digits per byte of a word.
TEST(Trace, FramesWithoutNamesOrLines) {
  const frame no_lines(reinterpret_cast<const void*>(&without_line_information::probe));
  EXPECT_EQ(no_lines.name(), "without_line_information::probe(int)");
  EXPECT_EQ(no_lines.source_file(), "");
  EXPECT_EQ(no_lines.source_line(), 0u);
  EXPECT_EQ(to_string(no_lines), "without_line_information::probe(int) in " + program_name());

  // main (from googletest's library) and _start (from the C library's start files) have no
  // debug information either, but lie after units that have it.
  chain_1(0);
  for (std::size_t i = 0; i < captured_count; ++i) {
    const frame f(captured[i]);
    const std::string name = f.name();
    if (name != "main" && name != "_start") continue;
    EXPECT_EQ(f.source_line(), 0u) << name;
    EXPECT_EQ(to_string(f), name + " in " + program_name());
  }

  Dl_info program;
  ASSERT_NE(::dladdr(&data_in_the_program[8], &program), 0);
  const frame data(&data_in_the_program[8]);
  const std::string data_offset = hex(reinterpret_cast<std::uintptr_t>(&data_in_the_program[8]) -
                                      reinterpret_cast<std::uintptr_t>(program.dli_fbase));
  EXPECT_EQ(data.name(), "");
  EXPECT_EQ(data.source_line(), 0u);
  EXPECT_EQ(to_string(data), address_text(data.address()) + " in " + program_name() + "+0x" + data_offset);

  const long page_size = ::sysconf(_SC_PAGESIZE);
  void* page = ::mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ::munmap(page, page_size);
  const bool words_are_4_bytes = sizeof(void*) == 4;
  const struct {
    std::uintptr_t address;
    const char* text;
  } nowhere[] = {
      {0, words_are_4_bytes ? "0x00000000" : "0x0000000000000000"},
      {0x00ABCDEF, words_are_4_bytes ? "0x00ABCDEF" : "0x0000000000ABCDEF"},
      {reinterpret_cast<std::uintptr_t>(page) + 0x10, nullptr},
  };
  for (const auto& n : nowhere) {
    const frame f(reinterpret_cast<const void*>(n.address));
    SCOPED_TRACE(f.address());
    EXPECT_EQ(f.name(), "");
    EXPECT_EQ(f.source_file(), "");
    EXPECT_EQ(f.source_line(), 0u);
    EXPECT_EQ(to_string(f), n.text != nullptr ? n.text : address_text(f.address()));
    EXPECT_EQ(halyx::stacktrace::detail::to_string(&f, 1), " 0# " + to_string(f) + "\n");
  }
}

TEST(Capture, SkipAndCapacity) {
  const struct {
    std::size_t capacity;
    std::size_t skip;
  } requests[] = {
      {trace_size, 0},  // the whole stack, which the others are compared with
      {0, 0},
      {8, 0},
      {trace_size, 3},
      {2, 3},
      {trace_size, 1000},
      {trace_size, std::numeric_limits<std::size_t>::max()},
      {std::numeric_limits<std::size_t>::max(), 0},
  };
  constexpr std::size_t count = std::size(requests);
  trace results[count];
  std::size_t counts[count];
  for (std::size_t i = 0; i < count; ++i) {  // one call site, so that all see the same frames
    captured.fill(&captured);
    recurse(10, requests[i].capacity, requests[i].skip);
    results[i] = captured;
    counts[i] = captured_count;
  }
  const trace& whole = results[0];
  const std::size_t depth = counts[0];
  ASSERT_GE(depth, 12u);
  ASSERT_LT(depth, trace_size) << "the whole stack must fit";

  for (std::size_t i = 1; i < count; ++i) {
    const auto& r = requests[i];
    SCOPED_TRACE(testing::Message() << "capacity " << r.capacity << ", skip " << r.skip);
    const std::size_t expected = std::min(r.capacity, r.skip < depth ? depth - r.skip : 0);
    ASSERT_EQ(counts[i], expected);
    for (std::size_t j = 0; j < trace_size; ++j) {
      if (j < expected) {
        EXPECT_EQ(results[i][j], whole[r.skip + j]) << j;
      } else {
        EXPECT_EQ(results[i][j], &captured) << "written beyond the count at " << j;
      }
    }
  }
}

TEST(Capture, CapacityAndSkipBeyond32BitsAreNotCut) {
  if constexpr (sizeof(std::size_t) > 4) {
    const std::size_t beyond_32_bits = std::size_t{1} << 32;
    recurse(3, beyond_32_bits, 0);
    EXPECT_GE(captured_count, 5u) << "a capacity cut to 32 bits would be 0";
    recurse(3, trace_size, beyond_32_bits);
    EXPECT_EQ(captured_count, 0u) << "a skip cut to 32 bits would be 0";
  } else {
    GTEST_SKIP() << "sizes are 32-bit here";
  }
}

// A stack deeper than 65535 frames: the count says 65535 and nothing is written past it.
std::vector<native_frame_ptr_t> deep;

[[gnu::noinline]] std::size_t capture_at_depth(int depth) {
  const std::size_t count =
      depth == 0 ? this_thread_frames::collect(deep.data(), deep.size(), 0) : capture_at_depth(depth - 1);
  asm volatile("");
  return count;
}

TEST(Capture, CountStopsAt65535) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow stack holds 65536 frames, and this depth overruns it";
#endif
  constexpr std::size_t most = 65535;
  deep.assign(most + 100, nullptr);
  EXPECT_EQ(capture_at_depth(static_cast<int>(most) + 50), most);
  EXPECT_NE(deep[most - 1], nullptr);
  EXPECT_EQ(deep[most], nullptr);
}

TEST(Capture, DumpWritesNothing) {
  chain_1(0);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("halyx_dump_" + std::to_string(::getpid()));
  int handle_target = 42;
  EXPECT_EQ(halyx::stacktrace::detail::dump(file.c_str(), captured.data(), captured_count), 0u);
  EXPECT_EQ(halyx::stacktrace::detail::dump(&handle_target, captured.data(), captured_count), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(handle_target, 42);
}

// Whatever step of the connection fails, every answer is empty and nothing is thrown.
TEST(EngineFailure, EveryAnswerEmpty) {
  chain_1(0);
  const std::vector<frame> frames = frames_of(captured.data(), captured_count);
  using platform::every_call;
  using platform::operation;
  const struct {
    const char* step;
    std::function<void()> fail;
  } steps[] = {
      {"libdw missing", [] { platform::hide_module(platform::debug_information_library); }},
      {"DebugCreate", [] { platform::inject_fault(operation::DebugCreate, every_call, ERROR_NOT_ENOUGH_MEMORY); }},
      {"the control interface", [] { platform::inject_fault(operation::QueryInterface, 1, ERROR_ACCESS_DENIED); }},
      {"the symbols interface", [] { platform::inject_fault(operation::QueryInterface, 1, ERROR_ACCESS_DENIED, 0, 1); }},
      {"AttachProcess", [] { platform::inject_fault(operation::AttachProcess, every_call, ERROR_ACCESS_DENIED); }},
      {"WaitForEvent", [] { platform::inject_fault(operation::WaitForEvent, every_call, ERROR_INVALID_HANDLE); }},
  };
  const frame& f = frames[1];
  const struct {
    const char* answer;
    std::function<bool()> empty;
  } answers[] = {
      {"name", [&] { return f.name().empty(); }},
      {"source_file", [&] { return f.source_file().empty(); }},
      {"source_line", [&] { return f.source_line() == 0; }},
      {"to_string", [&] { return to_string(f).empty(); }},
      {"detail::to_string", [&] { return halyx::stacktrace::detail::to_string(frames.data(), frames.size()).empty(); }},
  };
  for (const auto& step : steps) {
    for (const auto& answer : answers) {
      platform::scoped_faults faults;
      step.fail();
      EXPECT_TRUE(answer.empty()) << answer.answer << " when " << step.step << " fails";
    }
  }
}

// Look-ups that fail on a working connection: the address stands for the name, the module for
// the file.
TEST(EngineFailure, LookupsFailing) {
  chain_1(0);
  const frame f(captured[1]);
  platform::scoped_faults faults;
  platform::inject_fault(platform::operation::GetNameByOffset, platform::every_call, ERROR_INVALID_DATA);
  EXPECT_EQ(f.name(), "");
  ASSERT_NE(f.source_line(), 0u);
  EXPECT_EQ(to_string(f), address_text(f.address()) + " at " + f.source_file() + ":" + std::to_string(f.source_line()));
  platform::clear_faults();
  platform::inject_fault(platform::operation::GetLineByOffset, platform::every_call, ERROR_INVALID_DATA);
  EXPECT_EQ(f.source_file(), "");
  EXPECT_EQ(f.source_line(), 0u);
  EXPECT_EQ(to_string(f), "(anonymous namespace)::chain_3(int) in " + program_name());
}

// COM as the calling thread has it: the trace works whether the thread's apartment has another
// model or COM cannot be initialised, and leaves the thread's count as it found it.
TEST(EngineFailure, ComAsTheThreadHasIt) {
  chain_1(0);
  const frame f(captured[1]);
  const std::string expected = f.name();
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(f.name(), expected);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE) << "the thread's apartment is still there";
    CoUninitialize();
    CoUninitialize();
  }).join();
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      platform::scoped_faults faults;
      platform::inject_fault(platform::operation::CoInitializeEx, platform::every_call, ERROR_NOT_ENOUGH_MEMORY);
      EXPECT_EQ(f.name(), expected);
    }
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "nothing owed, nothing undone";
    CoUninitialize();
    CoUninitialize();
  }).join();
  std::thread([&] {
    EXPECT_EQ(f.name(), expected);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "the connection's own initialisation undone";
    CoUninitialize();
  }).join();
}

}  // namespace
