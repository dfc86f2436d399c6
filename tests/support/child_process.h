// Running a program as a child process for the process tests: standard input
// fed from a file (or closed, or a pipe the test writes to), standard output
// and standard error captured through pipes (files would fall under a file
// size limit), a current directory of its own, and optionally a file size
// limit, signals started ignored, standard output into a file or a closed pipe,
// or another user, as the fault tests need.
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
  // Standard input a pipe that the test writes to (Child::in) instead.
  bool input_pipe = false;
  fs::path directory;                    // the child's current directory
  fs::path streams;                      // where the "stdin" file is kept
  std::vector<std::string> environment;  // "NAME=value", ahead of the test's own variables
  // RLIMIT_FSIZE in bytes. A write past the limit is cut short at the limit;
  // the next one raises SIGXFSZ, which kills unless it is ignored, and then
  // fails with EFBIG.
  std::optional<rlim_t> file_size_limit;
  // Signals the child starts with ignored, as a parent may leave them (nohup,
  // a background job, a program that ignores SIGPIPE). Every other signal has
  // its default action, as a shell leaves them, and no core file is written.
  std::vector<int> ignored_signals;
  // Standard output into this file, created or emptied as a shell's ">"
  // does, instead of the pipe (ChildResult::out stays empty).
  std::optional<fs::path> output_file;
  // Standard output a pipe whose reading end is closed, as "| head" leaves it
  // once head has gone.
  bool output_closed = false;
  // Standard output and standard error (1, 2) to leave not open at all, as
  // ">&-" and "2>&-" do.
  std::vector<int> closed_descriptors;
  // Run as this user and group, with no supplementary groups (needs root).
  std::optional<uid_t> user;
  // Run on only the first this-many of the cores the test may run on (its
  // affinity mask), as taskset or a batch scheduler's cgroup leaves a job.
  std::optional<int> cores;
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
  int in = -1;  // with input_pipe: the writing end of its standard input
  // What read_until has taken from its standard output and standard error so
  // far; wait_child returns it in front of the rest.
  std::string out_text;
  std::string err_text;
};

// Starts the child; pid is -1 (after a test failure) when it could not be
// started.
Child start_child(const ChildSpec& setup);
// Reads the child's standard output (or, with from_err, its standard error)
// until it holds `text`, the child closes it, or `seconds` pass; returns
// whether it holds `text`. The other stream is read meanwhile, so the child is
// never stuck on it.
bool read_until(Child& child, const std::string& text, bool from_err, double seconds);
// Closes the writing end of the child's standard input pipe.
void close_input(Child& child);
// Collects a started child's streams until it closes them, then waits for it.
ChildResult wait_child(Child& child);
// Both.
ChildResult run_child(const ChildSpec& setup);

}  // namespace ombrix_test
