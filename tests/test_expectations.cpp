#include "model/expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "model/Ombrix.h"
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

// ---------------------------------------------------------------------------
// Figures under a profile

using ombrix::AmountFamily;
using ombrix::Profile;
using ombrix::ProfileFigures;

Profile make_profile(float r, AmountFamily family = AmountFamily::exponential, float first = 0.0f,
                     float second = 1.0f) {
  Profile pr;
  pr.persistence = r;
  pr.amounts = family;
  if (family == AmountFamily::mixture) {
    pr.mix_weight = first;
    pr.mix_light = second;
  }
  if (family == AmountFamily::gamma) pr.gamma_shape = first;
  return pr;
}

struct StationaryCase {
  const char* name;
  float probability;
  float persistence;
};

void PrintTo(const StationaryCase& c, std::ostream* os) { *os << c.name; }

class StationaryChain : public ::testing::TestWithParam<StationaryCase> {};

// A constant p: the textbook two-state chain. Wet spells are geometric with
// mean 1/((1 - p)(1 - r)), dry ones 1/(p(1 - r)); P(wet | wet) = p + r(1 - p),
// P(wet | dry) = p(1 - r), the lag-1 correlation r, the wet share p.
TEST_P(StationaryChain, GivesTheTextbookFigures) {
  const StationaryCase& c = GetParam();
  const double p = c.probability;
  const double r = c.persistence;
  const ProfileFigures f = ombrix::profile_figures(flat(c.probability, 5.0f), make_profile(c.persistence));
  EXPECT_NEAR(f.wet_days, 365.0 * p, 1e-9);
  EXPECT_NEAR(f.wet_after_wet, p + r * (1.0 - p), 1e-12);
  EXPECT_NEAR(f.wet_after_dry, p * (1.0 - r), 1e-12);
  EXPECT_NEAR(f.mean_wet_spell, 1.0 / ((1.0 - p) * (1.0 - r)), 1e-9);
  EXPECT_NEAR(f.mean_dry_spell, 1.0 / (p * (1.0 - r)), 1e-9);
  EXPECT_NEAR(f.lag1_correlation, r, 1e-9);
  // The annual total of n = 365 days of a chain whose correlation at lag k is
  // r^k: n p V, and variance n p 2V^2 - n (pV)^2 plus
  // 2 (pV)^2 ((1 - p)/p) sum_k (n - k) r^k.
  const double n = days_in_year;
  double pairs = 0.0;
  for (int k = 1; k < days_in_year; ++k) pairs += (n - k) * std::pow(r, k);
  const double variance = n * p * 50.0 - n * p * p * 25.0 + 2.0 * p * (1.0 - p) * 25.0 * pairs;
  EXPECT_NEAR(f.annual_mean, n * p * 5.0, 1e-9);
  EXPECT_NEAR(f.annual_sd, std::sqrt(variance), 1e-9 * std::sqrt(variance));
  // Exponential amounts whatever the chain: cv 1, median V ln 2, p95 V ln 20.
  EXPECT_NEAR(f.wet_day_cv, 1.0, 1e-12);
  EXPECT_NEAR(f.wet_day_p50, 5.0 * std::log(2.0), 1e-9);
  EXPECT_NEAR(f.wet_day_p95, 5.0 * std::log(20.0), 1e-9);
  EXPECT_NEAR(f.wet_day_p99, 5.0 * std::log(100.0), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Chains, StationaryChain,
                         ::testing::Values(StationaryCase{"Independent", 0.3f, 0.0f},
                                           StationaryCase{"Moderate", 0.4f, 0.5f},
                                           StationaryCase{"StrongPersistence", 0.1f, 0.9f},
                                           StationaryCase{"AlmostAlwaysWet", 0.95f, 0.6f}),
                         ombrix_test::RowName());

// The amount families' closed forms on a flat 5 mm: the mixture's cv is
// sqrt(2(w a^2 + (1 - w) b^2) - 1); the gamma's 1/sqrt(k), and its quantile
// is where e^-y (1 + y), y = k x / V, the exceedance of shape 2, is 1 - q.
TEST(ProfileFigures, AmountFamiliesClosedForms) {
  const double w = 0.7f;
  const double a = 0.2f;
  const double b = (1.0 - w * a) / (1.0 - w);
  const ProfileFigures mix =
      ombrix::profile_figures(flat(0.4f, 5.0f), make_profile(0.3f, AmountFamily::mixture, 0.7f, 0.2f));
  EXPECT_NEAR(mix.wet_day_cv, std::sqrt(2.0 * (w * a * a + (1.0 - w) * b * b) - 1.0), 1e-12);
  const auto mixture_exceedance = [&](double x) {
    return w * std::exp(-x / (a * 5.0)) + (1.0 - w) * std::exp(-x / (b * 5.0));
  };
  EXPECT_NEAR(mixture_exceedance(mix.wet_day_p50), 0.50, 1e-12);
  EXPECT_NEAR(mixture_exceedance(mix.wet_day_p99), 0.01, 1e-12);

  const ProfileFigures g2 =
      ombrix::profile_figures(flat(0.4f, 5.0f), make_profile(0.3f, AmountFamily::gamma, 2.0f));
  EXPECT_NEAR(g2.wet_day_cv, 1.0 / std::sqrt(2.0), 1e-12);
  for (const auto& [x, q] : {std::pair{g2.wet_day_p50, 0.5}, std::pair{g2.wet_day_p95, 0.95}}) {
    const double y = 2.0 * x / 5.0;
    EXPECT_NEAR(std::exp(-y) * (1.0 + y), 1.0 - q, 1e-12) << "q " << q;
  }
  // Shape 1 is the exponential, shape 1/2 has erfc(sqrt(y)) as exceedance.
  const ProfileFigures g1 =
      ombrix::profile_figures(flat(0.4f, 5.0f), make_profile(0.3f, AmountFamily::gamma, 1.0f));
  EXPECT_NEAR(g1.wet_day_p95, 5.0 * std::log(20.0), 1e-9);
  const ProfileFigures half =
      ombrix::profile_figures(flat(0.4f, 5.0f), make_profile(0.3f, AmountFamily::gamma, 0.5f));
  EXPECT_NEAR(std::erfc(std::sqrt(0.5 * half.wet_day_p99 / 5.0)), 0.01, 1e-12);
}

// For the original profile the figures are the original model's: its rainy
// days, its mean dry spell, and its wet-day quantiles are its daily
// quantiles at 1 - (1 - q) * (rainy share).
TEST(ProfileFigures, OriginalProfileAgreesWithTheExpectations) {
  for (const RAINPARAMETERS& record : {RAINPARAMETERS(500, 0.0f), RAINPARAMETERS(150, 0.2f)}) {
    const DayCurves c = ombrix::day_curves(record);
    const ClimateFigures e = ombrix::expectations(c);
    const ProfileFigures f = ombrix::profile_figures(c, Profile{});
    EXPECT_NEAR(f.wet_days, e.rainy_days, 1e-9);
    EXPECT_NEAR(f.annual_mean, e.annual_mean, 1e-9 * e.annual_mean);
    EXPECT_NEAR(f.annual_sd, e.annual_sd, 1e-9 * e.annual_sd);
    EXPECT_NEAR(f.rain_per_rainy_day, e.rain_per_rainy_day, 1e-9 * e.rain_per_rainy_day);
    EXPECT_EQ(f.wettest_day, e.wettest_day);
    EXPECT_NEAR(f.mean_dry_spell, e.mean_dry_spell, 1e-9 * e.mean_dry_spell);
    const double share = e.rainy_days / days_in_year;
    for (const auto& [x, q] :
         {std::pair{f.wet_day_p50, 0.5}, std::pair{f.wet_day_p95, 0.95}, std::pair{f.wet_day_p99, 0.99}}) {
      const double daily = ombrix::daily_rain_quantile(c, 1.0 - (1.0 - q) * share);
      EXPECT_NEAR(x, daily, 1e-9 * daily) << "q " << q;
    }
    EXPECT_NEAR(ombrix::wet_day_quantile(c, Profile{}, 0.95), f.wet_day_p95, 1e-12 * f.wet_day_p95);
  }
}

// The cut still means never rainy: a record that never passes it has no wet
// days, an infinite dry spell and NaN for what needs a rainy day; one that is
// always rainy has no dry spell.
TEST(ProfileFigures, NeverAndAlwaysRainy) {
  const ProfileFigures never = ombrix::profile_figures(flat(0.04f, 5.0f), make_profile(0.8f));
  EXPECT_EQ(never.wet_days, 0.0);
  EXPECT_TRUE(std::isinf(never.mean_dry_spell));
  EXPECT_TRUE(std::isnan(never.mean_wet_spell));
  EXPECT_TRUE(std::isnan(never.wet_after_wet));
  EXPECT_TRUE(std::isnan(never.lag1_correlation));
  EXPECT_TRUE(std::isnan(never.wet_day_cv));
  EXPECT_TRUE(std::isnan(never.wet_day_p50));
  const ProfileFigures always = ombrix::profile_figures(flat(1.0f, 5.0f), make_profile(0.5f));
  EXPECT_NEAR(always.wet_days, 365.0, 1e-9);
  EXPECT_TRUE(std::isinf(always.mean_wet_spell));
  EXPECT_TRUE(std::isnan(always.mean_dry_spell));
}

// The figures of a seasonal record (the cut acts on part of its year)
// against a seeded run of 2000 years in 40 batches: each simulated figure
// is the batches' mean, within four of its standard errors (batch means) of
// the closed form. The amounts' figures are pooled over each batch's rainy days.
struct SimulatedCase {
  const char* name;
  RAINPARAMETERS record;
  Profile profile;
};

void PrintTo(const SimulatedCase& c, std::ostream* os) { *os << c.name; }

class ProfileSimulated : public ::testing::TestWithParam<SimulatedCase> {};

struct BatchFigures {
  double wet_share, wet_after_wet, wet_after_dry, wet_spell, dry_spell, lag1, cv, p50, p95;
  double annual_mean, annual_variance;  // of the batch's years (variance with n - 1)
};

double quantile_of_sorted(std::vector<double>& xs, double q) {
  std::sort(xs.begin(), xs.end());
  return xs[static_cast<std::size_t>(q * static_cast<double>(xs.size() - 1))];
}

TEST_P(ProfileSimulated, MatchesTheClosedForms) {
  const SimulatedCase& c = GetParam();
  RAINPARAMETERS record = c.record;
  const ProfileFigures f = ombrix::profile_figures(record, c.profile);
  Ombrix g(&record, 20261222u, c.profile);
  constexpr int batches = 40;
  constexpr int years = 50;
  std::vector<BatchFigures> figures;
  bool before = false;
  bool has_before = false;
  for (int b = 0; b < batches; ++b) {
    double days = 0, wet = 0, pairs_w = 0, ww = 0, pairs_d = 0, dw = 0, starts = 0;
    double sx = 0, sy = 0, sxy = 0;
    std::vector<double> amounts;
    double totals = 0, total_squares = 0;
    for (int year = 0; year < years; ++year) {
      g.drawYear();
      double total = 0.0;
      for (int d = 0; d < days_in_year; ++d) total += g.getRain(d);
      totals += total;
      total_squares += total * total;
      for (int d = 0; d < days_in_year; ++d) {
        const bool rainy = g.isRainyDay(d);
        days += 1;
        wet += rainy;
        if (rainy) amounts.push_back(g.getRain(d));
        if (has_before) {
          (before ? pairs_w : pairs_d) += 1;
          (before ? ww : dw) += rainy;
          starts += !before && rainy;
          sx += before;
          sy += rainy;
          sxy += before && rainy;
        }
        before = rainy;
        has_before = true;
      }
    }
    const double n = pairs_w + pairs_d;
    const double mx = sx / n;
    const double my = sy / n;
    double mean = 0, square = 0;
    for (double x : amounts) {
      mean += x;
      square += x * x;
    }
    mean /= static_cast<double>(amounts.size());
    const double sd = std::sqrt(square / static_cast<double>(amounts.size()) - mean * mean);
    figures.push_back({wet / days, ww / pairs_w, dw / pairs_d, wet / starts, (days - wet) / starts,
                       (sxy / n - mx * my) / std::sqrt(mx * (1 - mx) * my * (1 - my)), sd / mean,
                       quantile_of_sorted(amounts, 0.5), quantile_of_sorted(amounts, 0.95), totals / years,
                       (total_squares - totals * totals / years) / (years - 1)});
  }
  const auto check = [&](const char* what, double BatchFigures::*field, double want) {
    double mean = 0.0;
    for (const BatchFigures& x : figures) mean += x.*field;
    mean /= batches;
    double variance = 0.0;
    for (const BatchFigures& x : figures) variance += (x.*field - mean) * (x.*field - mean);
    const double se = std::sqrt(variance / (batches - 1) / batches);
    EXPECT_NEAR(mean, want, 4.0 * se)
        << what << ": simulated " << mean << ", closed form " << want << ", standard error " << se;
  };
  check("wet share", &BatchFigures::wet_share, f.wet_days / days_in_year);
  check("P(wet | wet)", &BatchFigures::wet_after_wet, f.wet_after_wet);
  check("P(wet | dry)", &BatchFigures::wet_after_dry, f.wet_after_dry);
  check("mean wet spell", &BatchFigures::wet_spell, f.mean_wet_spell);
  check("mean dry spell", &BatchFigures::dry_spell, f.mean_dry_spell);
  check("lag-1 correlation", &BatchFigures::lag1, f.lag1_correlation);
  check("wet-day cv", &BatchFigures::cv, f.wet_day_cv);
  check("wet-day median", &BatchFigures::p50, f.wet_day_p50);
  check("wet-day 95th percentile", &BatchFigures::p95, f.wet_day_p95);
  check("annual mean", &BatchFigures::annual_mean, f.annual_mean);
  check("annual variance", &BatchFigures::annual_variance, f.annual_sd * f.annual_sd);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileSimulated,
    ::testing::Values(SimulatedCase{"Original", RAINPARAMETERS(500, 0.0f), Profile{}},
                      SimulatedCase{"PersistentMixture", RAINPARAMETERS(500, 0.0f),
                                    make_profile(0.5f, AmountFamily::mixture, 0.75f, 0.3f)},
                      SimulatedCase{"StrongPersistenceGamma", RAINPARAMETERS(500, 0.0f),
                                    make_profile(0.8f, AmountFamily::gamma, 0.7f)},
                      // A rainy season of a few weeks: the chain lags the curve by days, so
                      // its marginals are far from p and the fixed point matters.
                      SimulatedCase{"ShortSeasonStrongPersistence",
                                    RAINPARAMETERS(0.9f, 100.0f, 8.0f, 2.0f, 6.0f, 100.0f, 30.0f, 2.0f, 0.0f),
                                    make_profile(0.85f, AmountFamily::mixture, 0.5f, 0.4f)}),
    ombrix_test::RowName());

}  // namespace

