#include "fit/normals_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/expectations.h"
#include "model/monthly_figures.h"
#include "support/param_name.h"
#include "support/shape_run.h"

namespace {

using ombrix::HarmonicShape;
using ombrix::MonthFigures;
using ombrix::NormalsTable;

HarmonicShape one_season() {
  return {{1, {-0.8f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}}, {1, {1.5f, 0.4f, -0.2f, 0.0f, 0.0f, 0.0f, 0.0f}}};
}
HarmonicShape two_seasons() {
  return {{2, {-1.0f, 0.2f, -0.1f, -0.9f, 0.4f, 0.0f, 0.0f}},
          {2, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 0.0f, 0.0f}}};
}

// Four harmonics: a long and a short rainy season with sharp edges, more
// than three harmonics draw.
HarmonicShape four_harmonics() {
  return {{4, {-1.2f, 0.3f, -0.2f, -0.9f, 0.5f, 0.3f, -0.2f, 0.25f, 0.2f}},
          {4, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 0.15f, 0.1f, -0.1f, 0.1f}}};
}

ombrix::Profile chain_gamma(float r, float k) {
  ombrix::Profile p;
  p.persistence = r;
  if (k != 1.0f) {
    p.amounts = ombrix::AmountFamily::gamma;
    p.gamma_shape = k;
  }
  return p;
}

enum Columns : unsigned { totals = 0, wet = 1, chain = 2, spread = 4, all = 7 };

// The table a known model's closed forms give, with the columns asked.
NormalsTable table_of(const ombrix::RecordCurves& curves, const ombrix::Profile& profile, int first_day,
                      unsigned columns) {
  const std::array<MonthFigures, 12> f =
      ombrix::monthly_figures(ombrix::day_curves(curves), profile, first_day);
  NormalsTable t;
  for (std::size_t m = 0; m < 12; ++m) {
    ombrix::NormalsRow& row = t.months[m];
    row.total_mm = f[m].total_mm;
    if ((columns & wet) != 0) row.wet_days = f[m].wet_days;
    if ((columns & chain) != 0) row.p_ww = f[m].wet_after_wet, row.p_wd = f[m].wet_after_dry;
    if ((columns & spread) != 0) row.sd_total_mm = f[m].sd_total_mm;
  }
  return t;
}

NormalsTable table_of(const HarmonicShape& shape, const ombrix::Profile& profile, int first_day,
                      unsigned columns) {
  return table_of(ombrix::harmonic_curves(shape), profile, first_day, columns);
}

// A one-season climate of the default peak form: a rainy season whose chance
// falls off as a Gaussian, with a kink half a year from its peak (and, the
// peak placed past day 182, a jump at the model's day 0) that harmonics
// follow poorly.
RAINPARAMETERS peak_truth() { return {0.45f, 200.0f, 100.0f, 2.0f, 8.0f, 200.0f, 100.0f, 2.0f, 0.0f}; }
// A sharper season: a narrow chance curve wrapping around the model year's
// end and a flat-topped volume curve.
RAINPARAMETERS sharp_truth() { return {0.6f, -60.0f, 90.0f, 2.0f, 12.0f, 40.0f, 70.0f, 4.0f, 0.0f}; }

// The curves a fit keeps.
ombrix::RecordCurves fitted_curves(const ombrix::NormalsFitResult& fit) {
  return fit.peak_form ? ombrix::record_curves(fit.peak) : ombrix::harmonic_curves(fit.shape);
}

struct FitRow {
  const char* name;
  HarmonicShape truth;
  ombrix::Profile profile;
  int first_day;
  unsigned columns;
  std::uint32_t seed;
};

class NormalsRoundTrip : public ::testing::TestWithParam<FitRow> {};

