#include "driver/commands/fit_command.h"

#include <gtest/gtest.h>

#include "driver/cli/combination_rules.h"
#include "model/Ombrix.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ombrix::Outcome;

// run_fit on files: a refusal with one "Error: " line for every unusable
// record, and the paste-ready command line for a good one.
class FitRun : public ombrix_test::ScratchDirTest {
protected:
  FitRun() : ScratchDirTest("fit-command") {}
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (scratch() / name).string();
    ombrix_test::write_file(path, text);
    return path;
  }
  Outcome fit(const std::string& path, double wet_threshold = 0.0) {
    ombrix::FitSettings settings;
    settings.path = path;
    settings.read.wet_threshold = wet_threshold;
    out.str("");
    err.str("");
    return ombrix::run_fit(settings, out, err);
  }
  Outcome command(const ombrix::Options& options, std::span<const std::string> values = {}) {
    out.str("");
    err.str("");
    return ombrix::run_fit_command(options, values, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(FitRun, Errors) {
  EXPECT_EQ(fit("/nonexistent/obs.csv"), Outcome::refused);
  EXPECT_EQ(err.str(), "Error: /nonexistent/obs.csv: No such file or directory\n");
  EXPECT_EQ(fit(scratch().string()), Outcome::refused);  // a directory
  EXPECT_EQ(err.str(), "Error: " + scratch().string() + ": Is a directory\n");
  // A device is refused unread: /dev/zero would never end.
  EXPECT_EQ(fit("/dev/zero"), Outcome::refused);
  EXPECT_EQ(
      err.str(),
      "Error: /dev/zero: a character device, not a regular file or a pipe: a record is read from a file\n");

  const std::string bad = write("bad.csv", "date,rain\n2001-01-01,x\n");
  EXPECT_EQ(fit(bad), Outcome::refused);
  EXPECT_EQ(err.str(), "Error: " + bad + ":2: cannot read the rain \"x\"\n");

  std::string year = "date,rain\n";
  for (int d = 1; d <= 28; ++d)
    year += "2001-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",1\n";
  const std::string shorter = write("short.csv", year);
  EXPECT_EQ(fit(shorter), Outcome::refused);
  EXPECT_EQ(err.str(), "Error: " + shorter + ": only 28 usable days; a fit needs at least 365\n");

  std::string dry = "yr\tday\train\n";
  for (int d = 0; d < 365; ++d) dry += "0\t" + std::to_string(d) + "\t" + (d == 5 ? "0.2" : "0") + "\n";
  const std::string dry_path = write("dry.txt", dry);
  EXPECT_EQ(fit(dry_path, 0.5), Outcome::refused);  // the one wet day is below the threshold
  EXPECT_EQ(err.str(), "Error: " + dry_path + ": no rainy day (rain above 0.5 mm) among 365 usable days\n");
  EXPECT_EQ(out.str(), "");
}

// The options reach the fit: the summary line names the threshold and the
// year start given, and numbers beside --fit are refused before any reading.
TEST_F(FitRun, CommandTakesTheOptions) {
  ombrix::Options options;
  options.fit = OMBRIX_TEST_DATA "/station.csv";
  options.year_start = ombrix::MonthDay{3, 15};
  options.wet_threshold = 1.0;
  options.rain_column = ombrix::ColumnChoice{"prcp", 0};
  options.missing = std::vector<std::string>{"", "NA", "-9999"};
  ASSERT_EQ(command(options), Outcome::completed) << err.str();
  // The summary, the start that dates a series as the record, then the columns read.
  const std::string summary =
      "fitted to 868 usable days (189 rainy, above 1 mm) in 3 years from 03-15\n"
      "dates: day 0 is 03-15; pass --start=YYYY-03-15 (any year) for a dated series\n"
      "columns read: date \"DATE\" (column 2), rain \"PRCP\" (column 3), comma-separated\n";
  EXPECT_NE(out.str().find('\n' + summary), std::string::npos) << out.str();

  // The column chosen is the column read: TMAX has no day without rain.
  options.rain_column = ombrix::ColumnChoice{"", 4};
  ASSERT_EQ(command(options), Outcome::completed) << err.str();
  EXPECT_NE(out.str().find("fitted to 893 usable days (893 rainy"), std::string::npos) << out.str();
}

// What the reader left out is said on standard error, one "Warning: " line
// each, and the fit goes on with the rest.
TEST_F(FitRun, WarningsOfTheReader) {
  std::string text = "yr\tday\train\n";
  for (int y = 0; y < 2; ++y)
    for (int d = 0; d < 365; ++d)
      text += std::to_string(y) + "\t" + std::to_string(d) + "\t" + (d % 3 == 0 ? "2.5" : "0") + "\n";
  text += "2\t0\t1\n2\t1\t0.";  // a run stopped while it wrote year 2
  const std::string path = write("cut.txt", text);
  ASSERT_EQ(fit(path), Outcome::completed) << err.str();
  EXPECT_EQ(
      err.str().substr(0, err.str().find('\n') + 1),
      "Warning: " + path +
          ":733: the last line of a run is cut short (the run was stopped); it is left out, and with it "
          "the 1 day of year 2 before it\n");
  EXPECT_NE(out.str().find("fitted to 730 usable days (244 rainy, above 0 mm) in 2 years"), std::string::npos)
      << out.str();
}

TEST_F(FitRun, PrintsAPasteableCommandLine) {
  ASSERT_EQ(fit(OMBRIX_TEST_DATA "/station.csv"), Outcome::completed) << err.str();
  // Three years of this station put the volume curve's best shape on the
  // most the search allows (a flat top; a cusp on the least is nearly as
  // likely), which the fit says of both models; beside it only that the
  // record's years are few.
  const std::string on_limit[] = {
      "Warning: the fitted rainy day volume shape is on the upper limit of its search (14); the "
      "likelihood may be higher beyond it",
      "Warning: the profile's fitted rainy day volume shape is on the upper limit of its search (14); the "
      "likelihood may be higher beyond it"};
  for (const std::string& line : on_limit)
    EXPECT_NE(err.str().find(line + "\n"), std::string::npos) << err.str();
  std::istringstream warnings(err.str());
  for (std::string warning; std::getline(warnings, warning);)
    if (warning != on_limit[0] && warning != on_limit[1]) {
      EXPECT_NE(warning.find(" fewer than 5: "), std::string::npos) << warning;
    }
  std::istringstream text(out.str());
  std::string program, years;
  text >> program >> years;
  EXPECT_EQ(program, "ombrix");
  EXPECT_EQ(years, "YEARS");
  std::string values[8];
  for (std::string& v : values) text >> v;
  EXPECT_EQ(values[3], "2");  // the probability shape the generator uses
  // Each value reads back (as the program's atof then narrowing does) to
  // the very float that was fitted.
  const std::string line = out.str().substr(0, out.str().find('\n'));
  for (const std::string& v : values) {
    const float f = static_cast<float>(std::atof(v.c_str()));
    char again[32];
    std::snprintf(again, sizeof again, "%.9g", static_cast<double>(f));
    EXPECT_EQ(static_cast<float>(std::atof(again)), f) << v;
  }
  for (const char* part : {"log-likelihood of the occurrence", "log-likelihood of the rainy-day amounts",
                           "at most 0.05", "observed", "fitted", "mean total of days 334-364 (mm)"})
    EXPECT_NE(out.str().find(part), std::string::npos) << part << "\n" << out.str();
}

// The station's volume curve has a flat top (shape 14) and a cusp (0.5) under
// a unit apart: the fit says, for each model, that the record does not tell
// them apart; a wrapping curve with its location above 0 has no placement to
// compare.
TEST_F(FitRun, SaysWhenTheVolumeCurveIsNotIdentified) {
  ASSERT_EQ(fit(OMBRIX_TEST_DATA "/station.csv"), Outcome::completed) << err.str();
  const std::string note =
      "volume curve: not identified by the record: the kept shape 14.0000 and a shape of 0.5000 lie on "
      "opposite limits of the search's box, their log-likelihoods ";
  const std::size_t first = out.str().find(note);
  ASSERT_NE(first, std::string::npos) << out.str();
  EXPECT_NE(out.str().find(note, first + 1), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("volume curve: kept wrapping"), std::string::npos) << out.str();
}

// Both models are fitted and printed; the first line runs the one with the
// lower AIC. On four years of Seattle (wet spells of three days, amounts
// more skewed than an exponential) that is the profile, with persistence and
// a mixture: its options come on the first line, and the other model's
// command line after the table. Each AIC is 2 k - 2 ln L of its row.
TEST_F(FitRun, KeepsTheModelWithTheLowerAic) {
  ASSERT_EQ(fit(OMBRIX_TEST_DATA "/seattle-2012-2015.csv"), Outcome::completed) << err.str();
  // Nothing on standard error but that the record's years are few.
  std::istringstream warnings(err.str());
  for (std::string warning; std::getline(warnings, warning);)
    EXPECT_NE(warning.find(" fewer than 5: "), std::string::npos) << warning;
  const std::string text = out.str();
  const std::string first = text.substr(0, text.find('\n'));
  std::istringstream line(first);
  std::string word;
  std::vector<std::string> words;
  while (line >> word) words.push_back(word);
  // And dry memory: the record's 1-day dry spells are far more than a
  // first-order chain's share.
  ASSERT_EQ(words.size(), 13u) << first;
  EXPECT_EQ(words[10].rfind("--persistence=", 0), 0u) << first;
  EXPECT_EQ(words[11].rfind("--mix=", 0), 0u) << first;
  EXPECT_EQ(words[12].rfind("--dry-memory=", 0), 0u) << first;
  const double memory = std::atof(words[12].c_str() + 13);
  EXPECT_GT(memory, 0.0);
  EXPECT_LT(memory, 1.0);
  const double persistence = std::atof(words[10].c_str() + 14);
  EXPECT_GT(persistence, 0.0);
  EXPECT_LT(persistence, 1.0);

  // The table: model, parameters, log-likelihood, AIC; the kept model first.
  const std::size_t table = text.find("\nmodel ");
  ASSERT_NE(table, std::string::npos) << text;
  // The names' column is as wide as the longest name, 56 at least.
  const std::string header = text.substr(table + 1, text.find('\n', table + 1) - table - 1);
  const std::size_t width = header.find(" parameters");
  ASSERT_GE(width, 56u) << header;
  std::istringstream rows(text.substr(text.find('\n', table + 1) + 1));
  struct Row {
    std::string name;
    int parameters;
    double log_likelihood, aic;
  };
  std::vector<Row> models;
  for (int i = 0; i < 3; ++i) {
    std::string row;
    std::getline(rows, row);
    std::istringstream fields(row.substr(width));
    Row r{row.substr(0, row.find_last_not_of(' ', width - 1) + 1), 0, 0, 0};
    fields >> r.parameters >> r.log_likelihood >> r.aic;
    EXPECT_NEAR(r.aic, 2.0 * r.parameters - 2.0 * r.log_likelihood, 2e-3) << row;
    models.push_back(r);
  }
  EXPECT_EQ(models[0].name, "profile: persistence, dry memory, mixed-exponential amounts");
  EXPECT_EQ(models[0].parameters, 11);
  EXPECT_EQ(models[1].name, "original: independent days, exponential amounts");
  EXPECT_EQ(models[1].parameters, 7);
  EXPECT_EQ(models[2].name, "profile: persistence, dry memory, gamma amounts");
  EXPECT_LT(models[0].aic, models[1].aic);
  EXPECT_LT(models[0].aic, models[2].aic);
  // The other model's command line: the original's eight values alone.
  const std::size_t other = text.find("\nthe other model: ombrix YEARS ");
  ASSERT_NE(other, std::string::npos) << text;
  std::istringstream other_line(text.substr(other + 18, text.find('\n', other + 1) - other - 18));
  words.clear();
  while (other_line >> word) words.push_back(word);
  EXPECT_EQ(words.size(), 10u);
  // Seattle's probability never comes near the cut: both occurrence models
  // are one, and the fit says so.
  EXPECT_NE(text.find("occurrence model: the cut does not act: the fitted probability is at least 0.1"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("the record has rain where"), std::string::npos) << text;
}

// A fit stopped by a limit of its search says so, naming the parameter and the
// limit: rain of 1e7 mm a day is beyond the largest volume amplitude searched.
TEST_F(FitRun, SaysWhenAFittedValueIsOnALimit) {
  std::string record = "yr\tday\train\n";
  for (int year = 0; year < 2; ++year)
    for (int day = 0; day < 365; ++day)
      record += std::to_string(year) + '\t' + std::to_string(day) + '\t' +
                (year == 0 && (day == 150 || day == 151 || day == 160) ? "1e7" : "0") + '\n';
  ASSERT_EQ(fit({write("heavy.txt", record)}), Outcome::completed) << err.str();
  EXPECT_EQ(out.str().rfind("ombrix YEARS 0.", 0), 0u) << out.str();
  std::istringstream line(out.str().substr(0, out.str().find('\n')));
  std::string values[10];
  for (std::string& v : values) line >> v;
  EXPECT_EQ(values[6], "1e+06");  // the volume amplitude
  EXPECT_NE(err.str().find("Warning: the fitted rainy day volume amplitude is on the upper limit of its "
                           "search (1e+06); the likelihood may be higher beyond it\n"),
            std::string::npos)
      << err.str();
  // The profile's search has the same box, and says so of its own fit.
  EXPECT_NE(
      err.str().find("Warning: the profile's fitted rainy day volume amplitude is on the upper limit of "
                     "its search (1e+06); the likelihood may be higher beyond it\n"),
      std::string::npos)
      << err.str();
}

// Which placement of a curve was kept is said whenever both were searched. A
// probability curve peaking on day 300, 40 days wide, placed without the wrap
// (0.11 on day 364, nothing on day 0) makes a record whose rain stops at the
// year start: the jump is kept, and said to be, with its gain; the volume
// curve's far side is too low to tell and it keeps the wrap.
TEST_F(FitRun, SaysWhichPlacementWasKept) {
  RAINPARAMETERS truth(0.4f, 300.0f, 40.0f, 2.0f, 12.0f, 280.0f, 60.0f, 2.0f, 0.0f);
  Ombrix generator(&truth, 31u);
  std::string record = "yr\tday\train\n";
  for (int year = 0; year < 30; ++year) {
    generator.drawYear();
    for (int day = 0; day < days_in_year; ++day)
      record += std::to_string(year) + '\t' + std::to_string(day) + '\t' +
                std::to_string(generator.getRain(day)) + '\n';
  }
  ASSERT_EQ(fit(write("late.txt", record)), Outcome::completed) << err.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("probability curve: kept without the wrap (location 300."), std::string::npos) << text;
  EXPECT_NE(text.find("above 182: the curve jumps at day 0, the year start): its log-likelihood is "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("volume curve: kept wrapping the end of the year (location -"), std::string::npos)
      << text;
}

// The observed figure of a row of --fit's climate table ("-" for none), found
// by the start of its figure text; empty when no row has it.
std::string observed_of(const std::string& out, const std::string& figure) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(figure + " [")) continue;
    std::istringstream values(line.substr(line.find(']') + 1));
    std::string observed;
    values >> observed;
    return line.substr(figure.size(), line.find(']') + 1 - figure.size()) + " " + observed;
  }
  return {};
}

