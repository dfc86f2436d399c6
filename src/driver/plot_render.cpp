#include "driver/plot_render.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

namespace ombrix {

namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The first line of `text` that is not blank, without its end and the blanks
// around it.
std::string first_line(std::string_view text) {
  // Each pass drops one line, so leading blank lines are skipped; text with nothing but blanks
  // falls out of the loop and gives an empty string.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      line.remove_prefix(first);
      // After the prefix is gone, "ab \r" has size 4 and its last non-blank at 1, so 4 - 1 - 1 = 2
      // characters go and "ab" stays.
      line.remove_suffix(line.size() - line.find_last_not_of(" \t\r") - 1);
      return std::string(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// The pieces of posix_spawn that must be released, whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool ready;
  SpawnSetup() : ready(posix_spawn_file_actions_init(&actions) == 0) {
    if (ready && posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      ready = false;
    }
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The whole rendering's deadline and the limit it came from.
struct RenderBound {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds limit;
};

// Owns both ends of a pipe, with -1 for an end that is not open, so every early return of
// render_one closes what is still held.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() { close_both(); }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// What one gnuplot run left: its messages (the first kept_gnuplot_messages
// bytes), whether it said more, its wait status, and whether the deadline
// came first (then it was killed with its process group).
struct ChildOutcome {
  std::string text;
  bool cut = false;
  bool late = false;
  int status = 0;
};

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Reads the child's messages until they end or the deadline, keeping the
// first bytes only; true when they ended in time.
bool read_messages(int fd, std::chrono::steady_clock::time_point deadline, ChildOutcome& outcome) {
  char buffer[4096];
  for (;;) {
    const int wait = milliseconds_until(deadline);
    if (wait == 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait);
    if (polled < 0 && errno != EINTR) return true;
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = kept_gnuplot_messages - outcome.text.size();
      const std::size_t taken = std::min(room, static_cast<std::size_t>(got));
      outcome.text.append(buffer, taken);
      outcome.cut = outcome.cut || taken < static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return true;
    }
  }
}

// Waits for the child `pid` (leader of its own process group) until the
// deadline, then kills the group and reaps it: nothing it started outlives
// the rendering's bound.
void finish_child(pid_t pid, std::chrono::steady_clock::time_point deadline, ChildOutcome& outcome) {
  while (!outcome.late) {
    const pid_t done = ::waitpid(pid, &outcome.status, WNOHANG);
    if (done == pid) return;
    if (done < 0 && errno != EINTR) return;
    if (milliseconds_until(deadline) == 0) {
      outcome.late = true;
      break;
    }
    const timespec pause{0, 10'000'000};  // 10 ms between looks
    ::nanosleep(&pause, nullptr);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
}

std::string seconds_text(std::chrono::milliseconds limit) {
  std::ostringstream text;
  text << static_cast<double>(limit.count()) / 1000.0;
  return text.str();
}

// The one line of a run that went wrong, empty when it did not.
std::string outcome_line(const std::string& what, const ChildOutcome& outcome,
                         std::chrono::milliseconds limit) {
  const std::string said = first_line(outcome.text);
  std::string line;
  if (outcome.late)
    line = what + ": stopped after the plots' time limit of " + seconds_text(limit) +
           " s; it and the plots after it are not rendered";
  else if (WIFSIGNALED(outcome.status))
    line = what + ": ended by signal " + std::to_string(WTERMSIG(outcome.status));
  else if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) != 0)
    line = what + ": failed (status " + std::to_string(WEXITSTATUS(outcome.status)) + ")";
  else if (!said.empty())
    line = what;
  else
    return {};
  if (!said.empty()) line += ": " + said;
  if (outcome.cut)
    line += " (its messages cut at the first " + std::to_string(kept_gnuplot_messages) + " bytes)";
  return line;
}

// Runs gnuplot on one script in `dir` in a process group of its own, until
// `deadline`; one line when something was wrong, `late` set when the
// deadline came first.
std::string render_one(const std::string& gnuplot, const std::string& dir, const std::string& script,
                       const RenderBound& bound, bool& late) {
  const std::string what = "gnuplot " + script;
  Pipe errors;
  int ends[2];
  // Close-on-exec: only the duplicate on descriptor 2 reaches the child.
  if (::pipe2(ends, O_CLOEXEC) != 0) return what + ": cannot make a pipe: " + std::strerror(errno);
  errors.read = ends[0];
  errors.write = ends[1];

  SpawnSetup setup;
  if (!setup.ready) return what + ": cannot prepare the process";
  posix_spawn_file_actions_t* actions = &setup.actions;
  if (posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions, errors.write, 2) != 0 ||
      posix_spawn_file_actions_addchdir_np(actions, dir.c_str()) != 0 ||
      posix_spawnattr_setpgroup(&setup.attributes, 0) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP) != 0)
    return what + ": cannot prepare the process";