// The climate table's expectations under a profile: the chain's figures at
// its yearly fixed point, the twelve blocks adding up to the year; the
// original profile leaves every figure as it was.
TEST(ProfileClimate, BlocksAddUpToTheChainsAnnualMean) {
  const RAINPARAMETERS record(500, 0.0f);
  const ombrix::DayCurves curves = ombrix::day_curves(record);
  const ombrix::ClimateFigures plain = ombrix::expectations(curves);
  const ombrix::ClimateFigures same = ombrix::expectations(curves, ombrix::Profile{});
  EXPECT_EQ(same.annual_sd, plain.annual_sd);
  EXPECT_EQ(same.block_means, plain.block_means);
  ombrix::Profile profile;
  profile.persistence = 0.6f;
  const ombrix::ClimateFigures chain = ombrix::expectations(curves, profile);
  const ombrix::ProfileFigures f = ombrix::profile_figures(curves, profile);
  EXPECT_EQ(chain.annual_sd, f.annual_sd);
  EXPECT_GT(chain.annual_sd, plain.annual_sd);  // wet days cluster: totals spread more
  double blocks = 0.0;
  for (double b : chain.block_means) blocks += b;
  EXPECT_NEAR(blocks, chain.annual_mean, 1e-9 * chain.annual_mean);
  EXPECT_NEAR(chain.annual_mean, plain.annual_mean, 0.01 * plain.annual_mean);
}

