// The generalized Pareto tail of the rainy-day amounts: the splice's closed
// forms against numerical integrals of its own survival, the generator's
// draws against the closed forms over long seeded runs, the ranges, and the
// fit's round trip.
#include "model/tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/fit.h"
#include "fit/observed.h"
#include "fit/tail_fit.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "support/param_name.h"

namespace {

using ombrix::AmountFamily;
using ombrix::Profile;

Profile tail_profile(AmountFamily family, float xi, float q) {
  Profile p;
  p.amounts = family;
  if (family == AmountFamily::mixture) {
    p.mix_weight = 0.4f;
    p.mix_light = 0.3f;
  }
  if (family == AmountFamily::gamma) p.gamma_shape = 0.7f;
  p.tail_shape = xi;
  p.tail_quantile = q;
  return p;
}

struct SpliceRow {
  const char* name;
  AmountFamily family;
  float xi;
  float q;
};

const SpliceRow splice_rows[] = {
    {"exponential_heavy", AmountFamily::exponential, 0.3f, 0.9f},
    {"exponential_bounded", AmountFamily::exponential, -0.3f, 0.8f},
    {"mixture_heavy", AmountFamily::mixture, 0.25f, 0.95f},
    {"mixture_bounded", AmountFamily::mixture, -0.2f, 0.9f},
    {"gamma_heavy", AmountFamily::gamma, 0.4f, 0.9f},
    {"gamma_flat", AmountFamily::gamma, 0.0f, 0.85f},
};

class Splice : public testing::TestWithParam<SpliceRow> {};

// The integral of z^n f(z) on a log scale of z, by Simpson's rule, from the
// survival alone: E[Z] = int S, E[Z^2] = int 2 z S. Independent of the
// closed forms of the mean share and the second moment.
double survival_moment(const ombrix::TailSplice& s, int n) {
  const double from = std::log(1e-9);
  const double to = std::log(1e7);
  constexpr int steps = 200000;
  const double h = (to - from) / steps;
  double sum = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double z = std::exp(from + h * i);
    const double weight = i == 0 || i == steps ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += weight * ombrix::tail_exceedance(s, z) * z * (n == 1 ? 1.0 : 2.0 * z);  // dz = z ds
  }
  // Beyond the last point a tail of xi > 0 falls as z^(-1/xi): the rest of
  // int z^(n-1) S, n z^n S(z) / (1/xi - n) at the end, is added.
  const double end = std::exp(to);
  const double rest =
      s.shape > 0.0 ? n * std::pow(end, n) * ombrix::tail_exceedance(s, end) / (1.0 / s.shape - n) : 0.0;
  return sum * h / 3.0 + rest;
}

TEST_P(Splice, KeepsTheMeanAndItsSecondMoment) {
  const ombrix::TailSplice s =
      ombrix::tail_splice(tail_profile(GetParam().family, GetParam().xi, GetParam().q));
  // The curve keeps its meaning: a rainy day's mean is V.
  EXPECT_NEAR(survival_moment(s, 1), 1.0, 1e-6);
  EXPECT_NEAR(survival_moment(s, 2) / ombrix::tail_second_moment_share(s), 1.0, 1e-5);
}

