// What the program does to its file when things go wrong: a full disk, a file
// that stops growing midway, a directory or a read-only file in its place, a
// symbolic link, the console input ending, a run stopped by a signal, and a
// very long run. The built `ombrix` runs as a process in a scratch directory;
// each case checks the exit status, the message, and that what the file held
// before is still there byte for byte, followed by whole years only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/tsv_file.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ombrix_test::ChildResult;
using ombrix_test::ChildSpec;
using ombrix_test::read_file;
using ombrix_test::write_file;

const std::string file_name = "Ombrix time series.txt";
const std::string header = "yr\tday\train\n";
const std::string prompt = "Enter parameters:\n";
// What an earlier run left in the file; it must survive every fault.
const std::string earlier = "yr\tday\train\n0\t0\t0\n0\t1\t2.5\n";

std::size_t count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(std::size_t{1} << 20);
  std::size_t lines = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    lines += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + in.gcount(), '\n'));
  }
  return lines;
}

// Kills and reaps a started child at the end of the scope, unless it has been
// waited for already.
class KillAtExit {
public:
  explicit KillAtExit(ombrix_test::Child& child) : child_(&child) {}
  KillAtExit(const KillAtExit&) = delete;
  KillAtExit& operator=(const KillAtExit&) = delete;
  ~KillAtExit() {
    if (child_->pid <= 0) return;
    ::kill(child_->pid, SIGKILL);
    ombrix_test::wait_child(*child_);
  }

private:
  ombrix_test::Child* child_;
};

class Faults : public ombrix_test::ScratchDirTest {
protected:
  Faults() : ScratchDirTest("ombrix-faults") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    fs::create_directory(work());
    // Open to every user: one case runs the program as an unprivileged user.
    for (const fs::path& p : {scratch(), work()}) fs::permissions(p, fs::perms(0755));
  }

  fs::path work() const { return scratch() / "work"; }
  fs::path series() const { return work() / file_name; }

  ChildSpec setup(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input = std::string()) const {
    ChildSpec s;
    s.argv.emplace_back(OMBRIX_EXE);
    s.argv.insert(s.argv.end(), arguments.begin(), arguments.end());
    s.input = input;
    s.directory = work();
    s.streams = scratch();
    return s;
  }
  ChildResult run(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input = std::string()) const {
    return ombrix_test::run_child(setup(arguments, input));
  }

  // The series that `arguments` write into a file of their own when nothing
  // goes wrong.
  std::string reference(std::vector<std::string> arguments) const {
    const fs::path path = scratch() / "reference.txt";
    arguments.push_back("--output=" + path.string());
    const ChildResult r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(path);
    fs::remove(path);
    return text;
  }
};

