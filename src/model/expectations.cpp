#include "model/expectations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "model/memory_figures.h"
#include "model/month_factor.h"
#include "model/monthly_figures.h"
#include "model/record_text.h"
#include "model/tail.h"
#include "model/year_factor.h"

namespace ombrix {

// The very single-precision curves the generator draws with.
DayCurves day_curves(const RAINPARAMETERS& p) { return day_curves(record_curves(p)); }

DayCurves day_curves(const RecordCurves& record) {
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
  e.rain_per_rainy_day = e.rainy_days > 0.0 ? e.annual_mean / e.rainy_days : quiet_nan;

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
    e.mean_dry_spell = quiet_nan;
  else if (spell_ends <= 0.0)
    e.mean_dry_spell = std::numeric_limits<double>::infinity();
  else
    e.mean_dry_spell = dry_days / spell_ends;
  return e;
}

ClimateFigures expectations(const RAINPARAMETERS& p) { return expectations(day_curves(p)); }

namespace {

// The quantile where a falling exceedance, above `exceed` at `lo` and at or
// below it at `hi`, crosses it: bisection to a relative 1e-13.
template <typename Exceedance>
double bisect_quantile(const Exceedance& exceedance, double exceed, double lo, double hi) {
  for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (exceedance(mid) > exceed)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

}  // namespace

double daily_rain_quantile(const DayCurves& c, double q) {
  if (!(q >= 0.0 && q < 1.0)) return quiet_nan;

  // P(rain > x) = (1/365) sum_d p_d exp(-x / v_d) for x >= 0; it falls
  // strictly from the rainy share to 0.
  double rainy_share = 0.0;
  double largest_mean = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    if (p <= 0.0) continue;
    const double v = c.mean_rain[d];
    if (!(v > 0.0) || !std::isfinite(v)) return quiet_nan;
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
  return bisect_quantile(exceedance, exceed, lo, hi);
}

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The regularized upper incomplete gamma function (profile.h).
double upper_gamma_share(double k, double x) { return gamma_upper_share(k, std::lgamma(k), x); }

// P(amount > x) of a rainy day of mean v under `profile`.
double amount_exceedance(const Profile& profile, double v, double x) {
  switch (profile.amounts) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture: {
      const double w = profile.mix_weight;
      const double a = profile.mix_light;
      const double b = (1.0 - w * a) / (1.0 - w);
      return w * std::exp(-x / (a * v)) + (1.0 - w) * std::exp(-x / (b * v));
    }
    case AmountFamily::gamma: {
      const double k = profile.gamma_shape;
      return upper_gamma_share(k, k * x / v);
    }
  }
  return std::exp(-x / v);
}

// Whether every day that can rain has a positive finite mean.
bool means_usable(const DayCurves& c, const std::array<double, days_in_year>& pi) {
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (pi[d] > 0.0 && !(c.mean_rain[d] > 0.0 && std::isfinite(c.mean_rain[d]))) return false;
  return true;
}

double quantile_of(const DayCurves& c, const Profile& profile, const std::array<double, days_in_year>& pi,
                   double q) {
  if (!(q >= 0.0 && q < 1.0)) return quiet_nan;
  double wet = 0.0;
  double largest_mean = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    wet += pi[d];
    if (pi[d] > 0.0) largest_mean = std::max(largest_mean, c.mean_rain[d]);
  }
  if (!(wet > 0.0) || !means_usable(c, pi)) return quiet_nan;
  const double exceed = 1.0 - q;
  // A tail's splice is made once, not at every day of every step.
  const bool tail = has_tail(profile);
  const TailSplice splice = tail ? tail_splice(profile) : TailSplice{};
  const auto exceedance = [&](double x) {
    double sum = 0.0;
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (pi[d] > 0.0)
        sum += pi[d] * (tail ? tail_exceedance(splice, x / c.mean_rain[d])
                             : amount_exceedance(profile, c.mean_rain[d], x));
    return sum / wet;
  };
  // The exceedance falls from 1 at x = 0 to 0; find a bound above the
  // quantile by doubling from the largest mean.
  double lo = 0.0;
  double hi = largest_mean;
  while (exceedance(hi) > exceed) {
    lo = hi;
    hi *= 2.0;
  }
  return bisect_quantile(exceedance, exceed, lo, hi);
}

}  // namespace

