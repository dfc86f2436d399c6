/*
 * Checks the monthly rainfall figures in three ways: where each month falls on model days counted
 * from a chosen start, whether the twelve months sum to the annual figures, and whether they agree
 * with a long simulated run. For the last, the same curves and profile go both to the closed
 * figures and to the simulator, whose daily rain is then cut into months by the same spans and
 * reduced to means, spreads and standard errors. Those errors set the tolerances, so a longer run
 * makes the comparison stricter.
 */
#include "model/monthly_figures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/calendar.h"
#include "model/seasonal_shape.h"
#include "support/param_name.h"
#include "support/shape_run.h"

namespace {

using ombrix::MonthFigures;
using ombrix::MonthSpan;

struct SpanRow {
  const char* name;
  // Zero-based day of a 365-day year on which model day 0 falls: 0 is 1 January and 212 is 1
  // August.
  int first_day;
  // Zero-based, so 0 is January and 11 is December.
  int month;
  // Expected span in model days; first stays below 365, but first + length may pass it when the
  // start day cuts the month in two.
  MonthSpan span;
};

class MonthSpans : public ::testing::TestWithParam<SpanRow> {};

TEST_P(MonthSpans, PlaceEachMonthOnTheModelDays) {
  const SpanRow& row = GetParam();
  const MonthSpan span = ombrix::month_span(row.month, row.first_day);
  EXPECT_EQ(span.first, row.span.first);
  EXPECT_EQ(span.length, row.span.length);
}

// A month's first model day is its calendar start less first_day, plus 365 if negative: January
// from August gives 0 - 212 + 365 = 153. With a start of 200, July begins at 181 - 200 + 365 =
// 346, and its last 12 days fill model days 0 to 11, so August starts at 12.
INSTANTIATE_TEST_SUITE_P(Rows, MonthSpans,
                         ::testing::Values(SpanRow{"january_from_january", 0, 0, {0, 31}},
                                           SpanRow{"december_from_january", 0, 11, {334, 31}},
                                           SpanRow{"february_from_january", 0, 1, {31, 28}},
                                           SpanRow{"august_from_august", 212, 7, {0, 31}},
                                           SpanRow{"january_from_august", 212, 0, {153, 31}},
                                           SpanRow{"july_from_august", 212, 6, {334, 31}},
                                           // 20 July: July runs from day 346 into day 11.
                                           SpanRow{"july_split", 200, 6, {346, 31}},
                                           SpanRow{"august_after_split", 200, 7, {12, 31}}),
                         ombrix_test::RowName{});

// Long and short rains, as in the shape's own tests.
ombrix::HarmonicShape two_seasons() {
  return {{2, {-1.0f, 0.2f, -0.1f, -0.9f, 0.4f, 0.0f, 0.0f}},
          {2, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 0.0f, 0.0f}}};
}

ombrix::Profile with_persistence(float r) {
  ombrix::Profile p;
  p.persistence = r;
  return p;
}

// The months share out the year's figures exactly.
TEST(MonthlyFigures, AddUpToTheYear) {
  const ombrix::DayCurves curves = ombrix::day_curves(ombrix::harmonic_curves(two_seasons()));
  const ombrix::Profile profile = with_persistence(0.35f);
  const ombrix::ProfileFigures year = ombrix::profile_figures(curves, profile);
  // A start of 200 splits July across the year's end, so the sums also cover a month that wraps.
  const std::array<MonthFigures, 12> months = ombrix::monthly_figures(curves, profile, 200);
  double total = 0.0, wet = 0.0;
  for (const MonthFigures& m : months) {
    total += m.total_mm;
    wet += m.wet_days;
  }
  EXPECT_NEAR(total, year.annual_mean, 1e-9 * year.annual_mean);
  EXPECT_NEAR(wet, year.wet_days, 1e-9 * year.wet_days);
}

// A month's figures as a run shows them: over its years, the mean total and
// its standard error, the sd and its standard error, the mean wet days and
// theirs, and the transitions into its days.
struct Sample {
  // The transition counts below pool all sampled years; they are doubles so that their ratios need
  // no cast.
  double mean = 0, mean_se = 0, sd = 0, sd_se = 0, wet = 0, wet_se = 0;
  double after_wet = 0, wet_after_wet = 0, after_dry = 0, wet_after_dry = 0;
};

struct Moments {
  double mean, se, sd, sd_se;
};
// Takes population moments, dividing by n. The values must not all be equal, or sd is 0 and the
// last quotient is 0/0. For {0, 0, 0, 4}: mean 1, m2 3, m4 21, so se is 1.73 / 2 = 0.87 and sd_se
// is sqrt(12 / 4) / 3.46 = 0.5.
Moments moments(const std::vector<double>& x) {
  const auto n = static_cast<double>(x.size());
  double mean = 0.0;
  for (const double v : x) mean += v / n;
  double m2 = 0.0, m4 = 0.0;
  for (const double v : x) {
    m2 += (v - mean) * (v - mean) / n;
    m4 += std::pow(v - mean, 4) / n;
  }
  const double sd = std::sqrt(m2);
  // The delta method: var(s^2) ~ (m4 - m2^2) / n, and s = sqrt(s^2).
  return {mean, sd / std::sqrt(n), sd, std::sqrt((m4 - m2 * m2) / n) / (2.0 * sd)};
}

