// The program as users and scripts see it: the built `ombrix` run as a
// process in a scratch directory, with its standard input fed from a file and
// its streams, exit status and output file checked byte for byte. A few cases
// call run_program in-process where the clock or the terminal is injected.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The program's texts that must never change are kept as golden files, the
// program's own output at the time they were made (see the test Golden).
fs::path golden(const char* name) { return fs::path(OMBRIX_GOLDEN_DIR) / name; }

// The console route shows the help text without the options: --help's text up
// to its options.
const std::string help_text = [] {
  const std::string help = ombrix_test::read_file(golden("help.txt"));
  return help.substr(0, help.find("Options:\n"));
}();
const std::string prompt = "Enter parameters:\n";
const std::string console = help_text + prompt;
const std::string wrong_count =
    "Error: You supplied the wrong number of arguments.\n"
    "Either supply the mean annual precipitation and optionally the\n"
    "fractional change to the amplitdue of daily rain volume,\n"
    "or all eight parameters and optionally the fractional change.\n"
    "\n";
const std::string question = "Quit [Q] or enter manually [M]?\n";
const std::string header = "yr\tday\train\n";
const std::string file_name = "Ombrix time series.txt";

using Result = ombrix_test::ChildResult;
using ombrix_test::lines_of;
using ombrix_test::read_file;
using ombrix_test::write_file;

// Each test gets a scratch directory: `work` is the program's current
// directory, the captured streams live beside it.
class Program : public ombrix_test::ScratchDirTest {
protected:
  Program() : ScratchDirTest("ombrix-program") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    fs::create_directory(work());
  }

  fs::path work() const { return scratch() / "work"; }
  fs::path series() const { return work() / file_name; }

  // Runs `prefix` + ombrix + `arguments` in work(); no `input` closes
  // standard input. Returns status 128 + n for a death by signal n.
  Result run(const std::vector<std::string>& arguments,
             const std::optional<std::string>& input = std::string(),
             const std::vector<std::string>& prefix = {}, const std::vector<std::string>& environment = {}) {
    ombrix_test::ChildSpec setup;
    setup.argv = prefix;
    setup.argv.emplace_back(OMBRIX_EXE);
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.input = input;
    setup.directory = work();
    setup.streams = scratch();
    setup.environment = environment;
    return ombrix_test::run_child(setup);
  }

  // The file that `arguments` append, read and then removed.
  std::string series_of(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
    const Result r = run(arguments, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(series());
    fs::remove(series());
    return text;
  }
};

TEST_F(Program, ConsoleShowsTheHelpTextAndThePromptByteForByte) {
  const Result r = run({}, "");
  EXPECT_EQ(r.out, console);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // the input ended: as if the user quit
  EXPECT_FALSE(fs::exists(series()));
}

// The texts users and scripts read, byte for byte against tests/golden/:
// they must never change. A failure names the first line that differs.
// After a deliberate change, OMBRIX_UPDATE_GOLDEN=1 ctest -R Golden rewrites
// the files from the program's output (review their diff before committing).
struct GoldenCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* golden;  // what standard output holds
  const char* err;     // what standard error holds
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public Program, public testing::WithParamInterface<GoldenCase> {};

