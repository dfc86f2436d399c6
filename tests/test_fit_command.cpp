#include "driver/fit_command.h"

#include <gtest/gtest.h>

#include "model/Ombrix.h"
#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

  const std::string values[] = {"10"};
  EXPECT_EQ(command(options, values), Outcome::refused);
  EXPECT_EQ(err.str(), "Error: --fit takes no numbers: give the observed record alone, --fit=FILE.\n");
  EXPECT_EQ(out.str(), "");
}

// A fit writes no series: the options of a run would be ignored, and are
// refused instead, each with one line, before the record is read.
TEST_F(FitRun, RunOptionsAreRefused) {
  const struct {
    const char* option;
    void (*set)(ombrix::Options&);
  } cases[] = {
      {"--output", [](ombrix::Options& o) { o.output = "series.txt"; }},
      {"--seed", [](ombrix::Options& o) { o.seed = 7u; }},
      {"--params", [](ombrix::Options& o) { o.params = true; }},
      {"--report", [](ombrix::Options& o) { o.report = true; }},
      {"--start",
       [](ombrix::Options& o) {
         o.start =
             std::chrono::year_month_day{std::chrono::year{2001}, std::chrono::August, std::chrono::day{1}};
       }},
  };
  for (const auto& c : cases) {
    ombrix::Options options;
    options.fit = "/nonexistent/obs.csv";
    c.set(options);
    EXPECT_EQ(command(options), Outcome::refused) << c.option;
    EXPECT_EQ(err.str(), std::string("Error: option ") + c.option + " does not go with --fit=FILE.\n");
    EXPECT_EQ(out.str(), "");
  }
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
  // least the search allows (a cusp), which the fit says, and no more.
  EXPECT_EQ(err.str(),
            "Warning: the fitted rainy day volume shape is on the lower limit of its search (0.5); the "
            "likelihood may be higher beyond it\n");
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

// Both models are fitted and printed; the first line runs the one with the
// lower AIC. On four years of Seattle (wet spells of three days, amounts
// more skewed than an exponential) that is the profile, with persistence and
// a mixture: its options come on the first line, and the other model's
// command line after the table. Each AIC is 2 k - 2 ln L of its row.
TEST_F(FitRun, KeepsTheModelWithTheLowerAic) {
  ASSERT_EQ(fit(OMBRIX_TEST_DATA "/seattle-2012-2015.csv"), Outcome::completed) << err.str();
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  const std::string first = text.substr(0, text.find('\n'));
  std::istringstream line(first);
  std::string word;
  std::vector<std::string> words;
  while (line >> word) words.push_back(word);
  ASSERT_EQ(words.size(), 12u) << first;
  EXPECT_EQ(words[10].rfind("--persistence=", 0), 0u) << first;
  EXPECT_EQ(words[11].rfind("--mix=", 0), 0u) << first;
  const double persistence = std::atof(words[10].c_str() + 14);
  EXPECT_GT(persistence, 0.0);
  EXPECT_LT(persistence, 1.0);

  // The table: model, parameters, log-likelihood, AIC; the kept model first.
  const std::size_t table = text.find("\nmodel ");
  ASSERT_NE(table, std::string::npos) << text;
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
    std::istringstream fields(row.substr(56));
    Row r{row.substr(0, row.find_last_not_of(' ', 55) + 1), 0, 0, 0};
    fields >> r.parameters >> r.log_likelihood >> r.aic;
    EXPECT_NEAR(r.aic, 2.0 * r.parameters - 2.0 * r.log_likelihood, 2e-3) << row;
    models.push_back(r);
  }
  EXPECT_EQ(models[0].name, "profile: persistence, mixed-exponential amounts");
  EXPECT_EQ(models[0].parameters, 10);
  EXPECT_EQ(models[1].name, "original: independent days, exponential amounts");
  EXPECT_EQ(models[1].parameters, 7);
  EXPECT_EQ(models[2].name, "profile: persistence, gamma amounts");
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

}  // namespace
