// The series files of the output room: the same rain in every format, the
// dates and day numbers each format writes, units, and new files that appear
// whole or not at all.
#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/Ombrix.h"
#include "model/calendar.h"
#include "output/digest.h"
#include "output/formats.h"
#include "output/new_file.h"
#include "output/rain_text.h"
#include "output/rain_units.h"
#include "output/text_series.h"
#include "output/tsv_file.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using ombrix::DaySeries;
using ombrix::RainUnits;
using ombrix::SeriesCalendar;
using ombrix::TextFormat;
using ombrix::TextSeriesInfo;
using ombrix::TextSeriesWriter;
using ombrix_test::read_file;
using ombrix_test::write_file;

fs::path golden(const char* name) { return fs::path(OMBRIX_GOLDEN_DIR) / name; }

constexpr std::uint32_t seed = 42;
constexpr int map_mm = 500;

// The years a seeded generator draws.
std::vector<DaySeries> draw_years(int years) {
  RAINPARAMETERS record(map_mm, 0.0f);
  Ombrix generator(&record, seed);
  std::vector<DaySeries> drawn;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    drawn.push_back(ombrix::year_rain(generator));
  }
  return drawn;
}

std::string rain_text(float rain) {
  char text[16];
  return std::string(text, ombrix::format_rain(text, rain));
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  if (separator == ' ') {
    while (in >> field) fields.push_back(field);
  } else {
    while (std::getline(in, field, separator)) fields.push_back(field);
  }
  return fields;
}

class Output : public ombrix_test::ScratchDirTest {
protected:
  Output() : ScratchDirTest("ombrix-output") {}

  // Writes `years` (with the leap days of `leaps`, by year) through a
  // TextSeriesWriter and returns the file's text.
  std::string write(TextSeriesInfo info, const std::vector<DaySeries>& years,
                    const std::map<int, ombrix::LeapDay>& leaps = {}) {
    info.path = (scratch() / "series").string();
    info.years = static_cast<int>(years.size());
    std::string failure;
    std::optional<TextSeriesWriter> writer = TextSeriesWriter::create(info, true, failure);
    EXPECT_TRUE(writer) << failure;
    if (!writer) return {};
    for (int y = 0; y < info.years; ++y) {
      const auto leap = leaps.find(y);
      const ombrix::YearOfRain year{y, years[static_cast<std::size_t>(y)],
                                    leap == leaps.end() ? std::nullopt : std::optional(leap->second)};
      EXPECT_TRUE(writer->write_year(year)) << writer->failure();
    }
    EXPECT_TRUE(writer->finish()) << writer->failure();
    return read_file(info.path);
  }
};

const SeriesCalendar noleap_from_august(chr::year_month_day{chr::year{2001}, chr::August, chr::day{1}},
                                        ombrix::CalendarKind::noleap);

// The same seed gives the same rain, as the same text, in tsv, csv, SWAT+ and
// SWMM: each file is read back and its dates matched with the calendar's.
TEST_F(Output, SameSeedGivesTheSameRainInEveryFormat) {
  const std::vector<DaySeries> years = draw_years(3);
  std::vector<std::string> expected;  // tsv's rain texts, day after day
  for (int y = 0; y < 3; ++y) {
    std::string tsv(ombrix::year_text_capacity, '\0');
    tsv.resize(static_cast<std::size_t>(
        ombrix::format_year(tsv.data(), y, years[static_cast<std::size_t>(y)]) - tsv.data()));
    for (const std::string& line : ombrix_test::lines_of(tsv))
      expected.push_back(fields_of(line, '\t').at(2));
  }
  std::vector<std::string> dates;  // the calendar's, day after day
  for (int y = 0; y < 3; ++y)
    for (int d = 0; d < days_in_year; ++d)
      dates.push_back(ombrix::iso_date_text(noleap_from_august.date_of(y, d)));

  TextSeriesInfo info;
  info.dating.calendar = noleap_from_august;
  info.station = "G1";

  info.format = TextFormat::csv;
  std::vector<std::string> csv = ombrix_test::lines_of(write(info, years));
  ASSERT_EQ(csv.size(), expected.size() + 1);
  EXPECT_EQ(csv[0], "date,rain_mm\r");
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(csv[i + 1], dates[i] + "," + expected[i] + "\r") << "row " << i;

  info.format = TextFormat::swatplus;
  std::vector<std::string> pcp = ombrix_test::lines_of(write(info, years));
  ASSERT_EQ(pcp.size(), expected.size() + 3);
  EXPECT_EQ(fields_of(pcp[2], ' ').at(0), "4");  // August 2001 to July 2004
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::vector<std::string> f = fields_of(pcp[i + 3], ' ');
    ASSERT_EQ(f.size(), 3u);
    ASSERT_EQ(f[0], dates[i].substr(0, 4)) << "row " << i;
    ASSERT_EQ(f[2], expected[i]) << "row " << i;
  }

  info.format = TextFormat::swmm;
  std::vector<std::string> swmm = ombrix_test::lines_of(write(info, years));
  std::size_t row = 0;  // data lines only
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "0") continue;
    ASSERT_LT(row, swmm.size());
    const std::vector<std::string> f = fields_of(swmm[row++], ' ');
    ASSERT_EQ(f.size(), 7u);
    const int month = std::atoi(f[2].c_str());
    const int day = std::atoi(f[3].c_str());
    char date[16];
    std::snprintf(date, sizeof date, "%s-%02d-%02d", f[1].c_str(), month, day);
    EXPECT_EQ(f[0], "G1");
    ASSERT_EQ(date, dates[i]) << "row " << i;
    EXPECT_EQ(f[4] + f[5], "0000");
    ASSERT_EQ(f[6], expected[i]) << "row " << i;
  }
  EXPECT_EQ(row, swmm.size()) << "dry days must be left out";
}