TEST_P(Golden, StandardOutputEqualsTheGoldenFile) {
  const GoldenCase& c = GetParam();
  const Result r = run(c.arguments);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(ombrix_test::matches_golden(r.out, golden(c.golden)));
  EXPECT_FALSE(fs::exists(series()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Golden,
    testing::Values(
        GoldenCase{"Help", {"--help"}, "help.txt", ""},
        GoldenCase{"Params", {"--params", "10", "500"}, "params.txt", ""},
        // The report of a run, then "Finished"; the series itself is thrown away.
        GoldenCase{"Report", {"--seed=42", "--report", "--output=/dev/null", "100", "500"}, "report.txt", ""},
        GoldenCase{"SeriesOfTwoYears", {"--seed=42", "--output=-", "2", "500"}, "series2.txt", "Finished\n"},
        // A start date, in the noleap calendar, dates the series without changing a byte of it.
        GoldenCase{"SeriesOfTwoYearsWithAStart",
                   {"--seed=42", "--output=-", "2", "500", "--start=1999-08-01"},
                   "series2.txt",
                   "Finished\n"},
        GoldenCase{"SeriesOfTwoYearsNoleapFromNewYear",
                   {"--seed=42", "--output=-", "--calendar=noleap", "--start=2000-01-01", "2", "500"},
                   "series2.txt",
                   "Finished\n"}),
    ombrix_test::RowName());

// Both routes and every form: the same numbers give the same series as the
// reference arguments, with the same seed.
struct RouteCase {
  const char* name;
  std::vector<std::string> arguments;  // empty: the console route
  std::string input;
  std::vector<std::string> reference;
  // An argument not wholly a number is still read as far as it is one, with
  // a warning.
  std::string err{};
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Routes : public Program, public testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, SameSeriesAsTheReferenceArguments) {
  const RouteCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.emplace_back("--seed=77");
  const Result r = run(arguments, c.input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c.err);  // values outside the help text's ranges draw no message either
  EXPECT_EQ(r.out, (c.arguments.empty() ? console : std::string()) + "Finished\n");
  const std::string text = read_file(series());
  fs::remove(series());

  std::vector<std::string> reference = c.reference;
  reference.emplace_back("--seed=77");
  EXPECT_SAME_TEXT(text, series_of(reference));
  EXPECT_EQ(text.rfind(header, 0), 0u);
}

const std::string line59 = "1 500" + std::string(51, ' ') + "0.2";

INSTANTIATE_TEST_SUITE_P(
    Forms, Routes,
    testing::Values(RouteCase{"console_precipitation", {}, "1 500\n", {"1", "500"}},
                    RouteCase{"console_word_ends_the_entry", {}, "1 500 abc 0.2\n", {"1", "500"}},
                    RouteCase{"arguments_word_is_factor_zero",
                              {"1", "500", "abc"},
                              "",
                              {"1", "500"},
                              "Warning: the argument \"abc\" is not wholly a number; it is read as 0.\n"},
                    RouteCase{
                        "arguments_decimal_comma_is_read_to_the_comma",
                        {"1", "800", "0,1"},
                        "",
                        {"1", "800", "0"},
                        "Warning: the argument \"0,1\" is not wholly a number; it is read as 0 (numbers "
                        "take a decimal point, not a comma).\n"},
                    RouteCase{"console_truncation", {}, "2.9 99.9 0.1\n", {"2", "99", "0.1"}},
                    RouteCase{"arguments_truncation", {"2.9", "99.9", "0.1"}, "", {"2", "99", "0.1"}},
                    RouteCase{"console_outside_the_ranges", {}, "1 950 0.9\n", {"1", "950", "0.9"}},
                    RouteCase{"console_eight_parameters",
                              {},
                              "1 0.3 180 40 2 10 190 50 2\n",
                              {"1", "0.3", "180", "40", "2", "10", "190", "50", "2"}},
                    // The factor of the eight-parameter form is stored and read by nothing.
                    RouteCase{"arguments_eight_parameters_with_factor",
                              {"1", "0.3", "180", "40", "2", "10", "190", "50", "2", "0.2"},
                              "",
                              {"1", "0.3", "180", "40", "2", "10", "190", "50", "2"}},
                    RouteCase{"console_line_of_59", {}, line59 + "\n", {"1", "500", "0.2"}},
                    // Only the first 59 characters count: the factor is 0.2, not 0.25.
                    RouteCase{"console_line_of_60", {}, line59 + "5\n", {"1", "500", "0.2"}},
                    // Without a line end the last line is taken up to the end of input.
                    RouteCase{"console_without_line_end", {}, "1 500", {"1", "500"}}),
    ombrix_test::RowName());

TEST_F(Program, RejectedAnswerThenManualStartsAFreshEntry) {
  for (const char* answer : {"xm", "M"}) {
    const Result r = run({}, std::string("1 2 3 4\n") + answer + " ignored\n0 500\n");
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, console + console + "Finished\n") << answer;
    EXPECT_EQ(r.err, wrong_count + question + (answer[0] == 'x' ? question : "")) << answer;
    EXPECT_EQ(read_file(series()), header) << answer;
    fs::remove(series());
  }
}

TEST_F(Program, QuitCreatesNoFileAndLeavesAnExistingOneUntouched) {
  for (const char* answer : {"q\n", "Q\n"}) {
    const Result r = run({}, std::string("\n") + answer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console);
    EXPECT_EQ(r.err, wrong_count + question);
    EXPECT_FALSE(fs::exists(series()));
  }
  write_file(series(), "earlier content\n");
  EXPECT_EQ(run({}, "1 2 3 4\nq\n").status, 1);
  EXPECT_EQ(read_file(series()), "earlier content\n");
}

// The input ends (or cannot be read) at the entry or in the dialogue: status 1,
// and the question is never repeated without end.
TEST_F(Program, EndOfInputEndsWithStatusOne) {
  const struct {
    std::optional<std::string> input;
    std::string out;
    std::string err;
  } cases[] = {
      {std::nullopt, console, ""},  // standard input closed
      {"\n", console, wrong_count + question},
      {"\nx y", console, wrong_count + question + question + question},
      {"\nm", console + console, wrong_count + question},
  };
  for (const auto& c : cases) {
    const Result r = run({}, c.input);
    EXPECT_EQ(r.status, 1) << c.input.value_or("(closed)");
    EXPECT_EQ(r.out, c.out) << c.input.value_or("(closed)");
    EXPECT_EQ(r.err, c.err) << c.input.value_or("(closed)");
    EXPECT_FALSE(fs::exists(series()));
  }
}

// What follows the 59th character is dropped with its line: the "q" there
// does not answer the question; the next line does.
TEST_F(Program, RestOfAnOverlongLineAnswersNothing) {
  const Result r = run({}, "1 2 3 4" + std::string(60, ' ') + "q q\nm\n0 500\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, wrong_count + question);
  EXPECT_EQ(r.out, console + console + "Finished\n");
}

TEST_F(Program, WrongCountOnTheCommandLineIsRefused) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"1"}, {"1", "2", "3", "4"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}}) {
    const Result r = run(arguments, "q\n");
    EXPECT_EQ(r.status, 2) << arguments.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, wrong_count);  // no question: nobody is asked
    EXPECT_FALSE(fs::exists(series()));
  }
}

