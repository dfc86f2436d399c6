#include "network/network_model.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/calendar.h"
#include "model/dry_memory.h"
#include "model/expectations.h"
#include "network/bivariate_normal.h"

namespace ombrix {

SiteDays site_days(const ModelFile& model) {
  const DayCurves curves = day_curves(model_curves(model));
  SiteDays s;
  s.profile = model.profile;
  const double r = model.profile.persistence;
  if (has_tail(model.profile)) s.tail = tail_splice(model.profile);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = curves.rain_probability[d];
    const DryChances dry = dry_chances(wet_after_dry_chance(p, r), model.profile.dry_memory);
    s.first[d] = normal_quantile(p);
    s.after_wet[d] = normal_quantile(wet_after_wet_chance(p, r));
    s.after_dry[d] = normal_quantile(wet_after_dry_chance(p, r));
    s.after_one[d] = normal_quantile(dry.after_one);
    s.after_more[d] = normal_quantile(dry.after_more);
    s.volume[d] = curves.mean_rain[d];
  }
  return s;
}

double mixture_upper_quantile(double w, double a, double upper) {
  const double b = (1.0 - w * a) / (1.0 - w);
  const double target = std::log(upper);
  // f(t) = ln S(t) - ln upper is convex and decreasing (ln of a sum of
  // exponentials of t), so Newton's steps from t = 0, where f >= 0, rise
  // to the root without passing it.
  double t = 0.0;
  for (int step = 0; step < 200; ++step) {
    const double light = w * std::exp(-t / a), heavy = (1.0 - w) * std::exp(-t / b);
    const double s = light + heavy;
    const double f = std::log(s) - target;
    if (!(f > 0.0)) break;
    const double slope = -(light / a + heavy / b) / s;
    const double next = t - f / slope;
    if (!(next > t)) break;
    const bool settled = next - t <= 1e-15 * next;
    t = next;
    if (settled) break;
  }
  return t;
}

double site_amount(const Profile& profile, const TailSplice* tail, double volume, double y) {
  // 1 - U as the lower tail of -y: no cancellation where U is near 1. At
  // the ziggurat's largest normals it stays far above the smallest double.
  const double upper = std::max(normal_cdf(-y), std::numeric_limits<double>::min());
  // The family's deviate at unit mean (the gamma's at its own scale) at U;
  // a tail splices it as the single-site draw splices its deviate, which
  // maps the family's quantile at U to the spliced law's.
  switch (profile.amounts) {
    case AmountFamily::exponential: {
      const double unit = -std::log(upper);
      return (tail != nullptr ? tail_share_of_deviate(*tail, unit) : unit) * volume;
    }
    case AmountFamily::mixture: {
      const double unit = mixture_upper_quantile(profile.mix_weight, profile.mix_light, upper);
      return (tail != nullptr ? tail_share_of_deviate(*tail, unit) : unit) * volume;
    }
    case AmountFamily::gamma: {
      const double k = profile.gamma_shape;
      const double x = boost::math::gamma_q_inv(k, upper);
      return tail != nullptr ? tail_share_of_gamma(*tail, x) * volume : x * volume / k;
    }
  }
  return 0.0;
}

double site_amount(const Profile& profile, double volume, double y) {
  if (!has_tail(profile)) return site_amount(profile, nullptr, volume, y);
  const TailSplice splice = tail_splice(profile);
  return site_amount(profile, &splice, volume, y);
}

std::array<unsigned char, days_in_year> season_of_days(MonthDay year_start) {
  std::array<unsigned char, days_in_year> seasons{};
  const int start = day_of_common_year(year_start);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    int day = (start + static_cast<int>(d)) % static_cast<int>(days_in_year), month = 1;
    while (day >= month_length(month, false)) day -= month_length(month++, false);
    seasons[d] = static_cast<unsigned char>((month % 12) / 3);  // December to February is 0
  }
  return seasons;
}

namespace {

// A site's state after a day, as the chain carries it: before the network's
// first day; dry after a rainy day (or after the first day's unknown one);
// rainy; dry after a dry day. The state indexes the site's thresholds for
// the day (thresholds_), so the chain takes no branch on it: a site without
// dry memory has the same threshold in both dry states and costs what a
// two-state chain costs.
constexpr signed char before_first = 0, dry_once = 1, wet_day = 2, dry_more = 3;
constexpr std::size_t chain_states = 4;
// The state after a day, by the state before it and whether the day is
// rainy (2 state + wet): a load in place of a branch the draws could not
// predict.
constexpr std::array<signed char, 2 * chain_states> next_state = {dry_once, wet_day, dry_more, wet_day,
                                                                  dry_once, wet_day, dry_more, wet_day};

signed char state_after(signed char state, bool wet) {
  return next_state[2 * static_cast<std::size_t>(state) + (wet ? 1 : 0)];
}

}  // namespace