// Every observed figure says the complete years it rests on; the annual
// spread is taken over complete model years, and also over calendar years
// when the record begins on 1 January. Seattle's 4 calendar years
// (2012-2015) hold 3 whole years from 1 August, whose totals vary far less
// than the calendar ones.
struct YearsCase {
  const char* name;
  ombrix::MonthDay year_start;
  bool from_second_january;  // the record without its first line
  const char* model_sd;      // " [years] value" of the model-year spread
  const char* calendar_sd;   // the same over calendar years, "" for no such row
  const char* warnings;      // standard error
};
void PrintTo(const YearsCase& c, std::ostream* os) { *os << c.name; }
class ObservedYears : public ombrix_test::ScratchDirTest, public ::testing::WithParamInterface<YearsCase> {
protected:
  ObservedYears() : ScratchDirTest("fit-years") {}
};
TEST_P(ObservedYears, EachFigureSaysItsCompleteYears) {
  const YearsCase& c = GetParam();
  std::string text = ombrix_test::read_file(OMBRIX_TEST_DATA "/seattle-2012-2015.csv");
  ASSERT_FALSE(text.empty());
  if (c.from_second_january) {
    const std::size_t header_end = text.find('\n') + 1;
    text.erase(header_end, text.find('\n', header_end) + 1 - header_end);
  }
  const std::string path = (scratch() / "seattle.csv").string();
  ombrix_test::write_file(path, text);
  ombrix::FitSettings settings;
  settings.path = path;
  settings.read.year_start = c.year_start;
  std::ostringstream out, err;
  ASSERT_EQ(ombrix::run_fit(settings, out, err), Outcome::completed) << err.str();
  EXPECT_EQ(observed_of(out.str(), "annual total, standard deviation (mm)"), c.model_sd) << out.str();
  EXPECT_EQ(observed_of(out.str(), "annual total over calendar years, standard deviation (mm)"),
            c.calendar_sd)
      << out.str();
  // The per-day figures: every day of the year has 4 values (1 January 3
  // without the record's first line, and with it the figures that sum it).
  EXPECT_EQ(observed_of(out.str(), "annual total, mean (mm)").substr(0, 4),
            c.from_second_january ? " [3]" : " [4]");
  EXPECT_NE(out.str().find("[N]: the complete years of record an observed figure rests on\n"),
            std::string::npos);
  EXPECT_EQ(err.str(), c.warnings);
}
INSTANTIATE_TEST_SUITE_P(
    Seattle, ObservedYears,
    ::testing::Values(
        YearsCase{
            "YearsFromFirstAugust",
            {8, 1},
            false,
            " [3] 74.3",
            " [4] 190.3",
            "Warning: the observed annual total, standard deviation (mm) rests on 3 complete years, fewer "
            "than 5: the difference from the fitted figure may be chance\n"
            "Warning: 17 observed figures (annual total, mean (mm) and 16 more) rest on 4 complete years, "
            "fewer than 5: the difference from the fitted figure may be chance\n"},
        // The model's years are the calendar ones: no second figure.
        YearsCase{
            "CalendarYears",
            {1, 1},
            false,
            " [4] 190.3",
            "",
            "Warning: 16 observed figures (annual total, mean (mm) and 15 more) rest on 4 complete years, "
            "fewer than 5: the difference from the fitted figure may be chance\n"},
        // A record from 2 January has no whole first calendar year; the model
        // years from 1 August are the same three.
        YearsCase{
            "RecordFromSecondJanuary",
            {8, 1},
            true,
            " [3] 74.3",
            "",
            "Warning: 5 observed figures (annual total, mean (mm) and 4 more) rest on 3 complete years, "
            "fewer than 5: the difference from the fitted figure may be chance\n"
            "Warning: 11 observed figures (mean total of days 0-30 (mm) and 10 more) rest on 4 complete "
            "years, fewer than 5: the difference from the fitted figure may be chance\n"}),
    ombrix_test::RowName());