TEST_P(Splice, ShareAboveTheThresholdAndContinuity) {
  const SpliceRow& row = GetParam();
  const ombrix::TailSplice s = ombrix::tail_splice(tail_profile(row.family, row.xi, row.q));
  const double t = s.mean_share * s.threshold;
  EXPECT_NEAR(ombrix::tail_exceedance(s, t), 1.0 - row.q, 1e-12);
  // The density is continuous at the threshold: its log on either side.
  const double below = ombrix::tail_log_density(s, t * (1.0 - 1e-9));
  const double above = ombrix::tail_log_density(s, t * (1.0 + 1e-9));
  EXPECT_NEAR(below, above, 1e-6);
  // The density integrates to the survival's fall.
  const double a = 0.5 * t;
  const double b = 3.0 * t;
  constexpr int steps = 20000;
  const double h = (b - a) / steps;
  double mass = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double weight = i == 0 || i == steps ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    mass += weight * std::exp(ombrix::tail_log_density(s, a + h * i));
  }
  EXPECT_NEAR(mass * h / 3.0, ombrix::tail_exceedance(s, a) - ombrix::tail_exceedance(s, b), 1e-9);
  // The quantile inverts the survival on both sides of the threshold.
  const double q = row.q;
  for (const double p : {0.3, 0.5, 0.9 * q, q, 0.5 * (1.0 + q), 0.999})
    EXPECT_NEAR(ombrix::tail_exceedance(s, ombrix::tail_quantile_share(s, p)), 1.0 - p, 1e-9) << p;
  // A largest amount exactly when xi < 0, where the survival ends.
  EXPECT_EQ(ombrix::tail_has_largest(s), row.xi < 0.0f);
  if (row.xi < 0.0f) {
    const double top = ombrix::largest_tail_share(s);
    EXPECT_GT(ombrix::tail_exceedance(s, top * (1.0 - 1e-6)), 0.0);
    EXPECT_EQ(ombrix::tail_exceedance(s, top * (1.0 + 1e-6)), 0.0);
  }
}