namespace {

// The all-days percentiles of daily rain under a profile: the closed form
// against values computed independently (numpy, the chain's marginals by
// the periodic recursion and the mixture's CDF by root finding), and
// against a seeded simulation of 2000 years in 40 batches of 50, each
// batch's type-7 quantile of its 18,250 days, within four standard errors
// of the batches' mean. The exponential model's values (p95 15.638, p99
// 36.495 mm for MAP 800 and r 0.4) lie more than ten standard errors away.
struct AllDaysCase {
  const char* name;
  Profile profile;
  double p95;  // independent value (mm); NaN: none
  double p99;
};

void PrintTo(const AllDaysCase& c, std::ostream* os) { *os << c.name; }

class AllDaysQuantile : public ::testing::TestWithParam<AllDaysCase> {};

double type7(std::vector<double>& xs, double q) {
  std::sort(xs.begin(), xs.end());
  const double h = q * static_cast<double>(xs.size() - 1);
  const auto i = static_cast<std::size_t>(h);
  if (i + 1 >= xs.size()) return xs.back();
  return xs[i] + (h - static_cast<double>(i)) * (xs[i + 1] - xs[i]);
}

TEST_P(AllDaysQuantile, FollowsTheAmountFamilyAndTheChain) {
  const AllDaysCase& c = GetParam();
  RAINPARAMETERS record(800, 0.0f);
  const DayCurves curves = ombrix::day_curves(record);
  const double p95 = ombrix::daily_rain_quantile(curves, c.profile, 0.95);
  const double p99 = ombrix::daily_rain_quantile(curves, c.profile, 0.99);
  if (!std::isnan(c.p95)) {
    EXPECT_NEAR(p95, c.p95, 5e-4) << "p95 " << p95;
  }
  if (!std::isnan(c.p99)) {
    EXPECT_NEAR(p99, c.p99, 5e-4) << "p99 " << p99;
  }

  Ombrix g(&record, 424242u, c.profile);
  constexpr int batches = 40;
  constexpr int years = 50;
  std::vector<double> q95, q99;
  for (int b = 0; b < batches; ++b) {
    std::vector<double> days;
    for (int year = 0; year < years; ++year) {
      g.drawYear();
      for (int d = 0; d < days_in_year; ++d) days.push_back(g.getRain(d));
    }
    q95.push_back(type7(days, 0.95));
    q99.push_back(type7(days, 0.99));
  }
  const auto check = [](const char* what, const std::vector<double>& xs, double want) {
    double mean = 0.0;
    for (double x : xs) mean += x;
    mean /= static_cast<double>(xs.size());
    double variance = 0.0;
    for (double x : xs) variance += (x - mean) * (x - mean);
    const double se =
        std::sqrt(variance / static_cast<double>(xs.size() - 1) / static_cast<double>(xs.size()));
    EXPECT_NEAR(mean, want, 4.0 * se)
        << what << ": simulated " << mean << ", closed form " << want << ", standard error " << se;
  };
  check("p95", q95, p95);
  check("p99", q99, p99);
}

constexpr double none = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Profiles, AllDaysQuantile,
    ::testing::Values(AllDaysCase{"Original", Profile{}, none, none},
                      AllDaysCase{"PersistentMixture", make_profile(0.4f, AmountFamily::mixture, 0.3f, 0.25f),
                                  14.861, 42.063},
                      AllDaysCase{"PersistentGamma", make_profile(0.4f, AmountFamily::gamma, 0.7f), none,
                                  none},
                      AllDaysCase{"PersistenceAlone", make_profile(0.6f), none, none}),
    ombrix_test::RowName());