double amount_second_moment_share(const Profile& profile) {
  if (has_tail(profile)) return tail_second_moment_share(tail_splice(profile));
  switch (profile.amounts) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture: {
      const double w = profile.mix_weight;
      const double a = profile.mix_light;
      const double b = (1.0 - w * a) / (1.0 - w);
      return 2.0 * (w * a * a + (1.0 - w) * b * b);
    }
    case AmountFamily::gamma:
      return 1.0 + 1.0 / static_cast<double>(profile.gamma_shape);
  }
  return 2.0;
}

std::array<double, days_in_year> wet_day_marginals(const DayCurves& c, const Profile& profile) {
  if (profile.dry_memory != no_dry_memory) return chain_shares(c, profile).wet;
  const double r = profile.persistence;
  std::array<double, days_in_year> after_wet{};
  std::array<double, days_in_year> after_dry{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    after_wet[d] = wet_after_wet_chance(c.rain_probability[d], r);
    after_dry[d] = wet_after_dry_chance(c.rain_probability[d], r);
  }
  // One year of the chain is the affine map pi_364 -> slope pi_364 + offset;
  // its fixed point is offset / (1 - slope), the slope being r to the number
  // of days above the cut (below 1 for r < 1, 0 when a day is cut).
  double slope = 1.0;
  double offset = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double step = after_wet[d] - after_dry[d];
    slope *= step;
    offset = offset * step + after_dry[d];
  }
  std::array<double, days_in_year> pi{};
  double before = offset / (1.0 - slope);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    before = before * after_wet[d] + (1.0 - before) * after_dry[d];
    pi[d] = before;
  }
  return pi;
}

double wet_day_quantile(const DayCurves& c, const Profile& profile, double q) {
  return quantile_of(c, profile, wet_day_marginals(c, profile), q);
}

double daily_rain_quantile(const DayCurves& c, const Profile& profile, double q) {
  if (is_original(profile)) return daily_rain_quantile(c, q);
  if (!(q >= 0.0 && q < 1.0)) return quiet_nan;
  const std::array<double, days_in_year> pi = wet_day_marginals(c, profile);
  double wet = 0.0;
  for (const double share : pi) wet += share;
  // Above 0 the all-days exceedance is the wet share times the rainy days'
  // one: the all-days quantile q is the rainy days' at 1 - (1 - q) / share.
  const double share = wet / days_in_year;
  const double exceed = 1.0 - q;
  if (!(share > exceed)) return means_usable(c, pi) ? 0.0 : quiet_nan;
  return quantile_of(c, profile, pi, 1.0 - exceed / share);
}

namespace {

// The annual total's mean (into f.annual_mean, with the wettest day) and its
// variance under the first-order chain: each day's variance, and twice each
// pair's covariance within the year; the covariance of day d with a later
// day e shrinks by a_j - b_j (r, or 0 on a cut day) on every day j between.
// `second` is E[amount^2] over V^2.
double annual_variance(const DayCurves& c, const Profile& profile, const std::array<double, days_in_year>& pi,
                       double second, ProfileFigures& f) {
  const double r = profile.persistence;
  double variance = 0.0;
  double best = -infinity;
  f.wettest_day = -1;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double v = c.mean_rain[d];
    const double mean = pi[d] * v;
    if (pi[d] <= 0.0) continue;
    f.annual_mean += mean;
    variance += pi[d] * second * v * v - mean * mean;
    if (mean > best) {
      best = mean;
      f.wettest_day = static_cast<int>(d);
    }
    double link = pi[d] * (1.0 - pi[d]) * v;
    for (std::size_t e = d + 1; e < days_in_year && link != 0.0; ++e) {
      const double p = c.rain_probability[e];
      link *= wet_after_wet_chance(p, r) - wet_after_dry_chance(p, r);
      variance += 2.0 * link * c.mean_rain[e];
    }
  }
  return variance;
}

}  // namespace

