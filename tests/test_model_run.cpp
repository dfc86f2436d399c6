// --model=FILE, --model-out=FILE and --fit-normals=TABLE as users see them:
// the built program run as a process in a scratch directory. A model file's
// run is checked against the positional numbers it holds (the same bytes),
// against the closed forms of its monthly figures (model/monthly_figures.h),
// and its refusals one line each.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fit/normals_fit.h"
#include "model/model_file.h"
#include "model/monthly_figures.h"
#include "output/digest.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Result = ombrix_test::ChildResult;
using ombrix_test::read_file;
using ombrix_test::write_file;

class ModelRun : public ombrix_test::ScratchDirTest {
protected:
  ModelRun() : ScratchDirTest("ombrix-model-run") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    fs::create_directory(work());
  }
  fs::path work() const { return scratch() / "work"; }

  Result run(const std::vector<std::string>& arguments) {
    ombrix_test::ChildSpec setup;
    setup.argv.emplace_back(OMBRIX_EXE);
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.input = std::string();
    setup.directory = work();
    setup.streams = scratch();
    return ombrix_test::run_child(setup);
  }
  void write_model(const std::string& name, const ombrix::ModelFile& model) {
    write_file(work() / name, ombrix::model_file_text(model));
  }
};

ombrix::ModelFile peak_model(const ombrix::Profile& profile) {
  ombrix::ModelFile model;
  model.parameters = RAINPARAMETERS(500, 0.0f);  // what "YEARS 500" derives
  model.profile = profile;
  return model;
}

// A climate of two rainy seasons (the long and the short rains): the
// probability's and the volume's second harmonics dominate.
ombrix::ModelFile two_season_model() {
  ombrix::ModelFile model;
  model.year_start = {1, 1};
  model.form = ombrix::CurveForm::harmonics;
  model.harmonics.probability = {2, {-1.3f, -0.07f, 0.29f, -0.89f, -0.46f}};
  model.harmonics.volume = {2, {1.7f, 0.0f, 0.1f, -0.3f, -0.15f}};
  model.profile.persistence = 0.25f;
  return model;
}

// ---- The peak form: the bytes of the numbers it holds -------------------------

struct PeakCase {
  const char* name;
  std::vector<std::string> options;  // the profile, as options of the positional run
  ombrix::Profile profile;           // the same, in the model file
  std::vector<std::string> run;      // more options of both runs
};

class PeakModel : public ModelRun, public testing::WithParamInterface<PeakCase> {};

TEST_P(PeakModel, GivesTheBytesOfThePositionalNumbers) {
  const PeakCase& c = GetParam();
  write_model("m.json", peak_model(c.profile));
  std::vector<std::string> positional = {"--seed=7", "--output=-", "40", "500"};
  std::vector<std::string> from_file = {"--seed=7", "--output=-", "--model=m.json", "40"};
  positional.insert(positional.end(), c.options.begin(), c.options.end());
  positional.insert(positional.end(), c.run.begin(), c.run.end());
  from_file.insert(from_file.end(), c.run.begin(), c.run.end());
  const Result expected = run(positional);
  const Result got = run(from_file);
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, expected.out);
  EXPECT_EQ(got.err, expected.err);
}

