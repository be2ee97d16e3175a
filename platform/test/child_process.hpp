// Runs a piece of a test in a forked child with its standard output and error captured, so that
// the test can take a real fault, or end the process, without the test program taking it.
//
//   const child_result r = run_in_child([] { *static_cast<volatile int*>(nullptr) = 1; return 0; });
//   EXPECT_EQ(r.signal, SIGSEGV);
#ifndef HALYX_TEST_CHILD_PROCESS_HPP
#define HALYX_TEST_CHILD_PROCESS_HPP

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

namespace halyx::test {

struct child_result {
  bool exited = false;  // by exit, with `exit_code`; otherwise killed by `signal`
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// The child's status is what `body` returns (or 125 when it throws). No core files are written.
inline child_result run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    int status = 125;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: uncaught %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "child: uncaught exception\n");
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  child_result r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

// Built with a sanitizer, whose own handler reports a fault that nothing else handles and ends
// the process with an exit status instead of the signal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool thread_sanitized = true;
#else
inline constexpr bool thread_sanitized = false;
#endif

// The child ended as the system ends a process on an unhandled `signal`: killed by it, or, under
// a sanitizer, through the sanitizer's report of it.
inline bool ended_by(const child_result& r, int signal) {
  return r.signal == signal || (sanitized && r.exited && r.exit_code != 0 && r.err.find("DEADLYSIGNAL") != std::string::npos);
}

// For failure messages.
inline std::string describe(const child_result& r) {
  return (r.exited ? "exited " + std::to_string(r.exit_code) : "killed by signal " + std::to_string(r.signal)) +
         "\n-- stdout:\n" + r.out + "-- stderr:\n" + r.err;
}

}  // namespace halyx::test

#endif
