// The yearly factor's fit: its pseudo-likelihood and the round trip from
// long simulated records of known models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/observed.h"
#include "fit/year_factor_fit.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "series/draw_series.h"
#include "support/param_name.h"

namespace {

using ombrix::Profile;

// A record of a series as the fit reads it: every day usable, the years in
// a row.
class RecordSink final : public ombrix::YearSink {
public:
  bool write_year(const ombrix::YearOfRain& year) override {
    ombrix::ObservedYearDays days;
    days.usable.set();
    days.values.assign(year.rain.begin(), year.rain.end());
    days.follows_previous = !record.daily.empty();
    record.daily.push_back(std::move(days));
    return true;
  }
  ombrix::ObservedSummary record;
};

Profile model_profile(float sd, float ar) {
  Profile p;
  p.persistence = 0.35f;
  p.amounts = ombrix::AmountFamily::mixture;
  p.mix_weight = 0.6f;
  p.mix_light = 0.3f;
  p.year_sd = sd;
  p.year_ar = ar;
  return p;
}

ombrix::ObservedSummary simulated_record(RAINPARAMETERS& record, const Profile& profile, std::uint32_t seed,
                                         int years) {
  RecordSink sink;
  const ombrix::SeriesRun run =
      ombrix::draw_series(ombrix::seeded_source(&record, profile, seed, years, {}), 4, sink);
  EXPECT_TRUE(run.written);
  return sink.record;
}

struct RoundTripCase {
  const char* name;
  float sd;
  float ar;
  int years;
  std::uint32_t seed;
  bool kept;     // what AIC should say
  bool ar_kept;  // and the correlation's band
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class YearFactorRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// A long record of a known model, fitted against that model's own daily
// closed forms: sigma back within three of its standard errors, the AR(1)
// coefficient within three of the lag-1 covariance's (see the fit's header:
// about sqrt((1 + rho²)/pairs) var(F) / (sigma² e^(sigma² phi))), and the
// criteria choosing the true form.
TEST_P(YearFactorRoundTrip, FitGivesTheModelBack) {
  const RoundTripCase& c = GetParam();
  RAINPARAMETERS record(900, 0.0f);
  const Profile truth = model_profile(c.sd, c.ar);
  const ombrix::ObservedSummary observed = simulated_record(record, truth, c.seed, c.years);
  const ombrix::RecordBlocks blocks = ombrix::record_blocks(observed);
  ASSERT_EQ(static_cast<int>(blocks.years.size()), c.years);
  const ombrix::BlockMoments moments = ombrix::block_moments(ombrix::day_curves(record), truth);
  const ombrix::YearFactorFit fit = ombrix::fit_year_factor(blocks, moments);
  EXPECT_EQ(fit.years, c.years);
  EXPECT_EQ(fit.kept, c.kept) << "AIC " << fit.aic_with << " against " << fit.aic_without;
  EXPECT_NEAR(fit.aic_without - fit.aic_with, 2.0 * fit.log_likelihood_gain - 2.0, 1e-9);
  if (!c.kept) return;
  ASSERT_TRUE(std::isfinite(fit.standard_error));
  EXPECT_NEAR(fit.sigma_maximum, c.sd, 3.0 * fit.standard_error);
  EXPECT_EQ(fit.sigma, fit.sigma_maximum);
  EXPECT_EQ(fit.ar_fitted, c.years >= ombrix::min_years_for_year_ar);
  EXPECT_EQ(fit.ar_kept, c.ar_kept) << "lag-1 correlation " << fit.lag1_correlation;
  if (c.ar_kept) {
    const double s2 = static_cast<double>(c.sd) * c.sd;
    const double rho = fit.lag1_correlation;
    // var(F_y estimate): the factor's and the daily totals' share.
    const double variance = std::expm1(s2) * 1.6;
    const double cov_se = std::sqrt((1.0 + rho * rho) / fit.pairs) * variance;
    EXPECT_NEAR(fit.ar, c.ar, 3.0 * cov_se / (s2 * std::exp(s2 * c.ar)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    YearFactorFit, YearFactorRoundTrip,
    testing::Values(RoundTripCase{"independent_years", 0.25f, 0.0f, 400, 31u, true, false},
                    RoundTripCase{"correlated_years", 0.3f, 0.6f, 400, 32u, true, true},
                    RoundTripCase{"no_factor", 0.0f, 0.0f, 400, 33u, false, false},
                    RoundTripCase{"no_factor_other_seed", 0.0f, 0.0f, 400, 34u, false, false}),
    ombrix_test::RowName());

// The pseudo-likelihood of one year against the Gaussian density written
// out in full: two blocks, covariance [[e v1 + c m1², c m1 m2], [c m1 m2,
// e v2 + c m2²]], the other blocks without a value.
TEST(YearFactorFit, PseudoLikelihoodIsTheGaussianOfTheMoments) {
  ombrix::BlockMoments m;
  m.mean.fill(1.0);
  m.variance.fill(1.0);
  m.mean[0] = 40.0;
  m.variance[0] = 300.0;
  m.mean[1] = 70.0;
  m.variance[1] = 500.0;
  ombrix::YearBlocks x;
  x.fill(std::nan(""));
  x[0] = 55.0;
  x[1] = 60.0;
  const ombrix::RecordBlocks blocks{{x}, {false}};
  for (const double s : {0.0, 0.2, 0.7}) {
    const double e = std::exp(s * s), c = e - 1.0;
    const double a = e * 300.0 + c * 1600.0, b = c * 2800.0, d = e * 500.0 + c * 4900.0;
    const double det = a * d - b * b;
    const double r0 = 15.0, r1 = -10.0;
    const double quad = (d * r0 * r0 - 2.0 * b * r0 * r1 + a * r1 * r1) / det;
    const double expected = -0.5 * (std::log(det) + quad + 2.0 * std::log(2.0 * 3.141592653589793));
    EXPECT_NEAR(ombrix::year_factor_log_likelihood(blocks, m, s), expected, 1e-10) << "sigma " << s;
  }
}

// Too few years to fit: nothing is kept, and the AR(1) is not fitted below
// its years.
TEST(YearFactorFit, FewYearsKeepNothingOrNoCorrelation) {
  RAINPARAMETERS record(900, 0.0f);
  const Profile truth = model_profile(0.5f, 0.0f);
  const ombrix::BlockMoments moments = ombrix::block_moments(ombrix::day_curves(record), truth);
  const ombrix::YearFactorFit one =
      ombrix::fit_year_factor(ombrix::record_blocks(simulated_record(record, truth, 8u, 1)), moments);
  EXPECT_EQ(one.years, 1);
  EXPECT_FALSE(one.kept);
  const ombrix::YearFactorFit few =
      ombrix::fit_year_factor(ombrix::record_blocks(simulated_record(record, truth, 9u, 8)), moments);
  EXPECT_EQ(few.years, 8);
  EXPECT_FALSE(few.ar_fitted);
}

// The block moments are the daily model's whatever the profile's factor.
TEST(YearFactorFit, BlockMomentsLeaveTheFactorOut) {
  const ombrix::DayCurves curves = ombrix::day_curves(RAINPARAMETERS(600, 0.0f));
  const ombrix::BlockMoments with = ombrix::block_moments(curves, model_profile(0.6f, 0.3f));
  const ombrix::BlockMoments without = ombrix::block_moments(curves, model_profile(0.0f, 0.0f));
  for (std::size_t b = 0; b < 12; ++b) {
    EXPECT_EQ(with.mean[b], without.mean[b]);
    EXPECT_EQ(with.variance[b], without.variance[b]);
  }
}

}  // namespace

namespace {

// Short records, many of 4 years: the daily fit's volume curve follows each
// record's own mean, emulated here by scaling the model's block means by the
// record's total over its expected total (and the variances by its square),
// as a fitted volume amplitude would. The maximum's c = e^(sigma²) - 1 is
// then about unbiased in the mean (within a fifth of the true c and four
// standard errors of the average), but below the true c in the median: a
// typical short record understates the factor, as the fit's header says.
TEST(YearFactorFit, ShortRecordsAreUnbiasedInTheMeanAndLowInTheMedian) {
  RAINPARAMETERS record(900, 0.0f);
  const Profile truth = model_profile(0.3f, 0.0f);
  const ombrix::BlockMoments moments = ombrix::block_moments(ombrix::day_curves(record), truth);
  double expected_total = 0.0;
  for (double m : moments.mean) expected_total += m;
  constexpr int records = 4000;
  constexpr int years = 4;
  const ombrix::ObservedSummary all = simulated_record(record, truth, 55u, records * years);
  const ombrix::RecordBlocks blocks = ombrix::record_blocks(all);
  std::vector<double> estimates;
  for (int r = 0; r < records; ++r) {
    ombrix::RecordBlocks part;
    double total = 0.0;
    for (int y = 0; y < years; ++y) {
      const ombrix::YearBlocks& x =
          blocks.years[static_cast<std::size_t>(r) * years + static_cast<std::size_t>(y)];
      part.years.push_back(x);
      part.follows_previous.push_back(y > 0);
      for (double v : x) total += v;
    }
    const double k = total / (years * expected_total);
    ombrix::BlockMoments own = moments;
    for (std::size_t b = 0; b < 12; ++b) {
      own.mean[b] *= k;
      own.variance[b] *= k * k;
    }
    const ombrix::YearFactorFit fit = ombrix::fit_year_factor(part, own);
    estimates.push_back(std::expm1(fit.sigma * fit.sigma));
  }
  double sum = 0.0, square = 0.0;
  for (double x : estimates) sum += x;
  const double n = static_cast<double>(estimates.size());
  const double mean = sum / n;
  for (double x : estimates) square += (x - mean) * (x - mean);
  const double standard_error = std::sqrt(square / (n - 1.0) / n);
  const double c = std::expm1(0.09);
  EXPECT_NEAR(mean, c, 0.2 * c + 4.0 * standard_error) << "standard error " << standard_error;
  std::sort(estimates.begin(), estimates.end());
  EXPECT_LT(estimates[estimates.size() / 2], c);
}

}  // namespace
// ---- The monthly factor's fit --------------------------------------------------

namespace {

Profile month_model(float sd, float ar) {
  Profile p = model_profile(0.0f, 0.0f);
  p.month_sd = sd;
  p.month_ar = ar;
  return p;
}

struct MonthRoundTripCase {
  const char* name;
  float sd;
  float ar;
  int years;
  std::uint32_t seed;
  bool kept;
  bool ar_kept;
};

void PrintTo(const MonthRoundTripCase& c, std::ostream* os) { *os << c.name; }

class MonthFactorRoundTrip : public testing::TestWithParam<MonthRoundTripCase> {};

// A long record of a known model against its own daily closed forms: s back
// within three of its standard errors (the pseudo-likelihood's curvature
// assumes Gaussian, independent blocks: the error of a variance estimate
// grows by sqrt((kappa − 1)/2) with the blocks' kurtosis kappa, measured on
// the record's blocks standardized under the true model, and by
// sqrt((1 + r²)/(1 − r²)) for AR(1) months), r within three standard errors of
// the lag-1 covariance's estimate (the standardized totals' lag-1 mean has
// a standard error of about sqrt((1 + rho²)/pairs), over the mean weight
// mu_k mu_(k+1) / (sd_k sd_(k+1))), and AIC and the band choosing the true
// form. At s = 0.25 the months' correlation is a small share of their
// variance: 2,000 years pin r down to about ±0.2.
TEST_P(MonthFactorRoundTrip, FitGivesTheModelBack) {
  const MonthRoundTripCase& c = GetParam();
  RAINPARAMETERS record(900, 0.0f);
  const Profile truth = month_model(c.sd, c.ar);
  const ombrix::RecordBlocks blocks = ombrix::record_blocks(simulated_record(record, truth, c.seed, c.years));
  const ombrix::BlockMoments moments = ombrix::block_moments(ombrix::day_curves(record), truth);
  const ombrix::MonthFactorFit fit = ombrix::fit_month_factor(blocks, moments, 0.0);
  EXPECT_EQ(fit.years, c.years);
  EXPECT_EQ(fit.kept, c.kept) << "AIC " << fit.aic_with << " against " << fit.aic_without << ", s "
                              << fit.sigma;
  if (!c.kept) return;
  ASSERT_TRUE(std::isfinite(fit.standard_error));
  const double e = std::exp(static_cast<double>(c.sd) * c.sd);
  double second = 0.0, fourth = 0.0;
  int n = 0;
  for (const ombrix::YearBlocks& year : blocks.years)
    for (std::size_t b = 0; b < 12; ++b) {
      const double v = e * moments.variance[b] + (e - 1.0) * moments.mean[b] * moments.mean[b];
      if (!(v > 0.0)) continue;
      const double z2 = (year[b] - moments.mean[b]) * (year[b] - moments.mean[b]) / v;
      second += z2;
      fourth += z2 * z2;
      ++n;
    }
  const double kurtosis = (fourth / n) / ((second / n) * (second / n));
  const double r2 = static_cast<double>(c.ar) * c.ar;
  const double inflation = std::sqrt(std::max(kurtosis - 1.0, 2.0) / 2.0 * (1.0 + r2) / (1.0 - r2));
  EXPECT_NEAR(fit.sigma, c.sd, 3.0 * fit.standard_error * inflation) << "kurtosis " << kurtosis;
  EXPECT_EQ(fit.ar_fitted, c.years >= ombrix::min_years_for_year_ar);
  EXPECT_EQ(fit.ar_kept, c.ar_kept) << "lag-1 correlation " << fit.lag1_correlation;
  if (c.ar_kept) {
    const double s2 = static_cast<double>(c.sd) * c.sd;
    const double rho = fit.lag1_correlation;
    const double growth = std::exp(s2);
    const auto sd = [&](std::size_t b) {
      return std::sqrt(growth * moments.variance[b] + (growth - 1.0) * moments.mean[b] * moments.mean[b]);
    };
    double weight = 0.0;
    for (std::size_t b = 0; b < 12; ++b) {
      const std::size_t next = (b + 1) % 12;
      if (sd(b) > 0.0 && sd(next) > 0.0)
        weight += moments.mean[b] * moments.mean[next] / (sd(b) * sd(next)) / 12.0;
    }
    const double cov_se = std::sqrt((1.0 + rho * rho) / fit.pairs) / weight;
    EXPECT_NEAR(fit.ar, c.ar, 3.0 * cov_se / (s2 * std::exp(s2 * c.ar)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    MonthFactorFit, MonthFactorRoundTrip,
    testing::Values(MonthRoundTripCase{"independent_months", 0.3f, 0.0f, 300, 41u, true, false},
                    MonthRoundTripCase{"correlated_months", 0.25f, 0.5f, 2000, 42u, true, true},
                    MonthRoundTripCase{"nine_years_wide", 0.6f, 0.0f, 9, 43u, true, false},
                    MonthRoundTripCase{"no_factor", 0.0f, 0.0f, 300, 44u, false, false}),
    ombrix_test::RowName());

// The pseudo-likelihood of one year against the Gaussian density written out
// in full: two blocks, each with its own monthly factor beside the yearly
// one's shared part, covariance [[E v1 + (E − e) m1² + c m1², c m1 m2], ...]
// with e = e^(σ²), E = e^(σ²+s²), c = e − 1.
TEST(MonthFactorFit, PseudoLikelihoodIsTheGaussianOfTheMoments) {
  ombrix::BlockMoments m;
  m.mean.fill(1.0);
  m.variance.fill(1.0);
  m.mean[0] = 40.0;
  m.variance[0] = 300.0;
  m.mean[1] = 70.0;
  m.variance[1] = 500.0;
  ombrix::YearBlocks x;
  x.fill(std::nan(""));
  x[0] = 55.0;
  x[1] = 60.0;
  const ombrix::RecordBlocks blocks{{x}, {false}};
  for (const double sigma : {0.0, 0.25}) {
    for (const double s : {0.0, 0.2, 0.7}) {
      const double e = std::exp(sigma * sigma), big = std::exp(sigma * sigma + s * s), c = e - 1.0;
      const double a = big * 300.0 + (big - e) * 1600.0 + c * 1600.0, b = c * 2800.0,
                   d = big * 500.0 + (big - e) * 4900.0 + c * 4900.0;
      const double det = a * d - b * b;
      const double r0 = 15.0, r1 = -10.0;
      const double quad = (d * r0 * r0 - 2.0 * b * r0 * r1 + a * r1 * r1) / det;
      const double expected = -0.5 * (std::log(det) + quad + 2.0 * std::log(2.0 * 3.141592653589793));
      EXPECT_NEAR(ombrix::month_factor_log_likelihood(blocks, m, sigma, s), expected, 1e-10)
          << "sigma " << sigma << " s " << s;
    }
  }
  // Without a monthly factor it is the yearly factor's own.
  EXPECT_EQ(ombrix::month_factor_log_likelihood(blocks, m, 0.3, 0.0),
            ombrix::year_factor_log_likelihood(blocks, m, 0.3));
}

// Plain records (no factor) of 4 and of 40 years: the share of records that
// keep a factor is the AIC's false-keep rate of one parameter, about
// P(chi²_1 > 2) = 0.157 for a regular maximum, at most that with the
// maximum on its limit (half the records then give s = 0). Over 400 records
// of each length the share stays within four binomial standard errors below
// 0.157.
TEST(MonthFactorFit, PlainRecordsRarelyKeepAFactor) {
  RAINPARAMETERS record(900, 0.0f);
  const Profile truth = month_model(0.0f, 0.0f);
  const ombrix::BlockMoments moments = ombrix::block_moments(ombrix::day_curves(record), truth);
  for (const int years : {4, 40}) {
    constexpr int records = 400;
    const ombrix::RecordBlocks all = ombrix::record_blocks(
        simulated_record(record, truth, 60u + static_cast<std::uint32_t>(years), records * years));
    int kept = 0;
    for (int r = 0; r < records; ++r) {
      ombrix::RecordBlocks part;
      for (int y = 0; y < years; ++y) {
        part.years.push_back(all.years[static_cast<std::size_t>(r) * static_cast<std::size_t>(years) +
                                       static_cast<std::size_t>(y)]);
        part.follows_previous.push_back(y > 0);
      }
      kept += ombrix::fit_month_factor(part, moments, 0.0).kept ? 1 : 0;
    }
    const double share = static_cast<double>(kept) / records;
    const double p = 0.157;
    EXPECT_LT(share, p + 4.0 * std::sqrt(p * (1.0 - p) / records)) << years << " years: " << kept << " kept";
  }
}

}  // namespace

namespace {

// A record held whole (as --sites-out fits it) gives the blocks its summary
// gives: the same totals, a year without any value left out and the run
// broken there.
TEST(MonthFactorFit, BlocksOfARecordHeldWholeAreTheSummarys) {
  RAINPARAMETERS record(900, 0.0f);
  ombrix::ObservedSummary summary = simulated_record(record, month_model(0.3f, 0.0f), 77u, 6);
  summary.daily[2].usable.reset();
  summary.daily[2].values.clear();
  summary.daily[3].follows_previous = false;
  summary.daily[4].usable.reset(40);  // every day before it has a value
  summary.daily[4].values.erase(summary.daily[4].values.begin() + 40);
  ombrix::ObservedRecord whole;
  for (const ombrix::ObservedYearDays& year : summary.daily) whole.years.push_back(year.rain());
  const ombrix::RecordBlocks a = ombrix::record_blocks(summary);
  const ombrix::RecordBlocks b = ombrix::record_blocks(whole);
  ASSERT_EQ(a.years.size(), 5u);
  ASSERT_EQ(b.years.size(), a.years.size());
  EXPECT_EQ(b.follows_previous, a.follows_previous);
  for (std::size_t y = 0; y < a.years.size(); ++y)
    for (std::size_t m = 0; m < 12; ++m) {
      if (std::isnan(a.years[y][m])) {
        EXPECT_TRUE(std::isnan(b.years[y][m])) << y << ' ' << m;
        continue;
      }
      EXPECT_EQ(b.years[y][m], a.years[y][m]) << y << ' ' << m;
    }
}

}  // namespace
