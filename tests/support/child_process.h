// Running a program as a child process for the process tests: standard input
// fed from a file (or closed), standard output and standard error captured
// through pipes (files would fall under a file size limit), a current
// directory of its own, and optionally a file size limit or
// another user, as the fault tests need.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrix_test {

namespace fs = std::filesystem;

struct ChildSpec {
  // The program and its arguments; a program name without a slash is looked
  // up on PATH.
  std::vector<std::string> argv;
  // Standard input's whole content; nothing: standard input is closed.
  std::optional<std::string> input = std::string();
  fs::path directory;                    // the child's current directory
  fs::path streams;                      // where the "stdin" file is kept
  std::vector<std::string> environment;  // "NAME=value", ahead of the test's own variables
  // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored, so a write past the limit
  // fails with EFBIG (after a short write up to the limit) instead of killing.
  std::optional<rlim_t> file_size_limit;
  // Run as this user and group, with no supplementary groups (needs root).
  std::optional<uid_t> user;
};

struct ChildResult {
  int status = -1;  // the exit status, or 128 + n for a death by signal n
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // peak resident size (ru_maxrss); see tests/peak_rss.cpp for what it includes
};

// A started child. Its streams are read only in wait_child: until then it may
// write at most a pipe's capacity (64 KiB) to each without blocking.
struct Child {
  pid_t pid = -1;  // -1: not started
  int out = -1;    // read ends of its standard output and standard error
  int err = -1;
};

// Starts the child; pid is -1 (after a test failure) when it could not be
// started.
Child start_child(const ChildSpec& setup);
// Collects a started child's streams until it closes them, then waits for it.
ChildResult wait_child(Child& child);
// Both.
ChildResult run_child(const ChildSpec& setup);

}  // namespace ombrix_test