  std::string program = gnuplot;
  std::string defaults = "-d";
  std::string file = script;
  char* argv[] = {program.data(), defaults.data(), file.data(), nullptr};
  pid_t pid = -1;
  if (const int error = posix_spawn(&pid, gnuplot.c_str(), actions, &setup.attributes, argv, environ);
      error != 0)
    return what + ": cannot start " + in_quotes(gnuplot) + ": " + std::strerror(error);
  ::close(errors.write);
  errors.write = -1;

  ChildOutcome outcome;
  outcome.late = !read_messages(errors.read, bound.deadline, outcome);
  finish_child(pid, bound.deadline, outcome);
  late = outcome.late;
  return outcome_line(what, outcome, bound.limit);
}

}  // namespace

std::string prepare_plot_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  // Saved at once, because the stat() below may overwrite errno.
  const int error = errno;
  struct stat info {};
  // stat() follows symbolic links, so a link to a folder is accepted as a folder.
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return "Error: option --plot: " + in_quotes(dir) + " is not a folder.";
  }
  if (error == ENOENT)
    return "Error: option --plot: cannot make the folder " + in_quotes(dir) +
           ": its parent folder does not exist.";
  return "Error: option --plot: cannot make the folder " + in_quotes(dir) + ": " + std::strerror(error) + ".";
}

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_variable) {
  if (path_variable.empty()) return std::nullopt;
  for (;;) {
    const std::size_t colon = path_variable.find(':');
    std::string folder(path_variable.substr(0, colon));
    // "a::b" gives "a", "." and "b"; a colon at the end leaves an empty last piece, which is "."
    // too.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(program);
    struct stat info {};
    // The regular-file test matters because access() with X_OK also succeeds on a folder that may
    // be entered.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    path_variable.remove_prefix(colon + 1);
  }
}

std::vector<std::string> render_plots(const std::string& gnuplot, const std::string& dir,
                                      const std::vector<Plot>& plots, std::chrono::milliseconds limit) {
  const RenderBound bound{std::chrono::steady_clock::now() + limit, limit};
  std::vector<std::string> problems;
  for (const Plot& plot : plots) {
    bool late = false;
    if (std::string problem = render_one(gnuplot, dir, plot.name + ".gp", bound, late); !problem.empty())
      problems.push_back(std::move(problem));
    if (late) break;
  }
  return problems;
}

std::chrono::milliseconds rendering_limit(const char* setting) {
  if (setting == nullptr) return default_rendering_limit;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(setting, &end);
  // A day at most: beyond it the bound is no bound.
  if (end == setting || *end != '\0' || errno != 0 || !(seconds > 0.0 && seconds <= 86400.0))
    return default_rendering_limit;
  return std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(seconds * 1000.0)));
}

std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-./+,:@%", c) != nullptr;
  });
  if (plain) return std::string(text);
  std::string word = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'. Empty text becomes '', which the shell still sees as a
  // word.
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

bool publish_plots(const std::string& dir, std::string_view title, const std::vector<PageTable>& tables,
                   const std::vector<Plot>& plots, std::string_view path_variable, std::ostream& err) {
  if (const std::string failure = write_plot_files(dir, plots); !failure.empty()) {
    err << failure << '\n' << std::flush;
    return false;
  }
  // Renderings of an earlier run in the folder go first: the page must never
  // show a picture that is not of these numbers.
  for (const Plot& plot : plots) {
    for (const char* ending : {".svg", ".png"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(dir) / (plot.name + ending), ignored);
    }
  }
  if (const std::optional<std::string> gnuplot = find_on_path("gnuplot", path_variable)) {
    // The child changes to `dir` before it starts gnuplot: a path found
    // through a relative folder of PATH must not depend on that.
    std::error_code ignored;
    const std::string program = std::filesystem::absolute(*gnuplot, ignored).string();
    const std::chrono::milliseconds limit = rendering_limit(std::getenv(rendering_limit_variable));
    for (const std::string& problem : render_plots(program.empty() ? *gnuplot : program, dir, plots, limit))
      err << "Warning: " << problem << '\n';
  } else {
    err << "Note: gnuplot is not on PATH; the plots' data and scripts are in " << dir
        << "; to render them: cd " << shell_word(dir) << " && gnuplot *.gp\n";
  }
  err << std::flush;
  if (const std::string failure = write_html_page(dir, title, tables, plots); !failure.empty()) {
    err << failure << '\n' << std::flush;
    return false;
  }
  return true;
}

std::string process_path() {
  // getenv gives null for an unset variable, from which no string may be built.
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

}  // namespace ombrix
