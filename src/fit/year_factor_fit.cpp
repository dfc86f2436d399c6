#include "fit/year_factor_fit.h"

#include <algorithm>
#include <cmath>

#include "model/month_factor.h"
#include "model/monthly_figures.h"
#include "model/record_text.h"
#include "model/year_factor.h"

namespace ombrix {

namespace {

// ln(2π), for the Gaussian's constant.
constexpr double log_two_pi = 1.8378770664093453;

// The grid the maximum is first looked for on, and the golden section's
// ratio and end: the maximum is refined to 1e-7 in sigma, far below any
// standard error a record gives.
constexpr double grid_step = 0.001;
constexpr double golden = 0.6180339887498949;
constexpr double sigma_tolerance = 1e-7;

// One year's blocks: its log-density under mean mu, covariance D + c mu mu^T
// with D = diag(e^(s²) v): the determinant by the matrix determinant lemma,
// the quadratic form by Sherman–Morrison.
// With a monthly factor of log-sd s (month_factor.h, months independent)
// each block's own part D grows to e^(σ²+s²) v + (e^(σ²+s²) − e^(σ²)) mu²,
// the year's shared part staying c mu mu^T.
double year_log_likelihood(const YearBlocks& x, const BlockMoments& m, double year_sigma,
                           double month_sigma) {
  const double second = std::exp(year_sigma * year_sigma);
  const double c = second - 1.0;
  const double both = std::exp(year_sigma * year_sigma + month_sigma * month_sigma);
  double log_det = 0.0, quad = 0.0, mu_mu = 0.0, r_mu = 0.0;
  int count = 0;
  for (std::size_t b = 0; b < x.size(); ++b) {
    if (!std::isfinite(x[b]) || !(m.variance[b] > 0.0)) continue;
    const double d = month_sigma == 0.0 ? second * m.variance[b]
                                        : both * m.variance[b] + (both - second) * m.mean[b] * m.mean[b];
    const double r = x[b] - m.mean[b];
    log_det += std::log(d);
    quad += r * r / d;
    mu_mu += m.mean[b] * m.mean[b] / d;
    r_mu += r * m.mean[b] / d;
    ++count;
  }
  if (count == 0) return 0.0;
  const double lemma = 1.0 + c * mu_mu;
  log_det += std::log(lemma);
  quad -= c * r_mu * r_mu / lemma;
  return -0.5 * (log_det + quad + count * log_two_pi);
}

bool any_block(const YearBlocks& x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

bool all_blocks(const YearBlocks& x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// The maximum of a pseudo-likelihood `f` of a log-sd over [0, 1].
template <class Likelihood>
double sigma_at_maximum(const Likelihood& f) {
  double best = 0.0, best_value = f(0.0);
  const int steps = static_cast<int>(std::lround(static_cast<double>(largest_year_sd) / grid_step));
  for (int i = 1; i <= steps; ++i) {
    const double s = i * grid_step;
    if (const double v = f(s); v > best_value) {
      best = s;
      best_value = v;
    }
  }
  double low = std::max(0.0, best - grid_step), high = std::min(1.0, best + grid_step);
  while (high - low > sigma_tolerance) {
    const double a = high - golden * (high - low);
    const double b = low + golden * (high - low);
    if (f(a) >= f(b))
      high = b;
    else
      low = a;
  }
  const double refined = 0.5 * (low + high);
  return f(refined) > best_value ? refined : best;
}

// The AR(1) coefficient from the years' factor estimates (see the header).
void fit_ar(const RecordBlocks& blocks, const BlockMoments& m, YearFactorFit& fit) {
  double expected = 0.0;
  for (double mean : m.mean) expected += mean;
  if (!(expected > 0.0) || fit.sigma <= 0.0) return;
  std::vector<double> factor(blocks.years.size(), quiet_nan);
  for (std::size_t y = 0; y < blocks.years.size(); ++y) {
    if (!all_blocks(blocks.years[y])) continue;
    double total = 0.0;
    for (double x : blocks.years[y]) total += x;
    factor[y] = total / expected - 1.0;
  }
  double lag0 = 0.0, lag1 = 0.0;
  int complete = 0, pairs = 0;
  for (std::size_t y = 0; y < factor.size(); ++y) {
    if (!std::isfinite(factor[y])) continue;
    lag0 += factor[y] * factor[y];
    ++complete;
    if (y > 0 && blocks.follows_previous[y] && std::isfinite(factor[y - 1])) {
      lag1 += factor[y] * factor[y - 1];
      ++pairs;
    }
  }
  if (pairs + 1 < min_years_for_year_ar || !(lag0 > 0.0)) return;
  fit.ar_fitted = true;
  fit.pairs = pairs;
  const double cov1 = lag1 / pairs;
  fit.lag1_correlation = cov1 / (lag0 / complete);
  const double s2 = static_cast<double>(fit.sigma) * fit.sigma;
  const double phi = std::log(std::max(1.0 + cov1, 1e-300)) / s2;
  fit.ar = std::clamp(phi, -largest_fitted_year_ar, largest_fitted_year_ar);
  fit.ar_kept = std::fabs(fit.lag1_correlation) > 2.0 / std::sqrt(static_cast<double>(pairs));
}

// A year's twelve block totals, NaN where a day has no value.
YearBlocks block_totals(const std::array<double, days_in_year>& rain) {
  YearBlocks totals{};
  for (int b = 0; b < 12; ++b) {
    const MonthSpan span = month_span(b, 0);
    double total = 0.0;
    for (int i = 0; i < span.length; ++i) total += rain[day_index(span.first + i)];
    totals[day_index(b)] = total;
  }
  return totals;
}

}  // namespace

RecordBlocks record_blocks(const ObservedSummary& record) {
  RecordBlocks blocks;
  for (const ObservedYearDays& year : record.daily) {
    const std::array<double, days_in_year> rain = year.rain();
    const YearBlocks totals = block_totals(rain);
    if (!any_block(totals)) continue;
    blocks.years.push_back(totals);
    blocks.follows_previous.push_back(year.follows_previous);
  }
  return blocks;
}

RecordBlocks record_blocks(const ObservedRecord& record) {
  RecordBlocks blocks;
  bool previous_kept = false;  // a year without any value breaks the run
  for (const std::array<double, days_in_year>& rain : record.years) {
    const YearBlocks totals = block_totals(rain);
    const bool follows = previous_kept;
    previous_kept = any_block(totals);
    if (!previous_kept) continue;
    blocks.years.push_back(totals);
    blocks.follows_previous.push_back(follows);
  }
  return blocks;
}

BlockMoments block_moments(const DayCurves& curves, const Profile& profile) {
  Profile daily = profile;
  daily.year_sd = 0.0f;
  daily.year_ar = 0.0f;
  daily.month_sd = 0.0f;
  daily.month_ar = 0.0f;
  const std::array<MonthFigures, 12> months = monthly_figures(curves, daily, 0);
  BlockMoments m;
  for (std::size_t b = 0; b < months.size(); ++b) {
    m.mean[b] = months[b].total_mm;
    m.variance[b] = months[b].sd_total_mm * months[b].sd_total_mm;
  }
  return m;
}

double year_factor_log_likelihood(const RecordBlocks& blocks, const BlockMoments& moments, double sigma) {
  double total = 0.0;
  for (const YearBlocks& year : blocks.years) total += year_log_likelihood(year, moments, sigma, 0.0);
  return total;
}

double month_factor_log_likelihood(const RecordBlocks& blocks, const BlockMoments& moments, double year_sigma,
                                   double month_sigma) {
  double total = 0.0;
  for (const YearBlocks& year : blocks.years)
    total += year_log_likelihood(year, moments, year_sigma, month_sigma);
  return total;
}

YearFactorFit fit_year_factor(const RecordBlocks& blocks, const BlockMoments& moments) {
  YearFactorFit fit;
  fit.years = static_cast<int>(blocks.years.size());
  const double without = year_factor_log_likelihood(blocks, moments, 0.0);
  fit.aic_without = -2.0 * without;
  fit.aic_with = fit.aic_without + 2.0;
  fit.standard_error = quiet_nan;
  if (fit.years < 2 || !std::isfinite(without)) return fit;
  const double s =
      sigma_at_maximum([&](double sd) { return year_factor_log_likelihood(blocks, moments, sd); });
  const double with = year_factor_log_likelihood(blocks, moments, s);
  fit.sigma_maximum = s;
  fit.log_likelihood_gain = with - without;
  fit.aic_with = 2.0 - 2.0 * with;
  // Kept as found: on short records its c = e^(s²) − 1 is about unbiased in
  // the mean, so no correction is made (see the header).
  fit.sigma = s;
  // The curvature's standard error, by a central second difference.
  constexpr double h = 1e-3;
  if (s > h && s < 1.0 - h) {
    const double curvature = (year_factor_log_likelihood(blocks, moments, s + h) - 2.0 * with +
                              year_factor_log_likelihood(blocks, moments, s - h)) /
                             (h * h);
    if (curvature < 0.0) fit.standard_error = 1.0 / std::sqrt(-curvature);
  }
  fit.kept = fit.aic_with < fit.aic_without;
  if (fit.kept) fit_ar(blocks, moments, fit);
  return fit;
}

namespace {

// The monthly factor's AR(1) coefficient from the months' standardized
// totals in month order (see the header).
void fit_month_ar(const RecordBlocks& blocks, const BlockMoments& m, double year_sigma, MonthFactorFit& fit) {
  // Each block's sd under the fitted factors, and its standardized total z
  // (NaN for a month without its total, and across a gap).
  const double both = std::exp(year_sigma * year_sigma + fit.sigma * fit.sigma);
  std::array<double, 12> sd{};
  for (std::size_t b = 0; b < 12; ++b)
    sd[b] = std::sqrt(both * m.variance[b] + (both - 1.0) * m.mean[b] * m.mean[b]);
  std::vector<double> z, share;  // share: mu_k / sd_k
  for (std::size_t y = 0; y < blocks.years.size(); ++y) {
    if (y > 0 && !blocks.follows_previous[y]) {
      z.push_back(quiet_nan);
      share.push_back(quiet_nan);
    }
    for (std::size_t b = 0; b < 12; ++b) {
      const double x = blocks.years[y][b];
      const bool usable = std::isfinite(x) && sd[b] > 0.0;
      z.push_back(usable ? (x - m.mean[b]) / sd[b] : quiet_nan);
      share.push_back(usable ? m.mean[b] / sd[b] : quiet_nan);
    }
  }
  double lag0 = 0.0, lag1 = 0.0, weight = 0.0;
  int complete = 0, pairs = 0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (!std::isfinite(z[k])) continue;
    lag0 += z[k] * z[k];
    ++complete;
    if (k > 0 && std::isfinite(z[k - 1])) {
      lag1 += z[k] * z[k - 1];
      weight += share[k] * share[k - 1];
      ++pairs;
    }
  }
  if (complete < 12 * min_years_for_year_ar || pairs == 0 || !(lag0 > 0.0) || !(weight > 0.0)) return;
  fit.ar_fitted = true;
  fit.pairs = pairs;
  fit.lag1_correlation = (lag1 / pairs) / (lag0 / complete);
  // E[z_k z_(k+1)] = (e^(s² r) − 1) mu_k mu_(k+1) / (sd_k sd_(k+1)) (the
  // yearly factor's share left in, small beside it within a year).
  const double cov1 = lag1 / weight;
  const double s2 = fit.sigma * fit.sigma;
  const double r = std::log(std::max(1.0 + cov1, 1e-300)) / s2;
  fit.ar = std::clamp(r, -largest_fitted_year_ar, largest_fitted_year_ar);
  fit.ar_kept = std::fabs(fit.lag1_correlation) > 2.0 / std::sqrt(static_cast<double>(pairs));
}

}  // namespace

MonthFactorFit fit_month_factor(const RecordBlocks& blocks, const BlockMoments& moments, double year_sigma) {
  MonthFactorFit fit;
  fit.years = static_cast<int>(blocks.years.size());
  const auto f = [&](double s) { return month_factor_log_likelihood(blocks, moments, year_sigma, s); };
  const double without = f(0.0);
  fit.aic_without = -2.0 * without;
  fit.aic_with = fit.aic_without + 2.0;
  fit.standard_error = quiet_nan;
  if (fit.years < 1 || !std::isfinite(without)) return fit;
  const double s = sigma_at_maximum(f);
  const double with = f(s);
  fit.sigma = s;
  fit.aic_with = 2.0 - 2.0 * with;
  constexpr double h = 1e-3;
  if (s > h && s < 1.0 - h) {
    const double curvature = (f(s + h) - 2.0 * with + f(s - h)) / (h * h);
    if (curvature < 0.0) fit.standard_error = 1.0 / std::sqrt(-curvature);
  }
  fit.kept = fit.aic_with < fit.aic_without;
  if (fit.kept) fit_month_ar(blocks, moments, year_sigma, fit);
  return fit;
}

MonthFactorFit keep_month_factor(const RecordBlocks& blocks, ModelFile& model) {
  const MonthFactorFit fit = fit_month_factor(
      blocks, block_moments(day_curves(model_curves(model)), model.profile), model.profile.year_sd);
  if (!fit.kept) return fit;
  model.profile.month_sd = static_cast<float>(fit.sigma);
  if (fit.ar_kept) model.profile.month_ar = static_cast<float>(fit.ar);
  return fit;
}

}  // namespace ombrix
