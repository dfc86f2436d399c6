#include "fit/likelihood.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/expectations.h"

namespace ombrix {

namespace fit_detail {

// calcGauss's curve in double precision, with its exact placement of days, so
// that the optimiser sees a smooth function of the parameters rather than
// one rounded to single precision at every step.
PeakCurve::PeakCurve(double amplitude, double location, double width, double shape)
    : amplitude_(amplitude),
      location_(location),
      shape_(shape),
      denominator_(2.0 * (shape == 2.0 ? width * width : std::pow(width, shape))) {}

double PeakCurve::at(int day) const {
  double x = static_cast<double>(day) + (182.0 - location_);
  // fmod(x, 365) without the call where it is a single exact step: below 365
  // in size it is x itself, and from 365 to 730 it is x - 365, which is exact
  // (Sterbenz: the operands are within a factor 2). The fit's locations keep
  // x within these; anything else takes fmod.
  if (x >= 365.0 && x < 730.0) {
    x -= 365.0;
  } else if (!(x > -365.0 && x < 365.0)) {
    x = std::fmod(x, 365.0);
  }
  x += location_ - 182.0;
  const double distance = std::fabs(x - location_);
  const double power = shape_ == 2.0 ? distance * distance : std::pow(distance, shape_);
  return amplitude_ * std::exp(-power / denominator_);
}

double curve(double amplitude, double location, double width, double shape, int day) {
  return PeakCurve(amplitude, location, width, shape).at(day);
}

// Bernoulli log-likelihood of the rainy and dry days.
double bernoulli_log_likelihood(const DayTotals& t, const double* x) {
  const PeakCurve c(x[0], x[1], x[2], probability_shape);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double p = std::clamp(c.at(static_cast<int>(d)), tiny, 1.0 - 1e-15);
    sum += t.wet_days[d] * std::log(p) + (t.days[d] - t.wet_days[d]) * std::log1p(-p);
  }
  return sum;
}

// Exponential log-likelihood of the rainy days' amounts: sum of -ln v - y / v.
double exponential_log_likelihood(const DayTotals& t, const double* x) {
  // The generator takes width^shape in single precision: beyond its range the
  // curve it draws with is not a number, whatever the formula says here.
  if (x[3] * std::log(x[2]) > max_log_power) return -std::numeric_limits<double>::infinity();
  const PeakCurve c(x[0], x[1], x[2], x[3]);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = std::max(c.at(static_cast<int>(d)), tiny);
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

// One day of the year under persistence r with probability p: the days
// without a usable day before take p; those after a rainy day p + r (1 - p),
// those after a dry day p (1 - r). `log_stay_dry` is ln(1 - r), the same on
// every day: 1 - (p + r (1 - p)) = (1 - p)(1 - r), and p (1 - r) has the
// logarithm ln p + ln(1 - r), so a day takes four logarithms.
double markov_day(const DayTotals& t, const DayTransitions& m, std::size_t d, double p, double r,
                  double log_stay_dry) {
  const double first = t.days[d] - m.after_wet[d] - m.after_dry[d];
  const double first_wet = t.wet_days[d] - m.wet_after_wet[d] - m.wet_after_dry[d];
  const double wet_after_dry = m.wet_after_dry[d], dry_after_dry = m.after_dry[d] - wet_after_dry;
  const double wet_after_wet = m.wet_after_wet[d], dry_after_wet = m.after_wet[d] - wet_after_wet;
  const double log_wet = std::log(p), log_dry = std::log1p(-p);
  double sum = 0.0;
  if (first_wet > 0.0) sum += first_wet * log_wet;
  if (first - first_wet > 0.0) sum += (first - first_wet) * log_dry;
  if (wet_after_wet > 0.0) sum += wet_after_wet * std::log(p + r * (1.0 - p));
  if (dry_after_wet > 0.0) sum += dry_after_wet * (log_dry + log_stay_dry);
  if (wet_after_dry > 0.0) sum += wet_after_dry * (log_wet + log_stay_dry);
  if (dry_after_dry > 0.0) sum += dry_after_dry * std::log1p(-p * (1.0 - r));
  return sum;
}

namespace {

// The volume curve on every day, or nothing where its power overflows single
// precision (as for the exponential).
bool volume_days(const double* x, std::array<double, days_in_year>& v) {
  if (x[3] * std::log(x[2]) > max_log_power) return false;
  const PeakCurve c(x[0], x[1], x[2], x[3]);
  for (std::size_t d = 0; d < days_in_year; ++d) v[d] = std::max(c.at(static_cast<int>(d)), tiny);
  return true;
}

// The mixture's log-likelihood of the rainy days with volume curve `v`: a
// rainy day's density is w e^(-y/(aV))/(aV) + (1-w) e^(-y/(bV))/(bV),
// b = (1 - w a)/(1 - w), summed with the larger exponent taken out so that
// neither term underflows.
//
// This is most of a profile fit's time (a logarithm per rainy day per
// evaluation), so it is arranged for speed without changing a bit of the sum:
// - the rates 1/(aV), 1/(bV) and their weighted forms depend only on the day
//   of the year and are computed once per day rather than once per rainy day
//   (the same operations on the same operands, so the same values);
// - of the two exponentials one has argument exactly 0 (the larger exponent
//   less itself) and is exactly 1, so only the other is called for; a NaN
//   exponent (an infinite rate) still reaches its exponential and makes the
//   sum NaN, as before;
// - the rainy days go through in blocks, each stage over a whole block (the
//   exponents, then the exponentials, the weighted sums, the logarithms),
//   which keeps libm's calls back to back instead of between dependent
//   arithmetic; libm's scalar exp and log stay (a vector libm rounds
//   differently), and the terms are added in the record's order, one after
//   another, as before.
double mixture_sum(const ProfileData& data, const std::array<double, days_in_year>& v, double w, double a) {
  const double b = (1.0 - w * a) / (1.0 - w);
  std::array<double, days_in_year> light{}, heavy{}, light_weighted{}, heavy_weighted{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    light[d] = 1.0 / (a * v[d]);
    heavy[d] = 1.0 / (b * v[d]);
    light_weighted[d] = w * light[d];
    heavy_weighted[d] = (1.0 - w) * heavy[d];
  }
  constexpr std::size_t block = 128;
  std::array<double, block> top{}, share{};
  std::array<bool, block> light_on_top{};
  const std::vector<WetDay>& wet = *data.wet;
  double sum = 0.0;
  for (std::size_t first = 0; first < wet.size(); first += block) {
    const WetDay* days = wet.data() + first;
    const std::size_t n = std::min(block, wet.size() - first);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t d = day_index(days[i].day);
      const double el = -days[i].rain * light[d], eh = -days[i].rain * heavy[d];
      top[i] = std::max(el, eh);
      const double below_light = el - top[i], below_heavy = eh - top[i];
      light_on_top[i] = below_light == 0.0;
      share[i] = light_on_top[i] ? below_heavy : below_light;
    }
    for (std::size_t i = 0; i < n; ++i) share[i] = std::exp(share[i]);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t d = day_index(days[i].day);
      share[i] = light_on_top[i] ? light_weighted[d] + heavy_weighted[d] * share[i]
                                 : light_weighted[d] * share[i] + heavy_weighted[d];
    }
    for (std::size_t i = 0; i < n; ++i) sum += top[i] + std::log(share[i]);
  }
  return sum;
}

// The gamma's (shape k, mean V): per day, with n rainy days of total Y and
// log total L, n (k ln(k/V) - ln G(k)) + (k-1) L - k Y/V.
double gamma_sum(const ProfileData& data, const std::array<double, days_in_year>& v, double k) {
  const double log_gamma_k = std::lgamma(k);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double n = data.totals.wet_days[d];
    if (n <= 0.0) continue;
    sum += n * (k * std::log(k / v[d]) - log_gamma_k) + (k - 1.0) * data.log_rain[d] -
           k * data.totals.wet_rain[d] / v[d];
  }
  return sum;
}

}  // namespace