// 29 February is a row of its own after 28 February, with the rain it was
// given; SWAT+'s day of the year counts it in leap years only.
TEST_F(Output, LeapDayIsItsOwnRowAfterTheTwentyEighthOfFebruary) {
  const SeriesCalendar gregorian(chr::year_month_day{chr::year{1999}, chr::March, chr::day{1}},
                                 ombrix::CalendarKind::gregorian);
  const std::optional<int> after = gregorian.leap_day_after(0);  // March 1999 to February 2000
  ASSERT_TRUE(after);
  DaySeries rain{};
  for (std::size_t d = 0; d < rain.size(); ++d) rain[d] = static_cast<float>(d) + 0.5f;
  const std::map<int, ombrix::LeapDay> leaps = {{0, {*after, 7.25f}}};
  TextSeriesInfo info;
  info.dating.calendar = gregorian;

  info.format = TextFormat::csv;
  const std::vector<std::string> csv = ombrix_test::lines_of(write(info, {rain, rain}, leaps));
  ASSERT_EQ(csv.size(), 1u + 366u + 365u);
  EXPECT_EQ(csv[365], "2000-02-28,364.5\r");
  EXPECT_EQ(csv[366], "2000-02-29,7.25\r");
  EXPECT_EQ(csv[367], "2000-03-01,0.5\r");

  info.format = TextFormat::swatplus;
  const std::vector<std::string> pcp = ombrix_test::lines_of(write(info, {rain, rain}, leaps));
  ASSERT_EQ(pcp.size(), 3u + 366u + 365u);
  EXPECT_EQ(pcp[3], "1999 60 0.5");  // 1 March of a common year
  EXPECT_EQ(pcp[3 + 364], "2000 59 364.5");
  EXPECT_EQ(pcp[3 + 365], "2000 60 7.25");
  EXPECT_EQ(pcp[3 + 366], "2000 61 0.5");  // 1 March of a leap year
}

// The noleap calendar has no 29 February: 1 March is day 60 every year.
TEST_F(Output, NoleapDayOfTheYearIgnoresLeapYears) {
  const SeriesCalendar noleap(chr::year_month_day{chr::year{2000}, chr::January, chr::day{1}},
                              ombrix::CalendarKind::noleap);
  TextSeriesInfo info;
  info.format = TextFormat::swatplus;
  info.dating.calendar = noleap;
  DaySeries rain{};
  const std::vector<std::string> pcp = ombrix_test::lines_of(write(info, {rain}));
  ASSERT_EQ(pcp.size(), 3u + 365u);
  EXPECT_EQ(pcp[3 + 59], "2000 60 0");
  EXPECT_EQ(pcp.back(), "2000 365 0");
  EXPECT_EQ(fields_of(pcp[2], ' ').at(0), "1");
}

// A place that rounds to zero is shown as 0.000, never "-0.000".
TEST_F(Output, SwatplusPlaceNeverShowsANegativeZero) {
  TextSeriesInfo info;
  info.format = TextFormat::swatplus;
  info.lat = -0.0;
  info.lon = -0.0004;
  info.elev = -0.0;
  const std::vector<std::string> pcp = ombrix_test::lines_of(write(info, {DaySeries{}}));
  ASSERT_GE(pcp.size(), 3u);
  EXPECT_EQ(pcp[2], "         1         0     0.000     0.000     0.000");
  info.lat = -0.0006;
  EXPECT_EQ(ombrix_test::lines_of(write(info, {DaySeries{}}))[2],
            "         1         0    -0.001     0.000     0.000");
}

struct UnitsCase {
  const char* name;
  RainUnits units;
  float mm;
  const char* text;  // the amount's text in `units`
};

class Units : public testing::TestWithParam<UnitsCase> {};

// Millimetres pass unchanged; inches and centimetres are divided in double
// and narrowed once.
TEST_P(Units, ConvertsOnce) {
  const UnitsCase& c = GetParam();
  const float converted = ombrix::rain_in_units(c.mm, c.units);
  EXPECT_EQ(rain_text(converted), c.text) << c.mm << " mm";
  if (c.units == RainUnits::mm) {
    EXPECT_EQ(converted, c.mm);
  }
  EXPECT_EQ(ombrix::parse_units(ombrix::units_name(c.units)), c.units);
}

INSTANTIATE_TEST_SUITE_P(Table, Units,
                         testing::Values(UnitsCase{"mm_unchanged", RainUnits::mm, 12.3456789f, "12.3457"},
                                         UnitsCase{"one_inch", RainUnits::in, 25.4f, "1"},
                                         UnitsCase{"a_millimetre_in_inches", RainUnits::in, 1.0f,
                                                   "0.0393701"},
                                         UnitsCase{"one_centimetre", RainUnits::cm, 10.0f, "1"},
                                         UnitsCase{"a_millimetre_in_cm", RainUnits::cm, 1.0f, "0.1"},
                                         UnitsCase{"zero_in_inches", RainUnits::in, 0.0f, "0"}),
                         ombrix_test::RowName());

// Every header names the units.
TEST_F(Output, HeadersNameTheUnits) {
  const std::vector<DaySeries> rain = {DaySeries{}};
  TextSeriesInfo info;
  info.units = RainUnits::in;
  info.format = TextFormat::csv;
  EXPECT_EQ(ombrix_test::lines_of(write(info, rain)).at(0), "year,day,rain_in\r");
  info.dating.calendar = noleap_from_august;
  EXPECT_EQ(ombrix_test::lines_of(write(info, rain)).at(0), "date,rain_in\r");
  info.units = RainUnits::cm;
  info.format = TextFormat::swatplus;
  info.title = "t";
  EXPECT_EQ(ombrix_test::lines_of(write(info, rain)).at(0), "t (cm)");
  // SWMM's file has data lines only (the units are the rain gage's): a dry
  // year writes nothing at all.
  info.format = TextFormat::swmm;
  info.station = "S";
  EXPECT_TRUE(ombrix_test::lines_of(write(info, rain)).empty());
}

// Small files of each dated format, byte for byte.
TEST_F(Output, DatedFormatsEqualTheGoldenFiles) {
  std::vector<DaySeries> years = draw_years(1);
  TextSeriesInfo info;
  info.dating.calendar = noleap_from_august;
  info.title = "ombrix test";
  info.station = "STA01";
  info.lat = 45.5;
  info.lon = -73.25;
  info.elev = 120.0;
  info.format = TextFormat::csv;
  EXPECT_TRUE(ombrix_test::matches_golden(write(info, years), golden("series1_dated.csv")));
  info.format = TextFormat::swatplus;
  EXPECT_TRUE(ombrix_test::matches_golden(write(info, years), golden("series1.pcp")));
  info.format = TextFormat::swmm;
  EXPECT_TRUE(ombrix_test::matches_golden(write(info, years), golden("series1_swmm.dat")));
}

