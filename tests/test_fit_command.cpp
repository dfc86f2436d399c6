#include "driver/fit_command.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(err.str(), "");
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
  EXPECT_EQ(ombrix_test::read_file(*settings.report_file), text);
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
