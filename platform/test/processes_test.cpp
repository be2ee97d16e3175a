// Starting programs without a shell, the handles of started processes, inheritable events, and
// the tracer check. The program started is child_program (HALYX_CHILD_PROGRAM).
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/processes.hpp>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace halyx::platform;

// Upper bound for waits that should end much sooner; the full ten seconds pass only when something
// is wrong.
constexpr DWORD generous_ms = 10000;

// Starts `command_line` (a copy: the platform may write to it); the process information, with
// null handles when it did not start.
PROCESS_INFORMATION start(const std::string& command_line, BOOL inherit = FALSE) {
  std::string line = command_line;
  STARTUPINFOA startup{};
  // The platform reads the structure's size from cb, so it must be set before the call. In the
  // same way wShowWindow counts only because dwFlags names it.
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup, &info))
    info = {};
  return info;
}

// Closing the handles does not end the process, and the process id in info remains readable as a
// plain number afterwards.
void close(const PROCESS_INFORMATION& info) {
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// Quoted so that a path with spaces still splits off as one argument.
std::string program() { return std::string("\"") + HALYX_CHILD_PROGRAM + "\""; }

// The arguments the child saw, one per line of the file it wrote.
std::vector<std::string> arguments_seen(const std::string& tail) {
  // mkstemp replaces the X's in place, so this must be a writable array. It also creates and opens
  // the file, but only the name is needed here.
  char path[] = "/tmp/halyx-args-XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  // The tail goes last and without added quoting, so it is split exactly as the test case wrote
  // it.
  const PROCESS_INFORMATION info = start(program() + " args " + path + " " + tail);
  EXPECT_NE(info.hProcess, nullptr);
  // The file may be read only after the child has ended, or lines could still be missing.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, generous_ms), WAIT_OBJECT_0) << "the handle is signalled when it ends";
  close(info);
  std::vector<std::string> seen;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) seen.push_back(line);
  ::unlink(path);
  return seen;
}

TEST(CreateProcess, SplitsTheCommandLineAsThePlatformDoes) {
  // Backslashes are special only before a quote: an even number is halved and the quote delimits,
  // an odd number is halved and the quote is literal. So a\\b keeps both, three before a quote
  // give one backslash and a quote, and two give one backslash and close the argument. Within a
  // quoted part, a doubled quote stands for one quote and the part goes on.
  const struct {
    const char* tail;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {R"(a\\b \\\"c)", {R"(a\\b)", R"(\"c)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(%d $HOME `x` ;|&)", {"%d", "$HOME", "`x`", ";|&"}},  // no shell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(arguments_seen(c.tail), c.arguments);
  }
}

TEST(CreateProcess, FailsForAMissingProgramAndBadArguments) {
  EXPECT_EQ(start("/nonexistent/program x").hProcess, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  std::string line = program() + " exit 0";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The creation flags 0x10 are what is refused here; the call after the planted fault passes the
  // same command line with flags 0.
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0x10, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  scoped_faults faults;
  inject_fault(operation::CreateProcessA, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(CreateProcess, TheHandleIsSignalledOnlyOnceTheProcessEnds) {
  const PROCESS_INFORMATION info = start(program() + " tracer 1 0");  // fails to trace init, waits for nothing
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, generous_ms), WAIT_OBJECT_0);
  close(info);

  // A child that never ends on its own, until killed.
  const PROCESS_INFORMATION sleeper = start("sleep 60");
  ASSERT_NE(sleeper.hProcess, nullptr);
  // The program sleeps for 60 seconds, so a handle that is signalled within 50 ms was signalled
  // too early.
  EXPECT_EQ(WaitForSingleObject(sleeper.hProcess, 50), WAIT_TIMEOUT);
  ::kill(static_cast<pid_t>(sleeper.dwProcessId), SIGKILL);
  // Waits on the thread handle instead of the process handle, as both are signalled when the
  // process ends.
  EXPECT_EQ(WaitForSingleObject(sleeper.hThread, generous_ms), WAIT_OBJECT_0);
  close(sleeper);
  // Signal 0 delivers nothing and only asks whether the process id exists. A zombie would still
  // exist, so -1 shows that its exit status was collected.
  EXPECT_EQ(::kill(static_cast<pid_t>(sleeper.dwProcessId), 0), -1) << "reaped, not left a zombie";
}

TEST(CreateProcess, AnInheritedEventIsSetByTheChild) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Manual reset, initially unset: the event stays set after a wait has seen it, so it takes the
  // ResetEvent below to make the later wait time out.
  const HANDLE event = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const HANDLE local_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The child receives the handle as a decimal number, which works because an inherited handle has
  // the same value in the child.
  const std::string handle = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  const PROCESS_INFORMATION info = start(program() + " debugger 0 " + handle, TRUE);
  ASSERT_NE(info.hProcess, nullptr);
  const HANDLE both[] = {local_event, event};
  // Nothing sets local_event, so the wait for either one must report index 1, the event that the
  // child set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, generous_ms), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, generous_ms), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  close(info);
  CloseHandle(local_event);
  CloseHandle(event);

  // Without inheritance the child has no such descriptor, and its write fails.
  const HANDLE kept = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  const PROCESS_INFORMATION not_inheriting =
      start(program() + " debugger 0 " + std::to_string(reinterpret_cast<std::uintptr_t>(kept)), FALSE);
  // Once the child has ended it can no longer set the event, so the timeout checked next is final.
  EXPECT_EQ(WaitForSingleObject(not_inheriting.hProcess, generous_ms), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_TIMEOUT);
  close(not_inheriting);
  CloseHandle(kept);
}

TEST(IsDebuggerPresent, SeesATracerAttachAndGo) {
  EXPECT_FALSE(IsDebuggerPresent());
  const PROCESS_INFORMATION tracer = start(program() + " tracer " + std::to_string(::getpid()) + " 0");
  ASSERT_NE(tracer.hProcess, nullptr);
  // The tracer attaches some time after start returns, so the test polls every 5 ms until it shows
  // or ten seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!IsDebuggerPresent() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(IsDebuggerPresent());
  ::kill(static_cast<pid_t>(tracer.dwProcessId), SIGKILL);
  // The kernel detaches a tracer that dies. Waiting for its end first keeps the check below from
  // running while it is still attached.
  EXPECT_EQ(WaitForSingleObject(tracer.hProcess, generous_ms), WAIT_OBJECT_0);
  close(tracer);
  EXPECT_FALSE(IsDebuggerPresent());

  scoped_faults faults;
  substitute_result(operation::IsDebuggerPresent, 1);
  EXPECT_TRUE(IsDebuggerPresent());
  // The planted failure takes precedence over the substituted 1, which has not been cleared, and a
  // failed check reads as no debugger.
  inject_fault(operation::IsDebuggerPresent, 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(IsDebuggerPresent());
}

}  // namespace