// Nothing is at the final name until finish(); an existing name is refused
// unless forced; abandoning leaves the folder as it was.
// The table of formats: each name chooses its own row, and no other text
// chooses one.
TEST(Formats, EachNameChoosesItsOwnRow) {
  for (const ombrix::FormatRow& row : ombrix::format_table()) {
    EXPECT_EQ(ombrix::format_named(row.name), row.format) << row.name;
    EXPECT_EQ(ombrix::format_name(row.format), row.name);
    EXPECT_EQ(&ombrix::format_row(row.format), &row) << row.name;
  }
  for (const char* other : {"", "TSV", "pcp", "nc", "netcdf4", "tsv "})
    EXPECT_FALSE(ombrix::format_named(other)) << '"' << other << '"';
}

// A batch unit's new tsv file holds exactly the text a run appends (the
// header, then every year, across several writes of its buffer), and the
// digest it took as it wrote is the finished file's.
TEST_F(Output, NewTsvFileHoldsTheAppendedTextAndItsDigest) {
  // About 4 KB a year: past the megabyte the sink gathers before a write.
  const std::vector<DaySeries> years = draw_years(400);
  std::ostringstream appended;
  ombrix::SeriesWriter stream_writer(appended, "memory");
  stream_writer.set_header(ombrix::tsv_header(RainUnits::in));
  ASSERT_TRUE(stream_writer.write_header());
  ombrix::TsvYearSink appending(stream_writer, RainUnits::in);
  const fs::path path = scratch() / "unit.tsv";
  std::string failure;
  const std::unique_ptr<ombrix::NewTsvSink> sink =
      ombrix::NewTsvSink::create(path.string(), false, RainUnits::in, failure);
  ASSERT_TRUE(sink) << failure;
  for (int y = 0; y < static_cast<int>(years.size()); ++y) {
    const ombrix::YearOfRain year{y, years[static_cast<std::size_t>(y)],
                                  y % 4 == 1 ? std::optional(ombrix::LeapDay{58, 3.5f}) : std::nullopt};
    ASSERT_TRUE(appending.write_year(year));
    ASSERT_TRUE(sink->write_year(year)) << sink->failure();
  }
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(sink->finish()) << sink->failure();
  ASSERT_TRUE(stream_writer.close());
  const std::string text = read_file(path);
  EXPECT_EQ(text.size(), appended.str().size());
  EXPECT_TRUE(text == appended.str()) << "the texts differ";
  EXPECT_EQ(sink->sha256(), ombrix::file_sha256_hex(path.string()).value_or("none"));
}

TEST_F(Output, NewFileAppearsOnlyWhenFinished) {
  const fs::path path = scratch() / "new.csv";
  std::string failure;
  std::optional<ombrix::NewFile> file = ombrix::NewFile::create(path.string(), false, failure);
  ASSERT_TRUE(file) << failure;
  ASSERT_TRUE(file->write("abc\n", 4));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(fs::path(file->temporary_path()).parent_path(), scratch());
  ASSERT_TRUE(file->finish()) << file->failure();
  EXPECT_EQ(read_file(path), "abc\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch()), fs::directory_iterator()), 1);

  EXPECT_FALSE(ombrix::NewFile::create(path.string(), false, failure));
  EXPECT_EQ(failure, "Error: \"" + path.string() + "\" exists; give --force to replace it.");
  EXPECT_EQ(read_file(path), "abc\n");

  std::optional<ombrix::NewFile> forced = ombrix::NewFile::create(path.string(), true, failure);
  ASSERT_TRUE(forced);
  ASSERT_TRUE(forced->write("x\n", 2));
  forced->abandon();
  EXPECT_EQ(read_file(path), "abc\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch()), fs::directory_iterator()), 1);

  // A name that appears while the file is written stays as it is.
  const fs::path late = scratch() / "late.csv";
  std::optional<ombrix::NewFile> racing = ombrix::NewFile::create(late.string(), false, failure);
  ASSERT_TRUE(racing);
  write_file(late, "theirs\n");
  ASSERT_TRUE(racing->write("ours\n", 5));
  EXPECT_FALSE(racing->finish());
  EXPECT_EQ(read_file(late), "theirs\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch()), fs::directory_iterator()), 2);
}

// The names in a folder that start with a dot: temporary files left behind.
std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().starts_with(".")) names.push_back(item.path().filename().string());
  return names;
}

// Files finished inside a holding scope get no name until their group is
// named: then every file is named at once, a name that appeared meanwhile
// stays as it is (that file alone fails), --force replaces, and no
// temporary file is left.
TEST_F(Output, HeldFilesAppearWhenTheirGroupIsNamed) {
  const int folder = ::open(scratch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  write_file(scratch() / "c.csv", "old\n");
  std::string failure;
  std::vector<ombrix::HeldFile> held;
  {
    ombrix::HoldFinishedFiles hold;
    std::optional<ombrix::NewFile> a = ombrix::NewFile::create_at(folder, "a.csv", "A", false, failure);
    std::optional<ombrix::NewFile> b = ombrix::NewFile::create_at(folder, "b.csv", "B", false, failure);
    std::optional<ombrix::NewFile> c = ombrix::NewFile::create((scratch() / "c.csv").string(), true, failure);
    ASSERT_TRUE(a && b && c) << failure;
    ASSERT_TRUE(a->write("first\n", 6) && b->write("second\n", 7) && c->write("third\n", 6));
    ASSERT_TRUE(a->finish() && b->finish() && c->finish());
    held = hold.take();
  }
  ASSERT_EQ(held.size(), 3U);
  EXPECT_EQ(held[0].bytes(), 6U);
  EXPECT_EQ(held[1].bytes(), 7U);
  EXPECT_FALSE(fs::exists(scratch() / "a.csv"));
  EXPECT_EQ(read_file(scratch() / "c.csv"), "old\n");
  EXPECT_EQ(hidden_names(scratch()).size(), 3U);
  write_file(scratch() / "b.csv", "theirs\n");

  const std::vector<std::string> failures = ombrix::name_held_files(held);
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "", "Error: \"B\" appeared while the series was written; it was left alone.", ""}));
  EXPECT_EQ(read_file(scratch() / "a.csv"), "first\n");
  EXPECT_EQ(read_file(scratch() / "b.csv"), "theirs\n");
  EXPECT_EQ(read_file(scratch() / "c.csv"), "third\n");
  EXPECT_EQ(hidden_names(scratch()), std::vector<std::string>{});
  struct stat status {};
  ASSERT_EQ(::stat((scratch() / "a.csv").c_str(), &status), 0);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  ::close(folder);
}