// Markov log-likelihood: x = amplitude, location, width, persistence.
double markov_log_likelihood(const ProfileData& data, const double* x) {
  const double log_stay_dry = std::log1p(-x[3]);
  const PeakCurve c(x[0], x[1], x[2], probability_shape);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (data.totals.days[d] <= 0.0) continue;
    const double p = std::clamp(c.at(static_cast<int>(d)), tiny, 1.0 - 1e-15);
    sum += markov_day(data.totals, data.transitions, d, p, x[3], log_stay_dry);
  }
  return sum;
}

// The searches' forms: x = the four volume parameters, then w and a, or k.
double mixture_log_likelihood(const ProfileData& data, const double* x) {
  std::array<double, days_in_year> v{};
  if (!volume_days(x, v)) return -std::numeric_limits<double>::infinity();
  return mixture_sum(data, v, x[4], x[5]);
}

double gamma_log_likelihood(const ProfileData& data, const double* x) {
  std::array<double, days_in_year> v{};
  if (!volume_days(x, v)) return -std::numeric_limits<double>::infinity();
  return gamma_sum(data, v, x[4]);
}

const VolumeCurveCache::Days* VolumeCurveCache::at(const double* x) {
  // Compared bit for bit: a value equal but of another sign (0 and -0) or a
  // NaN builds the curve again, which is never wrong.
  bool same = filled_;
  for (std::size_t i = 0; i < key_.size() && same; ++i)
    same = std::bit_cast<std::uint64_t>(key_[i]) == std::bit_cast<std::uint64_t>(x[i]);
  if (!same) {
    std::copy(x, x + key_.size(), key_.begin());
    finite_ = volume_days(x, values_);
    filled_ = true;
  }
  return finite_ ? &values_ : nullptr;
}