// A draw keeps its chance: the spliced amount of a deviate is exceeded as
// often as the deviate is, on both sides of the threshold (the probability
// integral transform the draws rest on), from the family's own survival.
TEST_P(Splice, DrawsKeepTheDeviatesSurvival) {
  const SpliceRow& row = GetParam();
  const Profile profile = tail_profile(row.family, row.xi, row.q);
  const ombrix::TailSplice s = ombrix::tail_splice(profile);
  for (const double p : {0.05, 0.5, 0.8, 0.9 * row.q, 0.5 * (1.0 + row.q), 0.99, 0.9999, 1.0 - 1e-8}) {
    double survival = 1.0 - p;
    double share = 0.0;
    switch (row.family) {
      case AmountFamily::exponential:
        share = ombrix::tail_share_of_uniform(s, p);
        break;
      case AmountFamily::mixture: {
        // The mixture's deviate at unit mean with survival 1 - p.
        const double w = profile.mix_weight, a = profile.mix_light, b = (1.0 - w * a) / (1.0 - w);
        double lo = 0.0, hi = 100.0;
        for (int i = 0; i < 200; ++i) {
          const double mid = 0.5 * (lo + hi);
          (w * std::exp(-mid / a) + (1.0 - w) * std::exp(-mid / b) > survival ? lo : hi) = mid;
        }
        survival = w * std::exp(-hi / a) + (1.0 - w) * std::exp(-hi / b);
        share = ombrix::tail_share_of_deviate(s, hi);
        break;
      }
      case AmountFamily::gamma: {
        const double k = profile.gamma_shape;
        // A gamma(k, 1) deviate spread over the tail, its survival by the
        // closed forms' incomplete gamma.
        const double x = k * (0.2 + 12.0 * p);
        survival = ombrix::gamma_upper_share(k, std::lgamma(k), x);
        share = ombrix::tail_share_of_gamma(s, x);
        break;
      }
    }
    EXPECT_NEAR(ombrix::tail_exceedance(s, share) / survival, 1.0, 1e-10) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Splice, testing::ValuesIn(splice_rows), ombrix_test::RowName{});

// At xi = 0 the exponential's tail is the exponential: sigma is its inverse
// hazard, the mean share 1.
TEST(Splice, ExponentialWithAFlatTailIsTheExponential) {
  const ombrix::TailSplice s = ombrix::tail_splice(tail_profile(AmountFamily::exponential, 0.0f, 0.9f));
  EXPECT_DOUBLE_EQ(s.scale, 1.0);
  EXPECT_NEAR(s.mean_share, 1.0, 1e-15);
  for (const double z : {0.1, 1.0, 2.3, 5.0, 20.0})
    EXPECT_NEAR(ombrix::tail_exceedance(s, z), std::exp(-z), 1e-14);
  // The mean share of the exponential's splice: 1 / (1 + (1 - q) xi / (1 - xi)).
  const ombrix::TailSplice heavy = ombrix::tail_splice(tail_profile(AmountFamily::exponential, 0.3f, 0.9f));
  const double xi = 0.3f;
  const double q = 0.9f;
  EXPECT_NEAR(heavy.mean_share, 1.0 / (1.0 + (1.0 - q) * xi / (1.0 - xi)), 1e-15);
}

// ---------------------------------------------------------------------------
// The generator's draws

constexpr float flat_p = 0.4f;
constexpr float flat_v = 8.0f;

RAINPARAMETERS flat_record() {
  // A very wide peak of shape 2 is flat to float precision over the year.
  return RAINPARAMETERS(flat_p, 182.0f, 1e9f, 2.0f, flat_v, 182.0f, 1e9f, 2.0f, 0.0f);
}

struct DrawRow {
  const char* name;
  AmountFamily family;
  float xi;
  float q;
  float persistence;
};

const DrawRow draw_rows[] = {
    {"exponential_heavy", AmountFamily::exponential, 0.3f, 0.9f, 0.0f},
    {"mixture_heavy_persistent", AmountFamily::mixture, 0.25f, 0.9f, 0.3f},
    {"gamma_bounded", AmountFamily::gamma, -0.2f, 0.9f, 0.2f},
    {"gamma_heavy", AmountFamily::gamma, 0.2f, 0.8f, 0.0f},
};

class TailDraws : public testing::TestWithParam<DrawRow> {};

// Over 3000 seeded years: the mean of a rainy day is V, the share above the
// day's threshold 1 - q, the 99th percentile and the annual maximum's mean
// and 10-year return level those of the closed forms, each within four
// standard errors.
TEST_P(TailDraws, MatchTheClosedForms) {
  const DrawRow& row = GetParam();
  Profile profile = tail_profile(row.family, row.xi, row.q);
  profile.persistence = row.persistence;
  RAINPARAMETERS record = flat_record();
  Ombrix generator(&record, 20270102u, profile);
  const ombrix::TailSplice s = ombrix::tail_splice(profile);
  const double threshold = s.mean_share * s.threshold * flat_v;
  constexpr int years = 3000;
  std::vector<double> amounts;
  std::vector<double> maxima;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    double largest = 0.0;
    for (int d = 0; d < days_in_year; ++d)
      if (generator.isRainyDay(d)) {
        amounts.push_back(generator.getRain(d));
        largest = std::max(largest, static_cast<double>(generator.getRain(d)));
      }
    maxima.push_back(largest);
  }
  const double n = static_cast<double>(amounts.size());
  double sum = 0.0;
  double above = 0.0;
  for (const double a : amounts) {
    sum += a;
    above += a > threshold ? 1.0 : 0.0;
  }
  const double sd = flat_v * std::sqrt(ombrix::tail_second_moment_share(s) - 1.0);
  EXPECT_NEAR(sum / n, flat_v, 4.0 * sd / std::sqrt(n));
  const double share = 1.0 - row.q;
  EXPECT_NEAR(above / n, share, 4.0 * std::sqrt(share * (1.0 - share) / n));

  // A quantile's standard error: sqrt(p (1 - p) / n) over the density there.
  const auto quantile_tolerance = [&](double p, double x, double count, auto cdf) {
    const double h = 1e-4 * x;
    const double density = (cdf(x + h) - cdf(x - h)) / (2.0 * h);
    return 4.0 * std::sqrt(p * (1.0 - p) / count) / density;
  };
  std::sort(amounts.begin(), amounts.end());
  const double p99 = flat_v * ombrix::tail_quantile_share(s, 0.99);
  const double observed99 = amounts[static_cast<std::size_t>(0.99 * n)];
  EXPECT_NEAR(observed99, p99, quantile_tolerance(0.99, p99, n, [&](double x) {
                return 1.0 - ombrix::tail_exceedance(s, x / flat_v);
              }));

  const ombrix::DayCurves curves = ombrix::day_curves(record);
  double max_sum = 0.0;
  double max_square = 0.0;
  for (const double m : maxima) {
    max_sum += m;
    max_square += m * m;
  }
  const double max_mean = max_sum / years;
  const double max_sd = std::sqrt(max_square / years - max_mean * max_mean);
  EXPECT_NEAR(max_mean, ombrix::annual_maximum_mean(curves, profile), 4.0 * max_sd / std::sqrt(years));
  std::sort(maxima.begin(), maxima.end());
  const double level = ombrix::annual_maximum_return_level(curves, profile, 10.0);
  EXPECT_NEAR(maxima[static_cast<std::size_t>(0.9 * years)], level,
              quantile_tolerance(0.9, level, years,
                                 [&](double x) { return ombrix::annual_maximum_cdf(curves, profile, x); }));
}

