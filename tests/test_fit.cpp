#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "model/expectations.h"

namespace {

using ombrix::DayTotals;
using ombrix::FitResult;
using ombrix::ObservedRecord;

ObservedRecord simulate(RAINPARAMETERS truth, int years, std::uint32_t seed) {
  Ombrix generator(&truth, seed);
  ObservedRecord record;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    auto& year = record.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d) year[static_cast<std::size_t>(d)] = generator.getRain(d);
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

struct RoundTrip {
  const char* name;
  RAINPARAMETERS truth;
  // False where rain falls only in a short season over which the volume curve
  // is nearly flat: its location, width and shape then trade off along a ridge
  // of the likelihood that no local standard error describes, and only the
  // curve over the rainy days is held to the truth.
  bool volume_shape_determined = true;
};

class FitRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each parameter must come back within five standard errors at the true
// values (the errors come from the record's own
// information, so the tolerance follows the sample size), and the fitted
// set's expected annual total within 2% of the true one.
TEST_P(FitRoundTrip, RecoversTheParameters) {
  const RAINPARAMETERS truth = GetParam().truth;
  // At least 300 years, and enough that 2% of the annual mean is four
  // standard errors of a record's mean annual total (3,900 years at MAP 150).
  const ombrix::ClimateFigures climate = ombrix::expectations(truth);
  const double ratio = 4.0 * climate.annual_sd / (0.02 * climate.annual_mean);
  const int years = std::max(300, static_cast<int>(std::ceil(ratio * ratio)));
  const ObservedRecord record = simulate(truth, years, 20240611u);
  const DayTotals totals = ombrix::day_totals(record, 0.0);
  const FitResult fit = ombrix::fit_parameters(totals);

  EXPECT_TRUE(fit.occurrence.converged) << fit.occurrence.status;
  EXPECT_TRUE(fit.amounts.converged) << fit.amounts.status;
  // A record made by the generator has no rain where its curve is at most
  // 0.05, so the generator's own occurrence model must win.
  EXPECT_TRUE(fit.uses_cut);
  EXPECT_EQ(fit.parameters[3], 2.0f);
  EXPECT_GE(fit.occurrence.log_likelihood, ombrix::occurrence_log_likelihood(totals, truth, true) - 1e-6);
  EXPECT_GE(fit.amounts.log_likelihood, ombrix::amounts_log_likelihood(totals, truth) - 1e-6);

  std::vector<double> errors = ombrix::occurrence_standard_errors(totals, truth, true);
  errors.push_back(0.0);  // field 3 is not estimated
  for (double e : ombrix::amounts_standard_errors(totals, truth)) errors.push_back(e);
  for (int i = 0; i < 8; ++i) {
    if (i == 3 || (i >= 4 && !GetParam().volume_shape_determined)) continue;
    const double e = errors[static_cast<std::size_t>(i)];
    // A curve the record cannot tell (a flat volume curve seen only in a short
    // rainy season) has no finite error: nothing to hold the fit to.
    if (!std::isfinite(e)) continue;
    // A shape below 1 puts a cusp on the peak: the likelihood is not smooth in
    // the location there, which is then found to the day and no finer.
    const double floor = i == 5 && truth[7] < 1.0f ? 1.0 : 0.0;
    double difference = fit.parameters[i] - truth[i];
    // A location and the same one a year earlier differ only on days far from
    // the peak; where those days have no rain the record cannot tell them.
    if ((i == 1 || i == 5) && std::fabs(difference) > 182.0) difference -= std::copysign(365.0, difference);
    EXPECT_LE(std::fabs(difference), std::max(5.0 * e, floor))
        << "parameter " << i << ": fitted " << fit.parameters[i] << ", true " << truth[i]
        << ", standard error " << e;
  }
  if (!GetParam().volume_shape_determined) {
    // Over the rainy season the fitted mean rain must follow the true one
    // within four standard errors of a month's mean amount around the day.
    const ombrix::DayCurves want = ombrix::day_curves(truth);
    const ombrix::DayCurves got = ombrix::day_curves(fit.parameters);
    for (int d = 0; d < days_in_year; ++d) {
      if (want.rain_probability[d] == 0.0) continue;
      double month = 0.0;
      for (int k = -15; k <= 15; ++k) month += totals.wet_days[static_cast<std::size_t>((d + k + 365) % 365)];
      const double tolerance = 4.0 * want.mean_rain[d] / std::sqrt(month);
      EXPECT_NEAR(got.mean_rain[d], want.mean_rain[d], tolerance) << "day " << d;
    }
  }
  const double expected = ombrix::expectations(truth).annual_mean;
  const double fitted = ombrix::expectations(fit.parameters).annual_mean;
  EXPECT_NEAR(fitted, expected, 0.02 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, FitRoundTrip,
    ::testing::Values(RoundTrip{"map150", RAINPARAMETERS(150, 0.0f), false},
                      RoundTrip{"map500", RAINPARAMETERS(500, 0.0f)},
                      RoundTrip{"map900", RAINPARAMETERS(900, 0.0f)},
                      // Peaks late in the year: locations above 182 do not wrap.
                      RoundTrip{"late_peaks",
                                RAINPARAMETERS(0.4f, 300.0f, 40.0f, 2.0f, 12.0f, 250.0f, 50.0f, 4.5f, 0.0f)},
                      // A pointed volume curve, shape far below 2, peaking near the year's start.
                      RoundTrip{"pointed_volume",
                                RAINPARAMETERS(0.35f, 20.0f, 55.0f, 2.0f, 9.0f, 10.0f, 60.0f, 0.8f, 0.0f)}),
    [](const ::testing::TestParamInfo<RoundTrip>& row) { return std::string(row.param.name); });

// A station export: quoted station names, a temperature column, a leap year,
// empty, NA and negative (-9999) values, and partial first and last years.
TEST(FitInput, StationCsv) {
  const ombrix::ReadResult read = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", 8, 1);
  ASSERT_TRUE(read.ok()) << read.error;
  const ObservedRecord& r = read.record;
  // 894 dated lines from 2018-10-03 to 2021-03-14, less 29 February 2020 and 25 gaps.
  EXPECT_EQ(r.usable_days, 894 - 1 - 25);
  ASSERT_EQ(r.years.size(), 3u);  // the years from 1 August 2018, 2019 and 2020
  // 2018-10-03 is day 63 from 1 August; the days before it are not in the record.
  EXPECT_TRUE(std::isnan(r.years[0][62]));
  EXPECT_EQ(r.years[0][63], 0.0);
  // Around the leap day: 2020-02-28 is day 211, 2020-03-01 day 212.
  EXPECT_EQ(r.years[1][211], 5.0);  // "ZA001",2020-02-28,5.0
  EXPECT_FALSE(std::isnan(r.years[1][212]));
  // The last year stops at 14 March 2021 (day 225).
  EXPECT_FALSE(std::isnan(r.years[2][225]));
  EXPECT_TRUE(std::isnan(r.years[2][226]));

  // With the calendar year instead, 2018 is the first year, 1 January day 0.
  const ombrix::ReadResult calendar = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", 1, 1);
  ASSERT_TRUE(calendar.ok()) << calendar.error;
  EXPECT_EQ(calendar.record.years.size(), 4u);
  EXPECT_EQ(calendar.record.usable_days, r.usable_days);
}

TEST(FitInput, OwnFormatWithSeveralRuns) {
  std::string text = "yr\tday\train\n";
  for (int d = 0; d < 365; ++d) text += "0\t" + std::to_string(d) + "\t" + (d == 10 ? "4.5" : "0") + "\n";
  text += "yr\tday\train\n0\t0\t1.25\n0\t1\tNA\n";
  const ombrix::ReadResult read = ombrix::read_observed(text, "series.txt", 8, 1);
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.record.years.size(), 2u);  // the second run's year 0 is a year of its own
  EXPECT_EQ(read.record.usable_days, 366);
  EXPECT_EQ(read.record.years[0][10], 4.5);
  EXPECT_EQ(read.record.years[1][0], 1.25);
  EXPECT_TRUE(std::isnan(read.record.years[1][1]));
}

TEST(FitInput, ColumnChoice) {
  // No named rain column: the first numeric column after the date.
  const ombrix::ReadResult unnamed =
      ombrix::read_observed("Date;Station;Amount\n2001-01-05;X;3.5\n", "a.csv", 8, 1);
  ASSERT_TRUE(unnamed.ok()) << unnamed.error;
  EXPECT_EQ(unnamed.record.years[0][157], 3.5);  // 5 January is day 157 from 1 August
  // A named column wins wherever it stands; names are matched in any case, TSV too.
  const ombrix::ReadResult named =
      ombrix::read_observed("tmax\tPrecipitation\tDATE\n30\t2.5\t2001-08-01T00:00\n", "b.tsv", 8, 1);
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.record.years[0][0], 2.5);
}

