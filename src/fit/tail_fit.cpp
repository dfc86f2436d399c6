#include "fit/tail_fit.h"

#include <algorithm>
#include <cmath>

#include "fit/fit.h"
#include "fit/minimise.h"
#include "fit/search.h"
#include "model/tail.h"

namespace ombrix {

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

// The shapes searched: the model's range, a little inside its open end.
constexpr double lowest_shape = smallest_tail_shape;
constexpr double highest_shape = largest_tail_shape - 1e-3;

Profile with_tail(Profile profile, double xi, double q) {
  profile.tail_shape = static_cast<float>(xi);
  profile.tail_quantile = static_cast<float>(q);
  return profile;
}

struct ShapeOptimum {
  double shape = 0.0;
  double log_likelihood = minus_infinity;
};

// The maximum over xi of `ll`: a grid of tenths, then golden-section search
// in the two cells beside the best point, to 1e-6.
template <typename F>
ShapeOptimum maximise_shape(const F& ll) {
  constexpr int cells = 10;
  const double step = (highest_shape - lowest_shape) / cells;
  int best = 0;
  double best_value = minus_infinity;
  for (int i = 0; i <= cells; ++i) {
    const double value = ll(lowest_shape + step * i);
    if (value > best_value) {
      best_value = value;
      best = i;
    }
  }
  double lo = lowest_shape + step * std::max(best - 1, 0);
  double hi = lowest_shape + step * std::min(best + 1, cells);
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double x1 = hi - ratio * (hi - lo);
  double x2 = lo + ratio * (hi - lo);
  double f1 = ll(x1);
  double f2 = ll(x2);
  while (hi - lo > 1e-6) {
    if (f1 > f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - ratio * (hi - lo);
      f1 = ll(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + ratio * (hi - lo);
      f2 = ll(x2);
    }
  }
  ShapeOptimum optimum{best_value >= std::max(f1, f2) ? lowest_shape + step * best : (f1 > f2 ? x1 : x2),
                       std::max({best_value, f1, f2})};
  return optimum;
}

// The standard error of xi from the curvature of the log-likelihood, by
// central differences of step h; NaN where the curvature is not negative or
// the step leaves the range.
template <typename F>
double shape_standard_error(const F& ll, double xi, double centre) {
  constexpr double h = 1e-3;
  if (xi - h < lowest_shape || xi + h >= largest_tail_shape) return quiet_nan;
  const double curvature = (ll(xi + h) - 2.0 * centre + ll(xi - h)) / (h * h);
  return curvature < 0.0 ? 1.0 / std::sqrt(-curvature) : quiet_nan;
}

// The family's parameters and xi as one vector: (xi, w, a) or (xi, k).
std::vector<double> joint_start(const Profile& p, double xi) {
  if (p.amounts == AmountFamily::gamma) return {xi, p.gamma_shape};
  return {xi, p.mix_weight, p.mix_light};
}
Profile joint_profile(Profile p, const double* x, double q) {
  p = with_tail(p, x[0], q);
  if (p.amounts == AmountFamily::gamma) {
    p.gamma_shape = static_cast<float>(x[1]);
  } else {
    p.mix_weight = static_cast<float>(x[1]);
    p.mix_light = static_cast<float>(x[2]);
  }
  return p;
}

// The family's parameters refitted with xi from the shape's own maximum
// (BOBYQA in the profile search's box): the family without its tail has
// stretched to the heavy days, and gives them back. The exponential has
// nothing to give back: its mean is the curve's.
Profile refit_jointly(const FitData& data, const DaySeries& volume, const Profile& base, double xi,
                      double q) {
  using namespace fit_detail;
  if (base.amounts == AmountFamily::exponential) return with_tail(base, xi, q);
  const bool gamma = base.amounts == AmountFamily::gamma;
  const Bounds bounds =
      gamma ? Bounds{{lowest_shape, min_gamma_shape}, {highest_shape, max_gamma_shape}}
            : Bounds{{lowest_shape, 0.0, min_mix_light}, {highest_shape, max_mix_weight, 1.0}};
  const Objective objective{[&](const double* x) {
    const Profile candidate = joint_profile(base, x, q);
    if (check_profile(candidate) || check_precision(candidate)) return minus_infinity;
    return tail_amounts_log_likelihood(data, volume, candidate);
  }};
  const std::vector<double> start = joint_start(base, xi);
  std::vector<double> steps;
  for (std::size_t i = 0; i < start.size(); ++i)
    steps.push_back(std::min(0.05, 0.25 * (bounds.high[i] - bounds.low[i])));
  const Local local = minimise(objective, {NLOPT_LN_BOBYQA, fine_stopping}, start, bounds, steps);
  const Profile refit = joint_profile(base, local.x.data(), q);
  const Profile fixed = with_tail(base, xi, q);
  return std::isfinite(local.value) && -local.value > tail_amounts_log_likelihood(data, volume, fixed)
             ? refit
             : fixed;
}

}  // namespace

double tail_amounts_log_likelihood(const FitData& data, const RAINPARAMETERS& p, const Profile& profile) {
  return tail_amounts_log_likelihood(data, record_curves(p).volume, profile);
}

double tail_amounts_log_likelihood(const FitData& data, const DaySeries& volume, const Profile& profile) {
  if (!has_tail(profile)) return profile_amounts_log_likelihood(data, volume, profile);
  const TailSplice splice = tail_splice(profile);
  double sum = 0.0;
  for (const WetDay& day : data.wet) {
    const double v = volume[day_index(day.day)];
    if (!(v > 0.0)) return minus_infinity;
    sum += tail_log_density(splice, day.rain / v) - std::log(v);
  }
  return sum;
}

int tail_excess_count(const FitData& data, const RAINPARAMETERS& p, const Profile& profile, double q) {
  return tail_excess_count(data, record_curves(p).volume, profile, q);
}

int tail_excess_count(const FitData& data, const DaySeries& volume, const Profile& profile, double q) {
  // The family's own q-quantile as a share of V: the splice's threshold at
  // xi = 0 divided by its mean share is the family's quantile at unit mean.
  const TailSplice splice = tail_splice(with_tail(profile, 0.0, q));
  int count = 0;
  for (const WetDay& day : data.wet)
    count += static_cast<int>(day.rain > splice.threshold * static_cast<double>(volume[day_index(day.day)]));
  return count;
}

TailFit fit_tail(const FitData& data, const ProfileFitResult& fit, double profile_aic) {
  return fit_tail(data, TailBase{record_curves(fit.parameters).volume, fit.profile,
                                 fit.amounts.log_likelihood, profile_aic});
}

TailFit fit_tail(const FitData& data, const TailBase& from) {
  TailFit result;
  Profile base = from.profile;
  base.tail_shape = 0.0f;
  base.tail_quantile = 0.0f;
  const DaySeries& volume = from.volume;
  const double profile_aic = from.aic;
  result.log_likelihood_without = from.amounts_log_likelihood;
  result.aic_without = profile_aic;
  if (!std::isfinite(profile_aic)) return result;
  for (const double q : tail_fit_quantiles) {
    const int excesses = tail_excess_count(data, volume, base, q);
    if (excesses < smallest_tail_excesses) {
      if (!result.fitted) result.excesses = std::max(result.excesses, excesses);
      continue;
    }
    const auto ll = [&](double xi) {
      return tail_amounts_log_likelihood(data, volume, with_tail(base, xi, q));
    };
    const ShapeOptimum optimum = maximise_shape(ll);
    // The profile the generator reads, in single precision: so is it scored.
    const Profile joint = refit_jointly(data, volume, base, optimum.shape, q);
    const double at_joint = tail_amounts_log_likelihood(data, volume, joint);
    if (!std::isfinite(at_joint) || (result.fitted && !(at_joint > result.log_likelihood_with))) continue;
    result.fitted = true;
    result.shape = joint.tail_shape;
    result.quantile = joint.tail_quantile;
    result.profile = joint;
    result.excesses = excesses;
    result.log_likelihood_with = at_joint;
    // xi's standard error with the family held at its refitted values.
    const auto ll_joint = [&](double xi) {
      return tail_amounts_log_likelihood(data, volume, with_tail(joint, xi, q));
    };
    result.shape_standard_error = shape_standard_error(ll_joint, joint.tail_shape, at_joint);
  }
  if (!result.fitted) return result;
  // The profile's AIC less its amounts' term, plus the tail's.
  result.aic_with = profile_aic - 2.0 * (result.log_likelihood_with - result.log_likelihood_without) +
                    2.0 * tail_parameter_count;
  result.kept = result.aic_with < result.aic_without;
  return result;
}

}  // namespace ombrix
