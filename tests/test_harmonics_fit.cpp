#include "fit/harmonics_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/fit.h"
#include "fit/observed.h"
#include "model/dry_memory.h"
#include "model/profile.h"
#include "model/seasonal_shape.h"
#include "support/param_name.h"
#include "support/shape_run.h"

namespace {

using ombrix::HarmonicPartFit;
using ombrix::HarmonicSeries;
using ombrix::HarmonicShape;

// A record of `years` years drawn from `truth` under `profile`.
ombrix::ObservedRecord simulated_record(const HarmonicShape& truth, const ombrix::Profile& profile, int years,
                                        std::uint32_t seed) {
  const std::vector<float> rain =
      ombrix_test::shape_run(ombrix::harmonic_curves(truth), profile, years, seed);
  ombrix::ObservedRecord record;
  for (int y = 0; y < years; ++y) {
    auto& year = record.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d)
      year[static_cast<std::size_t>(d)] =
          rain[static_cast<std::size_t>(y) * days_in_year + static_cast<std::size_t>(d)];
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

// The same under persistence r alone.
ombrix::ObservedRecord simulated_record(const HarmonicShape& truth, float r, int years, std::uint32_t seed) {
  ombrix::Profile profile;
  profile.persistence = r;
  return simulated_record(truth, profile, years, seed);
}

// Long and short rains (two harmonics), one rainy season (one), and a rainy
// season with a dry spell inside it (three).
HarmonicShape two_seasons() {
  return {{2, {-1.0f, 0.2f, -0.1f, -0.9f, 0.4f, 0.0f, 0.0f}},
          {2, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 0.0f, 0.0f}}};
}
HarmonicShape one_season() {
  return {{1, {-0.8f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}}, {1, {1.5f, 0.4f, -0.2f, 0.0f, 0.0f, 0.0f, 0.0f}}};
}
HarmonicShape three_harmonics() {
  return {{3, {-0.9f, 0.6f, 0.2f, -0.3f, 0.2f, 0.4f, -0.3f}},
          {3, {2.0f, 0.3f, 0.0f, 0.2f, -0.2f, -0.3f, 0.2f}}};
}

struct Data {
  ombrix::DayTotals totals;
  ombrix::DayTransitions transitions;
};
Data data_of(const HarmonicShape& truth, float r, int years, std::uint32_t seed) {
  const ombrix::ObservedRecord record = simulated_record(truth, r, years, seed);
  return {ombrix::day_totals(record, 0.0), ombrix::day_transitions(record, 0.0)};
}

// Each fitted value within `z` standard errors of the truth.
void expect_near_truth(const HarmonicPartFit& fit, const HarmonicSeries& truth, double r, const char* part) {
  const int n = ombrix::coefficient_count(truth.harmonics);
  ASSERT_EQ(fit.series.harmonics, truth.harmonics) << part;
  ASSERT_TRUE(fit.converged) << part << ": " << fit.status;
  constexpr double z = 4.0;
  for (int j = 0; j < n; ++j) {
    const auto i = static_cast<std::size_t>(j);
    ASSERT_TRUE(std::isfinite(fit.standard_errors[i])) << part << " coefficient " << j;
    EXPECT_NEAR(fit.parameters[i], truth.coefficients[i], z * fit.standard_errors[i])
        << part << " coefficient " << j;
  }
  if (fit.parameters.size() > static_cast<std::size_t>(n)) {
    ASSERT_TRUE(std::isfinite(fit.standard_errors.back())) << part << " persistence";
    EXPECT_NEAR(fit.parameters.back(), r, z * fit.standard_errors.back()) << part << " persistence";
  }
}

struct TripRow {
  const char* name;
  HarmonicShape truth;
  float persistence;
  bool fit_persistence;
  int years;
  std::uint32_t seed;
};

class HarmonicsRoundTrip : public ::testing::TestWithParam<TripRow> {};

// A long record simulated from a known shape gives it back: every coefficient
// (and r) within four standard errors from the record's own information.
TEST_P(HarmonicsRoundTrip, RecoversTheCoefficients) {
  const TripRow& row = GetParam();
  const Data data = data_of(row.truth, row.persistence, row.years, row.seed);
  ombrix::HarmonicsFitSettings settings;
  settings.harmonics = row.truth.probability.harmonics;
  settings.persistence = row.fit_persistence;
  const ombrix::HarmonicsFitResult fit = ombrix::fit_harmonics(data.totals, data.transitions, settings);
  expect_near_truth(fit.occurrence, row.truth.probability, row.persistence, "occurrence");
  expect_near_truth(fit.amounts, row.truth.volume, 0.0, "amounts");
  EXPECT_FLOAT_EQ(fit.profile.persistence, static_cast<float>(fit.occurrence.persistence));
  // Every p of these shapes is above the cut.
  EXPECT_EQ(fit.rain_below_cut_share, 0.0);
  // The maximum is a maximum: the truth is no likelier.
  std::vector<double> truth_x(row.truth.probability.coefficients.begin(),
                              row.truth.probability.coefficients.begin() +
                                  ombrix::coefficient_count(row.truth.probability.harmonics));
  const double at_truth = ombrix::harmonic_occurrence_log_likelihood(
      data.totals, data.transitions, truth_x, row.fit_persistence ? row.persistence : 0.0);
  EXPECT_GE(fit.occurrence.log_likelihood, at_truth - 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HarmonicsRoundTrip,
    ::testing::Values(TripRow{"two_seasons_independent", two_seasons(), 0.0f, false, 300, 101u},
                      TripRow{"two_seasons_persistent", two_seasons(), 0.3f, true, 300, 102u},
                      TripRow{"one_season_persistent", one_season(), 0.2f, true, 200, 103u},
                      TripRow{"three_harmonics_independent", three_harmonics(), 0.0f, false, 300, 104u}),
    ombrix_test::RowName{});

struct CriterionRow {
  const char* name;
  HarmonicShape truth;
  std::uint32_t seed;
};

class HarmonicsCriterion : public ::testing::TestWithParam<CriterionRow> {};

// On a 300-year record AIC keeps the true number of harmonics in both parts;
// fewer cost far more than the criterion's 2 a parameter. The table lists
// every K with its criteria.
TEST_P(HarmonicsCriterion, KeepsTheTrueNumberOfHarmonics) {
  const CriterionRow& row = GetParam();
  const Data data = data_of(row.truth, 0.25f, 300, row.seed);
  ombrix::HarmonicsFitSettings settings;
  settings.persistence = true;
  const ombrix::HarmonicsFitResult fit = ombrix::fit_harmonics(data.totals, data.transitions, settings);
  ASSERT_EQ(fit.occurrence_candidates.size(), 3u);
  ASSERT_EQ(fit.amounts_candidates.size(), 3u);
  EXPECT_EQ(fit.occurrence.series.harmonics, row.truth.probability.harmonics);
  EXPECT_EQ(fit.amounts.series.harmonics, row.truth.volume.harmonics);
  for (int k = 1; k <= 3; ++k) {
    const HarmonicPartFit& o = fit.occurrence_candidates[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(o.series.harmonics, k);
    EXPECT_EQ(o.parameter_count, 2 * k + 2);
    EXPECT_EQ(o.observations, 300L * 365);
    EXPECT_NEAR(o.bic - o.aic, o.parameter_count * (std::log(300.0 * 365) - 2.0), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HarmonicsCriterion,
                         ::testing::Values(CriterionRow{"one_season", one_season(), 201u},
                                           CriterionRow{"two_seasons", two_seasons(), 202u},
                                           CriterionRow{"three_harmonics", three_harmonics(), 203u}),
                         ombrix_test::RowName{});

// A curve that falls below the cut loses the rain of its dry season: the
// share of the record's rainy days there is reported.
TEST(HarmonicsFit, SaysHowMuchRainFallsBelowTheCut) {
  const HarmonicShape dry_season{{1, {-2.2f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                                 {1, {1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}};
  // Drawn without the cut: independent days of chance logistic(series)
  // everywhere, as a station's record would have them.
  ombrix::DayTotals totals{};
  double expected_wet = 0.0, expected_below = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    const auto i = static_cast<std::size_t>(d);
    const double p = 1.0 / (1.0 + std::exp(-ombrix::harmonic_value(dry_season.probability, d)));
    totals.days[i] = 1000.0;
    totals.wet_days[i] = std::round(1000.0 * p);
    totals.wet_rain[i] = totals.wet_days[i] * std::exp(1.5);
    expected_wet += totals.wet_days[i];
    if (p <= 0.05) expected_below += totals.wet_days[i];
  }
  ASSERT_GT(expected_below, 0.0);
  const ombrix::HarmonicsFitResult fit = ombrix::fit_harmonics(totals, {}, {1, false});
  EXPECT_NEAR(fit.rain_below_cut_share, expected_below / expected_wet, 0.01);
  EXPECT_NEAR(fit.occurrence.parameters[0], -2.2, 0.01);
  EXPECT_NEAR(fit.amounts.parameters[0], 1.5, 1e-6);
}

// ---- The whole model: dry memory and the tail on the harmonic curves --------

struct FormRow {
  const char* name;
  float dry_memory;  // the truth's m (1: the first-order chain)
  float tail_shape;  // its xi, with tail_quantile 0.9 (0: no tail)
  int years;
  std::uint32_t seed;
};

ombrix::Profile profile_of(const FormRow& row) {
  ombrix::Profile profile;
  profile.persistence = 0.3f;
  profile.dry_memory = row.dry_memory;
  if (row.tail_shape != 0.0f) {
    profile.tail_shape = row.tail_shape;
    profile.tail_quantile = 0.9f;
  }
  return profile;
}

class HarmonicForms : public ::testing::TestWithParam<FormRow> {};

// A long record of the two rainy seasons drawn with dry memory, or with a
// heavy tail, or with neither: the criterion keeps exactly the true forms,
// and a kept form's parameter comes back within four of its standard errors.
TEST_P(HarmonicForms, CriterionKeepsTheTrueForms) {
  const FormRow& row = GetParam();
  const ombrix::Profile truth = profile_of(row);
  const ombrix::FitData data =
      ombrix::fit_data(simulated_record(two_seasons(), truth, row.years, row.seed), 0.0);
  const ombrix::HarmonicsFitResult fit = ombrix::fit_harmonic_model(data, {2, true});
  const bool memory = row.dry_memory != ombrix::no_dry_memory;
  const bool tail = row.tail_shape != 0.0f;
  ASSERT_TRUE(fit.memory.fitted);
  ASSERT_TRUE(fit.tail.fitted);
  EXPECT_EQ(fit.memory_kept, memory) << "m " << fit.memory.memory << ", AIC " << fit.memory_aic << " against "
                                     << fit.first_order_aic;
  EXPECT_EQ(fit.tail.kept, tail) << "xi " << fit.tail.shape << " at " << fit.tail.quantile << ", AIC "
                                 << fit.tail.aic_with << " against " << fit.tail.aic_without;
  constexpr double z = 4.0;
  if (memory) {
    ASSERT_TRUE(std::isfinite(fit.memory.memory_standard_error));
    EXPECT_NEAR(fit.memory.memory, row.dry_memory, z * fit.memory.memory_standard_error);
    EXPECT_NEAR(fit.memory.persistence, truth.persistence, z * fit.memory.persistence_standard_error);
    EXPECT_EQ(fit.profile.dry_memory, fit.memory.memory);
    EXPECT_EQ(fit.profile.persistence, fit.memory.persistence);
  } else {
    EXPECT_EQ(fit.profile.dry_memory, ombrix::no_dry_memory);
  }
  if (tail) {
    ASSERT_TRUE(std::isfinite(fit.tail.shape_standard_error));
    EXPECT_NEAR(fit.tail.shape, row.tail_shape, z * fit.tail.shape_standard_error);
    EXPECT_EQ(fit.profile.tail_shape, fit.tail.shape);
    EXPECT_EQ(fit.profile.tail_quantile, fit.tail.quantile);
  } else {
    EXPECT_FALSE(ombrix::has_tail(fit.profile));
  }
  EXPECT_EQ(fit.profile.amounts, ombrix::AmountFamily::exponential);
  // The whole model's count and criterion agree with its parts.
  const int parameters = fit.occurrence.parameter_count + fit.amounts.parameter_count +
                         (fit.memory_kept ? 1 : 0) + (fit.tail.kept ? ombrix::tail_parameter_count : 0);
  EXPECT_EQ(fit.parameter_count, parameters);
  EXPECT_NEAR(fit.aic, 2.0 * parameters - 2.0 * fit.log_likelihood, 1e-6 * std::fabs(fit.aic));
}

INSTANTIATE_TEST_SUITE_P(Rows, HarmonicForms,
                         ::testing::Values(FormRow{"dry_memory", 0.6f, 0.0f, 100, 301u},
                                           FormRow{"heavy_tail", 1.0f, 0.3f, 100, 302u},
                                           FormRow{"plain_a", 1.0f, 0.0f, 60, 303u},
                                           FormRow{"plain_b", 1.0f, 0.0f, 60, 304u},
                                           FormRow{"plain_c", 1.0f, 0.0f, 60, 305u}),
                         ombrix_test::RowName{});

}  // namespace