NetworkDraw::NetworkDraw(const NetworkModel& model, const TAV_RNG::RNG& generator)
    : rain_(model.sites.size()),
      last_state_(model.sites.size(), before_first),
      kept_state_(model.sites.size()),
      leap_rain_(model.sites.size()),
      normals_(model.sites.size()),
      z_(model.sites.size()),
      rng_(generator) {
  if (model.seasons.empty()) {
    occurrence_factor_.push_back(cholesky_lower(model.occurrence));
    amount_factor_.push_back(cholesky_lower(model.amounts));
  } else {
    for (const SeasonMatrices& season : model.seasons) {
      occurrence_factor_.push_back(cholesky_lower(season.occurrence));
      amount_factor_.push_back(cholesky_lower(season.amounts));
    }
    factor_of_day_ = season_of_days(model.sites.front().model.year_start);
  }
  days_.reserve(model.sites.size());
  for (const NetworkSite& site : model.sites) days_.push_back(site_days(site.model));
  const std::size_t n = days_.size();
  thresholds_.resize(days_in_year * n * chain_states);
  for (std::size_t d = 0; d < days_in_year; ++d)
    for (std::size_t k = 0; k < n; ++k) {
      double* t = thresholds_.data() + (d * n + k) * chain_states;
      t[before_first] = days_[k].first[d];
      t[dry_once] = days_[k].after_one[d];
      t[wet_day] = days_[k].after_wet[d];
      t[dry_more] = days_[k].after_more[d];
    }
  for (std::size_t d = 0; d < days_in_year; ++d)
    for (const SiteDays& s : days_)
      can_rain_[d] = can_rain_[d] || s.after_one[d] > -HUGE_VAL || s.after_more[d] > -HUGE_VAL ||
                     s.after_wet[d] > -HUGE_VAL;
}

namespace {

// out = L normals, L lower triangular n x n row by row.
void correlate(const std::vector<double>& factor, const std::vector<double>& normals,
               std::vector<double>& out) {
  const std::size_t n = normals.size();
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    const double* row = factor.data() + i * n;
    for (std::size_t j = 0; j <= i; ++j) sum += row[j] * normals[j];
    out[i] = sum;
  }
}

constexpr double largest_rain = std::numeric_limits<float>::max();

}  // namespace

void NetworkDraw::drawYear() {
  const std::size_t n = days_.size();
  for (DaySeries& rain : rain_) std::ranges::fill(rain, 0.0f);
  // Local pointers: a store through signed char may alias anything, which
  // would reload every vector's data on each site.
  signed char* const state = last_state_.data();
  const double* const z = z_.data();
  for (std::size_t d = 0; d < days_in_year; ++d) {
    // A day no site can rain on (every chance cut to 0) takes no draws.
    if (!can_rain_[d]) {
      for (std::size_t k = 0; k < n; ++k) state[k] = state_after(state[k], false);
      if (static_cast<int>(d) == kept_day_) kept_state_ = last_state_;
      continue;
    }
    for (double& x : normals_) x = rng_.RNOR();
    correlate(occurrence_factor_[factor_of_day_[d]], normals_, z_);
    bool any_wet = false;
    const double* const day_thresholds = thresholds_.data() + d * n * chain_states;
    for (std::size_t k = 0; k < n; ++k) {
      const bool wet = z[k] < day_thresholds[k * chain_states + static_cast<std::size_t>(state[k])];
      state[k] = state_after(state[k], wet);
      any_wet = any_wet || wet;
    }
    if (static_cast<int>(d) == kept_day_) kept_state_ = last_state_;
    // The amount vector only on a day some site is wet, and its entries
    // only for the wet sites.
    if (!any_wet) continue;
    for (double& x : normals_) x = rng_.RNOR();
    const double* factor = amount_factor_[factor_of_day_[d]].data();
    for (std::size_t k = 0; k < n; ++k)
      if (state[k] == wet_day) rain_[k][d] = wetRain(k, d, factor);
  }
}

float NetworkDraw::wetRain(std::size_t k, std::size_t d, const double* factor) const {
  const std::size_t n = days_.size();
  const double* row = factor + k * n;
  double y = 0.0;
  for (std::size_t j = 0; j <= k; ++j) y += row[j] * normals_[j];
  const SiteDays& s = days_[k];
  // The normal's tail reaches past the uniform draw's largest factor
  // (about 40 against 16.6 means): a rain past the float range is held
  // at its end, never written as "inf".
  return static_cast<float>(
      std::min(site_amount(s.profile, s.tail ? &*s.tail : nullptr, s.volume[d], y), largest_rain));
}

void NetworkDraw::keepStatesOf(int day) { kept_day_ = day; }

void NetworkDraw::drawLeapDay(int after, TAV_RNG::RNG& leap_stream) {
  const std::size_t n = days_.size(), d = day_index(after);
  std::ranges::fill(leap_rain_, 0.0f);
  if (!can_rain_[d]) return;
  for (double& x : normals_) x = leap_stream.RNOR();
  correlate(occurrence_factor_[factor_of_day_[d]], normals_, z_);
  std::vector<bool> wet(n);
  bool any_wet = false;
  const double* day_thresholds = thresholds_.data() + d * n * chain_states;
  for (std::size_t k = 0; k < n; ++k) {
    const signed char state = kept_state_[k] == before_first ? dry_once : kept_state_[k];
    wet[k] = z_[k] < day_thresholds[k * chain_states + static_cast<std::size_t>(state)];
    any_wet = any_wet || wet[k];
  }
  if (!any_wet) return;
  for (double& x : normals_) x = leap_stream.RNOR();
  for (std::size_t k = 0; k < n; ++k)
    if (wet[k]) leap_rain_[k] = wetRain(k, d, amount_factor_[factor_of_day_[d]].data());
}

bool every_site_placed(const std::vector<NetworkSite>& sites) {
  return !sites.empty() &&
         std::ranges::all_of(sites, [](const NetworkSite& site) { return site.place.has_value(); });
}

}  // namespace ombrix
