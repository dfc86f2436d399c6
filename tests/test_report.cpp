#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "model/seasonal_shape.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/shape_run.h"

namespace {

using ombrix::RunStatistics;

RunStatistics run(RAINPARAMETERS p, int years, std::uint32_t seed, std::vector<float>* all = nullptr) {
  Ombrix g(&p, seed);
  RunStatistics stats(p);
  for (int y = 0; y < years; ++y) {
    g.drawYear();
    stats.add_year(ombrix::year_rain(g));
    if (all)
      for (int d = 0; d < days_in_year; ++d) all->push_back(g.getRain(d));
  }
  return stats;
}

struct RecordCase {
  const char* name;
  RAINPARAMETERS record;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class ReportAgreement : public ::testing::TestWithParam<RecordCase> {};

// 2,000 years with a fixed seed: every simulated figure that has an
// expectation lies within a few of its standard errors of it.
TEST_P(ReportAgreement, SimulatedFiguresMatchTheirExpectations) {
  constexpr int years = 2000;
  const RAINPARAMETERS& record = GetParam().record;
  const RunStatistics stats = run(record, years, 4242u);
  const ombrix::ClimateFigures s = stats.simulated();
  const ombrix::ClimateFigures& e = stats.expected();
  const double n = years;
  EXPECT_NEAR(s.annual_mean, e.annual_mean, 3.0 * e.annual_sd / std::sqrt(n));
  // The spread of a sample standard deviation is about sd / sqrt(2n) (more
  // with skewed totals).
  EXPECT_NEAR(s.annual_sd, e.annual_sd, 4.0 * e.annual_sd / std::sqrt(2.0 * n));
  double rainy_variance = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = ombrix::day_curves(record).rain_probability[d];
    rainy_variance += p * (1.0 - p);
  }
  EXPECT_NEAR(s.rainy_days, e.rainy_days, 4.0 * std::sqrt(rainy_variance / n));
  // Rain per rainy day is a mean of about n * rainy_days exponential amounts.
  EXPECT_NEAR(s.rain_per_rainy_day, e.rain_per_rainy_day,
              4.0 * 1.5 * e.rain_per_rainy_day / std::sqrt(n * e.rainy_days));
  for (std::size_t k = 0; k < 12; ++k) {
    // A block's totals vary at most like the year's; 4 standard errors.
    EXPECT_NEAR(s.block_means[k], e.block_means[k], 4.0 * e.annual_sd / std::sqrt(n) + 1e-9) << "block " << k;
  }
  EXPECT_NEAR(stats.daily_percentile(0.95), stats.expected_percentile(0.95),
              0.05 * stats.expected_percentile(0.95) + 1e-9);
  EXPECT_NEAR(stats.daily_percentile(0.99), stats.expected_percentile(0.99),
              0.05 * stats.expected_percentile(0.99));
  EXPECT_NEAR(stats.mean_dry_spell(), e.mean_dry_spell, 0.03 * e.mean_dry_spell);
  EXPECT_LE(stats.annual_min(), s.annual_mean);
  EXPECT_GE(stats.annual_max(), s.annual_mean);
  EXPECT_GE(static_cast<double>(stats.longest_dry_spell()), stats.mean_dry_spell());
}

INSTANTIATE_TEST_SUITE_P(Forms, ReportAgreement,
                         ::testing::Values(RecordCase{"Map500", RAINPARAMETERS(500, 0.0f)},
                                           RecordCase{"LatePeaks",
                                                      RAINPARAMETERS(0.4f, 300.0f, 40.0f, 2.0f, 12.0f, 250.0f,
                                                                     50.0f, 4.5f, 0.0f)}),
                         ombrix_test::RowName());

// The regressions were built to reproduce the mean annual precipitation.
class MapReproduced : public ::testing::TestWithParam<int> {};
TEST_P(MapReproduced, ExpectedAnnualTotalIsNearTheMap) {
  const int map = GetParam();
  EXPECT_NEAR(ombrix::expectations(RAINPARAMETERS(map, 0.0f)).annual_mean, map, 0.05 * map);
}
INSTANTIATE_TEST_SUITE_P(Maps, MapReproduced, ::testing::Values(150, 500, 900),
                         [](const auto& row) { return "Map" + std::to_string(row.param); });

// The histogram's percentiles against the exact type-7 percentiles of all
// the days (numpy's default: linear between the order statistics at
// h = (n - 1) q).
TEST(RunStatistics, PercentilesAndMaximumAreExactToTheBin) {
  std::vector<float> all;
  const RunStatistics stats = run(RAINPARAMETERS(900, 0.0f), 300, 99u, &all);
  std::sort(all.begin(), all.end());
  for (double q : {0.5, 0.9, 0.95, 0.99, 0.999}) {
    const double h = q * static_cast<double>(all.size() - 1);
    const auto i = static_cast<std::size_t>(std::floor(h));
    const double exact = all[i] + (h - std::floor(h)) * (static_cast<double>(all[i + 1]) - all[i]);
    EXPECT_NEAR(stats.daily_percentile(q), exact, 2.5e-4 * exact + 1e-12) << "q " << q;
  }
  EXPECT_EQ(stats.daily_max(), all.back());
}

// Dry spells run on from one year into the next. A probability amplitude
// below the cut gives years without rain: the whole run is one spell.
// The expected all-days percentiles of a run under a profile are the
// profile's (its amount family and its chain), not the exponential model's:
// MAP 800, persistence 0.4, a mixture of weight 0.3 and light share 0.25
// gives p95 14.861 and p99 42.063 mm, computed independently (numpy); a
// 20,000-year run gives 14.904 +- 0.026 and 42.051 +- 0.072. The
// exponential model's would be 15.638 and 36.495.
TEST(RunStatistics, ExpectedAllDaysPercentilesFollowTheProfile) {
  ombrix::Profile profile;
  profile.persistence = 0.4f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.3f;
  profile.mix_light = 0.25f;
  const RunStatistics stats(RAINPARAMETERS(800, 0.0f), profile);
  EXPECT_NEAR(stats.expected_percentile(0.95), 14.861, 5e-4);
  EXPECT_NEAR(stats.expected_percentile(0.99), 42.063, 5e-4);
}

TEST(RunStatistics, DrySpellsOfARunWithoutRainOrWithoutADryDay) {
  const RunStatistics dry =
      run(RAINPARAMETERS(0.01f, 100.0f, 50.0f, 2.0f, 5.0f, 100.0f, 50.0f, 2.0f, 0.0f), 3, 1u);
  // One dry spell, cut by both ends of the run: no whole spell.
  EXPECT_EQ(dry.longest_dry_spell(), 0);
  EXPECT_TRUE(std::isnan(dry.mean_dry_spell()));
  EXPECT_TRUE(std::isnan(dry.simulated().rain_per_rainy_day));
  // Certain rain everywhere: no dry day at all.
  const RunStatistics wet =
      run(RAINPARAMETERS(1.0f, 100.0f, 1e9f, 2.0f, 5.0f, 100.0f, 50.0f, 2.0f, 0.0f), 2, 1u);
  EXPECT_EQ(wet.longest_dry_spell(), 0);
  EXPECT_TRUE(std::isnan(wet.mean_dry_spell()));
  EXPECT_EQ(wet.simulated().rainy_days, days_in_year);
}

// Rain at or above the histogram's ceiling (2^20 mm) is counted there, not
// binned: a percentile among it is only known to be at least the ceiling, and
// the table says so instead of printing the top bin's middle, 1048512.
TEST(RunStatistics, PercentileAboveTheCeilingIsALowerBound) {
  // Every day rainy, with a mean of 10^7 mm: nearly all days lie above 2^20.
  const RunStatistics stats =
      run(RAINPARAMETERS(1.0f, 100.0f, 1e9f, 2.0f, 1e7f, 100.0f, 1e9f, 2.0f, 0.0f), 3, 5u);
  ASSERT_GT(stats.daily_max(), ombrix::daily_percentile_ceiling);
  for (const double q : {0.95, 0.99}) {
    EXPECT_EQ(stats.daily_percentile(q), ombrix::daily_percentile_ceiling) << "q " << q;
    EXPECT_TRUE(stats.daily_percentile_is_bound(q)) << "q " << q;
  }
  std::ostringstream out;
  stats.write(out, 5u);
  const std::string text = out.str();
  for (const char* figure : {"daily rain, 95th percentile of all days, dry ones included (mm)",
                             "daily rain, 99th percentile of all days, dry ones included (mm)",
                             "wet-day rain, 95th percentile (mm)", "wet-day rain, 99th percentile (mm)"}) {
    const std::size_t at = text.find(figure);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(" >= 1048576.00 "), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("1048512"), std::string::npos) << text;
  // Below the ceiling a percentile is a value, as ever.
  const RunStatistics small = run(RAINPARAMETERS(500, 0.0f), 3, 5u);
  EXPECT_FALSE(small.daily_percentile_is_bound(0.99));
}

// Exactly the ceiling is a value, not a bound: no rain lay above it.
TEST(RunStatistics, PercentileAtTheCeilingIsAValue) {
  RunStatistics stats(RAINPARAMETERS(500, 0.0f));
  ombrix::DaySeries year{};
  year.fill(0x1p20f);
  stats.add_year(year);
  EXPECT_EQ(stats.daily_percentile(0.99), 0x1p20);
  EXPECT_FALSE(stats.daily_percentile_is_bound(0.99));
}

TEST(Report, SeedZeroIsNotOfferedForReplay) {
  const RunStatistics stats = run(RAINPARAMETERS(500, 0.0f), 2, 0u);
  std::ostringstream out;
  stats.write(out, 0u);
  EXPECT_EQ(out.str().rfind("seed 0 (cannot be replayed with --seed), 2 years\n", 0), 0u) << out.str();
}

TEST(Report, ParamsText) {
  std::ostringstream out;
  ombrix::write_params(out, RAINPARAMETERS(0.25f, 170.5f, 60.0f, 3.0f, 10.0f, 180.0f, 90.0f, 4.0f, 0.1f));
  const std::string text = out.str();
  // One line each, values in their shortest exact form.
  EXPECT_NE(text.find("rainy day probability amplitude"), std::string::npos) << text;
  EXPECT_NE(text.find(" 0.25\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rainy day volume shape"), std::string::npos) << text;
  EXPECT_NE(text.find("factor"), std::string::npos) << text;
  EXPECT_NE(text.find(" 0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("expected annual total (mm)"), std::string::npos) << text;
  EXPECT_NE(text.find("day with the highest expected rain"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
  // Values start in one column.
  std::istringstream lines(text);
  std::string line;
  std::size_t column = std::string::npos;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find_last_of(' ') + 1;
    if (column == std::string::npos) column = at;
    EXPECT_EQ(at, column) << line;
  }
}

// The probability curve is drawn with shape 2 whatever field 3 says: --params
// says so when the user gave the eight parameters with another shape, and
// only then (a MAP's derived shape, 2.5483 for MAP 500, draws no note: the
// golden text stays as it was).
struct ShapeNoteCase {
  const char* name;
  float shape;
  bool given;
  bool noted;
};
void PrintTo(const ShapeNoteCase& c, std::ostream* os) { *os << c.name; }
class ParamsShapeNote : public ::testing::TestWithParam<ShapeNoteCase> {};

TEST_P(ParamsShapeNote, SaysTheCurveIsDrawnWithShapeTwo) {
  const ShapeNoteCase& c = GetParam();
  std::ostringstream out;
  ombrix::write_params(out, RAINPARAMETERS(0.25f, 170.5f, 60.0f, c.shape, 10.0f, 180.0f, 90.0f, 4.0f, 0.1f),
                       std::nullopt, {}, c.given);
  const std::string text = out.str();
  const std::string note = "note: the rainy day probability curve is drawn with shape 2; the shape given (" +
                           ombrix::shortest_text(c.shape) + ") is not used\n";
  const bool ends_with_note = text.size() > note.size() && text.substr(text.size() - note.size()) == note;
  EXPECT_EQ(ends_with_note, c.noted) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.noted ? 15 : 14) << text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParamsShapeNote,
                         ::testing::Values(ShapeNoteCase{"GivenThree", 3.0f, true, true},
                                           ShapeNoteCase{"GivenOnePointFive", 1.5f, true, true},
                                           ShapeNoteCase{"GivenTwo", 2.0f, true, false},
                                           ShapeNoteCase{"DerivedThree", 3.0f, false, false}),
                         ombrix_test::RowName());

// --params with a tail states whether a largest rainy day's rain exists: for
// the exponential's splice below 0 it is (t - sigma / xi) / E[X] times the
// volume, t = -ln(1 - q), sigma = 1, E[X] = 1 + (1 - q) xi / (1 - xi).
TEST(ParamsTail, SaysWhetherALargestRainExists) {
  const RAINPARAMETERS record(0.25f, 170.5f, 60.0f, 2.0f, 10.0f, 180.0f, 90.0f, 4.0f, 0.0f);
  for (const float xi : {-0.25f, 0.0f, 0.3f}) {
    ombrix::Profile profile;
    profile.tail_shape = xi;
    profile.tail_quantile = 0.9f;
    std::ostringstream out;
    ombrix::write_params(out, record, std::nullopt, profile);
    const double q = 0.9f;
    const double x = xi;
    const double largest = (-std::log(1.0 - q) + 1.0 / -x) / (1.0 + (1.0 - q) * x / (1.0 - x));
    char expected[100];
    std::snprintf(expected, sizeof expected, "%.4f times the volume (tail shape below 0)\n", largest);
    const std::string text = out.str();
    EXPECT_NE(text.find(xi < 0.0f ? std::string("largest rainy day rain") + "  " : "none (tail shape 0"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(expected) != std::string::npos, xi < 0.0f) << text;
    EXPECT_NE(text.find("expected 10-year return level (mm)"), std::string::npos) << text;
  }
}

// A series of fewer than ten annual maxima has no GEV levels, and the note
// under the table says why: a 4-year run, against a 20-year one.
TEST(Report, TooFewMaximaForAGevAreNoted) {
  const RunStatistics short_run = run(RAINPARAMETERS(500, 0.0f), 4, 11u);
  std::ostringstream out;
  short_run.write(out, 11u);
  const std::string text = out.str();
  EXPECT_NE(text.find("\nGEV return levels need 10 annual maxima or more; the series has 4: shown as -\n"),
            std::string::npos)
      << text;
  const std::regex gev_row("\n100-year return level, GEV by L-moments \\(mm\\) \\* +- +[0-9]");
  EXPECT_TRUE(std::regex_search(text, gev_row)) << text;
  const RunStatistics long_run = run(RAINPARAMETERS(500, 0.0f), 20, 11u);
  std::ostringstream long_out;
  long_run.write(long_out, 11u);
  EXPECT_EQ(long_out.str().find("GEV return levels need"), std::string::npos) << long_out.str();
}

TEST(Report, TableIsAlignedOnThePoint) {
  std::ostringstream out;
  ombrix::write_comparison(
      out, "simulated", "expected",
      {{"a", 1.25, 10.5, 2}, {"longer figure", 1234.5, std::nan(""), 1}, {"count", 7, 8, 0}});
  const std::string want =
      "figure         simulated  expected\n"
      "a                   1.25     10.50\n"
      "longer figure    1234.5        -\n"
      "count               7         8\n";
  EXPECT_EQ(out.str(), want);
}

TEST(Report, RunTableNamesTheSeedAndEveryFigure) {
  const RunStatistics stats = run(RAINPARAMETERS(500, 0.0f), 20, 17u);
  std::ostringstream out;
  stats.write(out, 17u);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("seed 17 (--seed=17 replays this run), 20 years\n", 0), 0u) << text;
  for (const char* figure : {"annual total, mean (mm)",
                             "coefficient of variation",
                             "annual total, minimum",
                             "rainy days a year",
                             "rain per rainy day",
                             "95th percentile",
                             "99th percentile",
                             "daily rain, maximum",
                             "dry spell, mean",
                             "dry spell, longest",
                             "mean total of days 0-30 (mm)",
                             "mean total of days 334-364 (mm)",
                             "wet spell, mean",
                             "P(wet | previous day wet)",
                             "lag-1 autocorrelation",
                             "wet-day rain, median",
                             "annual maximum daily rain, mean",
                             "100-year return level, empirical, Gringorten",
                             "100-year return level, GEV by L-moments",
                             "days 334-364, wet days"})
    EXPECT_NE(text.find(figure), std::string::npos) << figure << "\n" << text;
  // The seed line, the heading, a line per figure, the two lines of the
  // note on the simulated expectations, the two on the percentiles and the
  // one on cut spells.
  const auto figures = static_cast<std::ptrdiff_t>(stats.document(17u).figures.size());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + figures + 2 + 2 + 1);
  EXPECT_NE(text.find("\nspells cut by the start or the end of the series"), std::string::npos) << text;
  EXPECT_NE(text.find("\npercentiles are Hyndman-Fan type 7"), std::string::npos) << text;
}

// The day a curve's maximum is dated by: the nearest model day, around the
// 365-day year; none for a location that is not a number.
TEST(Report, NearestModelDayOfALocation) {
  const struct {
    const char* name;
    float location;
    std::optional<int> day;
  } cases[] = {{"RoundsDown", 174.309f, 174},
               {"RoundsUp", 176.545f, 177},
               {"HalfToEven", 182.5f, 182},
               {"PastTheLastDayWraps", 364.6f, 0},
               {"NegativeWraps", -1.0f, 364},
               {"MinusZeroIsDayZero", -0.4f, 0},
               {"NextYear", 400.0f, 35},
               {"NotANumber", std::nanf(""), std::nullopt},
               {"Infinite", INFINITY, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ombrix::nearest_model_day(c.location), c.day) << c.name;
}

// The text table's rows: figure (without the mark of a simulated
// expectation), and the two cells as printed.
struct TableLine {
  std::string figure;
  bool marked;
  std::string first;
  std::string second;
};

std::vector<TableLine> table_lines(const std::string& text) {
  std::vector<TableLine> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the seed line
  std::getline(in, line);  // the heading
  const std::regex cells(R"(^(.*\S)  +(\S.*\S|\S)  +(\S+)$)");
  while (std::getline(in, line) && !line.starts_with("* ") && !line.starts_with("  ")) {
    std::smatch m;
    if (!std::regex_match(line, m, cells)) {
      ADD_FAILURE() << "not a table line: " << line;
      continue;
    }
    std::string figure = m[1];
    const bool marked = figure.ends_with(" *");
    if (marked) figure.resize(figure.size() - 2);
    lines.push_back({figure, marked, m[2], m[3]});
  }
  return lines;
}

// A JSON value as the table prints it: fixed with the row's decimals, "-"
// for null.
std::string as_printed(const nlohmann::json& value, int decimals) {
  if (value.is_null()) return "-";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value.get<double>());
  return buffer;
}

struct DocumentCase {
  const char* name;
  ombrix::DayGroups groups;
};

// The JSON report, parsed back: its schema version, the run's provenance, and
// every figure of the text table, with the same value as printed, the same
// bound and the basis that the mark says; the tsv report has a row for each.
TEST(ReportDocument, JsonAndTsvCarryEveryFigureOfTheTextTable) {
  const DocumentCase cases[] = {{"Blocks", ombrix::block_groups()},
                                {"CalendarMonths", ombrix::calendar_month_groups({3, 1})}};
  for (const DocumentCase& c : cases) {
    const RAINPARAMETERS record(500, 0.1f);
    Ombrix g(const_cast<RAINPARAMETERS*>(&record), 31u);
    RunStatistics stats(record, {}, c.groups);
    for (int y = 0; y < 30; ++y) {
      g.drawYear();
      stats.add_year(ombrix::year_rain(g));
    }
    std::ostringstream text, json, tsv;
    stats.write(text, 31u, ombrix::ReportFormat::text, "9.8.7");
    stats.write(json, 31u, ombrix::ReportFormat::json, "9.8.7");
    stats.write(tsv, 31u, ombrix::ReportFormat::tsv, "9.8.7");
    const nlohmann::json doc = nlohmann::json::parse(json.str());
    EXPECT_EQ(doc.at("schema_version"), ombrix::report_schema_version) << c.name;
    EXPECT_EQ(doc.at("schema_version"), 1) << c.name;
    EXPECT_EQ(doc.at("program").at("version"), "9.8.7") << c.name;
    EXPECT_EQ(doc.at("command"), "report") << c.name;
    EXPECT_EQ(doc.at("seed"), 31) << c.name;
    EXPECT_EQ(doc.at("years"), 30) << c.name;
    EXPECT_EQ(doc.at("parameters").size(), 9u) << c.name;
    // Each parameter reads back to the very float of the run.
    EXPECT_EQ(doc.at("parameters").at("factor").get<float>(), 0.1f) << c.name;
    EXPECT_EQ(doc.at("parameters").at("probability_amplitude").get<float>(), record[0]) << c.name;
    EXPECT_EQ(doc.at("profile").at("amounts"), "exponential") << c.name;
    EXPECT_EQ(doc.at("reference_simulation").at("years"), ombrix::reference_years) << c.name;

    std::map<std::string, nlohmann::json> by_label;
    std::set<std::string> ids;
    for (const nlohmann::json& f : doc.at("figures")) {
      by_label[f.at("label")] = f;
      EXPECT_TRUE(ids.insert(f.at("id").get<std::string>()).second) << c.name << ": id twice: " << f.at("id");
      EXPECT_TRUE(std::regex_match(f.at("id").get<std::string>(), std::regex("[a-z0-9_]+"))) << f.at("id");
    }
    const std::vector<TableLine> lines = table_lines(text.str());
    EXPECT_EQ(lines.size(), doc.at("figures").size()) << c.name;
    for (const TableLine& line : lines) {
      const auto found = by_label.find(line.figure);
      ASSERT_NE(found, by_label.end()) << c.name << ": " << line.figure;
      const nlohmann::json& f = found->second;
      const int decimals = f.at("decimals");
      const bool at_least = f.at("at_least");
      EXPECT_EQ((at_least ? ">= " : "") + as_printed(f.at("simulated"), decimals), line.first)
          << c.name << ": " << line.figure;
      EXPECT_EQ(as_printed(f.at("expected"), decimals), line.second) << c.name << ": " << line.figure;
      EXPECT_EQ(f.at("basis") == "simulation", line.marked) << c.name << ": " << line.figure;
    }
    // With --start the months stand where the blocks would.
    EXPECT_EQ(by_label.count("March, mean total (mm)"), c.groups.calendar_months ? 1u : 0u) << c.name;
    EXPECT_EQ(by_label.count("mean total of days 0-30 (mm)"), c.groups.calendar_months ? 0u : 1u) << c.name;

    // tsv: the header and one row of six cells per figure, in the same order.
    std::istringstream rows(tsv.str());
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "id\tlabel\tunit\tsimulated\texpected\tbasis") << c.name;
    std::size_t i = 0;
    while (std::getline(rows, row)) {
      ASSERT_LT(i, doc.at("figures").size()) << c.name;
      EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 5) << row;
      EXPECT_EQ(row.substr(0, row.find('\t')), doc.at("figures")[i].at("id")) << c.name;
      ++i;
    }
    EXPECT_EQ(i, doc.at("figures").size()) << c.name;
  }
}

