#include "model/seasonal_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "support/param_name.h"

namespace {

using ombrix::HarmonicSeries;
using ombrix::HarmonicShape;
using ombrix::ShapeProblem;

// Long and short rains: p from 0.10 to 0.51, a wet-day mean from 3.4 to
// 10.8 mm, the mean daily rain with humps near days 85 and 299.
HarmonicShape two_seasons() {
  return {{2, {-1.0f, 0.2f, -0.1f, -0.9f, 0.4f, 0.0f, 0.0f}},
          {2, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 0.0f, 0.0f}}};
}

// The series written out with the angle 2 pi k d / 365 taken directly.
double direct_series(const HarmonicSeries& s, int d) {
  double sum = s.coefficients[0];
  for (int k = 1; k <= s.harmonics; ++k) {
    const double t = 2.0 * std::numbers::pi * k * d / 365.0;
    sum += s.coefficients[2 * static_cast<std::size_t>(k) - 1] * std::cos(t) +
           s.coefficients[2 * static_cast<std::size_t>(k)] * std::sin(t);
  }
  return sum;
}

TEST(HarmonicCurves, FollowTheLogisticAndTheExponentialOfTheirSeries) {
  const HarmonicShape shape = two_seasons();
  const ombrix::RecordCurves curves = ombrix::harmonic_curves(shape);
  for (const int d : {0, 1, 90, 182, 183, 270, 364}) {
    const auto i = static_cast<std::size_t>(d);
    const double p = 1.0 / (1.0 + std::exp(-direct_series(shape.probability, d)));
    const double v = std::exp(direct_series(shape.volume, d));
    // Both narrowed once to float: within a float's rounding of the truth.
    EXPECT_NEAR(curves.probability[i], p, 1e-7 * p) << "day " << d;
    EXPECT_NEAR(curves.volume[i], v, 1e-7 * v) << "day " << d;
  }
}

// The mean daily rain p V has two maxima around the year, none at the seam.
TEST(HarmonicCurves, TwoHarmonicsDrawTwoRainySeasons) {
  const ombrix::RecordCurves curves = ombrix::harmonic_curves(two_seasons());
  const auto mean = [&](int d) {
    const auto i = static_cast<std::size_t>((d + 365) % 365);
    return static_cast<double>(curves.probability[i]) * curves.volume[i];
  };
  int peaks = 0;
  for (int d = 0; d < 365; ++d) peaks += mean(d) > mean(d - 1) && mean(d) >= mean(d + 1) ? 1 : 0;
  EXPECT_EQ(peaks, 2);
  // Periodic: the seam is one day's step like any other.
  EXPECT_LT(std::fabs(mean(364) - mean(0)), 0.05 * mean(0));
}

struct ProblemRow {
  const char* name;
  HarmonicShape shape;
  std::optional<ShapeProblem::Kind> kind;
  bool volume;
  int day;
};

HarmonicShape with_volume_constant(float c0) {
  HarmonicShape s = two_seasons();
  s.volume = {1, {c0, 0.0f, 0.0f}};
  return s;
}
HarmonicShape with_harmonics(int probability, int volume) {
  HarmonicShape s = two_seasons();
  s.probability.harmonics = probability;
  s.volume.harmonics = volume;
  return s;
}
HarmonicShape with_coefficient(bool volume, int j, float value) {
  HarmonicShape s = two_seasons();
  (volume ? s.volume : s.probability).coefficients[static_cast<std::size_t>(j)] = value;
  return s;
}

class ShapeCheck : public ::testing::TestWithParam<ProblemRow> {};

TEST_P(ShapeCheck, FindsTheFirstProblem) {
  const ProblemRow& row = GetParam();
  const std::optional<ShapeProblem> problem = ombrix::check_harmonic_shape(row.shape);
  ASSERT_EQ(problem.has_value(), row.kind.has_value());
  if (!problem) return;
  EXPECT_EQ(problem->kind, *row.kind);
  EXPECT_EQ(problem->volume, row.volume);
  EXPECT_EQ(problem->day, row.day);
}

constexpr float inf = std::numeric_limits<float>::infinity();
using Kind = ShapeProblem::Kind;
INSTANTIATE_TEST_SUITE_P(
    Rows, ShapeCheck,
    ::testing::Values(
        ProblemRow{"two_seasons", two_seasons(), std::nullopt, false, -1},
        ProblemRow{"three_harmonics", with_harmonics(3, 3), std::nullopt, false, -1},
        ProblemRow{"five_harmonics", with_harmonics(5, 5), std::nullopt, false, -1},
        ProblemRow{"no_harmonics", with_harmonics(0, 2), Kind::harmonics_out_of_range, false, -1},
        ProblemRow{"six_harmonics", with_harmonics(2, 6), Kind::harmonics_out_of_range, true, -1},
        ProblemRow{"nan_logit", with_coefficient(false, 3, std::nanf("")), Kind::coefficient_not_finite,
                   false, 3},
        ProblemRow{"infinite_log", with_coefficient(true, 0, inf), Kind::coefficient_not_finite, true, 0},
        // A coefficient past a used series' end is not read.
        ProblemRow{"unused_nan", with_coefficient(true, 6, std::nanf("")), std::nullopt, false, -1},
        // A logit of any size is a chance of 0 to 1.
        ProblemRow{"huge_logit", with_coefficient(false, 0, 1e30f), std::nullopt, false, -1},
        // e^100 is past the float range; e^86 = 2.2e37 is not, but
        // its largest draw, 16.6 times it, is.
        ProblemRow{"volume_past_float", with_volume_constant(100.0f), Kind::curve, true, 0},
        ProblemRow{"largest_draw_past_float", with_volume_constant(86.0f), Kind::curve, true, 0}),
    ombrix_test::RowName{});

}  // namespace
