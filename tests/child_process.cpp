/*
 * Runs a program as a child process for the tests and collects its exit status, peak memory and
 * output. start_child prepares arguments, environment and paths, forks, and lets the child set up
 * its streams, directory, limit and user before it executes the program. wait_child reaps the
 * child and then reads its output back from files in spec.streams, so both calls need the same
 * spec, and two children running at once need separate stream folders.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ombrix_test {

namespace {

// The program's path as execve wants it.
std::string resolve(const std::string& program) {
  // As in a shell, a name with a slash is a path and PATH is not searched.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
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

pid_t start_child(const ChildSpec& spec) {
  const fs::path in = spec.streams / "stdin", out = spec.streams / "stdout", err = spec.streams / "stderr";
  if (spec.input) write_file(in, *spec.input);

  // execve takes pointers to writable characters, so the words are copied; the copy must outlive
  // the fork and must not change once its pointers are taken.
  std::vector<std::string> words = spec.argv;
  if (words.empty()) {
    ADD_FAILURE() << "no program to start";
    return -1;
  }
  const std::string program = resolve(words[0]);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The spec's variables go before the inherited ones, so a lookup that stops at the first match,
  // as glibc's getenv does, finds the spec's value.
  std::vector<std::string> variables = spec.environment;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string in_path = in.string(), out_path = out.string(), err_path = err.string();
  const std::string directory = spec.directory.string();
  const bool has_input = spec.input.has_value();
  const std::optional<rlim_t> limit = spec.file_size_limit;
  const std::optional<uid_t> user = spec.user;

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // The test's own signal mask and dispositions are not the child's business.
    sigset_t none;
    // A blocked or ignored signal stays so across execve, so both are reset here; otherwise a
    // SIGTERM sent by a test might never reach the program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) sigaction(s, &default_action, nullptr);

    if (has_input) {
      const int fd = ::open(in_path.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) fail_in_child("cannot open stdin\n");
      // open returns the lowest free descriptor, which is the target itself if that was closed;
      // closing it then would lose the stream just set up.
      if (fd != STDIN_FILENO) ::close(fd);
    } else {
      ::close(STDIN_FILENO);
    }
    for (const auto& [path, target] :
         {std::pair{out_path.c_str(), STDOUT_FILENO}, {err_path.c_str(), STDERR_FILENO}}) {
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, target) < 0) fail_in_child("cannot open a captured stream\n");
      if (fd != target) ::close(fd);
    }
    // Comes after the streams are opened, so their relative paths still refer to the test's
    // directory, while a relative program path is looked up from the new one.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) fail_in_child("cannot change directory\n");
    if (limit) {
      const struct rlimit bound = {*limit, *limit};
      struct sigaction ignore {};
      // Must follow the reset above. The ignored SIGXFSZ survives execve, so a write past the
      // limit fails with EFBIG instead of killing the program. The limit covers the captured
      // output files too.
      ignore.sa_handler = SIG_IGN;
      if (::setrlimit(RLIMIT_FSIZE, &bound) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        fail_in_child("cannot limit the file size\n");
    }
    if (user) {
      // The order matters: after setuid the process may no longer have the privilege to change its
      // groups. The user's number serves as the group's as well.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)
        fail_in_child("cannot change user\n");
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    fail_in_child("cannot execute the program\n");
  }
  return pid;
}

ChildResult wait_child(pid_t pid, const ChildSpec& spec) {
  ChildResult result;
  if (pid < 0) return result;
  int status = 0;
  struct rusage usage {};
  // A signal caught by the test can interrupt the wait, which is then simply repeated.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "wait4: " << std::strerror(errno);
      return result;
    }
  }
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137. A status of 127 can
  // also come from a failed step before the program began.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  // Read only after the child has ended, so what it wrote is complete.
  result.out = read_file(spec.streams / "stdout");
  result.err = read_file(spec.streams / "stderr");
  return result;
}

ChildResult run_child(const ChildSpec& spec) { return wait_child(start_child(spec), spec); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ombrix_test