TEST_F(Program, UndefinedValuesAreRefusedBeforeTheFileIsOpened) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"nan", "500"}, "Error: the number of years (nan) is not a finite number.\n"},
      {{"1e30", "500"},
       "Error: the number of years (1e+30) lies outside the range -2147483648 to 2147483520.\n"},
      // Named as typed, though it rounds to 2^31 as a float.
      {{"1", "2147483647"},
       "Error: the mean annual precipitation (2147483647) lies outside the range -2147483648 to 2147483520: "
       "it "
       "rounds to 2147483648 in single precision.\n"},
      {{"1", "inf"}, "Error: the mean annual precipitation (inf) is not a finite number.\n"},
      {{"1", "22"},
       "Error: the mean annual precipitation (22) lies below the model's usable range, 23 to 8617: the rainy "
       "day volume curve derived from it is not a finite number on day 0.\n"},
      {{"1", "0.3", "180", "40", "2", "-10", "190", "50", "2"},
       "Error: the rainy day volume curve is negative on day 0 (-0.0073180255 mm): rain cannot be negative; "
       "check its amplitude.\n"},
      {{"1", "0"},
       "Error: the mean annual precipitation (0) must be at least 1: the model takes the logarithm of its "
       "whole "
       "part.\n"},
      {{"1", "0.3", "180", "0", "2", "10", "190", "50", "2"},
       "Error: the rainy day probability curve is not a finite number on day 180; check its amplitude, "
       "location "
       "and width.\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(series()));
  }
}