// The fitted model's closed forms give every month's total and wet days
// within 3 % of the table, and the chain's chances and the sd where the table
// has them; a 2000-year run of it gives its monthly means within four
// standard errors of its closed forms.
TEST_P(NormalsRoundTrip, ReproducesTheTable) {
  const FitRow& row = GetParam();
  const NormalsTable table = table_of(row.truth, row.profile, row.first_day, row.columns);
  ASSERT_FALSE(ombrix::check_normals(table));
  const ombrix::NormalsFitResult fit = ombrix::fit_normals(table, {0, row.first_day});
  EXPECT_TRUE(fit.converged) << fit.status;
  EXPECT_EQ(fit.wet_days_assumed, (row.columns & wet) == 0);
  EXPECT_LE(fit.largest_miss, 0.03);
  EXPECT_FALSE(ombrix::check_harmonic_shape(fit.shape));
  // A table of harmonic curves keeps the harmonic form, and with its wet
  // days (which tell the probability's curve from the volume's) the truth's K.
  EXPECT_FALSE(fit.peak_form);
  if ((row.columns & wet) != 0) {
    EXPECT_EQ(fit.shape.probability.harmonics, row.truth.probability.harmonics);
  }
  for (std::size_t m = 0; m < 12; ++m) {
    const ombrix::NormalsRow& t = table.months[m];
    const MonthFigures& f = fit.fitted[m];
    EXPECT_NEAR(f.total_mm, t.total_mm, 0.03 * t.total_mm) << "month " << m + 1;
    if (t.wet_days) {
      EXPECT_NEAR(f.wet_days, *t.wet_days, 0.03 * *t.wet_days) << "month " << m + 1;
    }
    if (t.p_ww) {
      EXPECT_NEAR(f.wet_after_wet, *t.p_ww, 0.01) << "month " << m + 1;
    }
    if (t.p_wd) {
      EXPECT_NEAR(f.wet_after_dry, *t.p_wd, 0.01) << "month " << m + 1;
    }
    if (t.sd_total_mm) {
      EXPECT_NEAR(f.sd_total_mm, *t.sd_total_mm, 0.03 * *t.sd_total_mm) << "month " << m + 1;
    }
  }

  constexpr int years = 2000;
  const std::vector<float> rain =
      ombrix_test::shape_run(ombrix::harmonic_curves(fit.shape), fit.profile, years, row.seed);
  for (int m = 0; m < 12; ++m) {
    const ombrix::MonthSpan span = ombrix::month_span(m, row.first_day);
    double sum = 0.0, square = 0.0, wet_sum = 0.0;
    for (int y = 0; y + 1 < years; ++y) {
      double total = 0.0;
      for (int i = 0; i < span.length; ++i) {
        const float r =
            rain[static_cast<std::size_t>(y) * days_in_year + static_cast<std::size_t>(span.first + i)];
        total += r;
        wet_sum += r > 0.0f ? 1.0 : 0.0;
      }
      sum += total;
      square += total * total;
    }
    const double n = years - 1;
    const double mean = sum / n;
    const double se = std::sqrt((square / n - mean * mean) / n);
    const MonthFigures& f = fit.fitted[static_cast<std::size_t>(m)];
    EXPECT_NEAR(mean, f.total_mm, 4.0 * se) << "month " << m + 1;
    EXPECT_NEAR(mean, table.months[static_cast<std::size_t>(m)].total_mm,
                std::fabs(f.total_mm - table.months[static_cast<std::size_t>(m)].total_mm) + 4.0 * se)
        << "month " << m + 1;
    // Wet days: a count of at most the month's days, its sd at most half that.
    EXPECT_NEAR(wet_sum / n, f.wet_days, 4.0 * 0.5 * span.length / std::sqrt(n)) << "month " << m + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NormalsRoundTrip,
    ::testing::Values(
        FitRow{"one_season_every_column", one_season(), chain_gamma(0.3f, 0.7f), 212, all, 31u},
        FitRow{"one_season_from_january", one_season(), chain_gamma(0.0f, 1.0f), 0, wet, 32u},
        FitRow{"two_seasons_wet_days", two_seasons(), chain_gamma(0.0f, 1.0f), 212, wet, 33u},
        FitRow{"two_seasons_every_column", two_seasons(), chain_gamma(0.3f, 0.7f), 212, all, 34u},
        FitRow{"two_seasons_chain_only", two_seasons(), chain_gamma(0.4f, 1.0f), 100, wet | chain, 35u},
        FitRow{"two_seasons_totals_only", two_seasons(), chain_gamma(0.0f, 1.0f), 0, totals, 36u},
        FitRow{"four_harmonics_every_column", four_harmonics(), chain_gamma(0.3f, 0.7f), 212, all, 37u}),
    ombrix_test::RowName{});

// Given the whole table, the fit finds the model that made it: its
// persistence and gamma shape, which only the chain's and the sd's columns
// tell.
TEST(NormalsFit, RecoversThePersistenceAndTheSpread) {
  const NormalsTable table = table_of(two_seasons(), chain_gamma(0.3f, 0.7f), 212, all);
  const ombrix::NormalsFitResult fit = ombrix::fit_normals(table, {2, 212});
  EXPECT_NEAR(fit.profile.persistence, 0.3, 0.005);
  EXPECT_EQ(fit.profile.amounts, ombrix::AmountFamily::gamma);
  EXPECT_NEAR(fit.profile.gamma_shape, 0.7, 0.01);
  EXPECT_EQ(fit.shape.probability.harmonics, 2);
}

struct PeakRow {
  const char* name;
  RAINPARAMETERS truth;
  ombrix::Profile profile;
  int first_day;
  unsigned columns;
};

class NormalsPeak : public ::testing::TestWithParam<PeakRow> {};

// A table of the peak form is met by the peak form: every month's total and
// wet days within 3 %, and the eight numbers and the profile near the ones
// that made it (the location in either placement of the same peak).
TEST_P(NormalsPeak, GivesBackThePeakForm) {
  const PeakRow& row = GetParam();
  const NormalsTable table =
      table_of(ombrix::record_curves(row.truth), row.profile, row.first_day, row.columns);
  ASSERT_FALSE(ombrix::check_normals(table));
  const ombrix::NormalsFitResult fit = ombrix::fit_normals(table, {0, row.first_day});
  ASSERT_TRUE(fit.peak_form) << "largest miss " << fit.largest_miss;
  EXPECT_LE(fit.largest_miss, ombrix::normals_tolerance);
  EXPECT_FALSE(ombrix::check_record(fit.peak));
  for (std::size_t m = 0; m < 12; ++m) {
    EXPECT_NEAR(fit.fitted[m].total_mm, table.months[m].total_mm, 0.03 * table.months[m].total_mm)
        << "month " << m + 1;
    EXPECT_NEAR(fit.fitted[m].wet_days, *table.months[m].wet_days, 0.03 * *table.months[m].wet_days)
        << "month " << m + 1;
  }
  const auto same_day = [](double a, double b) { return std::remainder(a - b, 365.0); };
  EXPECT_NEAR(fit.peak[0], row.truth[0], 0.03 * row.truth[0]);
  EXPECT_NEAR(same_day(fit.peak[1], row.truth[1]), 0.0, 5.0) << fit.peak[1];
  EXPECT_NEAR(fit.peak[2], row.truth[2], 0.05 * row.truth[2]);
  EXPECT_NEAR(fit.peak[4], row.truth[4], 0.05 * row.truth[4]);
  EXPECT_NEAR(same_day(fit.peak[5], row.truth[5]), 0.0, 10.0) << fit.peak[5];
  EXPECT_NEAR(fit.peak[6], row.truth[6], 0.1 * row.truth[6]);
  EXPECT_NEAR(fit.peak[7], row.truth[7], 0.25 * row.truth[7]);
  if ((row.columns & chain) != 0) {
    EXPECT_NEAR(fit.profile.persistence, row.profile.persistence, 0.02);
  }
  if ((row.columns & spread) != 0) {
    EXPECT_NEAR(fit.profile.gamma_shape, row.profile.gamma_shape, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NormalsPeak,
    ::testing::Values(PeakRow{"default_peak_every_column", peak_truth(), chain_gamma(0.3f, 0.7f), 212, all},
                      PeakRow{"default_peak_wet_days", peak_truth(), chain_gamma(0.0f, 1.0f), 212, wet},
                      PeakRow{"sharp_season_from_january", sharp_truth(), chain_gamma(0.2f, 1.0f), 0,
                              wet | chain}),
    ombrix_test::RowName{});

struct GoalRow {
  const char* name;
  ombrix::RecordCurves truth;
  ombrix::Profile profile;
  unsigned columns;
  std::uint32_t seed;
};

class NormalsGoal : public ::testing::TestWithParam<GoalRow> {};

// A 2000-year run of the fitted model gives every month's mean total and
// mean wet days within 3 % of the table, or within 2.5 standard errors of
// the run's mean where that is the larger (a dry month of a few wet days,
// whose total varies from year to year by more than its mean).
TEST_P(NormalsGoal, LongRunMeetsTheTable) {
  const GoalRow& row = GetParam();
  constexpr int first_day = 212;
  const NormalsTable table = table_of(row.truth, row.profile, first_day, row.columns);
  const ombrix::NormalsFitResult fit = ombrix::fit_normals(table, {0, first_day});
  constexpr int years = 2000;
  const std::vector<float> rain = ombrix_test::shape_run(fitted_curves(fit), fit.profile, years, row.seed);
  for (int m = 0; m < 12; ++m) {
    const ombrix::MonthSpan span = ombrix::month_span(m, first_day);
    double sum = 0.0, square = 0.0, wet_sum = 0.0, wet_square = 0.0;
    // The last year's months that run on past day 364 have no year after.
    for (int y = 0; y + 1 < years; ++y) {
      double total = 0.0, wet_days = 0.0;
      for (int i = 0; i < span.length; ++i) {
        const float r =
            rain[static_cast<std::size_t>(y) * days_in_year + static_cast<std::size_t>(span.first + i)];
        total += r;
        wet_days += r > 0.0f ? 1.0 : 0.0;
      }
      sum += total, square += total * total;
      wet_sum += wet_days, wet_square += wet_days * wet_days;
    }
    const double n = years - 1;
    const double mean = sum / n, wet_mean = wet_sum / n;
    const double se = std::sqrt((square / n - mean * mean) / n);
    const double wet_se = std::sqrt((wet_square / n - wet_mean * wet_mean) / n);
    const ombrix::NormalsRow& t = table.months[static_cast<std::size_t>(m)];
    EXPECT_NEAR(mean, t.total_mm, std::max(0.03 * t.total_mm, 2.5 * se)) << "month " << m + 1;
    EXPECT_NEAR(wet_mean, *t.wet_days, std::max(0.03 * *t.wet_days, 2.5 * wet_se)) << "month " << m + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, NormalsGoal,
                         ::testing::Values(GoalRow{"one_season_peak", ombrix::record_curves(peak_truth()),
                                                   chain_gamma(0.3f, 0.7f), all, 41u},
                                           GoalRow{"two_seasons_harmonic",
                                                   ombrix::harmonic_curves(two_seasons()),
                                                   chain_gamma(0.3f, 0.7f), all, 42u}),
                         ombrix_test::RowName{});

// Normals of two sharp rainy seasons, rounded as published (East African
// highlands: long rains in April and May, short rains in November), which no
// form meets within 1 %: the fit of the smallest sum is kept, no larger than
// any K's alone.
TEST(NormalsFit, NoFormMeetsTheTableKeepsTheSmallestSum) {
  const std::array<std::array<double, 2>, 12> months{{{58, 5},
                                                      {49, 4},
                                                      {93, 8},
                                                      {197, 14},
                                                      {153, 12},
                                                      {38, 4},
                                                      {16, 3},
                                                      {22, 3},
                                                      {27, 3},
                                                      {51, 6},
                                                      {151, 13},
                                                      {95, 9}}};
  NormalsTable table;
  for (std::size_t m = 0; m < 12; ++m)
    table.months[m].total_mm = months[m][0], table.months[m].wet_days = months[m][1];
  const ombrix::NormalsFitResult fit = ombrix::fit_normals(table, {0, 0});
  ASSERT_GT(fit.largest_miss, ombrix::normals_tolerance);
  EXPECT_FALSE(fit.peak_form);
  for (int k = ombrix::smallest_harmonics; k <= ombrix::largest_normals_harmonics; ++k)
    EXPECT_LE(fit.sum_of_squares, ombrix::fit_normals(table, {k, 0}).sum_of_squares + 1e-12) << k;
}

struct ProblemRow {
  const char* name;
  NormalsTable table;
  int month;
  const char* column;
};

NormalsTable base() { return table_of(two_seasons(), chain_gamma(0.3f, 0.7f), 212, all); }
NormalsTable changed(void (*change)(NormalsTable&)) {
  NormalsTable t = base();
  change(t);
  return t;
}

class NormalsCheck : public ::testing::TestWithParam<ProblemRow> {};

TEST_P(NormalsCheck, NamesTheMonthAndColumn) {
  const ProblemRow& row = GetParam();
  const std::optional<ombrix::NormalsProblem> problem = ombrix::check_normals(row.table);
  if (row.column == nullptr) {
    EXPECT_FALSE(problem);
    return;
  }
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->month, row.month);
  EXPECT_EQ(problem->column, row.column);
  EXPECT_FALSE(problem->reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NormalsCheck,
    ::testing::Values(
        ProblemRow{"usable", base(), 0, nullptr},
        ProblemRow{"zero_total", changed([](NormalsTable& table) { table.months[3].total_mm = 0.0; }), 3,
                   "total_mm"},
        ProblemRow{"nan_total", changed([](NormalsTable& table) { table.months[0].total_mm = std::nan(""); }),
                   0, "total_mm"},
        ProblemRow{"every_day_wet", changed([](NormalsTable& table) { table.months[1].wet_days = 28.0; }), 1,
                   "wet_days"},
        ProblemRow{"p_ww_of_one", changed([](NormalsTable& table) { table.months[5].p_ww = 1.0; }), 5,
                   "p_ww"},
        ProblemRow{"p_wd_alone", changed([](NormalsTable& table) { table.months[7].p_ww.reset(); }), 7,
                   "p_ww"},
        ProblemRow{"negative_sd", changed([](NormalsTable& table) { table.months[11].sd_total_mm = -1.0; }),
                   11, "sd_total_mm"},
        ProblemRow{"wet_days_missing_in_a_month",
                   changed([](NormalsTable& table) { table.months[4].wet_days.reset(); }), 4, "wet_days"}),
    ombrix_test::RowName{});

}  // namespace
