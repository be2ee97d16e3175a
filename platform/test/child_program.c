/* A program that the tests start as a child process. It is plain C and built for the machine
 * itself in both lanes: the i386 lane's tests run under qemu-i386, which cannot start a 32-bit
 * program from inside the emulated one, but can start a native one.
 *
 *   child_program args FILE ARG...        writes each ARG on a line of its own into FILE
 *   child_program exit STATUS             exits with STATUS
 *   child_program debugger PID HANDLE     acts as an attaching debugger: sets the event whose
 *                                         handle is HANDLE (an inherited eventfd) and exits
 *   child_program tracer PID HANDLE       traces PID until PID ends (or this program is killed)
 *   child_program quitter PID HANDLE      a debugger that gives up: exits 3 at once
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_arguments(const char* path, int count, char** arguments) {
  FILE* f = fopen(path, "w");
  if (f == NULL) return 2;
  for (int i = 0; i < count; ++i) fprintf(f, "%s\n", arguments[i]);
  return fclose(f) == 0 ? 0 : 2;
}

static int set_event(long handle) {
  const uint64_t one = 1;
  return write((int)handle, &one, sizeof one) == (ssize_t)sizeof one ? 0 : 2;
}

/* Seizes the process and lets it run on: every stop it makes is continued with its signal. */
static int trace(pid_t pid) {
  if (ptrace(PTRACE_SEIZE, pid, NULL, NULL) != 0) return 2;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, __WALL) < 0) return errno == ECHILD ? 0 : 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
    const int stop_signal = WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
    const int forwarded = stop_signal == SIGTRAP || (status >> 16) != 0 ? 0 : stop_signal;
    ptrace(PTRACE_CONT, pid, NULL, (void*)(intptr_t)forwarded);
  }
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "args") == 0) return write_arguments(argv[2], argc - 3, argv + 3);
  if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  if (argc == 4 && strcmp(argv[1], "debugger") == 0) return set_event(strtol(argv[3], NULL, 10));
  if (argc == 4 && strcmp(argv[1], "tracer") == 0) return trace((pid_t)strtol(argv[2], NULL, 10));
  if (argc == 4 && strcmp(argv[1], "quitter") == 0) return 3;
  fprintf(stderr, "child_program: unknown use\n");
  return 64;
}