// The original profile's all-days quantile is the original model's, bit for
// bit (the report's golden text depends on it).
TEST(AllDaysQuantileOriginal, IsTheOriginalModelsBitForBit) {
  const DayCurves curves = ombrix::day_curves(RAINPARAMETERS(800, 0.0f));
  for (const double q : {0.5, 0.9, 0.95, 0.99})
    EXPECT_TRUE(
        same_bits(ombrix::daily_rain_quantile(curves, Profile{}, q), ombrix::daily_rain_quantile(curves, q)))
        << "q " << q;
}

}  // namespace

namespace {

// The annual maximum of independent days is the product of the days' chances
// of no rain above x, 1 - p_d e^(-x / V_d); its mean, the integral of the
// survival, and the return level invert it (a chain's are checked against
// seeded runs in test_tail.cpp).
TEST(AnnualMaximum, IndependentDaysAreTheProductOfTheDays) {
  const RAINPARAMETERS record(500, 0.0f);
  const DayCurves curves = ombrix::day_curves(record);
  const ombrix::Profile original;
  const auto product = [&](double x) {
    double p = 1.0;
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] > 0.0)
        p *= 1.0 - curves.rain_probability[d] * std::exp(-x / curves.mean_rain[d]);
    return p;
  };
  for (const double x : {0.0, 5.0, 20.0, 40.0, 80.0, 200.0})
    EXPECT_NEAR(ombrix::annual_maximum_cdf(curves, original, x), product(x), 1e-13) << x;
  const double level = ombrix::annual_maximum_return_level(curves, original, 10.0);
  EXPECT_NEAR(product(level), 0.9, 1e-11);
  // The mean by the trapezoid rule on a fine linear grid.
  double mean = 0.0;
  constexpr double step = 0.01;
  for (int i = 0; i < 200000; ++i) {
    const double x = step * i;
    mean += step * (1.0 - 0.5 * (product(x) + product(x + step)));
  }
  EXPECT_NEAR(ombrix::annual_maximum_mean(curves, original), mean, 1e-4 * mean);
}

}  // namespace