// A held file that is never named leaves nothing: not when its scope ends
// before it is taken, nor when it is taken and dropped.
TEST_F(Output, HeldFilesNeverNamedLeaveNothing) {
  std::string failure;
  for (const bool taken : {false, true}) {
    {
      ombrix::HoldFinishedFiles hold;
      std::optional<ombrix::NewFile> file =
          ombrix::NewFile::create((scratch() / "dropped.csv").string(), false, failure);
      ASSERT_TRUE(file) << failure;
      ASSERT_TRUE(file->write("x\n", 2) && file->finish());
      EXPECT_EQ(hidden_names(scratch()).size(), 1U);
      if (taken) static_cast<void>(hold.take());
    }
    EXPECT_TRUE(fs::is_empty(scratch())) << (taken ? "taken" : "left in its scope");
  }
}

// The program itself: formats through the command line.
// 2027-01-01T00:00:00Z, the NetCDF history's time in these tests.
constexpr const char* fixed_epoch = "1798761600";

class OutputProgram : public ombrix_test::ScratchDirTest {
protected:
  OutputProgram() : ScratchDirTest("ombrix-output-program") {}
  ombrix_test::ChildResult run(std::vector<std::string> arguments, std::optional<rlim_t> limit = {}) {
    ombrix_test::ChildSpec setup;
    setup.argv = {OMBRIX_EXE};
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.directory = scratch();
    setup.streams = scratch();
    setup.file_size_limit = limit;
    if (limit) setup.ignored_signals = {SIGXFSZ};
    // A NetCDF file's history begins with the run's time: fixed, so that two
    // runs write the same bytes.
    setup.environment = {"SOURCE_DATE_EPOCH=" + std::string(fixed_epoch)};
    return ombrix_test::run_child(setup);
  }
  // The files in the folder other than the child's captured standard input.
  std::size_t entries() const {
    std::size_t n = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch()))
      if (entry.path().filename() != "stdin") ++n;
    return n;
  }
};

