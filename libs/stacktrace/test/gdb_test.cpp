// One trace beside what gdb's `bt` prints for the same thread of the same process: from the
// caller of the function that captured (and then ran gdb) out to main, both list the same return
// addresses, and where gdb finds debug information the same functions, files and lines (the
// lines of the calls); where it finds none, the trace has no line either.
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using halyx::stacktrace::frame;
using halyx::stacktrace::native_frame_ptr_t;

struct gdb_run {
  bool started = false;
  std::string output;
};

// Runs gdb on this process with `commands`, while this thread waits for it, and returns what it
// printed.
gdb_run run_gdb(const std::vector<std::string>& commands) {
  // Where the kernel restricts tracing to a process's ancestors, allow it for gdb.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  ::posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const std::string pid = std::to_string(::getpid());
  std::vector<const char*> arguments = {"gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
                                        "-iex", "set width 0", "-ex", "set print frame-arguments none",
                                        "-p", pid.c_str()};
  for (const std::string& command : commands) {
    arguments.push_back("-ex");
    arguments.push_back(command.c_str());
  }
  arguments.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      ::posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char**>(arguments.data()), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  gdb_run run;
  run.started = spawned == 0;
  char buffer[4096];
  for (ssize_t n; run.started && (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe_ends[0]);
  if (run.started) ::waitpid(child, nullptr, 0);
  return run;
}

std::array<native_frame_ptr_t, 64> captured;
std::size_t captured_count = 0;
gdb_run gdb;

[[gnu::noinline]] int chain_3(int x) {
  captured_count = halyx::stacktrace::detail::this_thread_frames::collect(captured.data(), captured.size(), 0);
  gdb = run_gdb({"bt"});
  asm volatile("");
  return x;
}
[[gnu::noinline]] int chain_2(int x) {
  const int r = chain_3(x + 1);
  asm volatile("");  // more code after the call, and no jump in place of it
  return r + 1;
}

[[gnu::noinline]] int chain_1(int x) {
  const int r = chain_2(x + 1);
  asm volatile("");
  return r + 1;
}

struct gdb_frame {
  std::uintptr_t address = 0;
  std::string function;
  std::string file;
  std::size_t line = 0;
};

// "#3  0x000055df180c7497 in (anonymous namespace)::chain_2 (x=...) at /src/gdb_test.cpp:87"
std::vector<gdb_frame> frames_of(const std::string& output) {
  static const std::regex frame_line(R"(^#\d+\s+(?:0x([0-9a-f]+) in )?(.+?) \(.*?\)(?: at (.+):(\d+))?(?: from .*)?$)");
  std::vector<gdb_frame> frames;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, frame_line)) continue;
    gdb_frame f;
    if (m[1].matched) f.address = std::stoull(m[1].str(), nullptr, 16);
    f.function = m[2].str();
    if (m[3].matched) {
      f.file = m[3].str();
      f.line = std::stoul(m[4].str());
    }
    frames.push_back(f);
  }
  return frames;
}

// gdb names a function with debug information without its parameter list.
std::string without_parameters(const std::string& name) {
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  return name;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(Gdb, SameFramesAsItsBacktrace) {
#ifdef HALYX_TEST_EMULATOR
  GTEST_SKIP() << "this lane runs under " HALYX_TEST_EMULATOR ": gdb would trace the emulator, not this program";
#endif
  chain_1(0);
  if (!gdb.started) GTEST_SKIP() << "gdb is not installed on this machine";
  const std::vector<gdb_frame> theirs = frames_of(gdb.output);
  if (theirs.empty()) GTEST_SKIP() << "gdb printed no backtrace (it may not be allowed to attach):\n" << gdb.output;

  // captured[0] is in collect, captured[1] in chain_3 at another call than the one gdb sees;
  // from chain_2 on the frames are the same.
  ASSERT_GE(captured_count, 5u);
  const auto chain_2_address = reinterpret_cast<std::uintptr_t>(captured[2]);
  std::size_t first = 0;
  while (first < theirs.size() && theirs[first].address != chain_2_address) ++first;
  ASSERT_LT(first, theirs.size()) << "chain_2's return address is not in gdb's backtrace:\n" << gdb.output;
  ASSERT_EQ(theirs.back().function, "main") << gdb.output;

  std::size_t with_debug_information = 0;
  for (std::size_t i = first; i < theirs.size(); ++i) {
    const std::size_t ours = 2 + (i - first);
    ASSERT_LT(ours, captured_count);
    const frame f(captured[ours]);
    const gdb_frame& g = theirs[i];
    SCOPED_TRACE(to_string(f));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.address()), g.address);
    if (g.file.empty()) {
      EXPECT_EQ(f.source_line(), 0u);
      continue;
    }
    EXPECT_EQ(without_parameters(f.name()), g.function);
    EXPECT_EQ(file_name(f.source_file()), file_name(g.file));
    EXPECT_EQ(f.source_line(), g.line);
    ++with_debug_information;
  }
  EXPECT_GE(with_debug_information, 3u) << "chain_2, chain_1 and the test body:\n" << gdb.output;
  EXPECT_EQ(without_parameters(frame(captured[1]).name()), "(anonymous namespace)::chain_3");
}

}  // namespace