ProfileFigures profile_figures(const DayCurves& c, const Profile& profile) {
  const std::array<double, days_in_year> pi = wet_day_marginals(c, profile);
  const double r = profile.persistence;
  double wet = 0.0;
  double wet_wet = 0.0;     // sum pi_(d-1) a_d
  double dry_before = 0.0;  // sum (1 - pi_(d-1))
  double dry_wet = 0.0;     // sum (1 - pi_(d-1)) b_d: wet-spell starts
  double amount = 0.0;      // sum pi_d V_d
  double square = 0.0;      // sum pi_d E[amount^2]
  const double second = amount_second_moment_share(profile);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double before = pi[(d + days_in_year - 1) % days_in_year];
    const double p = c.rain_probability[d];
    wet += pi[d];
    wet_wet += before * wet_after_wet_chance(p, r);
    dry_before += 1.0 - before;
    dry_wet += (1.0 - before) * wet_after_dry_chance(p, r);
    if (pi[d] > 0.0) {
      amount += pi[d] * c.mean_rain[d];
      square += pi[d] * second * c.mean_rain[d] * c.mean_rain[d];
    }
  }
  const double dry = static_cast<double>(days_in_year) - wet;

  ProfileFigures f{};
  f.wet_days = wet;
  double variance = annual_variance(c, profile, pi, second, f);
  if (profile.dry_memory != no_dry_memory) {
    // The chain of three states: the spells' ends and the covariances
    // follow the two days before each day, not the one.
    const ChainShares shares = chain_shares(c, profile);
    dry_wet = 0.0;
    for (std::size_t d = 0; d < days_in_year; ++d) dry_wet += wet_start_chance(shares, c, profile, d);
    variance = span_variance(c, profile, shares, 0, days_in_year);
  }
  f.annual_sd = std::sqrt(std::max(variance, 0.0));
  f.rain_per_rainy_day = wet > 0.0 ? f.annual_mean / wet : quiet_nan;
  f.wet_after_wet = wet > 0.0 ? wet_wet / wet : quiet_nan;
  f.wet_after_dry = dry_before > 0.0 ? dry_wet / dry_before : quiet_nan;
  const auto spell = [dry_wet](double days) {
    return days <= 0.0 ? quiet_nan : dry_wet > 0.0 ? days / dry_wet : infinity;
  };
  f.mean_wet_spell = spell(wet);
  f.mean_dry_spell = spell(dry);
  const double m = wet / days_in_year;
  const double m11 = wet_wet / days_in_year;
  f.lag1_correlation = m > 0.0 && m < 1.0 ? (m11 - m * m) / (m * (1.0 - m)) : quiet_nan;
  if (wet > 0.0 && means_usable(c, pi)) {
    const double mean = amount / wet;
    f.wet_day_cv = std::sqrt(std::max(square / wet - mean * mean, 0.0)) / mean;
  } else {
    f.wet_day_cv = quiet_nan;
  }
  f.wet_day_p50 = quantile_of(c, profile, pi, 0.50);
  f.wet_day_p95 = quantile_of(c, profile, pi, 0.95);
  f.wet_day_p99 = quantile_of(c, profile, pi, 0.99);
  if (has_month_factor(profile)) {
    f.annual_sd = std::sqrt(std::max(annual_variance_with_month_factor(c, profile, variance), 0.0));
    // A rainy day's A·F·G: E[(A F G)^2] = e^(sigma^2 + s^2) E[A^2].
    const double sigma = has_year_factor(profile) ? profile.year_sd : 0.0f;
    const double s = profile.month_sd;
    f.wet_day_cv = std::sqrt(std::exp(sigma * sigma + s * s) * (1.0 + f.wet_day_cv * f.wet_day_cv) - 1.0);
  } else if (has_year_factor(profile)) {
    const double sigma = profile.year_sd;
    f.annual_sd = std::sqrt(total_variance_with_factor(f.annual_mean, variance, sigma));
    // A rainy day's A·F: E[(A F)^2] = e^(sigma^2) E[A^2], the mean kept.
    f.wet_day_cv = std::sqrt(std::exp(sigma * sigma) * (1.0 + f.wet_day_cv * f.wet_day_cv) - 1.0);
  }
  return f;
}

namespace {

// P(a rainy day's amount > x) on each day of mean v: the profile's family,
// or with a tail its splice, made once.
class AmountLaw {
public:
  explicit AmountLaw(const Profile& profile)
      : profile_(profile), tail_(has_tail(profile)), splice_(tail_ ? tail_splice(profile) : TailSplice{}) {}
  double exceedance(double v, double x) const {
    return tail_ ? tail_exceedance(splice_, x / v) : amount_exceedance(profile_, v, x);
  }

private:
  Profile profile_;
  bool tail_;
  TailSplice splice_;
};

double maximum_cdf(const DayCurves& c, const Profile& profile, const std::array<double, days_in_year>& pi,
                   const AmountLaw& law, double x) {
  const double r = profile.persistence;
  // Forward through the year from the fixed point's last day: the chance of
  // each state with no day above x so far.
  double wet = pi[days_in_year - 1];
  double dry = 1.0 - wet;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    const double a = wet_after_wet_chance(p, r);
    const double b = wet_after_dry_chance(p, r);
    const double wet_in = wet * a + dry * b;
    const double dry_in = wet * (1.0 - a) + dry * (1.0 - b);
    const double below = wet_in > 0.0 ? 1.0 - law.exceedance(c.mean_rain[d], x) : 1.0;
    wet = wet_in * below;
    dry = dry_in;
  }
  return wet + dry;
}

}  // namespace