// The tail takes no draw of its own: the same seed gives the same rainy days
// with and without it, year after year, and where the family's deviate is at
// or below the threshold the amount is the family's times the mean share.
TEST_P(TailDraws, KeepTheFamilysDraws) {
  const DrawRow& row = GetParam();
  Profile with = tail_profile(row.family, row.xi, row.q);
  with.persistence = row.persistence;
  Profile without = with;
  without.tail_shape = 0.0f;
  without.tail_quantile = 0.0f;
  RAINPARAMETERS record = flat_record();
  Ombrix a(&record, 99u, with);
  Ombrix b(&record, 99u, without);
  const ombrix::TailSplice s = ombrix::tail_splice(with);
  const double family_threshold = s.threshold * flat_v;
  int below = 0;
  for (int y = 0; y < 50; ++y) {
    a.drawYear();
    b.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      ASSERT_EQ(a.isRainyDay(d), b.isRainyDay(d)) << "year " << y << " day " << d;
      const double family = b.getRain(d);
      if (!b.isRainyDay(d) || family > family_threshold * (1.0 - 1e-6)) continue;
      ++below;
      // The exponential's own steps round 1 - u to float: an absolute error
      // of up to 2^-24 V there, which the splice's double steps do not make.
      EXPECT_NEAR(a.getRain(d), s.mean_share * family, 1e-5 * family + 0x1p-23 * flat_v)
          << "year " << y << " day " << d;
    }
  }
  EXPECT_GT(below, 1000);
}

INSTANTIATE_TEST_SUITE_P(Families, TailDraws, testing::ValuesIn(draw_rows), ombrix_test::RowName{});

// The 29 February of a Gregorian run splices its amount as the generator does.
TEST(TailDraws, LeapDayFollowsTheSplice) {
  const Profile profile = tail_profile(AmountFamily::exponential, 0.3f, 0.9f);
  RAINPARAMETERS record = flat_record();
  Ombrix generator(&record, 5u, profile);
  int rainy = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    generator.drawYear();
    TAV_RNG::RNG leap(ombrix::leap_stream_seed(seed));
    TAV_RNG::RNG copy = leap;
    const float rain = ombrix::leap_day_rain(generator, 58, leap);
    copy.rand_halfclosed01();
    const double u = copy.rand_halfclosed01();
    if (rain == 0.0f) continue;
    ++rainy;
    EXPECT_EQ(rain, static_cast<float>(ombrix::tail_share_of_uniform(generator.getTail(), u) * flat_v))
        << seed;
  }
  EXPECT_GT(rainy, 5);
}

// ---------------------------------------------------------------------------
// Ranges

struct RangeRow {
  const char* name;
  float xi;
  float q;
  bool usable;
  ombrix::ProfileProblem::Field field;
};

const RangeRow range_rows[] = {
    {"none", 0.0f, 0.0f, true, {}},
    {"flat_tail", 0.0f, 0.9f, true, {}},
    {"shortest", -0.5f, 0.9f, true, {}},
    {"just_below_half", 0.4999f, 0.5f, true, {}},
    {"half_has_infinite_variance", 0.5f, 0.9f, false, ombrix::ProfileProblem::Field::tail_shape},
    {"below_minus_half", -0.51f, 0.9f, false, ombrix::ProfileProblem::Field::tail_shape},
    {"shape_not_a_number", NAN, 0.9f, false, ombrix::ProfileProblem::Field::tail_shape},
    {"quantile_one", 0.2f, 1.0f, false, ombrix::ProfileProblem::Field::tail_quantile},
    {"quantile_negative", 0.2f, -0.1f, false, ombrix::ProfileProblem::Field::tail_quantile},
    {"shape_without_a_quantile", 0.2f, 0.0f, false, ombrix::ProfileProblem::Field::tail_quantile},
};

