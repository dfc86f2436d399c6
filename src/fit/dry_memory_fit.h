// The fit of dry-spell memory (model/dry_memory.h): the profile's Markov
// occurrence with the ratio m as a fifth parameter, by maximum likelihood
// over the record's days given the two days before them, kept when AIC
// prefers it to the first-order chain.
//
// A day after a dry day whose own day before has no value (a gap, the
// record's second day) takes the pooled chance q = p(1 − r): at the chain's
// stationary state that is P(wet | dry) whatever m (dry_memory.h), so the
// likelihood of such a day does not pretend to know which dry state it
// follows.
#pragma once

#include <limits>

#include "fit/fit.h"
#include "fit/likelihood.h"
#include "fit/minimise.h"
#include "model/dry_memory.h"

namespace ombrix {

// The record's occurrence log-likelihood under the curves of `p` as the
// generator reads them, persistence r and dry memory m, with or without the
// cut (as markov_log_likelihood; m = 1 gives its value).
double memory_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, double memory,
                             bool cut);
// The same under any curve form: `probability` is each day's chance as the
// generator draws with it (a peak record's curve, or the harmonic curves).
double memory_log_likelihood(const FitData& data, const DaySeries& probability, double persistence,
                             double memory, bool cut);

// Akaike's criterion prefers dry memory (one parameter more) to the
// first-order chain: its AIC strictly lower, so a tie keeps the simpler chain.
// The one rule of every curve form's fit.
constexpr bool memory_preferred(double memory_aic, double first_order_aic) {
  return memory_aic < first_order_aic;
}

// The persistence and the ratio fitted on a fixed curve (`probability`, as
// memory_log_likelihood reads it), from the first-order chain's persistence
// and ratios about 1 on either side: the best of BOBYQA's searches in the
// box [0, max_persistence] x [min_dry_memory, max_dry_memory].
struct CurveMemoryFit {
  bool fitted = false;  // some search ended
  float persistence = 0.0f;
  float memory = no_dry_memory;  // both in single precision, as the generator reads them
  double log_likelihood = -std::numeric_limits<double>::infinity();  // at the two floats
  // From the observed information of (r, m) with the curve held; NaN where
  // it is singular or m is on a limit.
  double persistence_standard_error = std::numeric_limits<double>::quiet_NaN();
  double memory_standard_error = std::numeric_limits<double>::quiet_NaN();
};
CurveMemoryFit fit_memory_on_curve(const FitData& data, const DaySeries& probability,
                                   double first_order_persistence, bool cut);

namespace fit_detail {

// x = amplitude, location, width, persistence, m: the form the search takes
// (the curve in double precision; with `cut`, a day at or below the cut is
// never rainy, -infinity where such a day is observed rainy).
double memory_markov_log_likelihood(const ProfileData& data, const double* x, bool cut);

// The search of fit_memory_on_curve: the best local search of (r, m), its x
// in double precision (empty when no search ended).
Local search_memory_on_curve(const FitData& data, const DaySeries& probability,
                             double first_order_persistence, bool cut);

// Fits the occurrence again with dry memory, from the kept first-order fit
// in `result` (its occurrence, cut choice and amounts); keeps it when its
// AIC is lower by the criterion (one parameter more), and then moves the
// first-order fit to result.first_order_occurrence.
void fit_dry_memory(const FitData& data, const ProfileData& all, ProfileFitResult& result);

}  // namespace fit_detail

}  // namespace ombrix
