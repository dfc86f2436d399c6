#include "model/expectations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/bits.h"
#include "support/param_name.h"

namespace {

using ombrix::ClimateFigures;
using ombrix::DayCurves;
using ombrix_test::same_bits;

// A width of 1e9 days makes both curves flat: every day has exactly the
// amplitudes, so the figures have a closed form by hand.
RAINPARAMETERS flat(float probability, float volume) {
  return RAINPARAMETERS(probability, 100.0f, 1e9f, 2.0f, volume, 100.0f, 1e9f, 2.0f, 0.0f);
}

TEST(Expectations, FlatCurvesGiveTheTextbookFigures) {
  const ClimateFigures e = ombrix::expectations(flat(0.3f, 5.0f));
  const double p = 0.3f;
  EXPECT_DOUBLE_EQ(e.annual_mean, 365.0 * p * 5.0);
  EXPECT_DOUBLE_EQ(e.annual_sd, std::sqrt(365.0 * (p * 2.0 * 25.0 - p * p * 25.0)));
  EXPECT_DOUBLE_EQ(e.rainy_days, 365.0 * p);
  EXPECT_DOUBLE_EQ(e.rain_per_rainy_day, 5.0);
  EXPECT_EQ(e.wettest_day, 0);  // all equal: the first
  // Independent days: a dry spell's length is geometric with mean 1/p.
  EXPECT_NEAR(e.mean_dry_spell, 1.0 / p, 1e-12);
  double blocks = 0.0;
  for (double b : e.block_means) blocks += b;
  EXPECT_NEAR(blocks, e.annual_mean, 1e-9);
  EXPECT_DOUBLE_EQ(e.block_means[6], 28.0 * p * 5.0);  // days 184-211
}

TEST(Expectations, BlocksAreTheMonthsFromAugust) {
  int next = 0;
  for (const auto& b : ombrix::year_blocks) {
    EXPECT_EQ(b.first, next);
    next = b.last + 1;
  }
  EXPECT_EQ(next, days_in_year);
  EXPECT_EQ(ombrix::year_blocks[1].last, 60);
  EXPECT_EQ(ombrix::year_blocks[11].first, 334);
}

// The generator's occurrence rule on both sides of each branch: the float
// nearest 0.05 lies above the double 0.05 and rains; anything at or above 1
// rains every day; below 0.05 never.
struct CutRow {
  const char* name;
  float amplitude;
  double probability;
};
void PrintTo(const CutRow& c, std::ostream* os) { *os << c.name; }
class ExpectationsCut : public ::testing::TestWithParam<CutRow> {};
TEST_P(ExpectationsCut, FollowsTheGeneratorsRule) {
  const DayCurves c = ombrix::day_curves(flat(GetParam().amplitude, 4.0f));
  for (std::size_t d = 0; d < days_in_year; ++d)
    ASSERT_TRUE(same_bits(c.rain_probability[d], GetParam().probability)) << "day " << d;
}
INSTANTIATE_TEST_SUITE_P(
    Rule, ExpectationsCut,
    ::testing::Values(CutRow{"ProbabilityJustAboveTheCut", 0.05f, static_cast<double>(0.05f)},
                      CutRow{"ProbabilityBelowTheCut", 0.0499f, 0.0}, CutRow{"NegativeAmplitude", -1.0f, 0.0},
                      CutRow{"ProbabilityOne", 1.0f, 1.0}, CutRow{"AmplitudeAboveOne", 1.7f, 1.0},
                      CutRow{"ProbabilityOneHalf", 0.5f, 0.5}),
    ombrix_test::RowName());

TEST(Expectations, CurvesAreTheGeneratorsBits) {
  RAINPARAMETERS p(500, 0.1f);
  Ombrix g(&p, 7u);
  g.drawYear();
  const DayCurves c = ombrix::day_curves(p);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const float probability = g.getProbabilityCurve()[d];
    const double expected = probability > 0.05 ? std::fmin(probability, 1.0) : 0.0;
    ASSERT_EQ(c.rain_probability[d], expected) << "day " << d;
    ASSERT_TRUE(same_bits(c.mean_rain[d], static_cast<double>(g.getVolumeCurve()[d]))) << "day " << d;
  }
  // The probability shape (field 3) and the factor (field 8) are not read.
  RAINPARAMETERS other = p;
  other.values[3] = 9.0f;
  other.values[8] = 0.3f;
  EXPECT_EQ(ombrix::expectations(other).annual_mean, ombrix::expectations(p).annual_mean);
}

TEST(Expectations, WettestDayAndNoRain) {
  // Both peaks on day 300 (no wrap past 182): the wettest day is 300.
  const ClimateFigures e =
      ombrix::expectations(RAINPARAMETERS(0.4f, 300.0f, 30.0f, 2.0f, 10.0f, 300.0f, 50.0f, 3.0f, 0.0f));
  EXPECT_EQ(e.wettest_day, 300);
  // A probability amplitude below the cut: a year without rain.
  const ClimateFigures dry = ombrix::expectations(flat(0.04f, 5.0f));
  EXPECT_EQ(dry.annual_mean, 0.0);
  EXPECT_EQ(dry.rainy_days, 0.0);
  EXPECT_TRUE(std::isnan(dry.rain_per_rainy_day));
  EXPECT_EQ(dry.wettest_day, -1);
  EXPECT_TRUE(std::isinf(dry.mean_dry_spell));
  EXPECT_TRUE(std::isnan(ombrix::expectations(flat(1.0f, 5.0f)).mean_dry_spell));  // never dry
}

TEST(Expectations, QuantilesOfTheMixture) {
  const DayCurves c = ombrix::day_curves(flat(0.3f, 5.0f));
  const double p = 0.3f;
  // P(rain > x) = p exp(-x / 5) on every day.
  EXPECT_NEAR(ombrix::daily_rain_quantile(c, 0.95), 5.0 * std::log(p / 0.05), 1e-9);
  EXPECT_NEAR(ombrix::daily_rain_quantile(c, 0.99), 5.0 * std::log(p / 0.01), 1e-9);
  EXPECT_EQ(ombrix::daily_rain_quantile(c, 0.5), 0.0);  // the dry share alone reaches it
  EXPECT_TRUE(std::isnan(ombrix::daily_rain_quantile(c, 1.0)));
  EXPECT_TRUE(std::isnan(ombrix::daily_rain_quantile(c, -0.1)));

  // A seasonal record: the bisection must land where the mixture's
  // exceedance is exactly 1 - q.
  const DayCurves s = ombrix::day_curves(RAINPARAMETERS(500, 0.0f));
  const double x = ombrix::daily_rain_quantile(s, 0.97);
  double exceed = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    exceed += s.rain_probability[d] * std::exp(-x / s.mean_rain[d]);
  EXPECT_NEAR(exceed / days_in_year, 0.03, 1e-12);
}

}  // namespace
