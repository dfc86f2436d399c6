/*
 * Starts a program with prepared streams, signals, limits and user, gathers its output through
 * pipes and reaps it. start_child builds its strings and pointer arrays before the fork, the child
 * then sets itself up and calls execve, and the parent keeps its own pipe ends in a Child. That
 * Child carries the state from call to call: read_some appends to its texts and sets a descriptor
 * to -1 once it is closed. So read_until may be called several times, or not at all, before
 * wait_child drains the rest and collects the status.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "support/scratch_dir.h"

// POSIX has the program declare environ itself; glibc's <unistd.h> also
// declares it when _GNU_SOURCE is defined, as g++ does.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ombrix_test {

namespace {

// The program's path as execve wants it.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  // An empty entry in PATH means the current directory: with PATH "/a::/b", the name x is tried as
  // /a/x, ./x and /b/x.
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Not found: execve gets the bare name, takes it relative to the child's directory, and a
  // failure there ends the child with status 127.
  return program;
}

// Between fork and exec only async-signal-safe calls: everything is prepared
// before the fork. A step that fails ends the child with status 127 and a
// word on its standard error.
[[noreturn]] void fail_in_child(const char* what) {
  (void)!::write(STDERR_FILENO, what, std::strlen(what));
  ::_exit(127);
}

}  // namespace

Child start_child(const ChildSpec& setup) {
  const fs::path in = setup.streams / "stdin";
  if (setup.input && !setup.input_pipe) write_file(in, *setup.input);

  std::vector<std::string> words = setup.argv;
  if (words.empty()) {
    ADD_FAILURE() << "no program to start";
    return {};
  }
  const std::string program = resolve(words[0]);
  // These pointers lead into the strings of `words`, which must stay alive and unchanged until
  // execve; the same holds for envp and `variables`.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A name set in both places is passed twice. With A=1 here and A=2 in the test's environment, a
  // lookup from the front finds A=1.
  std::vector<std::string> variables = setup.environment;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string in_path = in.string();
  const std::string directory = setup.directory.string();
  const bool has_input = setup.input.has_value();
  const std::optional<rlim_t> limit = setup.file_size_limit;
  const std::optional<uid_t> user = setup.user;
  const std::vector<int> ignored = setup.ignored_signals;
  const std::vector<int> closed = setup.closed_descriptors;
  const std::string output_path = setup.output_file ? setup.output_file->string() : std::string();

  // Every descriptor made here is closed on exec; the child's own copies are
  // made by dup2, which clears that flag.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* end : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) {
      if (*end >= 0) ::close(*end);
      *end = -1;
    }
  };
  const bool out_to_pipe = !setup.output_file;
  if ((setup.input_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (out_to_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close_all();
    return {};
  }
  if (setup.output_closed) {
    // Nobody reads: the child's first write to it fails with EPIPE (and
    // raises SIGPIPE).
    ::close(out_pipe[0]);
    // The -1 is passed on as Child::out, which read_some then skips.
    out_pipe[0] = -1;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (setup.cores) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) {
      ADD_FAILURE() << "cannot read the affinity mask: " << std::strerror(errno);
      close_all();
      return {};
    }
    // With the mask {2, 3, 6, 7} and cores = 2 the child gets {2, 3}; asking for more than the
    // mask holds keeps the whole mask.
    int kept = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && kept < *setup.cores; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &cpus);
        ++kept;
      }
    }
  }
  const bool restrict_cores = setup.cores.has_value();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    close_all();
    return {};
  }
  if (pid == 0) {
    // The test's own signal mask and dispositions are not the child's business.
    sigset_t none;
    // A blocked signal stays blocked across execve, and an ignored one stays ignored, so both are
    // reset here.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
      sigaction(s, &default_action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // After the defaults, so that a signal in both lists ends up ignored.
    for (const int s : ignored)
      if (sigaction(s, &ignore, nullptr) != 0) fail_in_child("cannot ignore a signal\n");
    // A child ended by SIGQUIT or SIGABRT leaves no core file behind.
    struct rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;
      ::setrlimit(RLIMIT_CORE, &core);
    }

    // Standard error first: from here on the messages of fail_in_child go into the pipe and reach
    // the test.
    if (::dup2(err_pipe[1], STDERR_FILENO) < 0) ::_exit(127);
    if (out_to_pipe) {
      if (::dup2(out_pipe[1], STDOUT_FILENO) < 0) ::_exit(127);
    } else {
      const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) fail_in_child("cannot open stdout\n");
      // If open returned descriptor 1 itself, dup2 changed nothing and closing it would close
      // standard output.
      if (fd != STDOUT_FILENO) ::close(fd);
    }
    if (in_pipe[0] >= 0) {
      if (::dup2(in_pipe[0], STDIN_FILENO) < 0) fail_in_child("cannot open stdin\n");
    } else if (has_input) {
      const int fd = ::open(in_path.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) fail_in_child("cannot open stdin\n");
      if (fd != STDIN_FILENO) ::close(fd);
    } else {
      ::close(STDIN_FILENO);
    }
    // After the opens above, so that relative stream paths are resolved in the test's directory,
    // not the child's.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) fail_in_child("cannot change directory\n");
    // After the dup2 calls, which would open these descriptors again.
    for (const int fd : closed) ::close(fd);
    if (limit) {
      const struct rlimit bound = {*limit, *limit};
      if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) fail_in_child("cannot limit the file size\n");
    }
    if (restrict_cores && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0)
      fail_in_child("cannot restrict the cores\n");
    // Changing user comes last, while the earlier steps still have the test's rights; the groups
    // go before setuid, which gives up the right to change them.
    if (user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)
        fail_in_child("cannot change user\n");
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    fail_in_child("cannot execute the program\n");
  }
  // The parent must drop the child's ends: while it held a writing end, its reads would never see
  // the end of the stream.
  for (int* end : {&in_pipe[0], &out_pipe[1], &err_pipe[1]}) {
    if (*end >= 0) ::close(*end);
  }
  Child child;
  child.pid = pid;
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  child.in = in_pipe[1];
  return child;
}

namespace {

// One round of reading both streams: waits up to `timeout_ms` (-1: without
// end) for either to have data or close. Returns false when poll fails.
bool read_some(Child& child, int timeout_ms) {
  // poll skips a negative descriptor and leaves its revents 0. With both at -1 and no timeout it
  // would wait without end, so callers check that a stream is open.
  struct pollfd streams[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int* fds[2] = {&child.out, &child.err};
  std::string* texts[2] = {&child.out_text, &child.err_text};
  if (::poll(streams, 2, timeout_ms) < 0) {
    if (errno == EINTR) return true;
    ADD_FAILURE() << "poll: " << std::strerror(errno);
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    // revents is also set when the other side hangs up, and read then gives what is left before it
    // returns 0.
    if (streams[i].fd < 0 || streams[i].revents == 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(streams[i].fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(streams[i].fd);
      *fds[i] = -1;
      continue;
    }
    texts[i]->append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool read_until(Child& child, const std::string& text, bool from_err, double seconds) {
  // References, because read_some changes the text and the descriptor during the loop.
  const std::string& seen = from_err ? child.err_text : child.out_text;
  const int& fd = from_err ? child.err : child.out;
  const auto give_up =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  while (seen.find(text) == std::string::npos && fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    // The count is cut to whole milliseconds, so one is added: 1.7 ms left counts as 1 and waits
    // up to 2, rather than waking early.
    if (left.count() <= 0 || !read_some(child, static_cast<int>(left.count()) + 1)) break;
  }
  return seen.find(text) != std::string::npos;
}

void close_input(Child& child) {
  if (child.in >= 0) ::close(child.in);
  child.in = -1;
}

ChildResult wait_child(Child& child) {
  ChildResult result;
  if (child.pid < 0) return result;
  // Before the reading loop: a child that reads its input to the end would otherwise wait for more
  // while this process waits for its output.
  close_input(child);
  // Both streams at once, so a child that fills one is never stuck on it.
  while ((child.out >= 0 || child.err >= 0) && read_some(child, -1)) {
  }
  // Still open only if poll failed.
  for (int* fd : {&child.out, &child.err}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  result.out = std::move(child.out_text);
  result.err = std::move(child.err_text);

  int status = 0;
  struct rusage usage {};
  while (::wait4(child.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "wait4: " << std::strerror(errno);
      return result;
    }
  }
  // For example, exit(3) gives 3 and a death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  // The process is reaped and its number may be reused; a second wait_child now returns at once
  // with status -1.
  child.pid = -1;
  return result;
}

ChildResult run_child(const ChildSpec& setup) {
  Child child = start_child(setup);
  return wait_child(child);
}

}  // namespace ombrix_test
