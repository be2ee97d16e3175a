// Processes started with posix_spawn, their handles, and the tracer check.
#include <halyx/platform/processes.hpp>

#include <halyx/platform/errors.hpp>

#include "clocks.hpp"
#include "intercept.hpp"
#include "kernel_objects.hpp"
#include "last_error.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace halyx::platform::detail {
namespace {

// The process that may trace this one; 0 for none.
std::atomic<pid_t> allowed_tracer{0};

void allow_tracing_by(pid_t pid) {
  // Only where a policy restricts tracing to ancestors (Yama) is this needed; elsewhere the call
  // fails and nothing is lost.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  allowed_tracer.store(pid);
}

// Once the process is gone its id may name another process, which must not inherit the right.
void forget_tracer(pid_t pid) {
  pid_t expected = pid;
  if (allowed_tracer.compare_exchange_strong(expected, 0)) ::prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
}

// A child's end is announced by nothing that wakes a wait, so a wait looks at it every so often.
constexpr std::int64_t exit_poll_interval_ns = 10'000'000;

class process_object final : public kernel_object {
 public:
  ~process_object() override { reap(); }

  // Under the object lock.
  void started(pid_t pid) noexcept { pid_ = pid; }

  bool signalled() const noexcept override {
    reap();
    return ended_;
  }
  std::int64_t next_look() const noexcept override {
    return ended_ || pid_ == 0 ? INT64_MAX : monotonic_nanoseconds() + exit_poll_interval_ns;
  }

 private:
  // Collects the ended child, so that it does not stay a zombie.
  void reap() const noexcept {
    if (ended_ || pid_ == 0) return;
    const int saved_errno = errno;
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    // ECHILD: someone else collected it (a SIGCHLD that the application ignores does).
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      ended_ = true;
      forget_tracer(pid_);
    }
    errno = saved_errno;
  }

  pid_t pid_ = 0;  // 0 until the child is started
  mutable bool ended_ = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The platform's splitting of a command line into arguments.
std::vector<std::string> split_command_line(const char* line) {
  std::vector<std::string> arguments;
  const char* p = line;
  while (is_blank(*p)) ++p;
  if (*p == '\0') return arguments;
  // The program: up to the closing quote, or the next blank; no escapes.
  std::string program;
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p) program += *p;
    if (*p == '"') ++p;
  } else {
    for (; *p != '\0' && !is_blank(*p); ++p) program += *p;
  }
  arguments.push_back(std::move(program));
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') return arguments;
    std::string argument;
    bool quoted = false;
    while (*p != '\0' && (quoted || !is_blank(*p))) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      if (*p == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';  // an escaped quote
        } else if (quoted && p[1] == '"') {
          argument += '"';  // "" inside quotes is one quote
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        argument.append(backslashes, '\\');
        if (*p != '\0' && (quoted || !is_blank(*p))) argument += *p++;
      }
    }
    arguments.push_back(std::move(argument));
  }
}

// The file the program of `name` is: `name` itself when it has a slash, otherwise the first
// executable file of that name in a directory of PATH. Looked up before the child starts, so that
// a missing program is reported by the call whether or not the system reports a failed exec to
// the parent (an emulator that forks for vfork does not). Empty with errno set when there is none.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return {};
  }
  const char* const path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  int first_errno = ENOENT;
  for (;;) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    const std::string candidate = (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno != ENOENT && first_errno == ENOENT) first_errno = errno;
    if (colon == std::string_view::npos) break;
    directories.remove_prefix(colon + 1);
  }
  errno = first_errno;
  return {};
}

// Inheritable objects go to the child under their handle values. Each is first copied to a
// descriptor above every handle value, so that placing one never overwrites another's source.
class inherited_descriptors {
 public:
  inherited_descriptors() = default;
  inherited_descriptors(const inherited_descriptors&) = delete;
  inherited_descriptors& operator=(const inherited_descriptors&) = delete;
  ~inherited_descriptors() {
    for (const int fd : sources_) ::close(fd);
  }

