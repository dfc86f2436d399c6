#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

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
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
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
  if (setup.input) write_file(in, *setup.input);

  std::vector<std::string> words = setup.argv;
  if (words.empty()) {
    ADD_FAILURE() << "no program to start";
    return {};
  }
  const std::string program = resolve(words[0]);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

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

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return {};
  }
  if (pid == 0) {
    // The test's own signal mask and dispositions are not the child's business.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) sigaction(s, &default_action, nullptr);

    // dup2 clears close-on-exec on the copies.
    if (::dup2(out_pipe[1], STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) ::_exit(127);
    if (has_input) {
      const int fd = ::open(in_path.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) fail_in_child("cannot open stdin\n");
      if (fd != STDIN_FILENO) ::close(fd);
    } else {
      ::close(STDIN_FILENO);
    }
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) fail_in_child("cannot change directory\n");
    if (limit) {
      const struct rlimit bound = {*limit, *limit};
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      if (::setrlimit(RLIMIT_FSIZE, &bound) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        fail_in_child("cannot limit the file size\n");
    }
    if (user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)
        fail_in_child("cannot change user\n");
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    fail_in_child("cannot execute the program\n");
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  return {pid, out_pipe[0], err_pipe[0]};
}

ChildResult wait_child(Child& child) {
  ChildResult result;
  if (child.pid < 0) return result;
  // Both streams at once, so a child that fills one is never stuck on it.
  struct pollfd streams[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(streams[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
        continue;
      }
      texts[i]->append(chunk, static_cast<std::size_t>(got));
    }
  }
  child.out = child.err = -1;

  int status = 0;
  struct rusage usage {};
  while (::wait4(child.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "wait4: " << std::strerror(errno);
      return result;
    }
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  child.pid = -1;
  return result;
}

ChildResult run_child(const ChildSpec& setup) {
  Child child = start_child(setup);
  return wait_child(child);
}

}  // namespace ombrix_test