// Without a start, csv writes year and day numbers; the tsv default is the
// file it always was.
TEST_F(OutputProgram, UndatedCsvEqualsTheGoldenFile) {
  const ombrix_test::ChildResult r = run({"--seed=42", "--format=csv", "--output=s.csv", "1", "500"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ombrix_test::matches_golden(read_file(scratch() / "s.csv"), golden("series1.csv")));
}

// An existing file is refused (status 2, nothing touched) unless --force.
TEST_F(OutputProgram, ExistingFileIsRefusedUnlessForced) {
  write_file(scratch() / "s.csv", "mine\n");
  for (const char* format : {"--format=csv"}) {
    const ombrix_test::ChildResult r = run({"--seed=1", format, "--output=s.csv", "1", "500"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: \"s.csv\" exists; give --force to replace it.\n");
    EXPECT_EQ(read_file(scratch() / "s.csv"), "mine\n");
  }
  const ombrix_test::ChildResult r =
      run({"--seed=1", "--format=csv", "--force", "--output=s.csv", "1", "500"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(scratch() / "s.csv").substr(0, 18), "year,day,rain_mm\r\n");
  EXPECT_EQ(entries(), 1u);
}

// A write that fails partway (a file size limit) leaves nothing at the final
// name and no temporary file.
TEST_F(OutputProgram, FailedWriteLeavesNoFile) {
  const ombrix_test::ChildResult r = run({"--seed=1", "--format=csv", "--output=s.csv", "20", "500"}, 3000);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Error: cannot write to \"s.csv\": File too large\n");
  EXPECT_FALSE(fs::exists(scratch() / "s.csv"));
  EXPECT_EQ(entries(), 0u);
}

// A stop signal ends the run without a file at the final name, and the
// temporary file is removed.
TEST_F(OutputProgram, StopSignalLeavesNoFile) {
  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE, "--seed=1", "--format=csv", "--output=s.csv", "100000000", "500"};
  setup.directory = scratch();
  setup.streams = scratch();
  ombrix_test::Child child = ombrix_test::start_child(setup);
  ASSERT_GT(child.pid, 0);
  // Wait until the temporary file exists, so the signal lands mid-run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entries() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t running = entries();
  ::kill(child.pid, SIGTERM);  // whatever was seen, so the child never outlives the test
  const ombrix_test::ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(running, 1u) << "the temporary file did not appear";
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(entries(), 0u);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> options;
  const char* error;
};

class OutputRefusals : public OutputProgram, public testing::WithParamInterface<RefusalCase> {};

// Options that do not fit together are refused before anything is drawn.
TEST_P(OutputRefusals, AreOneLineAndStatusTwo) {
  std::vector<std::string> arguments = GetParam().options;
  arguments.insert(arguments.end(), {"1", "500"});
  const ombrix_test::ChildResult r = run(arguments);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string(GetParam().error) + "\n");
  EXPECT_EQ(entries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputRefusals,
    testing::Values(
        RefusalCase{
            "netcdf_without_a_start",
            {"--format=netcdf", "--output=s.nc"},
            "Error: --format=netcdf writes calendar dates: give the first day with --start=YYYY-MM-DD."},
        RefusalCase{"csv_without_a_file",
                    {"--format=csv"},
                    "Error: --format=csv makes a new file: give it a name with --output=FILE."},
        RefusalCase{"netcdf_to_standard_output",
                    {"--format=netcdf", "--output=-", "--start=2001-08-01"},
                    "Error: --format=netcdf makes a new file: give it a name with --output=FILE."},
        RefusalCase{
            "swmm_without_a_start",
            {"--format=swmm", "--output=s.dat"},
            "Error: --format=swmm writes calendar dates: give the first day with --start=YYYY-MM-DD."},
        RefusalCase{"station_without_swmm",
                    {"--station=A"},
                    "Error: option --station goes with --format=swmm or --format=netcdf."},
        RefusalCase{"lat_without_swatplus",
                    {"--format=csv", "--output=s.csv", "--lat=10"},
                    "Error: options --lat, --lon and --elev go with --format=swatplus or --format=netcdf."},
        RefusalCase{"force_with_tsv",
                    {"--force"},
                    "Error: option --force goes with a format that makes a new file (--format=csv, ...)."},
        RefusalCase{"unknown_format",
                    {"--format=xls"},
                    "Error: option --format needs one of tsv, csv, swatplus, swmm, netcdf: --format=NAME."},
        RefusalCase{
            "unknown_units", {"--units=ft"}, "Error: option --units needs one of mm, in, cm: --units=NAME."},
        RefusalCase{"lat_out_of_range",
                    {"--lat=91"},
                    "Error: option --lat needs degrees north from -90 to 90: --lat=DEG."}),
    ombrix_test::RowName());

// One series on several cores: the bytes of one core, in every format, with
// every option that changes them. 203 years: blocks of 16 years and a last
// one cut short, leap years with their 29 February from their own stream.
struct JobsCase {
  const char* name;
  std::vector<std::string> options;
  const char* file;  // the series file the options name
};

void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

// A NetCDF file's contents as bytes: each attribute (but `left_out`) and
// each variable's name, type, shape and values, in the file's order.
std::string netcdf_contents(const fs::path& path, std::string_view left_out) {
  int file = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR) return "(not a NetCDF file)";
  std::string contents;
  int variables = 0;
  nc_inq_nvars(file, &variables);
  for (int var = NC_GLOBAL; var < variables; ++var) {
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    int dims = 0;
    int dim_ids[NC_MAX_VAR_DIMS] = {};
    int attributes = 0;
    if (var == NC_GLOBAL) {
      nc_inq_natts(file, &attributes);
    } else {
      nc_inq_var(file, var, name, &type, &dims, dim_ids, &attributes);
      std::size_t values = 1;
      for (int d = 0; d < dims; ++d) {
        std::size_t length = 0;
        nc_inq_dimlen(file, dim_ids[d], &length);
        values *= length;
      }
      std::size_t size = 0;
      nc_inq_type(file, type, nullptr, &size);
      std::string data(values * size, '\0');
      nc_get_var(file, var, data.data());
      contents += std::string(name) + " " + std::to_string(type) + " " + std::to_string(values) + ":" + data;
    }
    for (int a = 0; a < attributes; ++a) {
      char attribute[NC_MAX_NAME + 1] = {};
      std::size_t length = 0;
      nc_inq_attname(file, var, a, attribute);
      if (var == NC_GLOBAL && attribute == left_out) continue;
      nc_inq_att(file, var, attribute, &type, &length);
      std::size_t size = 0;
      nc_inq_type(file, type, nullptr, &size);
      std::string value(length * size, '\0');
      nc_get_att(file, var, attribute, value.data());
      contents += std::string(name) + ":" + attribute + "=" + value + "\n";
    }
  }
  nc_close(file);
  return contents;
}

class JobsAgree : public OutputProgram, public testing::WithParamInterface<JobsCase> {};

TEST_P(JobsAgree, EightCoresWriteTheBytesOfOne) {
  const JobsCase& c = GetParam();
  std::map<std::string, std::string> files, outs;
  for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
    // The tsv file is appended to: both runs find the same earlier content.
    if (c.file == std::string("s.txt")) write_file(scratch() / c.file, "an earlier run\n");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {jobs, "--seed=77", "203", "500"});
    const ombrix_test::ChildResult r = run(arguments);
    ASSERT_EQ(r.status, 0) << jobs << ": " << r.err;
    EXPECT_EQ(r.err, "") << jobs;
    // A NetCDF history holds the command line, --jobs=N too, and HDF5
    // checksums its headers: every variable's values and every other
    // attribute must be the same.
    files[jobs] = c.file == std::string("s.nc") ? netcdf_contents(scratch() / c.file, "history")
                                                : read_file(scratch() / c.file);
    outs[jobs] = r.out;
    fs::remove(scratch() / c.file);
  }
  EXPECT_GT(files["--jobs=1"].size(), 100'000u);
  EXPECT_TRUE(files["--jobs=1"] == files["--jobs=8"]) << c.file << " differs";
  EXPECT_EQ(outs["--jobs=1"], outs["--jobs=8"]);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JobsAgree,
    testing::Values(
        JobsCase{"tsv_appended", {"--output=s.txt"}, "s.txt"},
        JobsCase{"tsv_gregorian_in_inches",
                 {"--output=s.txt", "--start=1999-08-01", "--calendar=gregorian", "--units=in"},
                 "s.txt"},
        // --report's figures come from every year, added in order.
        JobsCase{"tsv_with_report", {"--output=s.txt", "--report"}, "s.txt"},
        // Years that follow from one another: a persistent chain, and a
        // ramped scenario whose curves change every year.
        JobsCase{"tsv_profile_gregorian",
                 {"--output=s.txt", "--persistence=0.4", "--mix=0.6,0.4", "--start=1999-08-01",
                  "--calendar=gregorian"},
                 "s.txt"},
        JobsCase{"csv_ramped_scenario",
                 {"--format=csv", "--output=s.csv", "--scale-rain=1.2", "--scale-wetdays=0.9", "--ramp=0:60"},
                 "s.csv"},
        JobsCase{"csv_undated_in_cm", {"--format=csv", "--output=s.csv", "--units=cm"}, "s.csv"},
        JobsCase{"csv_gregorian",
                 {"--format=csv", "--output=s.csv", "--start=1999-11-01", "--calendar=gregorian"},
                 "s.csv"},
        JobsCase{"swatplus_gregorian",
                 {"--format=swatplus", "--output=s.pcp", "--start=1999-08-01", "--calendar=gregorian",
                  "--lat=-33.9"},
                 "s.pcp"},
        JobsCase{"swmm_noleap",
                 {"--format=swmm", "--output=s.dat", "--start=1999-08-01", "--station=G1"},
                 "s.dat"},
        JobsCase{"netcdf_gregorian",
                 {"--format=netcdf", "--output=s.nc", "--start=1999-08-01", "--calendar=gregorian"},
                 "s.nc"}),
    ombrix_test::RowName());