struct BadInput {
  const char* text;
  const char* message;
};
class FitInputError : public ::testing::TestWithParam<BadInput> {};
TEST_P(FitInputError, NamesFileAndLine) {
  const ombrix::ReadResult read = ombrix::read_observed(GetParam().text, "obs.csv", 8, 1);
  EXPECT_EQ(read.error, GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(
    Messages, FitInputError,
    ::testing::Values(
        BadInput{"", "obs.csv: the file is empty (expected a header line)"},
        BadInput{"time,rain\n",
                 "obs.csv:1: no date column in the header (expected a column named \"date\", or the "
                 "header \"yr\\tday\\train\")"},
        BadInput{
            "date,station\n2001-01-01,x\n",
            "obs.csv:1: no rain column (named rain, precip, prcp or precipitation, or a numeric column after "
            "the date)"},
        BadInput{"date,rain\n2001-01-01,1\n\n2001-02-30,1\n",
                 "obs.csv:4: cannot read the date \"2001-02-30\" (expected YYYY-MM-DD)"},
        BadInput{"date,rain\n2001-02-29,1\n",
                 "obs.csv:2: cannot read the date \"2001-02-29\" (expected YYYY-MM-DD)"},
        BadInput{"date,rain\n01/02/2001,1\n",
                 "obs.csv:2: cannot read the date \"01/02/2001\" (expected YYYY-MM-DD)"},
        BadInput{"date,rain\n2001-01-01,1.5mm\n", "obs.csv:2: cannot read the rain \"1.5mm\""},
        BadInput{"date,rain\n2001-01-01,inf\n", "obs.csv:2: cannot read the rain \"inf\""},
        BadInput{"date,rain\n2001-01-01\n", "obs.csv:2: expected at least 2 fields, found 1"},
        BadInput{"date,rain\n2001-01-01,1\n2001-01-01,2\n",
                 "obs.csv:3: the date 2001-01-01 was already given"},
        BadInput{"yr\tday\train\n0\t365\t1\n", "obs.csv:2: cannot read the day \"365\" (0 to 364)"},
        BadInput{"yr\tday\train\n0\t1\n",
                 "obs.csv:2: expected 3 tab-separated fields (yr, day, rain), found 2"},
        BadInput{"yr\tday\train\nx\t1\t0\n", "obs.csv:2: cannot read the year \"x\""},
        BadInput{"yr\tday\train\n0\t1\t0\n0\t1\t0\n", "obs.csv:3: this day was already given"}));

// run_fit on files: exit status 2 with one clear line for every unusable
// record, and the paste-ready command line for a good one.
class FitRun : public ::testing::Test {
protected:
  static std::string write(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }
  int fit(const ombrix::FitSettings& settings) {
    out.str("");
    err.str("");
    return ombrix::run_fit(settings, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(FitRun, Errors) {
  EXPECT_EQ(fit({"/nonexistent/obs.csv"}), 2);
  EXPECT_EQ(err.str(), "/nonexistent/obs.csv: No such file or directory\n");
  EXPECT_EQ(fit({::testing::TempDir()}), 2);  // a directory
  EXPECT_NE(err.str().find("Is a directory"), std::string::npos) << err.str();

  const std::string bad = write("bad.csv", "date,rain\n2001-01-01,x\n");
  EXPECT_EQ(fit({bad}), 2);
  EXPECT_EQ(err.str(), bad + ":2: cannot read the rain \"x\"\n");

  std::string year = "date,rain\n";
  for (int d = 1; d <= 28; ++d)
    year += "2001-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",1\n";
  const std::string shorter = write("short.csv", year);
  EXPECT_EQ(fit({shorter}), 2);
  EXPECT_EQ(err.str(), shorter + ": only 28 usable days; a fit needs at least 365\n");

  std::string dry = "yr\tday\train\n";
  for (int d = 0; d < 365; ++d) dry += "0\t" + std::to_string(d) + "\t" + (d == 5 ? "0.2" : "0") + "\n";
  const std::string dry_path = write("dry.txt", dry);
  EXPECT_EQ(fit({dry_path, 8, 1, 0.5}), 2);  // the one wet day is below the threshold
  EXPECT_EQ(err.str(), dry_path + ": no rainy day (rain above 0.5 mm) among 365 usable days\n");

  EXPECT_EQ(fit({dry_path, 2, 29}), 2);
  EXPECT_NE(err.str().find("year start"), std::string::npos);
  EXPECT_EQ(fit({dry_path, 8, 1, -1.0}), 2);
  EXPECT_NE(err.str().find("wet threshold"), std::string::npos);
}

TEST_F(FitRun, PrintsAPasteableCommandLine) {
  ASSERT_EQ(fit({OMBRIX_TEST_DATA "/station.csv"}), 0) << err.str();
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

}  // namespace