// On the console a refused entry is followed by the dialogue's question.
TEST_F(Program, UndefinedValuesOnTheConsoleLeadToTheQuestion) {
  const std::string refusal =
      "Error: the mean annual precipitation (0) must be at least 1: the model takes the logarithm of its "
      "whole "
      "part.\n";
  Result r = run({}, "1 0\nq\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal + question);
  EXPECT_FALSE(fs::exists(series()));
  r = run({}, "1 0\nm\n0 500\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, console + console + "Finished\n");
  EXPECT_EQ(read_file(series()), header);
}

TEST_F(Program, YearsOfZeroOrLessWriteTheHeaderAlone) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {{{"0", "500"}, ""}, {{"-3", "500"}, ""}, {{}, "-0.7 500\n"}};
  for (const auto& c : cases) {
    const Result r = run(c.arguments, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, (c.arguments.empty() ? console : std::string()) + "Finished\n");
    EXPECT_EQ(read_file(series()), header);
    fs::remove(series());
  }
}

TEST_F(Program, TwoYearsAreAHeaderAnd730Lines) {
  const std::vector<std::string> lines = lines_of(series_of({"2", "500", "--seed=3"}));
  ASSERT_EQ(lines.size(), 1u + 730u);
  EXPECT_EQ(lines[0], "yr\tday\train");
  EXPECT_EQ(lines[1].rfind("0\t0\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[365].rfind("0\t364\t", 0), 0u) << lines[365];
  EXPECT_EQ(lines[366].rfind("1\t0\t", 0), 0u) << lines[366];
  EXPECT_EQ(lines[730].rfind("1\t364\t", 0), 0u) << lines[730];
}

TEST_F(Program, RunsAppendAfterExistingContent) {
  const std::string one_year =
      series_of({"1", "500", "--seed=11"}).substr(header.size());  // removes the file
  write_file(series(), "earlier content\n");
  EXPECT_EQ(run({"1", "500", "--seed=11"}).status, 0);
  EXPECT_EQ(run({"1", "500", "--seed=11"}).status, 0);
  EXPECT_SAME_TEXT(read_file(series()), "earlier content\n" + header + one_year + header + one_year);
}

// A volume amplitude of -0 gives a volume curve of -0 and -0 rain on every
// day, rainy or dry: it is written "0".
TEST_F(Program, ZeroRainIsNeverMinusZero) {
  const std::string text = series_of({"3", "0.5", "180", "40", "2", "-0", "190", "50", "2", "--seed=5"});
  EXPECT_EQ(text.find("\t-"), std::string::npos);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u + 3u * 365u);
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(lines[i].ends_with("\t0")) << lines[i];
}

TEST_F(Program, OutputFailuresEndWithStatusThreeAndNoFinished) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"directory",
       {"1", "500"},
       "Error: cannot open \"Ombrix time series.txt\" for appending: Is a directory\n"},
      {"full disk",
       {"1", "500"},
       "Error: cannot write to \"Ombrix time series.txt\": No space left on device\n"},
      {"missing directory",
       {"1", "500", "--output=missing/x.txt"},
       "Error: cannot open \"missing/x.txt\" for appending: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(series());
    if (std::string(c.name) == "directory") fs::create_directory(series());
    if (std::string(c.name) == "full disk") fs::create_symlink("/dev/full", series());
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Program, SeedReplaysARunUnderAClockFrozenAtThatSecond) {
  // The clock stopped at 2026-01-01 00:00:00 UTC (-f: frozen, where a plain
  // timestamp would only start the clock there and let it run on into the
  // next second under load); the sanitizers' runtime must tolerate the
  // preloaded clock library.
  const std::vector<std::string> frozen = {"faketime", "-f", "2026-01-01 00:00:00"};
  const std::vector<std::string> environment = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  Result r = run({"2", "500"}, "", frozen, environment);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string clock_seeded = read_file(series());
  fs::remove(series());
  r = run({"2", "500"}, "", frozen, environment);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(read_file(series()), clock_seeded);  // the clock really is frozen
  fs::remove(series());

  EXPECT_SAME_TEXT(series_of({"--seed=1767225600", "2", "500"}), clock_seeded);
  EXPECT_NE(series_of({"--seed=1767225601", "2", "500"}), clock_seeded);
}

TEST_F(Program, SameSeedSameFile) {
  const std::string first = series_of({"--seed=4294967295", "3", "500"});
  EXPECT_SAME_TEXT(series_of({"3", "500", "--seed=4294967295"}), first);
  EXPECT_NE(series_of({"3", "500", "--seed=1"}), first);
}

TEST_F(Program, OutputOptionAppendsToTheNamedFile) {
  const std::string expected = series_of({"1", "500", "--seed=8"});
  write_file(work() / "other.txt", "kept\n");
  const Result r = run({"--output=other.txt", "1", "500", "--seed=8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Finished\n");
  EXPECT_SAME_TEXT(read_file(work() / "other.txt"), "kept\n" + expected);
  EXPECT_FALSE(fs::exists(series()));
}

// With --output=- standard output holds the series alone.
TEST_F(Program, OutputDashKeepsStandardOutputForTheSeries) {
  const std::string expected = series_of({"2", "500", "--seed=5"});
  Result r = run({"--output=-", "2", "500", "--seed=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_TEXT(r.out, expected);
  EXPECT_EQ(r.err, "Finished\n");
  EXPECT_FALSE(fs::exists(series()));

  // On the console route the help text and the prompt go to standard error too.
  r = run({"--output=-", "--seed=5"}, "2 500\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_TEXT(r.out, expected);
  EXPECT_EQ(r.err, console + "Finished\n");
}

// An output path that names the file standard output already writes to
// (/dev/stdout, or the very file it was sent to with ">") is written as
// --output=- is: the series through standard output, "Finished" on standard
// error. Through a descriptor of its own the series would be appended while
// standard output wrote "Finished" from the file's start, over the header.
TEST_F(Program, OutputPathNamingStandardOutputIsTakenAsDash) {
  const std::string expected = series_of({"2", "500", "--seed=5"});
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    fs::path standard_output;
  } cases[] = {
      {"/dev/stdout", {"--output=/dev/stdout"}, work() / "redirected.txt"},
      {"the redirected file", {"--output=redirected.txt"}, work() / "redirected.txt"},
      {"the default file", {}, series()},
  };
  for (const auto& c : cases) {
    ombrix_test::ChildSpec setup;
    setup.argv = {OMBRIX_EXE, "2", "500", "--seed=5"};
    setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
    setup.directory = work();
    setup.streams = scratch();
    setup.output_file = c.standard_output;
    const Result r = ombrix_test::run_child(setup);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "Finished\n") << c.name;
    EXPECT_SAME_TEXT(read_file(c.standard_output), expected);
    fs::remove(c.standard_output);
  }
}

TEST_F(Program, HelpAndVersion) {
  Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(help_text + "Options:\n", 0), 0u) << r.out;
  for (const char* option :
       {"--seed=N", "--output=PATH", "--output=-", "--params", "--report", "--fit=FILE", "--year-start=MM-DD",
        "--wet-threshold=MM", "--rain-column=NAME|N", "--date-column=NAME|N", "--missing=LIST",
        "--start=YYYY-MM-DD", "--calendar=noleap|gregorian", "--help", "--version"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_FALSE(fs::exists(series()));

  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ombrix " OMBRIX_VERSION_TEXT "\n");
}

// --params describes the run without drawing or touching the file.
TEST_F(Program, ParamsPrintsTheRecordAndDrawsNothing) {
  write_file(series(), "kept\n");
  Result r = run({"1", "500", "0.1", "--params"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("rainy day probability amplitude", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("factor                                         0.1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("expected annual total (mm)"), std::string::npos);
  EXPECT_EQ(r.out.find("Finished"), std::string::npos);
  EXPECT_EQ(read_file(series()), "kept\n");

  // The console route asks for the numbers as usual.
  r = run({"--params"}, "1 150\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(console + "rainy day probability amplitude", 0), 0u) << r.out;
}

// ---- The model profile's options ---------------------------------------------

const std::vector<std::string> profile_options = {"--persistence=0.5", "--mix=0.7,0.3"};

// Every parameter form, on both routes, gives the series of the generator
// built on its record with the profile: the same text as the arguments
// route, a different text from the original model's, and rain values that
// are the library's own draws (to the text's six digits).
struct ProfileRouteCase {
  const char* name;
  std::vector<std::string> numbers;  // empty: the console route
  std::string input;
};

void PrintTo(const ProfileRouteCase& c, std::ostream* os) { *os << c.name; }

class ProfileRoutes : public Program, public testing::WithParamInterface<ProfileRouteCase> {};

TEST_P(ProfileRoutes, DrawTheLibrarysProfileSeries) {
  const ProfileRouteCase& c = GetParam();
  std::vector<std::string> arguments = c.numbers;
  arguments.insert(arguments.end(), profile_options.begin(), profile_options.end());
  arguments.emplace_back("--seed=77");
  const std::string text = series_of(arguments, c.input);

  const bool eight = c.numbers.size() > 3 || std::count(c.input.begin(), c.input.end(), ' ') > 3;
  const std::vector<std::string> reference_numbers =
      eight ? std::vector<std::string>{"3", "0.3", "180", "40", "2", "10", "190", "50", "2"}
            : std::vector<std::string>{"3", "500"};
  std::vector<std::string> reference = reference_numbers;
  reference.insert(reference.end(), profile_options.begin(), profile_options.end());
  reference.emplace_back("--seed=77");
  EXPECT_SAME_TEXT(text, series_of(reference));
  std::vector<std::string> original = reference_numbers;
  original.emplace_back("--seed=77");
  EXPECT_NE(text, series_of(original));

  RAINPARAMETERS record = eight ? RAINPARAMETERS(0.3f, 180.0f, 40.0f, 2.0f, 10.0f, 190.0f, 50.0f, 2.0f, 0.0f)
                                : RAINPARAMETERS(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  Ombrix generator(&record, 77u, profile);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u + 3u * days_in_year);
  for (int year = 0; year < 3; ++year) {
    generator.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      const std::string& line = lines[1 + static_cast<std::size_t>(year * days_in_year + d)];
      const double written = std::stod(line.substr(line.rfind('\t') + 1));
      const double drawn = generator.getRain(d);
      ASSERT_NEAR(written, drawn, 5e-6 * drawn) << "year " << year << " day " << d << ": " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProfileRoutes,
    testing::Values(ProfileRouteCase{"arguments_precipitation", {"3", "500"}, ""},
                    ProfileRouteCase{"console_precipitation", {}, "3 500\n"},
                    ProfileRouteCase{"arguments_eight_parameters",
                                     {"3", "0.3", "180", "40", "2", "10", "190", "50", "2"},
                                     ""},
                    ProfileRouteCase{"console_eight_parameters", {}, "3 0.3 180 40 2 10 190 50 2\n"}),
    ombrix_test::RowName());

// A format that makes a new file draws the same profile series: the csv
// rain column is the tsv's.
TEST_F(Program, ProfileReachesTheNewFileFormats) {
  std::vector<std::string> arguments = {"--seed=5", "2", "500"};
  arguments.insert(arguments.end(), profile_options.begin(), profile_options.end());
  const std::string tsv = series_of(arguments);
  arguments.insert(arguments.end(), {"--format=csv", "--output=out.csv"});
  const Result r = run(arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> csv_lines = lines_of(read_file(work() / "out.csv"));
  const std::vector<std::string> tsv_lines = lines_of(tsv);
  ASSERT_EQ(csv_lines.size(), tsv_lines.size());
  for (std::size_t i = 1; i < tsv_lines.size(); ++i) {
    std::string csv_rain = csv_lines[i].substr(csv_lines[i].rfind(',') + 1);
    if (!csv_rain.empty() && csv_rain.back() == '\r') csv_rain.pop_back();
    ASSERT_EQ(csv_rain, tsv_lines[i].substr(tsv_lines[i].rfind('\t') + 1)) << "line " << i;
  }
}

// --params with a profile: the record's lines, then the profile and its
// closed-form figures; out-of-range values are refused with one line (status 2)
// on every route, before the console asks anything.
TEST_F(Program, ParamsPrintsTheProfileAndRefusesItsRanges) {
  std::vector<std::string> arguments = {"1", "500", "--params"};
  arguments.insert(arguments.end(), profile_options.begin(), profile_options.end());
  Result r = run(arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("rainy day probability amplitude", 0), 0u) << r.out;
  RAINPARAMETERS record(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  const ombrix::ProfileFigures f = ombrix::profile_figures(record, profile);
  // The value after the label and the padding that aligns the values.
  const std::size_t at = r.out.find("\nexpected P(wet | wet)  ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::size_t value =
      r.out.find_first_not_of(' ', at + std::string_view("\nexpected P(wet | wet)").size());
  char want[32];
  std::snprintf(want, sizeof want, "%.3f\n", f.wet_after_wet);
  EXPECT_EQ(r.out.substr(value, std::string_view(want).size()), want);
  for (const char* label : {"persistence", "mixture heavy mean share", "expected mean wet spell (days)",
                            "expected rainy day rain 99th percentile (mm)"})
    EXPECT_NE(r.out.find(std::string(label) + "  "), std::string::npos) << label;

  for (const std::optional<std::string>& input :
       {std::optional<std::string>(), std::optional<std::string>("1 500\n")}) {
    std::vector<std::string> refused =
        input ? std::vector<std::string>{} : std::vector<std::string>{"1", "500"};
    refused.emplace_back("--persistence=1.5");
    r = run(refused, input.value_or(""));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: option --persistence: \"1.5\" is not a persistence from 0 to below 1.\n");
    EXPECT_FALSE(fs::exists(series()));
  }

  // A record the original model draws finite rain from, whose heavy mixture
  // component (share 50.5) would overflow on the curve's peak.
  // Day 191 is the first whose curve, 1e36 exp(-9^2 / 50), times 36.74 x 50.5
  // passes 3.4e38.
  r = run({"--mix=0.99,0.5", "1", "0.3", "150", "60", "2", "1e36", "200", "5", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Error: the rainy day volume curve is too large on day 191 (", 0), 0u) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("mm): the rain of that day would overflow; check its amplitude or the mixture "
                      "(--mix).\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(series()));
}

// A Gregorian series is the noleap series with the same seed plus a line for
// each 29 February in its span: taken out, and the later days numbered back,
// the text is the noleap text byte for byte. The leap years and the place of
// the leap day are worked out by hand from the start (2000 and 2004 are leap
// years, 2100 is not).
TEST_F(Program, GregorianSeriesIsTheNoleapSeriesPlusTheLeapDays) {
  const struct {
    const char* name;
    const char* start;
    int years;
    int leap_line_day;            // the day number of 29 February's line
    std::vector<int> leap_years;  // the simulated years with 366 lines
  } cases[] = {
      {"From1August1999", "1999-08-01", 8, 212, {0, 4}},  // 28 February is day 211
      {"Across2100", "2096-08-01", 8, 212, {7}},          // February 2100 has 28 days; 2104 has 29
      {"FromNewYear2000", "2000-01-01", 5, 59, {0, 4}},
      {"From1March2000", "2000-03-01", 4, 365, {3}},  // the last line of its year
      {"From28February2000", "2000-02-28", 5, 1, {0, 4}},
  };
  for (const auto& c : cases) {
    const std::string start = std::string("--start=") + c.start;
    const std::string years = std::to_string(c.years);
    const Result noleap = run({"--seed=2718", "--output=-", start, years, "500"});
    const Result gregorian = run({"--seed=2718", "--output=-", start, "--calendar=gregorian", years, "500"});
    ASSERT_EQ(noleap.status, 0) << c.name << ": " << noleap.err;
    ASSERT_EQ(gregorian.status, 0) << c.name << ": " << gregorian.err;

    std::vector<int> rows(static_cast<std::size_t>(c.years), 0);
    std::string without_leap_days;
    for (const std::string& line : lines_of(gregorian.out)) {
      if (line == "yr\tday\train") {
        without_leap_days += line + '\n';
        continue;
      }
      const std::size_t tab = line.find('\t');
      const std::size_t tab2 = line.find('\t', tab + 1);
      const int year = std::stoi(line.substr(0, tab));
      int day = std::stoi(line.substr(tab + 1, tab2 - tab - 1));
      ++rows.at(static_cast<std::size_t>(year));
      const bool leap_year = std::find(c.leap_years.begin(), c.leap_years.end(), year) != c.leap_years.end();
      if (leap_year && day == c.leap_line_day) continue;
      if (leap_year && day > c.leap_line_day) --day;
      without_leap_days += std::to_string(year) + '\t' + std::to_string(day) + line.substr(tab2) + '\n';
    }
    for (int y = 0; y < c.years; ++y) {
      const bool leap_year = std::find(c.leap_years.begin(), c.leap_years.end(), y) != c.leap_years.end();
      EXPECT_EQ(rows[static_cast<std::size_t>(y)], leap_year ? 366 : 365) << c.name << " year " << y;
    }
    EXPECT_TRUE(ombrix_test::same_text(without_leap_days, noleap.out)) << c.name;
  }
}

// The last day a dated run may reach: nine years from 9990-08-01 end on
// 31 July 9999 (a tenth is refused: test_cli's refusals).
TEST_F(Program, DatedRunReachesTheYear9999) {
  const Result r = run({"--start=9990-08-01", "--calendar=gregorian", "9", "500"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// With a start, --params dates each curve's maximum in simulated year 0 (the
// MAP-500 record's locations, 174.309 and 176.545, are the model days 174
// and 177: from 1 August, 22 and 25 January).
TEST_F(Program, ParamsDatesTheMaximaWithAStart) {
  const Result plain = run({"--params", "10", "500"});
  for (const char* calendar : {"--calendar=noleap", "--calendar=gregorian"}) {
    const Result r = run({"--params", "--start=2001-08-01", calendar, "10", "500"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out +
                         "probability maximum in year 0                  2002-01-22 (day 174)\n"
                         "volume maximum in year 0                       2002-01-25 (day 177)\n")
        << calendar;
  }
}

// --report: the summary stands before "Finished", or on standard error beside
// it when the series goes to standard output; the series itself is unchanged.
TEST_F(Program, ReportFollowsTheRunWhereFinishedGoes) {
  const std::string expected = series_of({"20", "500", "--seed=3"});
  Result r = run({"20", "500", "--seed=3", "--report"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("seed 3 (--seed=3 replays this run), 20 years\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("annual total, mean (mm)"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "Finished\n");
  EXPECT_SAME_TEXT(read_file(series()), expected);

  r = run({"20", "500", "--seed=3", "--report", "--output=-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_TEXT(r.out, expected);
  EXPECT_EQ(r.err.rfind("seed 3 ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 9), "Finished\n");
}

// --report-file: the report goes whole to a new file, the console keeps
// "Finished" alone; a JSON report on the console is all of standard output
// ("Finished" goes to standard error) and parses; the series is the same.
TEST_F(Program, ReportFileAndFormatLeaveTheConsoleAlone) {
  const std::string expected = series_of({"20", "500", "--seed=3"});
  const Result plain = run({"20", "500", "--seed=3", "--report"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  fs::remove(series());
  const fs::path report = work() / "report.txt";
  Result r = run({"20", "500", "--seed=3", "--report", "--report-file=" + report.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Finished\n");
  EXPECT_SAME_TEXT(read_file(report), plain.out.substr(0, plain.out.size() - 9));
  EXPECT_SAME_TEXT(read_file(series()), expected);
  fs::remove(series());

  // An existing report file is refused before a year is drawn, unless --force.
  r = run({"20", "500", "--seed=3", "--report", "--report-file=" + report.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: \"" + report.string() + "\" exists; give --force to replace it.\n");
  EXPECT_FALSE(fs::exists(series()));
  r = run({"20", "500", "--seed=3", "--report", "--report-format=tsv", "--force",
           "--report-file=" + report.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(report).rfind("id\tlabel\tunit\tsimulated\texpected\tbasis\n", 0), 0u);
  fs::remove(series());

  r = run({"20", "500", "--seed=3", "--report", "--report-format=json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Finished\n");
  EXPECT_EQ(r.out.front(), '{') << r.out;
  EXPECT_NE(r.out.find("\"schema_version\": 1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"version\": \"" OMBRIX_VERSION_TEXT "\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  EXPECT_SAME_TEXT(read_file(series()), expected);
}

// --start groups the report by calendar month.
TEST_F(Program, DatedReportGivesCalendarMonths) {
  const Result r = run({"5", "500", "--seed=3", "--report", "--start=2001-03-01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nMarch, mean total (mm) "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFebruary, standard deviation of the total (mm) "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mean total of days 0-30"), std::string::npos) << r.out;
}

// --fit reads a record the program wrote and prints a command line.
TEST_F(Program, FitReadsTheProgramsOwnOutput) {
  ASSERT_EQ(run({"50", "500", "--seed=11"}).status, 0);
  Result r = run({"--fit=" + series().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ombrix YEARS ", 0), 0u) << r.out;

  r = run({"--fit=missing.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: missing.csv: No such file or directory\n");
}

// What cannot be a record file is refused with one line and status 2, and
// never read for ever: a device (/dev/zero never ends), a FIFO nobody writes
// to (given a second for a writer to come). `timeout` stands guard: 124
// would be a hang.
TEST_F(Program, FitRefusesWhatIsNoRecordFile) {
  const fs::path fifo = work() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {"/dev/zero",
       "Error: /dev/zero: a character device, not a regular file or a pipe: a record is read "
       "from a file\n"},
      {fifo.string(), "Error: " + fifo.string() + ": a pipe with no writer: nothing to read\n"},
  };
  for (const auto& c : cases) {
    const Result r = run({"--fit=" + c.path}, std::string(), {"timeout", "20"});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, c.err);
  }
}

// A pipe with data is a record like a file: standard input through a pipe,
// and a FIFO whose writer comes after the program has opened it.
TEST_F(Program, FitReadsAPipe) {
  ASSERT_EQ(run({"3", "500", "--seed=12"}).status, 0);
  const std::string record = read_file(series());
  const Result from_file = run({"--fit=" + series().string()});
  ASSERT_EQ(from_file.status, 0) << from_file.err;

  Result r = run({"--fit=/dev/stdin"}, std::string(),
                 {"sh", "-c", "cat '" + series().string() + R"(' | "$0" "$@")"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, from_file.out);

  const fs::path fifo = work() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE, "--fit=" + fifo.string()};
  setup.directory = work();
  setup.streams = scratch();
  ombrix_test::Child child = ombrix_test::start_child(setup);
  ASSERT_NE(child.pid, -1);
  // Blocks until the program has the FIFO open for reading.
  write_file(fifo, record);
  r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, from_file.out);
}

// Memory follows the years a record has, not its year numbers or its size:
// one line in each of 200,000 years (2.4 MB) once took a 365-day row each
// (1.4 GB). Peak resident size as the child reports it, which also counts
// this test process's own size carried over at exec.
TEST_F(Program, FitMemoryFollowsTheYearsPresent) {
  std::string text = header;
  for (int y = 0; y < 200000; ++y) text += std::to_string(y) + "\t0\t0\n";
  write_file(series(), text);
  const Result r = run({"--fit=" + series().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Error: " + series().string() + ": no rainy day (rain above 0 mm) among 200000 usable days\n");
  EXPECT_LT(r.max_rss_kib, 256 * 1024);
}

// Year numbers far apart in a few lines are no daily record: refused with
// one line, before anything is fitted.
TEST_F(Program, FitRefusesYearsFarApart) {
  write_file(series(), header + "0\t0\t1\n1000000000\t0\t1\n");
  const Result r = run({"--fit=" + series().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + series().string() +
                       ": the run from line 1 has years 0 to 1000000000 in 2 lines: a daily record has at "
                       "least as many lines as the years it spans\n");
}

// A run killed mid-line (SIGKILL, a power cut) leaves its last year cut:
// --fit names the line, leaves out the partial year and fits the rest.
TEST_F(Program, FitLeavesOutACutLastYear) {
  ASSERT_EQ(run({"3", "500", "--seed=12"}).status, 0);
  const std::string whole = read_file(series());
  // The same record without year 2: what a fit of the cut file must print.
  write_file(work() / "two.txt", whole.substr(0, whole.find("\n2\t0\t") + 1));
  const Result from_whole = run({"--fit=" + (work() / "two.txt").string()});
  ASSERT_EQ(from_whole.status, 0) << from_whole.err;
  // Cut in the middle of year 2's 101st line (line 1 + 730 + 101 = 832).
  std::size_t at = 0;
  for (int line = 0; line < 831; ++line) at = whole.find('\n', at) + 1;
  write_file(series(), whole.substr(0, at + 4));
  const Result r = run({"--fit=" + series().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The cut line's warning, then what the two whole years' fit says of itself.
  EXPECT_EQ(r.err, "Warning: " + series().string() +
                       ":832: the last line of a run is cut short (the run was stopped); it is left out, and "
                       "with it the 100 days of year 2 before it\n" +
                       from_whole.err);
  EXPECT_EQ(r.out, from_whole.out);
}

// No rain column is named: refused, never the first numeric column guessed.
TEST_F(Program, FitRefusesATableWithoutARainColumn) {
  std::string text = "date,tmax_c\n";
  for (int d = 1; d <= 28; ++d)
    text += "2001-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",31\n";
  write_file(work() / "obs.csv", text);
  const Result r = run({"--fit=obs.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "Error: obs.csv:1: no rain column in the header (a name such as rain, precip or prcp, with or without "
      "units: rain_mm, PRCP (mm)); choose one with --rain-column=NAME|N\n");
}

// Rain so large that the sums over the record overflow (two days of 1e308 mm)
// is refused with one line before any optimiser sees it: NLopt, handed starts
// and steps that are not numbers, once wrote past its parameter vector.
TEST_F(Program, FitRefusesRainTooLargeToSum) {
  // Two common years, dry but for 1 and 2 January 2001.
  static constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string record = "date,rain\n";
  for (int year : {2001, 2002})
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= month_days[month - 1]; ++day) {
        char line[32];
        std::snprintf(line, sizeof line, "%d-%02d-%02d,%s\n", year, month, day,
                      year == 2001 && month == 1 && day <= 2 ? "1e308" : "0");
        record += line;
      }
  write_file(work() / "heavy.csv", record);
  const Result r = run({"--fit=heavy.csv"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(
      r.err,
      "Error: heavy.csv: the rain is too large to fit: its sums over the record exceed double precision\n");
  EXPECT_EQ(r.out, "");
}

// Text that cannot reach standard output (a full disk, a pipe whose reader has
// gone) is never a success, whatever the route: one line on standard error
// names the reason, and the status is 3. The series file of a run is written
// whole all the same. With SIGPIPE at its default action a closed pipe ends
// the process of it instead (status 141, as for any Unix tool).
TEST_F(Program, LostStandardOutputEndsWithStatusThree) {
  ASSERT_EQ(run({"50", "500", "--seed=11", "--output=record.txt"}).status, 0);
  const std::string series2 = series_of({"2", "500", "--seed=1"});
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } routes[] = {
      {"help", {"--help"}},
      {"version", {"--version"}},
      {"params", {"--params", "1", "500"}},
      {"report", {"--report", "2", "500", "--seed=1"}},
      {"series", {"2", "500", "--seed=1"}},  // "Finished" is lost
      {"console", {"--seed=1"}},             // the help text, the prompt and "Finished"
      {"fit", {"--fit=record.txt"}},
  };
  const struct {
    const char* name;
    bool closed_pipe;
    std::string err;
  } sinks[] = {
      {"full disk", false, "Error: cannot write to standard output: No space left on device\n"},
      {"closed pipe", true, "Error: cannot write to standard output: Broken pipe\n"},
  };
  for (const auto& route : routes) {
    for (const auto& sink : sinks) {
      ombrix_test::ChildSpec setup;
      setup.argv = {OMBRIX_EXE};
      setup.argv.insert(setup.argv.end(), route.arguments.begin(), route.arguments.end());
      setup.input = "2 500\n";
      setup.directory = work();
      setup.streams = scratch();
      if (sink.closed_pipe) {
        setup.output_closed = true;
        setup.ignored_signals = {SIGPIPE};
      } else {
        setup.output_file = "/dev/full";
      }
      const Result r = ombrix_test::run_child(setup);
      EXPECT_EQ(r.status, 3) << route.name << ", " << sink.name;
      EXPECT_EQ(r.err, sink.err) << route.name << ", " << sink.name;
      if (fs::exists(series())) {
        EXPECT_SAME_TEXT(read_file(series()), series2);
        fs::remove(series());
      }
    }
  }

  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE, "--help"};
  setup.directory = work();
  setup.streams = scratch();
  setup.output_closed = true;
  const Result r = ombrix_test::run_child(setup);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// In-process: the same code as main, with the clock and the terminal injected.
class InProcess : public Program {
protected:
  ombrix::RunEnvironment environment() const {
    ombrix::RunEnvironment e;
    e.output_path = series().string();
    return e;
  }
  int run_in_process(const std::vector<std::string>& arguments, const ombrix::RunEnvironment& e) {
    std::istringstream in;
    out_.str("");
    err_.str("");
    return ombrix::run_program(arguments, in, out_, err_, e);
  }
  std::ostringstream out_, err_;
};

TEST_F(InProcess, ClockIsReadOnceForTheSeed) {
  ombrix::RunEnvironment e = environment();
  int readings = 0;
  e.clock_seed = [&readings] {
    ++readings;
    return 1767225600u;
  };
  ASSERT_EQ(run_in_process({"2", "500"}, e), 0) << err_.str();
  EXPECT_EQ(readings, 1);
  const std::string clock_seeded = read_file(series());
  fs::remove(series());
  ASSERT_EQ(run_in_process({"2", "500", "--seed=1767225600"}, e), 0);
  EXPECT_EQ(readings, 1);  // a given seed reads no clock
  EXPECT_SAME_TEXT(read_file(series()), clock_seeded);
}

// --seed takes no 0: a run the clock seeds in its second 0 says it cannot be
// replayed instead of suggesting --seed=0.
TEST_F(InProcess, ReportOfARunSeededInClockSecondZeroSuggestsNoSeed) {
  ombrix::RunEnvironment e = environment();
  e.clock_seed = [] { return 0u; };
  ASSERT_EQ(run_in_process({"2", "500", "--report"}, e), 0) << err_.str();
  EXPECT_EQ(out_.str().rfind("seed 0 (cannot be replayed with --seed), 2 years\n", 0), 0u) << out_.str();
  EXPECT_EQ(out_.str().find("--seed=0"), std::string::npos) << out_.str();
}

TEST_F(InProcess, ProgressLineOnlyOnATerminalAndClearedAtTheEnd) {
  ombrix::RunEnvironment e = environment();
  double now = 0.0;
  e.monotonic_seconds = [&now] { return now += 0.25; };  // a slow run: a quarter second a year
  e.progress = true;
  ASSERT_EQ(run_in_process({"20", "500", "--seed=2"}, e), 0);
  const std::string progress = err_.str();
  EXPECT_NE(progress.find('\r'), std::string::npos);
  EXPECT_NE(progress.find("/20 years, 4 years/s, "), std::string::npos) << progress;
  ASSERT_GE(progress.size(), 2u);
  // Cleared: blanks over the widest line, and the cursor back at the start.
  const std::size_t last = progress.rfind('\r', progress.size() - 2);
  EXPECT_EQ(progress.back(), '\r');
  EXPECT_EQ(progress.find_first_not_of(' ', last + 1), progress.size() - 1) << progress;
  EXPECT_EQ(out_.str(), "Finished\n");
  const std::string with_progress = read_file(series());
  fs::remove(series());

  e.progress = false;
  ASSERT_EQ(run_in_process({"20", "500", "--seed=2"}, e), 0);
  EXPECT_EQ(err_.str(), "");
  EXPECT_SAME_TEXT(read_file(series()), with_progress);

  // A fast run shows nothing even on a terminal.
  e.progress = true;
  e.monotonic_seconds = [&now] { return now += 0.001; };
  ASSERT_EQ(run_in_process({"20", "500", "--seed=2"}, e), 0);
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