double mixture_log_likelihood(const ProfileData& data, const double* x, VolumeCurveCache& cache) {
  const VolumeCurveCache::Days* v = cache.at(x);
  if (v == nullptr) return -std::numeric_limits<double>::infinity();
  return mixture_sum(data, *v, x[4], x[5]);
}

double gamma_log_likelihood(const ProfileData& data, const double* x, VolumeCurveCache& cache) {
  const VolumeCurveCache::Days* v = cache.at(x);
  if (v == nullptr) return -std::numeric_limits<double>::infinity();
  return gamma_sum(data, *v, x[4]);
}

ProfileData profile_data(const FitData& data) {
  ProfileData p{data.totals, data.transitions, &data.wet, {}};
  for (const WetDay& day : data.wet) p.log_rain[day_index(day.day)] += std::log(day.rain);
  return p;
}

}  // namespace fit_detail

using fit_detail::gamma_sum;
using fit_detail::markov_day;
using fit_detail::mixture_sum;
using fit_detail::profile_data;
using fit_detail::ProfileData;

double occurrence_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  const DaySeries probability = record_curves(p).probability;
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    const double wet = t.wet_days[d];
    const double dry = t.days[d] - wet;
    if (cut && !(value > rain_probability_cut)) {
      if (wet > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    // A value of 1 or more rains every day; at most 0 (uncut) never.
    const double q = std::clamp(value, 0.0, 1.0);
    if (wet > 0.0) sum += wet * std::log(q);
    if (dry > 0.0) sum += dry * std::log1p(-q);
  }
  return sum;
}

namespace {

// The exponential amounts' log-likelihood under the volume curve as drawn.
double exponential_amounts_sum(const DayTotals& t, const DaySeries& volume) {
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = volume[d];
    if (!(v > 0.0)) return -std::numeric_limits<double>::infinity();
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

}  // namespace

double amounts_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p) {
  return exponential_amounts_sum(t, record_curves(p).volume);
}

double markov_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, bool cut) {
  const DaySeries probability = record_curves(p).probability;
  const DayTotals& t = data.totals;
  const double log_stay_dry = std::log1p(-persistence);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    // Under the cut such a day is never rainy, whatever the day before.
    if (cut && !(value > rain_probability_cut)) {
      if (t.wet_days[d] > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    sum += markov_day(t, data.transitions, d, std::clamp(value, 0.0, 1.0), persistence, log_stay_dry);
  }
  return sum;
}

double profile_amounts_log_likelihood(const FitData& data, const RAINPARAMETERS& p, const Profile& profile) {
  return profile_amounts_log_likelihood(data, record_curves(p).volume, profile);
}

double profile_amounts_log_likelihood(const FitData& data, const DaySeries& volume, const Profile& profile) {
  if (profile.amounts == AmountFamily::exponential) return exponential_amounts_sum(data.totals, volume);
  std::array<double, days_in_year> v{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (data.totals.wet_days[d] > 0.0 && !(volume[d] > 0.0)) return -std::numeric_limits<double>::infinity();
    v[d] = volume[d];
  }
  const ProfileData all = profile_data(data);
  if (profile.amounts == AmountFamily::mixture)
    return mixture_sum(all, v, profile.mix_weight, profile.mix_light);
  return gamma_sum(all, v, profile.gamma_shape);
}

double share_of_rain_below_cut(const DayTotals& t, const RAINPARAMETERS& p) {
  const DayCurves curves = day_curves(p);
  double below = 0.0, wet = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    wet += t.wet_days[d];
    if (curves.rain_probability[d] == 0.0) below += t.wet_days[d];
  }
  return wet > 0.0 ? below / wet : 0.0;
}

}  // namespace ombrix