const PeakCase peak_cases[] = {
    {"original", {}, {}, {}},
    {"original_on_four_cores", {}, {}, {"--jobs=4"}},
    {"persistence_and_mixture",
     {"--persistence=0.3", "--mix=0.6,0.25"},
     {0.3f, ombrix::AmountFamily::mixture, 0.6f, 0.25f, 1.0f},
     {"--jobs=3"}},
    {"gamma_dated",
     {"--gamma-shape=0.7"},
     {0.0f, ombrix::AmountFamily::gamma, 0.0f, 1.0f, 0.7f},
     {"--start=2001-08-01", "--calendar=gregorian"}},
    {"yearly_factor_dated_on_four_cores",
     {"--persistence=0.3", "--mix=0.6,0.25", "--year-variability=0.3,0.5"},
     {0.3f, ombrix::AmountFamily::mixture, 0.6f, 0.25f, 1.0f, 0.3f, 0.5f},
     {"--start=2001-08-01", "--calendar=gregorian", "--jobs=4"}},
    {"mixture_tail_on_four_cores",
     {"--persistence=0.2", "--mix=0.6,0.25", "--tail=0.3,0.9"},
     {0.2f, ombrix::AmountFamily::mixture, 0.6f, 0.25f, 1.0f, 0.0f, 0.0f, 1.0f, 0.3f, 0.9f},
     {"--jobs=4"}},
    {"gamma_bounded_tail_dated",
     {"--gamma-shape=0.7", "--tail=-0.2,0.85"},
     {0.0f, ombrix::AmountFamily::gamma, 0.0f, 1.0f, 0.7f, 0.0f, 0.0f, 1.0f, -0.2f, 0.85f},
     {"--start=2001-08-01", "--calendar=gregorian", "--jobs=2"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, PeakModel, testing::ValuesIn(peak_cases), ombrix_test::RowName());

// A tail draws the bytes of one core on any number of cores, with every
// amount family and dated (29 February drawn from its own stream).
TEST_F(ModelRun, TailGivesTheBytesOfOneCoreOnMany) {
  for (const std::vector<std::string>& profile :
       {std::vector<std::string>{"--tail=0.3"},
        {"--persistence=0.3", "--mix=0.4,0.3", "--tail=0.25,0.95"},
        {"--persistence=0.1", "--gamma-shape=0.8", "--tail=-0.3,0.8"}}) {
    std::vector<std::string> one = {"--seed=11", "--output=-", "--start=2003-01-01", "--calendar=gregorian",
                                    "120",       "700"};
    one.insert(one.end(), profile.begin(), profile.end());
    std::vector<std::string> four = one;
    one.emplace_back("--jobs=1");
    four.emplace_back("--jobs=4");
    const Result a = run(one);
    const Result b = run(four);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out) << profile.back();
  }
}

TEST_F(ModelRun, ReportNamesTheModelFilesDigest) {
  write_model("m.json", peak_model({}));
  const std::string digest = ombrix::sha256_hex(read_file(work() / "m.json"));
  const Result r = run({"--seed=3", "--model=m.json", "--output=-", "--report", "--report-format=json", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\"model_file_sha256\": \"" + digest + "\""), std::string::npos) << r.err;
  const Result text = run({"--seed=3", "--model=m.json", "--report", "5"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("(model file: m.json, SHA-256 " + digest + ")\n"), std::string::npos) << text.out;
  // A NetCDF file's global attributes.
  ASSERT_EQ(run({"--seed=3", "--model=m.json", "--start=2001-08-01", "--format=netcdf", "--output=r.nc", "2"})
                .status,
            0);
  ombrix_test::ChildSpec dump;
  dump.argv = {"ncdump", "-h", (work() / "r.nc").string()};
  dump.input = std::string();
  dump.directory = work();
  dump.streams = scratch();
  const Result header = ombrix_test::run_child(dump);
  ASSERT_EQ(header.status, 0) << header.err;
  EXPECT_NE(header.out.find(":model_file_sha256 = \"" + digest + "\" ;"), std::string::npos) << header.out;
  EXPECT_NE(header.out.find(":model_form = \"peak\" ;"), std::string::npos) << header.out;
}

// ---- The harmonic form against its closed forms ---------------------------------

// Each calendar month's total and rainy days of every year of a tsv series
// whose day 0 is 1 January.
struct MonthSamples {
  std::vector<std::array<double, 12>> totals;
  std::vector<std::array<double, 12>> wet_days;
};

MonthSamples month_samples(const std::string& tsv) {
  MonthSamples samples;
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // the header
  int year = -1;
  int day = 0;
  float rain = 0.0f;
  std::array<int, 365> month_of{};
  for (int m = 0, d = 0; m < 12; ++m)
    for (int k = 0; k < ombrix::month_span(m, 0).length; ++k) month_of[static_cast<std::size_t>(d++)] = m;
  while (in >> year >> day >> rain) {
    if (static_cast<std::size_t>(year) >= samples.totals.size()) {
      samples.totals.emplace_back();
      samples.wet_days.emplace_back();
    }
    const auto m = static_cast<std::size_t>(month_of[static_cast<std::size_t>(day)]);
    samples.totals.back()[m] += rain;
    samples.wet_days.back()[m] += rain > 0.0f ? 1.0 : 0.0;
  }
  return samples;
}

struct MeanAndError {
  double mean;
  double standard_error;
};

MeanAndError mean_of(const std::vector<std::array<double, 12>>& years, std::size_t month) {
  double sum = 0.0;
  double squares = 0.0;
  for (const auto& year : years) sum += year[month];
  const double n = static_cast<double>(years.size());
  const double mean = sum / n;
  for (const auto& year : years) squares += (year[month] - mean) * (year[month] - mean);
  return {mean, std::sqrt(squares / (n - 1.0) / n)};
}

TEST_F(ModelRun, TwoSeasonHarmonicsReproduceTheirClosedFormMonths) {
  const ombrix::ModelFile model = two_season_model();
  write_model("h.json", model);
  const Result r = run({"--seed=11", "--output=-", "--model=h.json", "2000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const MonthSamples samples = month_samples(r.out);
  ASSERT_EQ(samples.totals.size(), 2000u);
  const auto expected =
      ombrix::monthly_figures(ombrix::day_curves(ombrix::model_curves(model)), model.profile, 0);
  // Two seasons indeed: April and October wetter than the months between.
  EXPECT_GT(expected[3].total_mm, 2.0 * expected[0].total_mm);
  EXPECT_GT(expected[3].total_mm, 2.0 * expected[6].total_mm);
  EXPECT_GT(expected[9].total_mm, 2.0 * expected[6].total_mm);
  EXPECT_GT(expected[9].total_mm, 2.0 * expected[0].total_mm);
  for (std::size_t m = 0; m < 12; ++m) {
    const MeanAndError total = mean_of(samples.totals, m);
    const MeanAndError wet = mean_of(samples.wet_days, m);
    EXPECT_NEAR(total.mean, expected[m].total_mm, 4.0 * total.standard_error) << "month " << m;
    EXPECT_NEAR(wet.mean, expected[m].wet_days, 4.0 * wet.standard_error) << "month " << m;
  }
}

TEST_F(ModelRun, ParamsPrintsTheHarmonicFormAndItsMonths) {
  const ombrix::ModelFile model = two_season_model();
  write_model("h.json", model);
  const Result r = run({"--params", "--model=h.json", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto expected =
      ombrix::monthly_figures(ombrix::day_curves(ombrix::model_curves(model)), model.profile, 0);
  char jan[64];
  std::snprintf(jan, sizeof jan, "Jan  %10.1f%10.2f", expected[0].total_mm, expected[0].wet_days);
  EXPECT_NE(r.out.find("(harmonics form, SHA-256 "), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("probability harmonics: 2\nprobability logit coefficients: -1.3 -0.07 0.29 -0.89 -0.46\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(jan), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(work() / "Ombrix time series.txt"));
}

// A harmonic model's JSON report names its curves' coefficients where a peak
// model's names its record (the stand-in it is built on is never drawn).
TEST_F(ModelRun, HarmonicsJsonReportNamesTheirCoefficients) {
  write_model("m.json", two_season_model());
  const Result r = run({"--seed=3", "--output=-", "--model=m.json", "--report", "--report-format=json", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\"parameters\": {\n    \"form\": \"harmonics\",\n    \"probability_logit\": {\n      "
                       "\"harmonics\": 2,\n      \"coefficients\": [\n        -1.3,\n        -0.07,"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("probability_amplitude"), std::string::npos) << r.err;
}

// The report of a harmonic model's run compares it with the closed forms of
// its own curves (not of the stand-in record it is built on): over 2000 years
// the simulated annual mean and each block's mean total lie within four
// standard errors (the run's own standard deviations over the root of the
// years) of the expected ones, and two rainy seasons show in the blocks.
TEST_F(ModelRun, HarmonicsReportTheirOwnCurvesClosedForms) {
  write_model("h.json", two_season_model());
  const Result r =
      run({"--seed=11", "--output=-", "--model=h.json", "--report", "--report-format=tsv", "2000"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<double, double>> rows;  // id: simulated, expected
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 5 || fields[0] == "id") continue;
    const auto number = [](const std::string& text) {
      return text.empty() ? std::nan("") : std::strtod(text.c_str(), nullptr);
    };
    rows[fields[0]] = {number(fields[3]), number(fields[4])};
  }
  const double root_n = std::sqrt(2000.0);
  ASSERT_TRUE(rows.contains("annual_total_mean")) << r.err;
  const auto [mean, expected_mean] = rows.at("annual_total_mean");
  EXPECT_NEAR(mean, expected_mean, 4.0 * rows.at("annual_total_sd").first / root_n);
  std::vector<double> blocks;
  for (const auto& [id, values] : rows) {
    if (!id.ends_with("_mean_total")) continue;
    const std::string block = id.substr(0, id.size() - std::string("_mean_total").size());
    ASSERT_TRUE(rows.contains(block + "_total_sd")) << block;
    EXPECT_NEAR(values.first, values.second, 4.0 * rows.at(block + "_total_sd").first / root_n) << block;
  }
  // The model's year starts on 1 January: April (days 92-121) and October
  // (273-303) wetter than January and July.
  const auto expected = [&rows](const char* id) { return rows.at(id).second; };
  EXPECT_GT(expected("days_92_121_mean_total"), 2.0 * expected("days_184_211_mean_total"));
  EXPECT_GT(expected("days_273_303_mean_total"), 2.0 * expected("days_0_30_mean_total"));
}

// --plot of a harmonic model's run: the pages, its parameters the harmonics';
// the text report says where its expected figures come from.
TEST_F(ModelRun, HarmonicsPlotWithTheirParameters) {
  write_model("h.json", two_season_model());
  const Result r = run({"--seed=11", "--model=h.json", "--report", "--plot=plots", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(work() / "plots" / "index.html");
  EXPECT_NE(page.find("probability harmonics: 2"), std::string::npos);
  EXPECT_NE(
      r.out.find("(expected: the closed forms of the model's harmonic curves; a figure without one has no "
                 "expected value)\n"),
      std::string::npos)
      << r.out;
  for (const char* plot : {"rain_probability.dat", "rain_amount.dat", "block_totals.dat"})
    EXPECT_TRUE(fs::exists(work() / "plots" / plot)) << plot;
}

// ---- --fit's model file ------------------------------------------------------------

struct FitCase {
  const char* name;
  const char* record;  // in tests/data
  bool profile;        // whether the fit keeps the profile (its line then has options)
};

class FitModel : public ModelRun, public testing::WithParamInterface<FitCase> {};

// The fit's last paste-ready line (the first, or the one a kept monthly
// factor adds after the report) and its model file run the same series.
TEST_P(FitModel, FileRunsAsThePasteReadyLine) {
  const FitCase& c = GetParam();
  const std::string record = std::string(OMBRIX_TEST_DATA) + "/" + c.record;
  const Result fit = run({"--fit=" + record, "--model-out=m.json"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::size_t last = fit.out.rfind("\nombrix YEARS ");
  const std::size_t from_line = last == std::string::npos ? 0 : last + 1;
  std::istringstream first(fit.out.substr(from_line, fit.out.find('\n', from_line) - from_line));
  std::vector<std::string> line;
  for (std::string word; first >> word;) line.push_back(word);
  ASSERT_GE(line.size(), 10u) << fit.out;
  ASSERT_EQ(line[0], "ombrix");
  ASSERT_EQ(line[1], "YEARS");
  EXPECT_EQ(line.size() > 10, c.profile) << fit.out;
  std::vector<std::string> pasted = {"--seed=1", "--output=-", "10"};
  pasted.insert(pasted.end(), line.begin() + 2, line.end());
  const Result expected = run(pasted);
  const Result got = run({"--seed=1", "--output=-", "--model=m.json", "10"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, expected.out);

  const std::string text = read_file(work() / "m.json");
  const ombrix::ModelFileResult model = ombrix::parse_model_file(text, "m.json");
  ASSERT_TRUE(model.model) << model.error;
  const ombrix::ModelProvenance& from = model.model->provenance;
  EXPECT_EQ(from.record_sha256, ombrix::sha256_hex(read_file(record)));
  EXPECT_EQ(from.criterion, "AIC");
  ASSERT_TRUE(from.log_likelihood && from.criterion_value);
  // The profile's mixture (and dry memory, when kept) or the original's.
  const int parameters =
      c.profile ? 10 + (model.model->profile.dry_memory != ombrix::no_dry_memory ? 1 : 0) : 7;
  EXPECT_NEAR(*from.criterion_value, 2.0 * parameters - 2.0 * *from.log_likelihood, 1e-9);
  char aic[32];
  std::snprintf(aic, sizeof aic, " %.3f\n", *from.criterion_value);
  EXPECT_NE(fit.out.find(aic), std::string::npos) << "the file's AIC is the report's: " << aic;

  // Not again over it, and never over the record.
  EXPECT_EQ(run({"--fit=" + record, "--model-out=m.json"}).status, 2);
  EXPECT_EQ(read_file(work() / "m.json"), text);
  const Result over = run({"--fit=" + record, "--model-out=" + record, "--force"});
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.err, "Error: option --model-out: " + record +
                          " is the file the model is fitted to; name another file.\n");
}

const FitCase fit_cases[] = {{"original", "station.csv", false},
                             {"profile_with_a_mixture", "seattle-2012-2015.csv", true}};
INSTANTIATE_TEST_SUITE_P(Records, FitModel, testing::ValuesIn(fit_cases), ombrix_test::RowName());

// ---- --fit --harmonics: the better form by AIC ---------------------------------------

struct FormCase {
  const char* name;
  std::vector<std::string> simulated;  // the run that makes the record, after --model=true.json
  bool harmonics_kept;
};

class FitForm : public ModelRun, public testing::WithParamInterface<FormCase> {};

// On 40 simulated years the criterion keeps the form that made the record,
// and the model file holds it with its own AIC.
TEST_P(FitForm, CriterionKeepsTheTrueForm) {
  const FormCase& c = GetParam();
  write_model("true.json", c.harmonics_kept ? two_season_model() : peak_model({}));
  std::vector<std::string> simulate = {"--seed=21", "--output=record.tsv", "--model=true.json"};
  simulate.insert(simulate.end(), c.simulated.begin(), c.simulated.end());
  ASSERT_EQ(run(simulate).status, 0);
  const Result fit = run({"--fit=record.tsv", "--harmonics=0", "--model-out=m.json"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find(std::string("kept by AIC for a model file: the ") +
                         (c.harmonics_kept ? "harmonic curves\n" : "peak form\n")),
            std::string::npos)
      << fit.out;
  const ombrix::ModelFileResult model = ombrix::parse_model_file(read_file(work() / "m.json"), "m.json");
  ASSERT_TRUE(model.model) << model.error;
  EXPECT_EQ(model.model->form == ombrix::CurveForm::harmonics, c.harmonics_kept);
  if (!c.harmonics_kept) return;
  const ombrix::HarmonicShape& shape = model.model->harmonics;
  EXPECT_GE(shape.probability.harmonics, 2) << "two seasons need two harmonics";
  const int parameters = 2 * shape.probability.harmonics + 2 + 2 * shape.volume.harmonics + 1;
  EXPECT_NEAR(*model.model->provenance.criterion_value,
              2.0 * parameters - 2.0 * *model.model->provenance.log_likelihood, 1e-9);
  // The fitted persistence within four standard errors of the true 0.25
  // (about 0.012 for 40 years of some 4,000 rainy days).
  EXPECT_NEAR(model.model->profile.persistence, 0.25, 0.05);
  // The model file runs.
  EXPECT_EQ(run({"--seed=1", "--output=-", "--model=m.json", "2"}).status, 0);
}

// --fit --year-variability=fit on 150 simulated years of a known yearly
// factor: kept by AIC, its log-sd within three of the fit's own standard
// errors, written to the model file, and the file's runs give the same
// bytes on one core and on four.
TEST_F(ModelRun, FitKeepsTheYearlyFactorOfItsRecord) {
  ombrix::Profile truth;
  truth.persistence = 0.3f;
  truth.year_sd = 0.3f;
  write_model("true.json", peak_model(truth));
  ASSERT_EQ(run({"--seed=22", "--output=record.tsv", "--model=true.json", "150"}).status, 0);
  const Result fit = run({"--fit=record.tsv", "--year-variability=fit", "--model-out=m.json"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find("kept by AIC: the yearly factor\n"), std::string::npos) << fit.out;
  const std::size_t at = fit.out.find("(standard error ");
  ASSERT_NE(at, std::string::npos) << fit.out;
  const double standard_error = std::stod(fit.out.substr(at + 16));
  const ombrix::ModelFileResult model = ombrix::parse_model_file(read_file(work() / "m.json"), "m.json");
  ASSERT_TRUE(model.model) << model.error;
  EXPECT_NEAR(model.model->profile.year_sd, 0.3, 3.0 * standard_error) << fit.out;
  EXPECT_EQ(model.model->profile.year_ar, 0.0f) << "150 years of independent factors";
  const Result one = run({"--seed=5", "--output=-", "--jobs=1", "--model=m.json", "300"});
  const Result four = run({"--seed=5", "--output=-", "--jobs=4", "--model=m.json", "300"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, four.out);
}

// --fit --harmonics on 80 simulated years of two rainy seasons drawn with dry
// memory and a heavy tail: both kept by AIC and printed as the peak fit
// prints them, their values within four standard errors of the truth (about
// 0.019 for m and 0.028 for xi over 80 such years), written to the model file,
// and the file's runs give the same bytes on one core and on four.
TEST_F(ModelRun, HarmonicFitKeepsDryMemoryAndTheTail) {
  ombrix::ModelFile truth = two_season_model();
  truth.profile.persistence = 0.3f;
  truth.profile.dry_memory = 0.6f;
  truth.profile.tail_shape = 0.3f;
  truth.profile.tail_quantile = 0.9f;
  write_model("true.json", truth);
  ASSERT_EQ(run({"--seed=24", "--output=record.tsv", "--model=true.json", "80"}).status, 0);
  const Result fit = run({"--fit=record.tsv", "--harmonics=2", "--model-out=m.json"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::size_t harmonic = fit.out.find("harmonic curves: ");
  ASSERT_NE(harmonic, std::string::npos) << fit.out;
  const std::string lines = fit.out.substr(harmonic);
  EXPECT_NE(lines.find(", dry memory "), std::string::npos) << lines;
  EXPECT_NE(lines.find("exponential, GPD tail); "), std::string::npos) << lines;
  EXPECT_NE(lines.find("first-order: kept\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("rainy days above it): shape "), std::string::npos) << lines;
  EXPECT_NE(lines.find("without it: kept\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("kept by AIC for a model file: the harmonic curves\n"), std::string::npos) << lines;
  const ombrix::ModelFileResult model = ombrix::parse_model_file(read_file(work() / "m.json"), "m.json");
  ASSERT_TRUE(model.model) << model.error;
  ASSERT_EQ(model.model->form, ombrix::CurveForm::harmonics);
  const ombrix::Profile& p = model.model->profile;
  EXPECT_NEAR(p.dry_memory, 0.6, 4.0 * 0.019) << lines;
  EXPECT_NEAR(p.tail_shape, 0.3, 4.0 * 0.028) << lines;
  EXPECT_GT(p.tail_quantile, 0.0f);
  const Result one = run({"--seed=5", "--output=-", "--jobs=1", "--model=m.json", "300"});
  const Result four = run({"--seed=5", "--output=-", "--jobs=4", "--model=m.json", "300"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, four.out);
}

const FormCase form_cases[] = {{"two_rainy_seasons", {"40"}, true}, {"one_peak", {"40"}, false}};
INSTANTIATE_TEST_SUITE_P(Records, FitForm, testing::ValuesIn(form_cases), ombrix_test::RowName());

// ---- --fit-normals ------------------------------------------------------------------

// A climate of one rainy season, with gamma amounts.
ombrix::ModelFile one_season_model() {
  ombrix::ModelFile model;
  model.year_start = {1, 1};
  model.form = ombrix::CurveForm::harmonics;
  model.harmonics.probability = {1, {-1.0f, 0.6f, -0.3f}};
  model.harmonics.volume = {1, {1.9f, 0.3f, -0.2f}};
  model.profile.persistence = 0.2f;
  model.profile.amounts = ombrix::AmountFamily::gamma;
  model.profile.gamma_shape = 0.8f;
  return model;
}

// A one-season climate of the default peak form, whose sharp season the
// harmonics follow poorly: the fit keeps the peak form.
ombrix::ModelFile peak_model() {
  ombrix::ModelFile model;
  model.year_start = {1, 1};
  model.form = ombrix::CurveForm::peak;
  model.parameters = {0.45f, 200.0f, 100.0f, 2.0f, 8.0f, 200.0f, 100.0f, 2.0f, 0.0f};
  model.profile.persistence = 0.3f;
  model.profile.amounts = ombrix::AmountFamily::gamma;
  model.profile.gamma_shape = 0.7f;
  return model;
}

// The table of every column a model's closed forms give.
std::string normals_table(const std::array<ombrix::MonthFigures, 12>& months) {
  std::string text = "month,total_mm,wet_days,p_ww,p_wd,sd_total_mm\n";
  for (std::size_t m = 0; m < 12; ++m) {
    char row[160];
    std::snprintf(row, sizeof row, "%zu,%.6g,%.6g,%.6g,%.6g,%.6g\n", m + 1, months[m].total_mm,
                  months[m].wet_days, months[m].wet_after_wet, months[m].wet_after_dry,
                  months[m].sd_total_mm);
    text += row;
  }
  return text;
}

struct NormalsCase {
  const char* name;
  ombrix::ModelFile (*model)();
};

class NormalsRun : public ModelRun, public testing::WithParamInterface<NormalsCase> {};

// The goal: a table fitted, written and run for 2,000 years gives
// every month's mean total and wet days within 3 % of the table. The table
// is the closed forms of a known model, so the harmonic form can meet it.
TEST_P(NormalsRun, TwoThousandYearsMeetTheTableWithinThreePercent) {
  const ombrix::ModelFile truth = GetParam().model();
  const auto table =
      ombrix::monthly_figures(ombrix::day_curves(ombrix::model_curves(truth)), truth.profile, 0);
  write_file(work() / "normals.csv", normals_table(table));
  const Result fit = run({"--fit-normals=normals.csv", "--model-out=n.json", "--year-start=01-01"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find("method: weighted least squares on the closed forms"), std::string::npos) << fit.out;
  EXPECT_NE(fit.out.find("largest miss of a total or wet days: "), std::string::npos) << fit.out;
  EXPECT_EQ(fit.err, "");
  // The kept form is named, and the peak form's paste-ready line printed.
  const bool peak = truth.form == ombrix::CurveForm::peak;
  EXPECT_EQ(fit.out.find("curves: the peak form") != std::string::npos, peak) << fit.out;
  EXPECT_EQ(fit.out.find("\nombrix YEARS ") != std::string::npos, peak) << fit.out;
  const Result r = run({"--seed=5", "--output=-", "--model=n.json", "2000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ombrix::ModelFileResult fitted = ombrix::parse_model_file(read_file(work() / "n.json"), "n.json");
  ASSERT_TRUE(fitted.model) << fitted.error;
  EXPECT_EQ(fitted.model->form, truth.form);
  const auto closed = ombrix::monthly_figures(ombrix::day_curves(ombrix::model_curves(*fitted.model)),
                                              fitted.model->profile, 0);
  const MonthSamples samples = month_samples(r.out);
  ASSERT_EQ(samples.totals.size(), 2000u);
  for (std::size_t m = 0; m < 12; ++m) {
    const MeanAndError total = mean_of(samples.totals, m);
    const MeanAndError wet = mean_of(samples.wet_days, m);
    // The fit meets the table in its closed forms (the criterion of K) ...
    EXPECT_NEAR(closed[m].total_mm, table[m].total_mm, ombrix::normals_tolerance * table[m].total_mm) << m;
    EXPECT_NEAR(closed[m].wet_days, table[m].wet_days, ombrix::normals_tolerance * table[m].wet_days) << m;
    // ... the run follows the closed forms within its standard errors ...
    EXPECT_NEAR(total.mean, closed[m].total_mm, 4.0 * total.standard_error) << "month " << m;
    EXPECT_NEAR(wet.mean, closed[m].wet_days, 4.0 * wet.standard_error) << "month " << m;
    // ... and so the table within 3 %, or 2.5 standard errors of the run's
    // mean where that is larger. (A month whose total varies by 50 % from
    // year to year has a 2,000-year standard error of 1.1 % of its mean, so
    // 3 % holds there; a dry month of two or three wet days varies by more
    // than its mean, and its standard error passes 1.2 %.)
    EXPECT_NEAR(total.mean, table[m].total_mm, std::max(0.03 * table[m].total_mm, 2.5 * total.standard_error))
        << "month " << m;
    EXPECT_NEAR(wet.mean, table[m].wet_days, std::max(0.03 * table[m].wet_days, 2.5 * wet.standard_error))
        << "month " << m;
  }
}

const NormalsCase normals_cases[] = {{"one_rainy_season", one_season_model},
                                     {"two_rainy_seasons", two_season_model},
                                     {"one_sharp_season_peak_form", peak_model}};
INSTANTIATE_TEST_SUITE_P(Climates, NormalsRun, testing::ValuesIn(normals_cases), ombrix_test::RowName());

TEST_F(ModelRun, NormalsRefusalsWriteNoModel) {
  std::string eleven = "month,total_mm\n";
  for (int m = 1; m <= 11; ++m) eleven += std::to_string(m) + ",50\n";
  write_file(work() / "eleven.csv", eleven);
  write_file(work() / "taken.json", "x");
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--fit-normals=eleven.csv", "--model-out=n.json"}, "Error: eleven.csv: month 12 is missing\n"},
      {{"--fit-normals=/dev/null", "--model-out=n.json"},
       "Error: /dev/null: a character device, not a regular file: a normals table is read from a file\n"},
      {{"--fit-normals=none.csv", "--model-out=n.json"}, "Error: none.csv: No such file or directory\n"},
      {{"--fit-normals=eleven.csv", "--model-out=taken.json"},
       "Error: \"taken.json\" exists; give --force to replace it.\n"},
      {{"--fit-normals=eleven.csv", "--model-out=eleven.csv", "--force"},
       "Error: option --model-out: eleven.csv is the file the model is fitted to; name another file.\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work() / "n.json"));
  }
  EXPECT_EQ(read_file(work() / "taken.json"), "x");
}

// ---- Refusals -------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string file;  // the model file's text; empty: none is written
  std::vector<std::string> arguments;
  std::string line;  // the whole standard error
};

class ModelRefusal : public ModelRun, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ModelRefusal, OneLineStatusTwoAndNoFile) {
  const RefusalCase& c = GetParam();
  if (!c.file.empty()) write_file(work() / "m.json", c.file);
  if (c.name == std::string("fifo")) {
    ASSERT_EQ(::mkfifo((work() / "m.json").c_str(), 0600), 0);
  }
  const Result r = run(c.arguments);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, c.line);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(work() / "Ombrix time series.txt"));
}

const std::string good = ombrix::model_file_text(peak_model({}));
const std::string harmonics = ombrix::model_file_text(two_season_model());

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

const RefusalCase refusal_cases[] = {
    {"missing_file", "", {"--model=m.json", "3"}, "Error: m.json: No such file or directory\n"},
    {"fifo",
     "",
     {"--model=m.json", "3"},
     "Error: m.json: a pipe, not a regular file: a model file is read from a file\n"},
    {"device",
     "",
     {"--model=/dev/zero", "3"},
     "Error: /dev/zero: a character device, not a regular file: a model file is read from a file\n"},
    {"wrong_version",
     replaced(good, "\"version\": 1", "\"version\": 2"),
     {"--model=m.json", "3"},
     "Error: m.json: model file version 2; this build reads version 1\n"},
    {"persistence_out_of_range",
     replaced(good, "\"persistence\": 0.0", "\"persistence\": 1.5"),
     {"--model=m.json", "3"},
     "Error: m.json: the profile's persistence is outside its range\n"},
    {"positional_numbers",
     good,
     {"--model=m.json", "3", "500"},
     "Error: option --model=FILE takes one number, the years (ombrix --model=FILE YEARS): the file holds the "
     "curves.\n"},
    {"no_years",
     good,
     {"--model=m.json"},
     "Error: option --model=FILE takes one number, the years (ombrix --model=FILE YEARS): the file holds the "
     "curves.\n"},
    {"years_not_finite",
     good,
     {"--model=m.json", "inf"},
     "Error: the number of years (inf) is not a finite number.\n"},
    {"profile_option",
     good,
     {"--model=m.json", "--persistence=0.2", "3"},
     "Error: options --persistence, --mix and --gamma-shape do not go with --model=FILE: the file holds the "
     "profile.\n"},
    {"dry_memory_option",
     good,
     {"--model=m.json", "--dry-memory=0.5", "3"},
     "Error: option --dry-memory does not go with --model=FILE: the file holds the profile.\n"},
    {"start_on_another_day",
     good,
     {"--model=m.json", "--start=2001-01-01", "3"},
     "Error: option --start: the model's day 0 is 08-01 (m.json), so a run starts on that day of a year: "
     "--start=2001-08-01.\n"},
    {"harmonics_with_a_scenario",
     harmonics,
     {"--model=m.json", "--scale-rain=1.1", "3"},
     "Error: the change scenario options go with a model of the peak form; m.json holds harmonics.\n"},
    {"with_sites",
     good,
     {"--model=m.json", "--sites=s.csv", "--seed=1", "--output=d", "3"},
     "Error: option --model=FILE goes with a single series (ombrix --model=FILE YEARS).\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ModelRefusal, testing::ValuesIn(refusal_cases), ombrix_test::RowName());

}  // namespace