Sample sample_month(const std::vector<float>& rain, MonthSpan span) {
  // Whole years only; 3000 years of rain yield 2999 samples of each month.
  const std::size_t years = rain.size() / 365;
  std::vector<double> totals, wets;
  Sample s;
  // The last year's month may run past the run's end: it is left out.
  for (std::size_t y = 0; y + 1 < years; ++y) {
    double total = 0.0, wet = 0.0;
    for (int i = 0; i < span.length; ++i) {
      // A split month reads on into the following year: for first 346, i = 30 gives day 376 of the
      // run, which is day 11 of the next year.
      const std::size_t at = y * 365 + static_cast<std::size_t>(span.first + i);
      const bool rainy = rain[at] > 0.0f;
      total += rain[at];
      wet += rainy ? 1.0 : 0.0;
      // The run's first day has no day before it, so it counts towards the total and wet days but
      // forms no pair.
      if (at == 0) continue;
      // For a month's first day this is the last day of the month before, so a pair belongs to the
      // month of its second day.
      const bool before = rain[at - 1] > 0.0f;
      (before ? s.after_wet : s.after_dry) += 1.0;
      (before ? s.wet_after_wet : s.wet_after_dry) += rainy ? 1.0 : 0.0;
    }
    totals.push_back(total);
    wets.push_back(wet);
  }
  const Moments t = moments(totals);
  const Moments w = moments(wets);
  s.mean = t.mean, s.mean_se = t.se, s.sd = t.sd, s.sd_se = t.sd_se, s.wet = w.mean, s.wet_se = w.se;
  return s;
}

struct RunRow {
  const char* name;
  float persistence;
  int first_day;
  std::uint32_t seed;
  // Rows that leave this out run with no_dry_memory.
  float dry_memory = ombrix::no_dry_memory;
};

class MonthlyAgainstRun : public ::testing::TestWithParam<RunRow> {};

// Every month's five figures lie within 4.5 standard errors of a 3000-year
// run's (the transitions' errors binomial over the run's pairs).
TEST_P(MonthlyAgainstRun, MatchesALongSeededRun) {
  const RunRow& row = GetParam();
  const ombrix::RecordCurves curves = ombrix::harmonic_curves(two_seasons());
  ombrix::Profile profile = with_persistence(row.persistence);
  profile.dry_memory = row.dry_memory;
  const std::array<MonthFigures, 12> expected =
      ombrix::monthly_figures(ombrix::day_curves(curves), profile, row.first_day);
  const std::vector<float> rain = ombrix_test::shape_run(curves, profile, 3000, row.seed);
  // Four rows, twelve months and five figures make 240 comparisons, so a tighter bound would fail
  // some by chance alone.
  constexpr double z = 4.5;
  for (int m = 0; m < 12; ++m) {
    const MonthFigures& e = expected[static_cast<std::size_t>(m)];
    const Sample s = sample_month(rain, ombrix::month_span(m, row.first_day));
    EXPECT_NEAR(s.mean, e.total_mm, z * s.mean_se) << "month " << m + 1;
    EXPECT_NEAR(s.wet, e.wet_days, z * s.wet_se) << "month " << m + 1;
    EXPECT_NEAR(s.sd, e.sd_total_mm, z * s.sd_se) << "month " << m + 1;
    // Shares of wet days among the days that follow a wet or a dry one. With a share of 0.5 over
    // 10000 pairs the standard error is 0.005, and the tolerance 0.0225.
    const double ww = s.wet_after_wet / s.after_wet;
    const double wd = s.wet_after_dry / s.after_dry;
    EXPECT_NEAR(ww, e.wet_after_wet, z * std::sqrt(ww * (1 - ww) / s.after_wet)) << "month " << m + 1;
    EXPECT_NEAR(wd, e.wet_after_dry, z * std::sqrt(wd * (1 - wd) / s.after_dry)) << "month " << m + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, MonthlyAgainstRun,
                         ::testing::Values(RunRow{"independent_from_august", 0.0f, 212, 11u},
                                           RunRow{"persistent_split_july", 0.35f, 200, 12u},
                                           // The chain of three states: more, then fewer, 1-day dry spells.
                                           RunRow{"dry_memory_below_one", 0.35f, 212, 13u, 0.4f},
                                           RunRow{"dry_memory_above_one", 0.2f, 200, 14u, 3.0f}),
                         ombrix_test::RowName{});

}  // namespace
