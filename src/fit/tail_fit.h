// The fit of a generalized Pareto tail (model/tail.h) to a record's rainy-day
// amounts, beside the profile's own amounts.
//
// The curves stay as the profile's fit left them; the tail's shape xi is
// fitted by maximum likelihood of every rainy day's amount under the spliced
// law (the family below the threshold, the tail above; V(d) stays the mean),
// first with the family as fitted, then jointly with the family's parameters
// (w and a, or k), at each of the tail quantiles of tail_fit_quantiles with at least
// smallest_tail_excesses of the record's rainy days above the family's own
// q-quantile of their day; the quantile of the highest likelihood is kept.
// The tail adds two parameters, xi and the chosen quantile, and is kept when
// Akaike's criterion is then lower than the family's without it.
//
// Computation only.
#pragma once

#include <array>
#include <limits>

#include "model/Ombrix.h"
#include "model/profile.h"

namespace ombrix {

struct FitData;
struct ProfileFitResult;

// Fewer excesses than this say too little of a tail's shape to fit it: a
// shape's standard error is then about (1 + xi) / sqrt(n), 0.2 and more.
inline constexpr int smallest_tail_excesses = 30;
// The tail quantiles tried.
inline constexpr std::array<double, 3> tail_fit_quantiles = {0.8, 0.9, 0.95};
// xi and the quantile.
inline constexpr int tail_parameter_count = 2;

struct TailFit {
  bool fitted = false;  // some quantile had enough excesses
  bool kept = false;    // fitted, and the lower AIC
  float shape = 0.0f;   // xi, in single precision as the generator reads it
  float quantile = 0.0f;
  double shape_standard_error = std::numeric_limits<double>::quiet_NaN();
  // The profile with the tail and its family's parameters refitted beside it.
  Profile profile;
  int excesses = 0;  // at the kept quantile (or, not fitted, the most at any)
  // The amounts' log-likelihood without and with the tail; AIC of the whole
  // profile (occurrence and amounts) without and with it.
  double log_likelihood_without = std::numeric_limits<double>::quiet_NaN();
  double log_likelihood_with = std::numeric_limits<double>::quiet_NaN();
  double aic_without = std::numeric_limits<double>::quiet_NaN();
  double aic_with = std::numeric_limits<double>::quiet_NaN();
};

// The amounts' log-likelihood under the curves `p` and `profile` (its tail
// included), the record's rainy days as the profile's amounts fit reads them.
double tail_amounts_log_likelihood(const FitData& data, const RAINPARAMETERS& p, const Profile& profile);
// The same under any curve form: `volume` each day's mean rain as drawn.
double tail_amounts_log_likelihood(const FitData& data, const DaySeries& volume, const Profile& profile);

// The record's rainy days above the family's q-quantile of their day (no tail).
int tail_excess_count(const FitData& data, const RAINPARAMETERS& p, const Profile& profile, double q);
int tail_excess_count(const FitData& data, const DaySeries& volume, const Profile& profile, double q);

// The tail fitted beside `fit` (the profile's fit of `data`); `profile_aic`
// is its AIC without a tail.
TailFit fit_tail(const FitData& data, const ProfileFitResult& fit, double profile_aic);

// The amounts a tail is fitted beside, in any curve form: the volume curve as
// drawn, the profile of the fitted family (its tail not read), the amounts'
// log-likelihood without a tail and the whole model's AIC without it.
struct TailBase {
  DaySeries volume{};
  Profile profile;
  double amounts_log_likelihood = std::numeric_limits<double>::quiet_NaN();
  double aic = std::numeric_limits<double>::quiet_NaN();
};
// The tail fitted beside `from`; an exponential family has no parameter to
// refit beside the tail, so only xi is fitted.
TailFit fit_tail(const FitData& data, const TailBase& from);

}  // namespace ombrix
