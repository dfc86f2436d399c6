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

#include "fit/fit.h"
#include "fit/likelihood.h"

namespace ombrix {

// The record's occurrence log-likelihood under the curves of `p` as the
// generator reads them, persistence r and dry memory m, with or without the
// cut (as markov_log_likelihood; m = 1 gives its value).
double memory_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, double memory,
                             bool cut);

namespace fit_detail {

// x = amplitude, location, width, persistence, m: the form the search takes
// (the curve in double precision; with `cut`, a day at or below the cut is
// never rainy, -infinity where such a day is observed rainy).
double memory_markov_log_likelihood(const ProfileData& data, const double* x, bool cut);

// Fits the occurrence again with dry memory, from the kept first-order fit
// in `result` (its occurrence, cut choice and amounts); keeps it when its
// AIC is lower by the criterion (one parameter more), and then moves the
// first-order fit to result.first_order_occurrence.
void fit_dry_memory(const FitData& data, const ProfileData& all, ProfileFitResult& result);

}  // namespace fit_detail

}  // namespace ombrix