class TailRange : public testing::TestWithParam<RangeRow> {};

TEST_P(TailRange, CheckProfile) {
  Profile p;
  p.tail_shape = GetParam().xi;
  p.tail_quantile = GetParam().q;
  const auto problem = ombrix::check_profile(p);
  ASSERT_EQ(!problem, GetParam().usable);
  if (problem) {
    EXPECT_EQ(problem->field, GetParam().field);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, TailRange, testing::ValuesIn(range_rows), ombrix_test::RowName{});

TEST(TailRange, DefaultIsTheOriginalModel) {
  EXPECT_FALSE(ombrix::has_tail(Profile{}));
  EXPECT_TRUE(ombrix::is_original(Profile{}));
  EXPECT_FALSE(ombrix::is_original(tail_profile(AmountFamily::exponential, 0.0f, 0.9f)));
}

TEST(TailRange, TooFewDrawsAboveTheQuantile) {
  Profile p = tail_profile(AmountFamily::exponential, 0.2f, 1.0f - 0x1p-20f);
  ASSERT_FALSE(ombrix::check_profile(p));
  const auto problem = ombrix::check_precision(p);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->field, ombrix::ProfileProblem::Field::tail_quantile);
  p.tail_quantile = 1.0f - 0x1p-17f;
  EXPECT_FALSE(ombrix::check_precision(p));
}

// The largest draw times the volume must stay a float: a volume the
// exponential carries overflows under a heavy tail.
TEST(TailRange, LargestDrawOverflowsSinglePrecision) {
  ombrix::DaySeries volume;
  volume.fill(1.0f);
  const Profile heavy = tail_profile(AmountFamily::exponential, 0.45f, 0.9f);
  const double largest = ombrix::largest_tail_share(ombrix::tail_splice(heavy));
  volume[100] = static_cast<float>(FLT_MAX / largest * 1.01);
  ASSERT_TRUE(std::isfinite(ombrix::largest_volume_factor * volume[100]));
  const auto problem = ombrix::check_amounts(volume, heavy);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->day, 100);
  volume[100] = static_cast<float>(FLT_MAX / largest * 0.99);
  EXPECT_FALSE(ombrix::check_amounts(volume, heavy));
  // Every draw is at most the bound: the draw at the largest uniform.
  const ombrix::TailSplice s = ombrix::tail_splice(heavy);
  EXPECT_LE(ombrix::tail_share_of_uniform(s, 1.0 - 0x1p-32), largest);
}

// ---------------------------------------------------------------------------
// The fit

ombrix::ObservedRecord simulate(const Profile& profile, int years, std::uint32_t seed) {
  RAINPARAMETERS record(0.5f, 150.0f, 90.0f, 2.0f, 9.0f, 200.0f, 120.0f, 2.0f, 0.0f);
  Ombrix generator(&record, seed, profile);
  ombrix::ObservedRecord observed;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    auto& year = observed.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d) year[static_cast<std::size_t>(d)] = generator.getRain(d);
  }
  observed.usable_days = static_cast<long>(years) * days_in_year;
  return observed;
}

// The profile's fit as the truth gave it: the tail is then fitted beside it.
ombrix::ProfileFitResult truth_fit(const ombrix::FitData& data, Profile profile) {
  ombrix::ProfileFitResult fit;
  fit.parameters = RAINPARAMETERS(0.5f, 150.0f, 90.0f, 2.0f, 9.0f, 200.0f, 120.0f, 2.0f, 0.0f);
  profile.tail_shape = 0.0f;
  profile.tail_quantile = 0.0f;
  fit.profile = profile;
  fit.amounts.log_likelihood = ombrix::profile_amounts_log_likelihood(data, fit.parameters, profile);
  return fit;
}

struct RoundTripRow {
  const char* name;
  AmountFamily family;
  float xi;
};

const RoundTripRow round_trip_rows[] = {
    {"mixture_heavy", AmountFamily::mixture, 0.3f},
    {"mixture_bounded", AmountFamily::mixture, -0.25f},
    {"gamma_heavy", AmountFamily::gamma, 0.2f},
};

