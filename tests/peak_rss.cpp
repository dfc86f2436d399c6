// peak_rss REPORT PROGRAM [ARGUMENT...]: runs PROGRAM with the arguments and
// this process's streams, writes its peak resident size in KiB (ru_maxrss of
// wait4) to the file REPORT, and exits with its status (128 + n for a death by
// signal n).
//
// Why a separate process: Linux carries the address space a child was forked
// or spawned from into the child's ru_maxrss at exec, so a test process that
// spawns the program directly would measure its own size, not the program's.
// This small process, built without sanitizers, stands in between.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

// POSIX has the program declare environ itself; glibc's <unistd.h> also
// declares it when _GNU_SOURCE is defined, as g++ does.
extern char** environ;  // NOLINT(readability-redundant-declaration)

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_rss REPORT PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "peak_rss: cannot start %s\n", argv[2]);
    return 126;
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(report) != 0)
    return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