double annual_maximum_cdf(const DayCurves& c, const Profile& profile, double x) {
  if (!(x >= 0.0)) return x < 0.0 ? 0.0 : quiet_nan;
  return maximum_cdf(c, profile, wet_day_marginals(c, profile), AmountLaw(profile), x);
}

double annual_maximum_return_level(const DayCurves& c, const Profile& profile, double years) {
  if (!(years > 1.0)) return quiet_nan;
  const std::array<double, days_in_year> pi = wet_day_marginals(c, profile);
  if (!means_usable(c, pi)) return quiet_nan;
  const AmountLaw law(profile);
  const double exceed = 1.0 / years;
  const auto exceedance = [&](double x) { return 1.0 - maximum_cdf(c, profile, pi, law, x); };
  if (!(exceedance(0.0) > exceed)) return 0.0;
  double largest_mean = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (pi[d] > 0.0) largest_mean = std::max(largest_mean, c.mean_rain[d]);
  double lo = 0.0;
  double hi = largest_mean;
  while (exceedance(hi) > exceed && std::isfinite(hi)) {
    lo = hi;
    hi *= 2.0;
  }
  return bisect_quantile(exceedance, exceed, lo, hi);
}

double annual_maximum_mean(const DayCurves& c, const Profile& profile) {
  const std::array<double, days_in_year> pi = wet_day_marginals(c, profile);
  double largest_mean = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (pi[d] > 0.0) largest_mean = std::max(largest_mean, c.mean_rain[d]);
  if (!means_usable(c, pi)) return quiet_nan;
  if (!(largest_mean > 0.0)) return 0.0;
  const AmountLaw law(profile);
  const auto above = [&](double x) { return 1.0 - maximum_cdf(c, profile, pi, law, x); };
  // E[M] = integral of P(M > x) dx, on a log scale of x (x = e^s, dx = x ds)
  // from a millionth of the largest mean, where P(M > x) is taken as its
  // value there, to where it is below 1e-13 (a GPD tail of xi below 1/2
  // falls faster than x^-2, so what is left beyond is below 1e-13 of it).
  const double low = 1e-6 * largest_mean;
  double high = largest_mean;
  while (above(high) > 1e-13 && high < 1e300) high *= 2.0;
  constexpr int steps = 4096;  // even: Simpson's rule
  const double from = std::log(low);
  const double h = (std::log(high) - from) / steps;
  double sum = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double x = std::exp(from + h * i);
    const double weight = i == 0 || i == steps ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += weight * above(x) * x;
  }
  return low * above(low) + sum * h / 3.0;
}

ProfileFigures profile_figures(const RAINPARAMETERS& p, const Profile& profile) {
  return profile_figures(day_curves(p), profile);
}

ClimateFigures expectations(const DayCurves& curves, const Profile& profile) {
  ClimateFigures e = expectations(curves);
  if (is_original(profile)) {
    if (has_month_factor(profile))
      e.annual_sd = std::sqrt(
          std::max(annual_variance_with_month_factor(curves, profile, e.annual_sd * e.annual_sd), 0.0));
    else if (has_year_factor(profile))
      e.annual_sd =
          std::sqrt(total_variance_with_factor(e.annual_mean, e.annual_sd * e.annual_sd, profile.year_sd));
    return e;
  }
  const ProfileFigures f = profile_figures(curves, profile);
  e.annual_mean = f.annual_mean;
  e.annual_sd = f.annual_sd;
  e.rainy_days = f.wet_days;
  e.rain_per_rainy_day = f.rain_per_rainy_day;
  e.mean_dry_spell = f.mean_dry_spell;
  // Each day's mean rain is its chance of rain at the fixed point times its
  // mean amount, whatever the amount family.
  const std::array<double, days_in_year> marginals = wet_day_marginals(curves, profile);
  for (std::size_t b = 0; b < year_blocks.size(); ++b) {
    double total = 0.0;
    for (int d = year_blocks[b].first; d <= year_blocks[b].last; ++d)
      total += marginals[day_index(d)] * curves.mean_rain[day_index(d)];
    e.block_means[b] = total;
  }
  return e;
}

}  // namespace ombrix