// The series on standard output, through the stream, and "Finished" on
// standard error.
TEST_F(OutputProgram, EightCoresToStandardOutputWriteTheBytesOfOne) {
  const ombrix_test::ChildResult one = run({"--jobs=1", "--output=-", "--seed=5", "100", "500"});
  const ombrix_test::ChildResult eight = run({"--jobs=8", "--output=-", "--seed=5", "100", "500"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(one.out.size(), eight.out.size());
  EXPECT_TRUE(one.out == eight.out);
  EXPECT_EQ(eight.err, "Finished\n");
}

// More jobs than cores is a request met with the cores: on one core and on
// two (a small laptop, a batch job's cgroup) the run says only "Finished",
// with no word from the scheduler's library, and writes the bytes of one job.
TEST_F(OutputProgram, MoreJobsThanCoresSayNothingAndWriteTheBytesOfOne) {
  ombrix_test::ChildSpec setup;
  setup.directory = scratch();
  setup.streams = scratch();
  setup.argv = {OMBRIX_EXE, "--jobs=1", "--output=-", "--seed=5", "100", "500"};
  const ombrix_test::ChildResult one = ombrix_test::run_child(setup);
  ASSERT_EQ(one.status, 0) << one.err;
  for (const int cores : {1, 2}) {
    for (const char* jobs : {"--jobs=3", "--jobs=64"}) {
      setup.cores = cores;
      setup.argv = {OMBRIX_EXE, jobs, "--output=-", "--seed=5", "100", "500"};
      const ombrix_test::ChildResult r = ombrix_test::run_child(setup);
      EXPECT_EQ(r.status, 0) << cores << " cores, " << jobs;
      EXPECT_EQ(r.err, "Finished\n") << cores << " cores, " << jobs;
      EXPECT_TRUE(r.out == one.out) << cores << " cores, " << jobs << ": the series differs";
    }
  }
}

// A stop signal in the middle of a run on eight cores: the appended file
// keeps the earlier content and whole years, exactly those one core writes.
TEST_F(OutputProgram, StopSignalOnEightCoresKeepsWholeYears) {
  const std::string earlier = "an earlier run\n";
  write_file(scratch() / "s.txt", earlier);
  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE, "--jobs=8", "--seed=9", "--output=s.txt", "100000000", "500"};
  setup.directory = scratch();
  setup.streams = scratch();
  ombrix_test::Child child = ombrix_test::start_child(setup);
  ASSERT_GT(child.pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::file_size(scratch() / "s.txt") < 2'000'000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child.pid, SIGTERM);
  const ombrix_test::ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "");  // no "Finished"

  const std::string stopped = read_file(scratch() / "s.txt");
  ASSERT_EQ(stopped.rfind(earlier, 0), 0u);
  const std::string series = stopped.substr(earlier.size());
  const auto lines = static_cast<std::size_t>(std::count(series.begin(), series.end(), '\n'));
  ASSERT_GE(lines, 1u);
  ASSERT_EQ((lines - 1) % 365, 0u) << lines << " lines: not whole years";
  const int years = static_cast<int>((lines - 1) / 365);
  ASSERT_GT(years, 0);
  fs::remove(scratch() / "s.txt");
  ASSERT_EQ(run({"--jobs=1", "--seed=9", "--output=s.txt", std::to_string(years), "500"}).status, 0);
  EXPECT_TRUE(read_file(scratch() / "s.txt") == series) << years << " years differ from one core's";
}

// The text formats on standard output: the bytes of the file, and
// "Finished" on standard error, as with tsv.
TEST_F(OutputProgram, TextFormatsGoToStandardOutputAsToAFile) {
  const std::vector<std::vector<std::string>> formats = {
      {"--format=csv"},
      {"--format=csv", "--start=2000-01-01", "--calendar=gregorian", "--units=cm"},
      {"--format=swatplus", "--start=2000-01-01", "--lat=10"},
      {"--format=swmm", "--start=2000-01-01", "--units=in"}};
  for (const std::vector<std::string>& format : formats) {
    std::vector<std::string> arguments = format;
    arguments.insert(arguments.end(), {"--seed=11", "--jobs=2", "--output=f", "3", "500"});
    const ombrix_test::ChildResult to_file = run(arguments);
    ASSERT_EQ(to_file.status, 0) << format[0] << ": " << to_file.err;
    arguments[arguments.size() - 3] = "--output=-";
    const ombrix_test::ChildResult piped = run(arguments);
    ASSERT_EQ(piped.status, 0) << format[0] << ": " << piped.err;
    EXPECT_EQ(piped.err, "Finished\n") << format[0];
    EXPECT_GT(piped.out.size(), 100u) << format[0];
    EXPECT_TRUE(piped.out == read_file(scratch() / "f")) << format[0] << ": the piped series differs";
    EXPECT_FALSE(fs::exists(scratch() / "-"));
    fs::remove(scratch() / "f");
  }
}