// A harmonic run's JSON report: its "parameters" object holds the two series
// (their harmonics and coefficients, each the very float of the run) in place
// of the stand-in record, its profile names the dry memory and the tail it
// was drawn with, and the figures are the curves' closed forms. The whole
// document is the golden file's.
TEST(ReportDocument, HarmonicRunNamesItsCoefficients) {
  const ombrix::HarmonicShape shape{{2, {-1.3f, -0.07f, 0.29f, -0.89f, -0.46f, 0.0f, 0.0f}},
                                    {1, {1.7f, 0.1f, -0.3f, 0.0f, 0.0f, 0.0f, 0.0f}}};
  ombrix::Profile profile;
  profile.persistence = 0.25f;
  profile.dry_memory = 0.6f;
  profile.tail_shape = 0.3f;
  profile.tail_quantile = 0.9f;
  constexpr int years = 20;
  const std::vector<float> rain = ombrix_test::shape_run(ombrix::harmonic_curves(shape), profile, years, 41u);
  RunStatistics stats(RAINPARAMETERS(500, 0.0f), profile, ombrix::block_groups(), 10);
  stats.set_harmonics(shape);
  for (int y = 0; y < years; ++y) {
    ombrix::DaySeries year{};
    std::copy_n(rain.begin() + static_cast<std::ptrdiff_t>(y) * days_in_year, days_in_year, year.begin());
    stats.add_year(year);
  }
  std::ostringstream json;
  stats.write(json, 41u, ombrix::ReportFormat::json, "9.8.7");
  const nlohmann::json doc = nlohmann::json::parse(json.str());
  const nlohmann::json& parameters = doc.at("parameters");
  EXPECT_EQ(parameters.at("form"), "harmonics");
  EXPECT_FALSE(parameters.contains("probability_amplitude"));
  EXPECT_EQ(parameters.at("probability_logit").at("harmonics"), 2);
  EXPECT_EQ(parameters.at("volume_log").at("harmonics"), 1);
  ASSERT_EQ(parameters.at("probability_logit").at("coefficients").size(), 5u);
  ASSERT_EQ(parameters.at("volume_log").at("coefficients").size(), 3u);
  for (std::size_t j = 0; j < 5; ++j)
    EXPECT_EQ(parameters.at("probability_logit").at("coefficients")[j].get<float>(),
              shape.probability.coefficients[j])
        << j;
  EXPECT_EQ(doc.at("profile").at("dry_memory").get<float>(), 0.6f);
  EXPECT_EQ(doc.at("profile").at("tail_shape").get<float>(), 0.3f);
  EXPECT_EQ(doc.at("profile").at("tail_quantile").get<float>(), 0.9f);
  EXPECT_TRUE(ombrix_test::matches_golden(
      json.str(), std::filesystem::path(OMBRIX_GOLDEN_DIR) / "report_harmonics.json"));
}

}  // namespace