class TailFitRoundTrip : public testing::TestWithParam<RoundTripRow> {};

// 400 years of a known tail at q = 0.9: xi comes back within three of its
// standard errors, the quantile is one tried, and AIC keeps the tail.
TEST_P(TailFitRoundTrip, GivesTheShapeBack) {
  const Profile truth = tail_profile(GetParam().family, GetParam().xi, 0.9f);
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, 400, 11u), 0.0);
  const ombrix::ProfileFitResult fit = truth_fit(data, truth);
  const ombrix::TailFit tail = ombrix::fit_tail(data, fit, 10000.0);
  ASSERT_TRUE(tail.fitted);
  EXPECT_TRUE(tail.kept) << tail.aic_with << " against " << tail.aic_without;
  ASSERT_TRUE(std::isfinite(tail.shape_standard_error));
  EXPECT_LT(tail.shape_standard_error, 0.1);
  EXPECT_NEAR(tail.shape, GetParam().xi, 3.0 * tail.shape_standard_error)
      << "quantile " << tail.quantile << ", standard error " << tail.shape_standard_error;
  EXPECT_GE(tail.excesses, ombrix::smallest_tail_excesses);
}

INSTANTIATE_TEST_SUITE_P(Families, TailFitRoundTrip, testing::ValuesIn(round_trip_rows),
                         ombrix_test::RowName{});

// A record of the family without a tail: AIC does not keep one.
TEST(TailFit, FamilyWithoutATailKeepsNone) {
  const Profile truth = tail_profile(AmountFamily::mixture, 0.0f, 0.0f);
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, 400, 12u), 0.0);
  const ombrix::TailFit tail = ombrix::fit_tail(data, truth_fit(data, truth), 10000.0);
  ASSERT_TRUE(tail.fitted);
  EXPECT_FALSE(tail.kept) << "shape " << tail.shape << ", AIC " << tail.aic_with << " against "
                          << tail.aic_without;
}

// Too few rainy days above the quantiles: not fitted, and nothing kept.
TEST(TailFit, TooFewExcessesFitNothing) {
  const Profile truth = tail_profile(AmountFamily::mixture, 0.0f, 0.0f);
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, 1, 13u), 0.0);
  const ombrix::TailFit tail = ombrix::fit_tail(data, truth_fit(data, truth), 10000.0);
  EXPECT_FALSE(tail.fitted);
  EXPECT_FALSE(tail.kept);
  EXPECT_LT(tail.excesses, ombrix::smallest_tail_excesses);
}

}  // namespace

namespace {

// The whole fit of a 40-year record drawn with a tail keeps it by AIC, at the
// quantile drawn, with the shape and the mixture within three standard errors
// (the mixture's from the profile's own fit without the tail, a bound of its
// error with one).
TEST(TailFit, TheProfilesFitKeepsATailDrawnWithOne) {
  Profile truth = tail_profile(AmountFamily::mixture, 0.3f, 0.9f);
  truth.mix_weight = 0.5f;
  truth.persistence = 0.3f;
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, 40, 21u), 0.0);
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  const ombrix::TailFit& tail = fits.tail;
  ASSERT_TRUE(tail.kept) << tail.aic_with << " against " << tail.aic_without;
  EXPECT_EQ(fits.profile.profile.amounts, AmountFamily::mixture);
  EXPECT_EQ(tail.quantile, 0.9f);
  EXPECT_NEAR(tail.shape, 0.3, 3.0 * tail.shape_standard_error) << tail.shape_standard_error;
  EXPECT_EQ(fits.profile.profile.tail_shape, tail.shape);
  EXPECT_EQ(fits.profile_aic, tail.aic_with);
  const std::vector<double>& se = fits.profile.amounts.standard_errors;
  ASSERT_EQ(se.size(), 6u);
  EXPECT_NEAR(fits.profile.profile.mix_weight, 0.5, 3.0 * se[4]);
  EXPECT_NEAR(fits.profile.profile.mix_light, 0.3, 3.0 * se[5]);
}

}  // namespace