// Five complete years or more: no warning.
TEST_F(FitRun, NoWarningFromFiveYears) {
  std::string text = "date,rain\n";
  for (int year = 2001; year <= 2006; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= ombrix::month_length(month, false); ++day) {
        char line[48];
        std::snprintf(line, sizeof line, "%04d-%02d-%02d,%s\n", year, month, day,
                      (day + month + year) % 3 == 0 ? "4.5" : "0");
        text += line;
      }
  ASSERT_EQ(fit(write("six.csv", text)), Outcome::completed) << err.str();
  // (Every rainy day holds 4.5 mm: the profile's gamma shape runs to its limit
  // and says so; of the years, nothing is said.)
  EXPECT_EQ(err.str().find("complete year"), std::string::npos) << err.str();
  // Five whole years from 1 August; six calendar years.
  EXPECT_EQ(observed_of(out.str(), "annual total, standard deviation (mm)").substr(0, 4), " [5]")
      << out.str();
  EXPECT_EQ(observed_of(out.str(), "annual total over calendar years, mean (mm)").substr(0, 4), " [6]")
      << out.str();
  EXPECT_EQ(observed_of(out.str(), "rainy days a year").substr(0, 4), " [6]") << out.str();
}

// A long-format file of two stations fits, for --station=NAME, exactly as
// the station's own file does; without it, the refusal names the column.
TEST_F(FitRun, OneStationOfALongFormatFile) {
  const std::string own = ombrix_test::read_file(OMBRIX_TEST_DATA "/seattle-2012-2015.csv");
  ASSERT_FALSE(own.empty());
  std::string both = "station,date,precipitation\n";
  std::string plain = "date,precipitation\n";
  std::istringstream lines(own.substr(own.find('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    const std::string date = line.substr(0, line.find(','));
    const std::string rain = line.substr(date.size() + 1, line.find(',', date.size() + 1) - date.size() - 1);
    for (const std::string& piece : {std::string("SEATTLE TACOMA,"), date, std::string(","), rain,
                                     std::string("\nPORTLAND,"), date, std::string(",9.9\n")})
      both += piece;
    for (const std::string& piece : {date, std::string(","), rain, std::string("\n")}) plain += piece;
  }
  ombrix::FitSettings settings;
  settings.path = write("plain.csv", plain);
  ASSERT_EQ(ombrix::run_fit(settings, out, err), Outcome::completed) << err.str();
  const std::string want = out.str();
  const std::string want_err = err.str();

  const std::string long_path = write("both.csv", both);
  ombrix::Options options;
  options.fit = long_path;
  const auto parsed = ombrix::parse_command_line(
      std::vector<std::string>{"--fit=" + long_path, "--station=Seattle Tacoma", "--station-column=1"});
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  ASSERT_EQ(command(parsed.command_line->options), Outcome::completed) << err.str();
  EXPECT_EQ(err.str(), want_err);
  // The same but for the columns read.
  const std::string columns_read =
      "columns read: date \"date\" (column 2), rain \"precipitation\" (column 3), station \"Seattle Tacoma\" "
      "of "
      "\"station\" (column 1), comma-separated\n";
  std::string got = out.str();
  const std::size_t at = got.find(columns_read);
  ASSERT_NE(at, std::string::npos) << got;
  got.replace(at, columns_read.size(),
              "columns read: date \"date\" (column 1), rain \"precipitation\" (column 2), comma-separated\n");
  EXPECT_EQ(got, want);

  EXPECT_EQ(command(options), Outcome::refused);
  EXPECT_EQ(err.str(), "Error: " + long_path +
                           ":3: the station column \"station\" (column 1) holds several stations (\"SEATTLE "
                           "TACOMA\", \"PORTLAND\"); choose one with --station=NAME\n");
  EXPECT_EQ(out.str(), "");
}

// --station is the station's name: with --fit it may hold blanks; a SWMM
// rain file's id may not. --station-column goes with --fit alone.
TEST(StationOptions, OneNameTwoUses) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  // "" when taken
  } cases[] = {
      {"NameWithBlanksForAFit", {"--fit=a.csv", "--station=SEATTLE TACOMA, WA US"}, ""},
      {"IdForSwmm", {"--format=swmm", "--output=rain.dat", "--start=2001-08-01", "--station=STA02"}, ""},
      {"BlanksInASwmmId",
       {"--format=swmm", "--station=STA 02"},
       "Error: option --station needs an id without blanks or ';': --station=ID."},
      {"Empty", {"--fit=a.csv", "--station="}, "Error: option --station needs a name: --station=NAME."},
      {"NameWithoutAFitOrSwmm",
       {"--station=SEATTLE TACOMA"},
       "Error: option --station goes with --format=swmm or --format=netcdf."},
      {"ColumnByNumber", {"--fit=a.csv", "--station-column=3"}, ""},
      {"ColumnNumberZero",
       {"--fit=a.csv", "--station-column=0"},
       "Error: option --station-column: \"0\" is not a column number (columns count from 1)."},
      {"ColumnWithoutAFit",
       {"--station-column=site"},
       "Error: option --station-column goes with --fit=FILE."},
  };
  for (const auto& c : cases) {
    const auto parsed = ombrix::parse_command_line(c.arguments);
    const std::string error =
        parsed.command_line ? ombrix::cli::check_combinations(*parsed.command_line) : parsed.error;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// The validation figures follow the climate table: a dated record's by
// calendar month, with the KS test of its wet-day amounts; the same fit as
// JSON parses and holds them, and a report file takes the text whole.
TEST_F(FitRun, ValidationFiguresAndTheMachineReadableFit) {
  const std::string station = OMBRIX_TEST_DATA "/station.csv";
  ombrix::FitSettings settings;
  settings.path = station;
  out.str("");
  ASSERT_EQ(ombrix::run_fit(settings, out, err), Outcome::completed) << err.str();
  const std::string text = out.str();
  const std::size_t climate = text.find("mean total of days 334-364 (mm)");
  for (const char* figure : {"wet spell, mean length (days)", "P(wet | previous day dry)",
                             "10-year return level, GEV by L-moments (mm)", "January, mean total (mm)",
                             "December, wet days", "wet-day rain, KS p-value"}) {
    const std::size_t at = text.find(figure);
    EXPECT_NE(at, std::string::npos) << figure << "\n" << text;
    EXPECT_GT(at, climate) << figure;
  }
  // The KS test says how its sample was drawn and recorded: the record is in
  // tenths of a millimetre.
  EXPECT_NE(text.find("wet-day rain, the record's resolution (mm)                         0.100"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("KS test: the record's wet-day amounts against those of 2000 simulated years (seed "
                "20261223),\n  recorded as the record is: to the nearest 0.1 mm, written to 1 decimal\n"),
      std::string::npos)
      << text;

  settings.report_format = ombrix::ReportFormat::json;
  settings.program_version = "1.2.3";
  out.str("");
  ASSERT_EQ(ombrix::run_fit(settings, out, err), Outcome::completed) << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc.at("schema_version"), 1);
  EXPECT_EQ(doc.at("command"), "fit");
  EXPECT_TRUE(doc.at("seed").is_null());
  EXPECT_EQ(doc.at("columns"), nlohmann::json::array({"observed", "fitted"}));
  std::map<std::string, nlohmann::json> by_id;
  for (const nlohmann::json& f : doc.at("figures")) by_id[f.at("id")] = f;
  for (const char* id : {"annual_total_mean", "wet_spell_mean", "january_mean_total", "return_level_10y_gev",
                         "wet_day_rain_ks_statistic", "wet_day_rain_ks_p_value"})
    EXPECT_EQ(by_id.count(id), 1u) << id;
  const double p = by_id.at("wet_day_rain_ks_p_value").at("observed");
  EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
  // The record's own wet days: every figure the text prints has its value.
  EXPECT_EQ(by_id.at("wet_spell_mean").at("fitted").is_number(), true);

  settings.report_format = ombrix::ReportFormat::text;
  settings.report_file = (scratch() / "fit.txt").string();
  out.str("");
  ASSERT_EQ(ombrix::run_fit(settings, out, err), Outcome::completed) << err.str();
  EXPECT_EQ(out.str(), "");
  // The report whole; the monthly factor's lines, printed after it on the
  // console, go to the error stream beside a report file.
  const std::size_t factor = text.find("monthly factor: ");
  ASSERT_NE(factor, std::string::npos) << text;
  EXPECT_EQ(ombrix_test::read_file(*settings.report_file), text.substr(0, factor));
  EXPECT_NE(err.str().find(text.substr(factor)), std::string::npos) << err.str();
  // Not over an existing file without force.
  EXPECT_EQ(ombrix::run_fit(settings, out, err), Outcome::output_failed);
  EXPECT_NE(err.str().find("exists; give --force to replace it."), std::string::npos) << err.str();

  // The options reach the fit: tsv, over the file with --force.
  ombrix::Options options;
  options.fit = station;
  options.report_format = ombrix::ReportFormat::tsv;
  options.report_file = settings.report_file;
  options.force = true;
  ASSERT_EQ(command(options), Outcome::completed) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(
      ombrix_test::read_file(*settings.report_file).rfind("id\tlabel\tunit\tobserved\tfitted\tbasis\n", 0),
      0u);
}

}  // namespace
