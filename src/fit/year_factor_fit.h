// The yearly factor's fit (model/year_factor.h): how much more the record's
// monthly totals vary from year to year than the daily model fitted to it
// lets them.
//
// The year is cut into twelve blocks of the calendar months' lengths from
// the model's day 0 (monthly_figures with day 0 as 1 January: block m is
// month_span(m, 0)). Under the daily model block m's total has the mean mu_m
// and the variance v_m of its closed form; the factor F of a year makes the
// year's twelve totals F·S_m, of mean mu_m, variances e^(s²) v_m + c mu_m² and
// covariances c mu_m mu_n, c = e^(s²) − 1 (the law of total variance; the
// daily model's own covariance of two blocks, a link of the chain across a
// block's end, is left out). The fit is the method of moments in the form of
// a Gaussian pseudo-likelihood of each year's complete blocks with these
// first two moments (which weighs the blocks by their own variances), its
// maximum over sigma in [0, 1] found on a grid of 0.001 and refined by
// golden section.
//
// A short record: the daily fit's volume curve already follows the mean of
// the record's n years, so the years' spread is measured about their own
// mean, which lowers the estimate; the estimate's floor at 0 raises its mean.
// On records of 4 years of a model of sigma 0.3 (c = e^(s²) − 1 = 0.094),
// with the model's means following each record's, c averages 0.110 (±0.004)
// but its median is 0.025 and a quarter of the records give 0: about
// unbiased in the mean, so no correction is made, while a typical short
// record understates the factor. The standard error (the
// pseudo-likelihood's curvature's) says as much: about 0.17 on 4 years.
// The criterion: the factor is kept when the pseudo-likelihood's AIC (one
// parameter more) is lower than without it, that is when its log gains more
// than 1.
//
// The AR(1) coefficient across years is fitted only from
// min_years_for_year_ar consecutive complete years on: from the lag-1
// autocovariance of the years' factor estimates F_y = sum x_m / sum mu_m
// about 1, phi = ln(1 + cov_1) / sigma² (E[F_y F_(y+1)] = e^(sigma² phi)),
// held within ±largest_fitted_year_ar, and kept when the lag-1
// autocorrelation is beyond 2/sqrt(pairs) (its approximate 95 % band under
// independent years).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "fit/observed.h"
#include "model/expectations.h"
#include "model/model_file.h"
#include "model/profile.h"

namespace ombrix {

inline constexpr int min_years_for_year_ar = 10;
inline constexpr double largest_fitted_year_ar = 0.95;

// One year's twelve block totals (mm); NaN for a block with a day without a
// value.
using YearBlocks = std::array<double, 12>;

// The record's years' block totals, in the order of its years (a year whose
// blocks all lack a value is left out), and whether each follows the one
// before it directly.
struct RecordBlocks {
  std::vector<YearBlocks> years;
  std::vector<bool> follows_previous;
};
RecordBlocks record_blocks(const ObservedSummary& record);
// The same of a record held whole (every year follows the one before).
RecordBlocks record_blocks(const ObservedRecord& record);

// The daily model's block means and variances (mm, mm²), without a factor.
struct BlockMoments {
  std::array<double, 12> mean{};
  std::array<double, 12> variance{};
};
// Of curves and a profile (its yearly and monthly factors are not read).
BlockMoments block_moments(const DayCurves& curves, const Profile& profile);

// The Gaussian pseudo-log-likelihood of `blocks` under a factor of log-sd
// `sigma` (see the top of this file); blocks of NaN, and blocks of a variance
// not above 0, are left out.
double year_factor_log_likelihood(const RecordBlocks& blocks, const BlockMoments& moments, double sigma);

struct YearFactorFit {
  int years = 0;                     // years with at least one complete block
  double sigma_maximum = 0.0;        // the pseudo-likelihood's maximum
  double sigma = 0.0;                // the value kept: the maximum's
  double standard_error = 0.0;       // of sigma_maximum; NaN at 0 or on the limit
  double log_likelihood_gain = 0.0;  // at the maximum, over sigma = 0
  double aic_without = 0.0;          // 2·0 − 2 ln L(0)
  double aic_with = 0.0;             // 2·1 − 2 ln L(sigma_maximum)
  bool kept = false;
  // The AR(1) coefficient: fitted (from min_years_for_year_ar consecutive
  // complete years), its lag-1 autocorrelation, pairs, and whether kept.
  bool ar_fitted = false;
  double ar = 0.0;
  double lag1_correlation = 0.0;
  int pairs = 0;
  bool ar_kept = false;
};

YearFactorFit fit_year_factor(const RecordBlocks& blocks, const BlockMoments& moments);

// The monthly factor's fit (model/month_factor.h), from the same blocks: each
// block is one model month, its own factor G of log-sd s adding to its
// variance alone, e^(σ²+s²) v + (e^(σ²+s²) − e^(σ²)) mu², beside the yearly
// factor's shared part (σ held at the value given, 0 without one). s is the
// same pseudo-likelihood's maximum over [0, 1], kept by AIC as the yearly
// factor is; forty-eight blocks of four years weigh it as forty-eight draws,
// where the yearly factor has four. The AR(1) coefficient across months is
// fitted from 12·min_years_for_year_ar months with a value on: the months'
// totals standardized by their sd under the fitted factors, z_k = (x_k −
// mu_k) / sd_k, in month order (across year ends; a gap breaks the pairs),
// whose lag-1 products have the mean (e^(s² r) − 1) mu_k mu_(k+1) / (sd_k
// sd_(k+1)); r = ln(1 + cov_1) / s² from their sums, held within
// ±largest_fitted_year_ar, and kept when the lag-1 autocorrelation of z is
// beyond 2/sqrt(pairs). (The daily chain's link across a month's end adds a
// little to the products; standardizing weighs the wet months, where the
// factor's share of the variance is largest, above the dry ones.)
double month_factor_log_likelihood(const RecordBlocks& blocks, const BlockMoments& moments, double year_sigma,
                                   double month_sigma);

struct MonthFactorFit {
  int years = 0;
  double sigma = 0.0;           // the pseudo-likelihood's maximum
  double standard_error = 0.0;  // NaN at 0 or on the limit
  double aic_without = 0.0;
  double aic_with = 0.0;
  bool kept = false;
  bool ar_fitted = false;
  double ar = 0.0;
  double lag1_correlation = 0.0;
  int pairs = 0;
  bool ar_kept = false;
};

MonthFactorFit fit_month_factor(const RecordBlocks& blocks, const BlockMoments& moments, double year_sigma);

// The monthly factor fitted to a kept model's blocks (its curves' and
// profile's block moments, its yearly factor held) and, when AIC keeps it,
// set in the model's profile (month_ar only when its band keeps it): the one
// rule --fit and a site table's fit both follow.
MonthFactorFit keep_month_factor(const RecordBlocks& blocks, ModelFile& model);

}  // namespace ombrix