// SWAT+ simulates real leap years: its file is Gregorian without being asked,
// so 2000 has 366 rows and 31 December is day 366; SWMM's file may be in
// inches, a unit its rain gage knows.
TEST_F(OutputProgram, SwatplusIsGregorianAndSwmmTakesInches) {
  ombrix_test::ChildResult r =
      run({"--seed=3", "--format=swatplus", "--start=2000-01-01", "--output=s.pcp", "2", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> pcp = ombrix_test::lines_of(read_file(scratch() / "s.pcp"));
  ASSERT_EQ(pcp.size(), 3u + 366u + 365u);
  EXPECT_EQ(fields_of(pcp[3 + 59], ' ').at(1), "60");  // 29 February 2000
  EXPECT_EQ(fields_of(pcp[3 + 365], ' ').at(0) + " " + fields_of(pcp[3 + 365], ' ').at(1), "2000 366");
  EXPECT_EQ(fields_of(pcp.back(), ' ').at(0) + " " + fields_of(pcp.back(), ' ').at(1), "2001 365");
  // The same as asking for it.
  r = run({"--seed=3", "--format=swatplus", "--start=2000-01-01", "--calendar=gregorian", "--output=g.pcp",
           "2", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(scratch() / "g.pcp") == read_file(scratch() / "s.pcp"));

  r = run({"--seed=3", "--format=swmm", "--start=2000-01-01", "--units=in", "--station=G", "--output=s.dat",
           "1", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(read_file(scratch() / "s.dat").empty());
}

// The tsv file in other units: its header says which; the rain is the
// millimetres' divided once.
TEST_F(OutputProgram, TsvInInchesNamesItsUnits) {
  const ombrix_test::ChildResult r = run({"--seed=42", "--units=in", "--output=in.txt", "1", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = ombrix_test::lines_of(read_file(scratch() / "in.txt"));
  const DaySeries rain = draw_years(1).at(0);
  ASSERT_EQ(lines.size(), rain.size() + 1);
  EXPECT_EQ(lines[0], "yr\tday\train_in");
  for (std::size_t d = 0; d < rain.size(); ++d)
    ASSERT_EQ(fields_of(lines[d + 1], '\t').at(2), rain_text(ombrix::rain_in_units(rain[d], RainUnits::in)))
        << "day " << d;
}

// The program's NetCDF file holds the very floats the model drew, one time
// step a day; a Gregorian file holds the noleap file's days and the leap days
// beside them.
std::vector<float> precip_of(const fs::path& path) {
  int file = 0;
  int variable = 0;
  int dimension = 0;
  std::size_t steps = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR) return {};
  std::vector<float> values;
  if (nc_inq_varid(file, "precip", &variable) == NC_NOERR &&
      nc_inq_dimid(file, "time", &dimension) == NC_NOERR &&
      nc_inq_dimlen(file, dimension, &steps) == NC_NOERR) {
    values.resize(steps);
    if (steps > 0 && nc_get_var_float(file, variable, values.data()) != NC_NOERR) values.clear();
  }
  nc_close(file);
  return values;
}

// A text attribute of a variable (or of the file, for a null name); empty
// when missing.
std::string text_attribute(const fs::path& path, const char* variable, const char* name) {
  int file = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR) return {};
  int var = NC_GLOBAL;
  std::size_t length = 0;
  std::string value;
  if ((variable == nullptr || nc_inq_varid(file, variable, &var) == NC_NOERR) &&
      nc_inq_attlen(file, var, name, &length) == NC_NOERR) {
    value.resize(length);
    if (nc_get_att_text(file, var, name, value.data()) != NC_NOERR) value.clear();
  }
  nc_close(file);
  return value;
}

// The program's NetCDF file: the place, the station and the command line
// given, the history stamped with SOURCE_DATE_EPOCH's time.
TEST_F(OutputProgram, NetcdfNamesItsPlaceStationAndCommandLine) {
  const ombrix_test::ChildResult r =
      run({"--seed=4", "--format=netcdf", "--start=2003-08-01", "--output=p.nc", "--lat=47.5",
           "--lon=-122.25", "--elev=130", "--station=SEA 1", "1", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path path = scratch() / "p.nc";
  EXPECT_EQ(
      text_attribute(path, nullptr, "history"),
      "2027-01-01T00:00:00Z: ombrix --seed=4 --format=netcdf --start=2003-08-01 --output=p.nc --lat=47.5 "
      "--lon=-122.25 --elev=130 '--station=SEA 1' 1 500");
  const std::string comment = text_attribute(path, nullptr, "comment");
  EXPECT_TRUE(comment.starts_with("ombrix ") && comment.ends_with(", seed 4, 1 years")) << comment;
  EXPECT_EQ(text_attribute(path, "precip", "coordinates"), "station lat lon alt");
  int file = 0;
  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
  int var = 0;
  double values[3] = {};
  const char* names[3] = {"lat", "lon", "alt"};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(nc_inq_varid(file, names[i], &var) == NC_NOERR &&
                nc_get_var_double(file, var, &values[i]) == NC_NOERR)
        << names[i];
  char station[6] = {};
  EXPECT_TRUE(nc_inq_varid(file, "station", &var) == NC_NOERR &&
              nc_get_var_text(file, var, station) == NC_NOERR);
  nc_close(file);
  EXPECT_EQ(values[0], 47.5);
  EXPECT_EQ(values[1], -122.25);
  EXPECT_EQ(values[2], 130.0);
  EXPECT_EQ(std::string(station, 5), "SEA 1");
}

TEST_F(OutputProgram, NetcdfHoldsTheDrawnRain) {
  ombrix_test::ChildResult r = run({"--seed=" + std::to_string(seed), "--format=netcdf", "--start=2003-08-01",
                                    "--output=noleap.nc", "2", std::to_string(map_mm)});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--seed=" + std::to_string(seed), "--format=netcdf", "--start=2003-08-01", "--calendar=gregorian",
           "--output=gregorian.nc", "2", std::to_string(map_mm)});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<DaySeries> drawn = draw_years(2);
  const std::vector<float> noleap = precip_of(scratch() / "noleap.nc");
  ASSERT_EQ(noleap.size(), 730u);
  for (std::size_t i = 0; i < noleap.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(noleap[i]), std::bit_cast<std::uint32_t>(drawn[i / 365][i % 365]))
        << "day " << i;

  // 2003-08-01 to 2004-07-31 holds 29 February 2004, after model day 211.
  std::vector<float> gregorian = precip_of(scratch() / "gregorian.nc");
  ASSERT_EQ(gregorian.size(), 731u);
  gregorian.erase(gregorian.begin() + 212);
  for (std::size_t i = 0; i < gregorian.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(gregorian[i]), std::bit_cast<std::uint32_t>(noleap[i]))
        << "day " << i;
}

}  // namespace

// FIPS 180-2's examples, and a digest taken in pieces across a read buffer's
// size: what sha256sum prints for the same bytes.
TEST(Digest, MatchesThePublishedExamples) {
  EXPECT_EQ(ombrix::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ombrix::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(ombrix::sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  ombrix::Sha256 pieces;
  for (std::size_t at = 0; at < million.size(); at += 65'537)
    pieces.add(std::string_view(million).substr(at, 65'537));
  EXPECT_EQ(pieces.hex(), ombrix::sha256_hex(million));
}

TEST_F(Output, FileDigestReadsTheWholeFile) {
  const auto path = scratch() / "bytes";
  const std::string bytes(200'000, 'a');
  ombrix_test::write_file(path, bytes);
  EXPECT_EQ(ombrix::file_sha256_hex(path.string()), ombrix::sha256_hex(bytes));
  EXPECT_EQ(ombrix::file_sha256_hex((scratch() / "absent").string()), std::nullopt);
}

// The NetCDF module as the program finds it: a plain run never needs it, a
// NetCDF run needs it beside the program (found through the program's real
// path, not the name it was started by), and a missing, broken or stale
// module is one line and status 3 with nothing written.
// libcrypto is loaded only when a digest is taken (a batch's units), then by
// its absolute path; a single run of any format never maps it. The loader's
// own trace (LD_DEBUG=files) tells; a build that links it in (instrumented)
// has nothing to show.
struct CryptoLoadCase {
  const char* name;
  std::vector<std::string> arguments;
  bool loads;
};

class CryptoLoads : public OutputProgram, public testing::WithParamInterface<CryptoLoadCase> {};

TEST_P(CryptoLoads, OnlyWhenADigestIsTaken) {
  write_file(scratch() / "sites.csv", "site_id,map\na,500\n");
  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE};
  setup.argv.insert(setup.argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  setup.directory = scratch();
  setup.streams = scratch();
  setup.environment = {"LD_DEBUG=files"};
  const ombrix_test::ChildResult r = ombrix_test::run_child(setup);
  ASSERT_EQ(r.status, 0) << r.err;
  if (r.err.find("libcrypto.so.3 [0];  needed by") != std::string::npos)
    GTEST_SKIP() << "this build links libcrypto in";
  const bool loaded = r.err.find("libcrypto") != std::string::npos;
  EXPECT_EQ(loaded, GetParam().loads) << r.err;
  if (GetParam().loads) {
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex("file=/[^ ]*/libcrypto\\.so\\.3 \\[0\\];  dynamically loaded")))
        << "not loaded by its absolute path: " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CryptoLoads,
    testing::Values(CryptoLoadCase{"Tsv", {"--seed=1", "--output=s.tsv", "1", "500"}, false},
                    CryptoLoadCase{"Csv", {"--seed=1", "--format=csv", "--output=s.csv", "1", "500"}, false},
                    CryptoLoadCase{"Batch", {"--sites=sites.csv", "--seed=1", "--output=out", "2"}, true}),
    ombrix_test::RowName());

class NetcdfModuleProgram : public OutputProgram {
protected:
  // The program in a folder of its own, as a copy (nothing beside it) or a
  // symbolic link (the module beside the real program).
  fs::path program(bool link) {
    const fs::path folder = scratch() / "bin";
    fs::create_directory(folder);
    fs::path path = folder / "ombrix";
    if (link)
      fs::create_symlink(OMBRIX_EXE, path);
    else
      fs::copy_file(OMBRIX_EXE, path);
    return path;
  }
  ombrix_test::ChildResult run_program(const fs::path& path, const std::string& format) {
    ombrix_test::ChildSpec setup;
    setup.argv = {
        path.string(), "--seed=1", "--start=2003-08-01", "--format=" + format, "--output=s." + format,
        "2",           "500"};
    setup.directory = scratch();
    setup.streams = scratch();
    return ombrix_test::run_child(setup);
  }
  // The files the run left in its folder (the program's aside).
  std::size_t written() const { return entries() - (fs::exists(scratch() / "bin") ? 1 : 0); }
};

struct ModuleCase {
  const char* name;
  const char* module;   // a file copied beside the program at the module's name, or ""
  const char* garbage;  // else, when not null, the text of a file there
  const char* reason;   // what the line says after `Error: cannot write "s.netcdf": `
};

class NetcdfModuleRefusals : public NetcdfModuleProgram, public testing::WithParamInterface<ModuleCase> {};

TEST_P(NetcdfModuleRefusals, AreOneLineAndStatusThree) {
#ifdef OMBRIX_NETCDF_BUILTIN
  GTEST_SKIP() << "this build links the NetCDF writer into the program (OMBRIX_NETCDF_MODULE is off)";
#endif
  const ModuleCase& row = GetParam();
  const fs::path path = program(false);
  const fs::path module = path.parent_path() / "ombrix_netcdf_module.so";
  if (row.garbage != nullptr) write_file(module, row.garbage);
  if (*row.module != '\0') fs::copy_file(row.module, module);
  const ombrix_test::ChildResult r = run_program(path, "netcdf");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: cannot write \"s.netcdf\": ")) << r.err;
  EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(written(), 0u);
  // A tsv run of the same program never looks for the module.
  const ombrix_test::ChildResult tsv = run_program(path, "tsv");
  EXPECT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NetcdfModuleRefusals,
                         testing::Values(ModuleCase{"missing", "", nullptr,
                                                    "the NetCDF module was not found (neither \""},
                                         ModuleCase{"not_a_shared_object", "", "not a shared object\n",
                                                    "the NetCDF module could not be loaded: "},
                                         ModuleCase{"of_another_build", OMBRIX_STALE_NETCDF_MODULE, nullptr,
                                                    "\" is of another build (0.0.0/0, the program "}),
                         ombrix_test::RowName());

// Started through a symbolic link in another folder, the program still finds
// the module beside its real file.
TEST_F(NetcdfModuleProgram, LinkToTheProgramFindsTheModuleBesideIt) {
  const ombrix_test::ChildResult r = run_program(program(true), "netcdf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int file = 0;
  ASSERT_EQ(nc_open((scratch() / "s.netcdf").c_str(), NC_NOWRITE, &file), NC_NOERR);
  nc_close(file);
}