  // False with errno set when a descriptor cannot be copied.
  bool prepare(posix_spawn_file_actions_t& actions) {
    const auto lock = lock_objects();
    const std::vector<inheritable_handle> handles = inheritable_handles();
    int above_handles = 3;
    for (const inheritable_handle& h : handles) {
      const auto value = reinterpret_cast<std::uintptr_t>(h.handle);
      if (value >= static_cast<std::uintptr_t>(INT_MAX)) {
        errno = EBADF;
        return false;
      }
      if (static_cast<int>(value) >= above_handles) above_handles = static_cast<int>(value) + 1;
    }
    for (const inheritable_handle& h : handles) {
      const int source = ::fcntl(h.descriptor, F_DUPFD_CLOEXEC, above_handles);
      if (source < 0) return false;
      sources_.push_back(source);
      const int e = ::posix_spawn_file_actions_adddup2(&actions, source,
                                                       static_cast<int>(reinterpret_cast<std::uintptr_t>(h.handle)));
      if (e != 0) {
        errno = e;
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<int> sources_;
};

class spawn_actions {
 public:
  spawn_actions() { ::posix_spawn_file_actions_init(&actions); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  ~spawn_actions() { ::posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

// The tracer's process id from /proc/self/status, read with plain system calls (no allocation,
// no stdio), since a fault filter asks it too; -1 when it cannot be read.
long tracer_pid() noexcept {
  const int saved_errno = errno;
  long result = -1;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    std::size_t length = 0;
    for (ssize_t n; length < sizeof text - 1 && (n = ::read(fd, text + length, sizeof text - 1 - length)) > 0;)
      length += static_cast<std::size_t>(n);
    ::close(fd);
    text[length] = '\0';
    constexpr std::string_view field = "\nTracerPid:";
    if (const char* found = std::strstr(text, field.data()); found != nullptr) {
      const char* p = found + field.size();
      while (*p == ' ' || *p == '\t') ++p;
      result = 0;
      for (; *p >= '0' && *p <= '9'; ++p) result = result * 10 + (*p - '0');
    }
  }
  errno = saved_errno;
  return result;
}

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

BOOL CreateProcessA(const char* application_name, char* command_line, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inherit_handles, DWORD creation_flags, void* environment, const char* current_directory,
                    STARTUPINFOA* startup_info, PROCESS_INFORMATION* process_information) {
  if (intercept(operation::CreateProcessA).fail) return FALSE;
  if (startup_info == nullptr || process_information == nullptr || creation_flags != 0 || environment != nullptr ||
      current_directory != nullptr || (application_name == nullptr && command_line == nullptr))
    return fail_with(ERROR_INVALID_PARAMETER);
  std::vector<std::string> arguments;
  try {
    arguments = split_command_line(command_line != nullptr ? command_line : application_name);
  } catch (const std::bad_alloc&) {
    return fail_with(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (arguments.empty()) return fail_with(ERROR_INVALID_PARAMETER);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The handles exist before the child does, so that a child once started always has its handle
  // (and so is reaped).
  std::unique_ptr<process_object> object(new (std::nothrow) process_object);
  process_object* const child = object.get();
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  {
    const auto lock = lock_objects();
    process = create_object(std::move(object), nullptr);
    if (process == nullptr) return FALSE;
    thread = open_handle(child);
  }
  if (thread == nullptr) {
    CloseHandle(process);
    return FALSE;
  }
  const auto fail = [&](int errno_value) {
    CloseHandle(thread);
    CloseHandle(process);
    return fail_with(error_from_errno(errno_value));
  };

  std::string program;
  try {
    // An application name without a directory is in the current one, as on the platform.
    const std::string_view application = application_name != nullptr ? application_name : "";
    program = application.empty() ? find_program(arguments[0])
              : application.find('/') == std::string_view::npos ? find_program("./" + std::string(application))
                                                                : find_program(std::string(application));
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  if (program.empty()) return fail(errno);
  spawn_actions spawn;
  inherited_descriptors inherited;
  if (inherit_handles && !inherited.prepare(spawn.actions)) return fail(errno);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  if (e != 0) return fail(e);
  allow_tracing_by(pid);
  {
    const auto lock = lock_objects();
    child->started(pid);
  }
  *process_information = {process, thread, static_cast<DWORD>(pid), static_cast<DWORD>(pid)};
  return TRUE;
}

BOOL IsDebuggerPresent() {
  const auto hook = intercept(operation::IsDebuggerPresent);
  if (hook.fail) return FALSE;
  if (hook.substitute) return hook.first != 0 ? TRUE : FALSE;
  return tracer_pid() > 0 ? TRUE : FALSE;
}