// A full disk, on both routes: the message names the file and the reason, no
// "Finished", status 3.
TEST_F(Faults, FullDiskEndsWithStatusThree) {
  const std::string full = "Error: cannot write to \"" + file_name + "\": No space left on device\n";
  fs::create_symlink("/dev/full", series());
  ChildResult r = run({"2", "500"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, full);

  r = run({}, "2 500\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.ends_with(prompt)) << r.out;  // the help text and the prompt, no "Finished"
  EXPECT_EQ(r.err, full);
  EXPECT_TRUE(fs::is_symlink(series()));
}

TEST_F(Faults, DirectoryInPlaceOfTheFileIsLeftAlone) {
  fs::create_directory(series());
  write_file(series() / "inside.txt", earlier);
  const ChildResult r = run({"2", "500"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot open \"" + file_name + "\" for appending: Is a directory\n");
  EXPECT_EQ(read_file(series() / "inside.txt"), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(series()), fs::directory_iterator()), 1);
}

// Mode bits do not stop root, so as root the program runs as "nobody" for this
// case; where that is not possible here the case is skipped.
TEST_F(Faults, ReadOnlyFileIsRefusedAndKept) {
  write_file(series(), earlier);
  fs::permissions(series(), fs::perms(0444));
  ChildSpec s = setup({"2", "500"});
  if (::geteuid() == 0) s.user = 65534;
  const ChildResult r = ombrix_test::run_child(s);
  if (r.status == 127) GTEST_SKIP() << "cannot run the program as an unprivileged user: " << r.err;
  if (r.status == 0 && ::geteuid() == 0) GTEST_SKIP() << "the file is writable to every user here";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot open \"" + file_name + "\" for appending: Permission denied\n");
  EXPECT_EQ(read_file(series()), earlier);
}

// A symbolic link is followed, as a shell's ">>" would: the run appends to the
// file it points to, and the link stays a link.
TEST_F(Faults, SymbolicLinkIsAppendedThrough) {
  const fs::path elsewhere = scratch() / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(elsewhere / "kept.txt", earlier);
  fs::create_symlink(elsewhere / "kept.txt", series());
  const ChildResult r = run({"2", "500", "--seed=21"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Finished\n");
  EXPECT_EQ(read_file(elsewhere / "kept.txt"), earlier + reference({"2", "500", "--seed=21"}));
  EXPECT_TRUE(fs::is_symlink(series()));
}

// The console input ends, or standard input is closed, before a run begins:
// status 1, and an existing file is not touched.
TEST_F(Faults, ConsoleInputEndingLeavesTheFileUntouched) {
  const std::optional<std::string> inputs[] = {std::nullopt, "", "\n", "1 2 3 4\nx", "\nm\n"};
  for (const std::optional<std::string>& input : inputs) {
    write_file(series(), earlier);
    const ChildResult r = run({}, input);
    const std::string shown = input ? "\"" + *input + "\"" : "(closed)";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_TRUE(r.out.ends_with(prompt)) << shown;
    EXPECT_EQ(r.out.find("Finished"), std::string::npos) << shown;
    EXPECT_EQ(read_file(series()), earlier) << shown;
  }
}

// The file stops growing at a given length (a file size limit on the child):
// the write that crosses it is cut short there, and the next one raises
// SIGXFSZ. Whether the child starts with SIGXFSZ ignored or, as a shell leaves
// it, with its default action (which kills), that write fails with EFBIG:
// whatever this run managed to write partway through the header or a year is
// cut off again, and the file holds the earlier content and whole years only.
struct LimitCase {
  const char* name;
  int whole_years;        // years that fit before the limit; -1: not even the header
  std::size_t overshoot;  // bytes of the next piece that would fit
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public Faults, public testing::WithParamInterface<LimitCase> {
protected:
  void expect_whole_years_kept(const std::vector<std::string>& arguments, const LimitCase& c);
};

// The run of `arguments` under the limit of `c`: status 3, one line, and the
// file holds the earlier content and c.whole_years whole years.
void FileSizeLimit::expect_whole_years_kept(const std::vector<std::string>& arguments, const LimitCase& c) {
  const std::string full = reference(arguments);
  ASSERT_EQ(full.rfind(header, 0), 0u);
  // Where each year ends in the full series.
  std::vector<std::size_t> year_ends = {header.size()};
  for (std::size_t at = header.size(), line = 0; (at = full.find('\n', at)) != std::string::npos; ++at)
    if (++line % 365 == 0) year_ends.push_back(at + 1);
  ASSERT_GT(year_ends.size(), static_cast<std::size_t>(c.whole_years) + 1);

  const std::string kept = c.whole_years < 0
                               ? earlier
                               : earlier + full.substr(0, year_ends[static_cast<std::size_t>(c.whole_years)]);
  for (const bool shell_disposition : {false, true}) {
    SCOPED_TRACE(shell_disposition ? "SIGXFSZ with its default action" : "SIGXFSZ ignored");
    write_file(series(), earlier);
    ChildSpec s = setup(arguments);
    s.file_size_limit = kept.size() + c.overshoot;
    if (!shell_disposition) s.ignored_signals = {SIGXFSZ};
    const ChildResult r = ombrix_test::run_child(s);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cannot write to \"" + file_name + "\": File too large\n");
    const std::string text = read_file(series());
    EXPECT_EQ(text.size(), kept.size());
    EXPECT_TRUE(text == kept) << "the file does not end after " << c.whole_years << " whole years";
  }
}

TEST_P(FileSizeLimit, FileKeepsWholeYearsOnly) {
  expect_whole_years_kept({"6", "500", "--seed=31"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSizeLimit,
                         testing::Values(LimitCase{"in_the_header", -1, 5},
                                         LimitCase{"right_after_the_header", 0, 0},
                                         LimitCase{"in_the_first_year", 0, 1000},
                                         LimitCase{"right_after_a_year", 3, 0},
                                         LimitCase{"in_a_later_year", 3, 2500}),
                         ombrix_test::RowName());

// On eight cores the years reach the file in blocks of 16, one write each: a
// write cut short keeps the years of its block that made it whole.
class FileSizeLimitOnEightCores : public FileSizeLimit {};

TEST_P(FileSizeLimitOnEightCores, FileKeepsWholeYearsOnly) {
  expect_whole_years_kept({"40", "500", "--seed=31", "--jobs=8"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSizeLimitOnEightCores,
                         testing::Values(LimitCase{"in_the_first_block", 5, 1000},
                                         LimitCase{"right_after_a_block", 16, 0},
                                         LimitCase{"right_after_a_year_inside_a_block", 21, 0},
                                         LimitCase{"inside_a_later_block", 21, 2500}),
                         ombrix_test::RowName());

// The cut is made only when the file is exactly as long as this run made it:
// here someone else appended after the file was opened, so nothing is cut and
// their line survives.
TEST_F(Faults, PartialYearIsNotCutWhenSomeoneElseAppended) {
  write_file(series(), earlier);
  const std::string other = "another writer\n";
  const rlim_t limit = earlier.size() + other.size() + 1000;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit bound = {limit, limit};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(10);
    ombrix::SeriesWriter::Opened opened = ombrix::SeriesWriter::open_file(series().string());
    if (!opened.writer) ::_exit(11);
    const int fd = ::open(series().c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, other.data(), other.size()) != static_cast<ssize_t>(other.size())) ::_exit(12);
    ombrix::DaySeries rain{};
    rain.fill(12.5f);
    const bool written = opened.writer->write_year(0, rain);  // about 3.6 KB: fails partway
    ::_exit(!written && opened.writer->failure().ends_with("File too large") ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_file(series());
  EXPECT_EQ(text.size(), limit);
  EXPECT_EQ(text.substr(0, earlier.size() + other.size()), earlier + other);
  EXPECT_EQ(text.substr(earlier.size() + other.size(), 8), "0\t0\t12.5");
}

// A run killed outright (SIGKILL, a power loss) may leave its last line cut.
// The next run puts a line end in front of its header, so the header is never
// glued to the cut line, says so, and changes nothing else; a file that ends
// with a line end, or is empty, just gets the run.
TEST_F(Faults, CutLastLineGetsALineEndBeforeTheNextHeader) {
  const std::vector<std::string> arguments = {"2", "500", "--seed=23"};
  const std::string run_text = reference(arguments);
  const std::string warning = "Warning: \"" + file_name +
                              "\" did not end with a line end (a run cut short?); one was added before this "
                              "run's header.\n";
  const struct {
    const char* name;
    std::string before;
    std::string err;
    std::string after;
  } cases[] = {
      {"cut line", earlier + "0\t2\t3.1", warning, earlier + "0\t2\t3.1\n" + run_text},
      {"cut after the year", earlier + "0", warning, earlier + "0\n" + run_text},
      {"whole lines", earlier, "", earlier + run_text},
      {"empty file", "", "", run_text},
  };
  for (const auto& c : cases) {
    write_file(series(), c.before);
    const ChildResult r = run(arguments);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "Finished\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(read_file(series()) == c.after) << c.name;
  }
}

// Started with standard output or standard error not open at all (">&-",
// "2>&-"), the program must not let the series file take that descriptor:
// a message or "Finished" would then be written into the series. The series
// is whole and alone; text for a closed standard output is lost, and says so.
TEST_F(Faults, ClosedStandardStreamsNeverWriteIntoTheSeries) {
  const std::vector<std::string> arguments = {"2", "500", "--seed=25"};
  const std::string run_text = reference(arguments);
  const std::string cut = earlier + "0\t2\t3.1";  // so that the run has a warning to give
  const std::string expected = cut + "\n" + run_text;
  const struct {
    const char* name;
    int closed;
    int status;
  } cases[] = {{"standard output", STDOUT_FILENO, 3}, {"standard error", STDERR_FILENO, 0}};
  for (const auto& c : cases) {
    write_file(series(), cut);
    ChildSpec s = setup(arguments);
    s.closed_descriptors = {c.closed};
    const ChildResult r = ombrix_test::run_child(s);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_TRUE(read_file(series()) == expected) << c.name << ": the series is not alone";
    if (c.closed == STDOUT_FILENO) {
      EXPECT_TRUE(r.err.ends_with("Error: cannot write to standard output: Bad file descriptor\n")) << r.err;
    }
  }
}

// Two runs on one file at once: the second waits, with one line on standard
// error, until the first has closed the file, so the file holds each run's
// header followed by its own years, one run after the other. A third run,
// stopped by a signal while it waits, writes nothing.
TEST_F(Faults, ConcurrentRunsQueueOneAfterAnother) {
  write_file(series(), earlier);
  const std::string waiting =
      "Note: another run is appending to \"" + file_name + "\"; this run waits until it ends.\n";
  ombrix_test::Child first = ombrix_test::start_child(setup({"1000000", "500", "--seed=61"}));
  ASSERT_GT(first.pid, 0);
  const KillAtExit stop_first(first);  // a failed assertion must not leave a million-year run behind
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ignored;
  while (fs::file_size(series(), ignored) < earlier.size() + std::size_t{64} * 1024 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  ombrix_test::Child second = ombrix_test::start_child(setup({"3", "500", "--seed=62"}));
  ombrix_test::Child third = ombrix_test::start_child(setup({"3", "500", "--seed=63"}));
  ASSERT_TRUE(ombrix_test::read_until(second, waiting, true, 60)) << second.err_text;
  ASSERT_TRUE(ombrix_test::read_until(third, waiting, true, 60)) << third.err_text;
  ASSERT_EQ(::kill(third.pid, SIGTERM), 0);
  const ChildResult stopped = ombrix_test::wait_child(third);
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, waiting);

  ASSERT_EQ(::kill(first.pid, SIGINT), 0);
  const ChildResult r1 = ombrix_test::wait_child(first);
  const ChildResult r2 = ombrix_test::wait_child(second);
  EXPECT_EQ(r1.status, 128 + SIGINT) << r1.err;
  EXPECT_EQ(r1.err, "");
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(r2.out, "Finished\n");
  EXPECT_EQ(r2.err, waiting);

  const std::string text = read_file(series());
  const std::string second_run = reference({"3", "500", "--seed=62"});
  ASSERT_EQ(text.rfind(earlier, 0), 0u) << "the earlier content changed";
  ASSERT_TRUE(text.size() > earlier.size() + second_run.size() && text.ends_with(second_run))
      << "the second run's header and years do not end the file";
  const std::string first_run = text.substr(earlier.size(), text.size() - earlier.size() - second_run.size());
  const auto lines = static_cast<std::size_t>(std::count(first_run.begin(), first_run.end(), '\n'));
  ASSERT_EQ((lines - 1) % 365, 0u) << lines << " lines from the first run: not whole years";
  const std::string years = std::to_string((lines - 1) / 365);
  EXPECT_TRUE(first_run == reference({years, "500", "--seed=61"}))
      << "the first run's part is not its header and " << years << " consecutive years";
}

// A long run stopped by SIGINT, SIGTERM, SIGHUP (a closed terminal, a dropped
// ssh session) or SIGQUIT: the year in hand is finished, the process then ends
// of that signal, and the file holds the earlier content and
// exactly the whole years that an uninterrupted run of that length writes.
class Interruption : public Faults, public testing::WithParamInterface<int> {};

TEST_P(Interruption, FileHoldsWholeYears) {
  const int signal_number = GetParam();
  write_file(series(), earlier);
  const ChildSpec s = setup({"1000000", "500", "--seed=41"});
  ombrix_test::Child child = ombrix_test::start_child(s);
  ASSERT_GT(child.pid, 0);
  // Wait until some years are in the file, then stop the run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ignored;
  while (fs::file_size(series(), ignored) < earlier.size() + std::size_t{64} * 1024 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(child.pid, signal_number), 0);
  const ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 128 + signal_number) << r.err;
  EXPECT_EQ(r.out, "");  // no "Finished"
  EXPECT_EQ(r.err, "");

  const std::string text = read_file(series());
  ASSERT_EQ(text.rfind(earlier, 0), 0u) << "the earlier content changed";
  const std::string added = text.substr(earlier.size());
  std::size_t lines = 0;
  for (const char ch : added) lines += ch == '\n' ? 1 : 0;
  ASSERT_TRUE(added.empty() || added.back() == '\n') << "a line was cut";
  ASSERT_GE(lines, 1u + 365u);
  ASSERT_EQ((lines - 1) % 365, 0u) << lines << " lines: not whole years";
  const std::string years = std::to_string((lines - 1) / 365);
  EXPECT_TRUE(added == reference({years, "500", "--seed=41"}))
      << "the " << years << " years differ from an uninterrupted run of " << years << " years";
}

std::string signal_name(const testing::TestParamInfo<int>& p) { return sigabbrev_np(p.param); }

INSTANTIATE_TEST_SUITE_P(Faults, Interruption, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         signal_name);

// The same signals while a write is blocked partway through a year: the target
// is a pipe that nobody reads for now, with every byte it holds taken, and
// each year (about 5 KB) is more than the kernel hands over at once. Once the
// reader reads again it gets the rest of that year, and then the process ends
// of the signal: the reader has exactly the whole years of an uninterrupted
// run of that length, more than the pipe held when the signal came.
// The state letter of /proc/PID/stat: 'R' running, 'S' asleep, ...
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(") ");  // after the program's name, which may hold anything
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Whether /proc/PID/status shows a signal pending for the process or its thread.
bool signal_pending(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
        line.find_first_not_of("0\t ", 7) != std::string::npos)
      return true;
  }
  return false;
}

class BlockedWriteInterruption : public Faults, public testing::WithParamInterface<int> {};

TEST_P(BlockedWriteInterruption, ReaderGetsWholeYears) {
  const int signal_number = GetParam();
  // Nearly every day rainy: 14-byte lines, years above PIPE_BUF (4096 bytes).
  const std::vector<std::string> wet = {"0.95", "180", "400", "2", "20", "190", "400", "2", "--seed=43"};
  const fs::path fifo = work() / "series.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Open before the run, so its open for writing does not wait for a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  std::vector<std::string> arguments = {"1000000", "--output=" + fifo.string()};
  arguments.insert(arguments.end(), wet.begin(), wet.end());
  ombrix_test::Child child = ombrix_test::start_child(setup(arguments));
  ASSERT_GT(child.pid, 0);
  const KillAtExit stop_child(child);

  // Blocked: asleep, with what the pipe holds no longer growing (a pipe counts
  // its room in pages, so it holds less than its capacity in bytes then), and
  // more than a page in it: a run also sleeps while its first years are drawn
  // (on two cores that can outlast two looks), with only the header queued.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int queued = 0, before = -1;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::ioctl(reader, FIONREAD, &queued) != 0) break;
    if (queued > PIPE_BUF && queued == before && process_state(child.pid) == 'S') break;
    before = queued;
  }
  ASSERT_EQ(queued, before) << "the run never blocked on the pipe";
  EXPECT_EQ(::kill(child.pid, signal_number), 0);
  // Reading at once would race the signal: a page read wakes the write, which
  // may then end its year before the signal is taken. So first the signal is
  // taken: the run has ended of it, or it is asleep again with none pending.
  for (int asleep = 0; asleep < 2 && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char state = process_state(child.pid);
    if (state == 'Z') break;
    asleep = state == 'S' && !signal_pending(child.pid) ? asleep + 1 : 0;
  }

  std::string text;
  for (;;) {
    struct pollfd ready = {reader, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) break;
    char chunk[4096];
    const ssize_t got = ::read(reader, chunk, sizeof chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;  // the run closed its end
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(reader);
  const ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 128 + signal_number) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  EXPECT_GT(text.size(), static_cast<std::size_t>(queued));
  ASSERT_TRUE(text.empty() || text.back() == '\n') << "a line was cut";
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_EQ((lines - 1) % 365, 0u) << lines << " lines: not whole years";
  std::vector<std::string> uninterrupted = {std::to_string((lines - 1) / 365)};
  uninterrupted.insert(uninterrupted.end(), wet.begin(), wet.end());
  EXPECT_TRUE(text == reference(uninterrupted)) << "the reader's years differ from an uninterrupted run";
}

INSTANTIATE_TEST_SUITE_P(Faults, BlockedWriteInterruption, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         signal_name);

// Memory running out midway (here: the address space capped, through prlimit,
// just above what the waiting program already uses, so the report's 1.3 MB
// table cannot be had) ends in one line on standard error and status 4, not in
// an uncaught std::bad_alloc and abort().
TEST_F(Faults, OutOfMemoryIsOneLineAndStatusFour) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory at start and cannot run under a small cap";
#else
  ChildSpec s = setup({"--report", "--seed=3"});
  s.input_pipe = true;
  ombrix_test::Child child = ombrix_test::start_child(s);
  ASSERT_GT(child.pid, 0);
  const KillAtExit stop_child(child);
  // The console route: the help text and the prompt, then it waits for a line.
  ASSERT_TRUE(ombrix_test::read_until(child, prompt, false, 60)) << child.out_text;
  long vm_kib = 0;
  std::istringstream status(read_file("/proc/" + std::to_string(child.pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) vm_kib = std::stol(line.substr(7));
  ASSERT_GT(vm_kib, 0);
  // Room for a few more stack pages and small allocations, not for the table.
  const rlim_t cap = (static_cast<rlim_t>(vm_kib) + 256) * 1024;
  const struct rlimit bound = {cap, cap};
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_AS, &bound, nullptr), 0) << std::strerror(errno);
  const std::string line = "2 500\n";
  ASSERT_EQ(::write(child.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error: out of memory.\n");
  EXPECT_EQ(r.out.find("Finished"), std::string::npos);
#endif
}

// A run's memory does not grow with its length: the peak resident size of a
// long run is at most 10% above that of a run of 1,000 years, long enough to
// fill the pipeline's buffers (about 1 MB more than 100 years take, a tenth
// of what the program holds now that it loads no NetCDF library for text).
// Measured through peak_rss, which stands between this test and the program
// (see there why).
// Under the sanitizers the long run has fewer years (OMBRIX_LONG_RUN_YEARS).
TEST_F(Faults, LongRunKeepsItsMemoryAndWritesEveryLine) {
  const auto peak_kib = [this](int years, const fs::path& file) {
    const fs::path report = scratch() / "peak.txt";
    ChildSpec s = setup({});
    s.argv = {PEAK_RSS_EXE,
              report.string(),
              OMBRIX_EXE,
              std::to_string(years),
              "500",
              "--seed=51",
              "--output=" + file.string()};
    const ChildResult r = ombrix_test::run_child(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Finished\n");
    return std::stol(read_file(report));
  };
  // A single peak varies by a few per cent from run to run (where the loader
  // and the kernel place things), as much as the margin itself; the smallest
  // of three runs is the run's own footprint.
  constexpr int short_years = 1000;
  const fs::path short_file = work() / "short.txt", long_file = work() / "long.txt";
  long short_peak = 0, long_peak = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove(short_file);
    fs::remove(long_file);
    const long s_kib = peak_kib(short_years, short_file);
    const long l_kib = peak_kib(OMBRIX_LONG_RUN_YEARS, long_file);
    short_peak = attempt == 0 ? s_kib : std::min(short_peak, s_kib);
    long_peak = attempt == 0 ? l_kib : std::min(long_peak, l_kib);
  }
  EXPECT_EQ(count_lines(short_file), 1u + 365u * std::size_t{short_years});
  EXPECT_EQ(count_lines(long_file), 1u + 365u * std::size_t{OMBRIX_LONG_RUN_YEARS});
  fs::remove(long_file);
  EXPECT_LE(long_peak * 10, short_peak * 11) << OMBRIX_LONG_RUN_YEARS << " years: " << long_peak << " KiB, "
                                             << short_years << " years: " << short_peak << " KiB";
}

// A NetCDF file that stops fitting on the disk, for one series and for every
// unit of a batch, where the limit stops HDF5 in the file's header (when it
// is made) or in its chunks (when the file is closed and the last of them are
// written). The run says so in one line a file, naming the system's reason,
// and ends with status 3: never with HDF5's own error stack, the C++
// interface's source line, or a crash while the library cleans up at exit.
struct NetcdfLimitRow {
  const char* name;
  rlim_t limit;  // RLIMIT_FSIZE in bytes
  bool batch;    // three units on two jobs instead of one series
};

void PrintTo(const NetcdfLimitRow& row, std::ostream* os) { *os << row.name; }

class NetcdfFileSizeLimit : public Faults, public testing::WithParamInterface<NetcdfLimitRow> {};

TEST_P(NetcdfFileSizeLimit, OneLineAFileAndStatusThree) {
  const NetcdfLimitRow& row = GetParam();
  // 300 years make a file of about 150 KB, so each limit stops it midway.
  std::vector<std::string> arguments = {"300", "500", "--seed=5", "--format=netcdf", "--start=2000-01-01"};
  std::vector<std::string> files = {"rain.nc"};
  if (row.batch) {
    fs::create_directory(work() / "units");
    arguments.insert(arguments.end(), {"--realizations=3", "--jobs=2", "--output=units"});
    files = {"units/site_r0.nc", "units/site_r1.nc", "units/site_r2.nc"};
  } else {
    arguments.emplace_back("--output=rain.nc");
  }
  ChildSpec s = setup(arguments);
  s.file_size_limit = row.limit;
  const ChildResult r = ombrix_test::run_child(s);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> expected;
  for (const std::string& file : files)
    expected.push_back(
        std::string(row.batch ? "Error: unit site realization " + file.substr(12, 1) + ": " : "Error: ") +
        "cannot write \"" + file + "\": File too large");
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  std::ranges::sort(lines);  // units on two jobs fail in any order
  EXPECT_EQ(lines, expected) << r.err;
  // Nothing is left at any name, temporary ones included; a batch's folder
  // keeps its manifest, empty.
  for (const fs::path& folder : {work(), work() / "units"}) {
    if (!fs::exists(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory() || name == "manifest-0-of-1.jsonl") continue;
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetcdfFileSizeLimit,
    testing::Values(NetcdfLimitRow{"series_stopped_in_the_header", 4096, false},
                    NetcdfLimitRow{"series_stopped_in_the_chunks", rlim_t{60} * 1024, false},
                    NetcdfLimitRow{"batch_stopped_in_the_header", 4096, true},
                    NetcdfLimitRow{"batch_stopped_in_the_chunks", rlim_t{60} * 1024, true}),
    ombrix_test::RowName());

}  // namespace
