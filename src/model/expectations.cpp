#include "model/expectations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace ombrix {

DayCurves day_curves(const RAINPARAMETERS& p) {
  // The very single-precision curves the generator draws with.
  const RecordCurves record = record_curves(p);

  DayCurves curves{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double value = record.probability[d];
    // The generator's test is "value > u and value > cut" with u in [0, 1).
    curves.rain_probability[d] = value > rain_probability_cut ? std::min(value, 1.0) : 0.0;
    curves.mean_rain[d] = record.volume[d];
  }
  return curves;
}

ClimateFigures expectations(const DayCurves& c) {
  ClimateFigures e{};
  double variance = 0.0;
  double best = -std::numeric_limits<double>::infinity();
  e.wettest_day = -1;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    const double v = c.mean_rain[d];
    const double mean = p * v;
    e.annual_mean += mean;
    // E[R^2] = p * 2 v^2 for an exponential of mean v on a day rainy with chance p.
    variance += p * 2.0 * v * v - mean * mean;
    e.rainy_days += p;
    if (p > 0.0 && mean > best) {
      best = mean;
      e.wettest_day = static_cast<int>(d);
    }
  }
  e.annual_sd = std::sqrt(variance);
  e.rain_per_rainy_day =
      e.rainy_days > 0.0 ? e.annual_mean / e.rainy_days : std::numeric_limits<double>::quiet_NaN();

  for (std::size_t b = 0; b < year_blocks.size(); ++b) {
    double total = 0.0;
    for (auto d = static_cast<std::size_t>(year_blocks[b].first);
         d <= static_cast<std::size_t>(year_blocks[b].last); ++d)
      total += c.rain_probability[d] * c.mean_rain[d];
    e.block_means[b] = total;
  }

  // The series runs on from day 364 into the next year's day 0, so a dry spell
  // ends where a dry day is followed by a rainy one, around the year. Over a
  // long run the mean spell is the ratio of the expected counts.
  double dry_days = 0.0;
  double spell_ends = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double dry = 1.0 - c.rain_probability[d];
    dry_days += dry;
    spell_ends += dry * c.rain_probability[(d + 1) % days_in_year];
  }
  if (dry_days <= 0.0)
    e.mean_dry_spell = std::numeric_limits<double>::quiet_NaN();
  else if (spell_ends <= 0.0)
    e.mean_dry_spell = std::numeric_limits<double>::infinity();
  else
    e.mean_dry_spell = dry_days / spell_ends;
  return e;
}

ClimateFigures expectations(const RAINPARAMETERS& p) { return expectations(day_curves(p)); }

double daily_rain_quantile(const DayCurves& c, double q) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (!(q >= 0.0 && q < 1.0)) return nan;

  // P(rain > x) = (1/365) sum_d p_d exp(-x / v_d) for x >= 0; it falls
  // strictly from the rainy share to 0.
  double rainy_share = 0.0;
  double largest_mean = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    if (p <= 0.0) continue;
    const double v = c.mean_rain[d];
    if (!(v > 0.0) || !std::isfinite(v)) return nan;
    rainy_share += p;
    largest_mean = std::max(largest_mean, v);
  }
  rainy_share /= days_in_year;
  const double exceed = 1.0 - q;
  if (rainy_share <= exceed) return 0.0;

  const auto exceedance = [&c](double x) {
    double sum = 0.0;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double p = c.rain_probability[d];
      if (p > 0.0) sum += p * std::exp(-x / c.mean_rain[d]);
    }
    return sum / days_in_year;
  };
  // Every term is at most p_d exp(-x / largest_mean), so the exceedance is below
  // 1 - q from here on.
  double lo = 0.0;
  double hi = largest_mean * std::log(rainy_share / exceed);
  while (exceedance(hi) > exceed) hi *= 2.0;  // guards the bound against rounding
  for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (exceedance(mid) > exceed)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

}  // namespace ombrix
