// Maximum-likelihood fit of the harmonic curve form (model/seasonal_shape.h)
// to a daily record's per-day sums, the number of harmonics chosen by Akaike's
// criterion.
//
// The two parts of the likelihood are fitted apart, as for the peak form:
// - occurrence: each day rainy with p(d) = logistic(series), independently,
//   or with the profile's persistence r given the day before (P(wet | wet) =
//   p + r(1 - p), P(wet | dry) = p(1 - r); a day whose day before has no value
//   with p alone); 2K + 1 coefficients, and r;
// - amounts: a rainy day's rain exponential with mean V(d) = exp(series);
//   2K + 1 coefficients.
// Each is a smooth likelihood (for independent days the logistic and the
// log-link exponential are concave), searched by NLopt's low-storage BFGS
// with exact gradients from the constant model, then from each K's optimum
// for K + 1. The likelihood is that of the double-precision curves of the
// fitted float coefficients, without the generator's occurrence cut:
// rain_below_cut_share says how much of the record's rain falls on days the
// generator keeps dry (days of p at most rain_probability_cut).
//
// The whole model's fit (fit_harmonic_model) then tries the peak form's two
// other forms on the kept curves, by the same functions and the same rules:
// dry-spell memory (fit/dry_memory_fit.h) on the kept probability curve as
// the generator draws with it, kept when Akaike's criterion prefers it to the
// first-order chain; then a generalized Pareto tail above the exponential
// amounts (fit/tail_fit.h), on the kept volume curve, kept by AIC.
//
// Computation only: nothing here reads a file or writes text.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "fit/dry_memory_fit.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "fit/tail_fit.h"
#include "model/profile.h"
#include "model/seasonal_shape.h"

namespace ombrix {

// One part fitted with one number of harmonics.
struct HarmonicPartFit {
  HarmonicSeries series;  // coefficients narrowed to single precision
  // The occurrence's persistence, in [0, persistence_limit] (0 when not fitted).
  double persistence = 0.0;
  // The fitted values in the order c0, a_1, b_1, ..., then r when fitted, in
  // double precision, and their standard errors from the observed
  // information (NaN where it is singular or the value is on a limit).
  std::vector<double> parameters;
  std::vector<double> standard_errors;
  double log_likelihood = 0.0;  // at `series` (and `persistence` narrowed to float)
  int parameter_count = 0;      // 2K + 1, and 1 for r
  long observations = 0;        // days (occurrence) or rainy days (amounts)
  double aic = 0.0;             // 2 k - 2 ln L
  double bic = 0.0;             // k ln n - 2 ln L
  bool converged = false;
  std::string status;  // NLopt's last result, for messages
};

// The largest persistence the search tries: 1 would keep a wet or a dry day so for ever.
inline constexpr double persistence_limit = 0.999;

// The most harmonics a record's fit tries when it chooses K: a daily record
// of a few years rarely pays for a fourth harmonic's two parameters.
inline constexpr int largest_chosen_harmonics = 3;

struct HarmonicsFitSettings {
  // 0: each part's K chosen by the lower AIC among smallest_harmonics to
  // largest_chosen_harmonics; else that K for both. Precondition: 0 or in range.
  int harmonics = 0;
  // Whether the occurrence is fitted with persistence (a first-order chain);
  // needs the record's transitions.
  bool persistence = false;
};

struct HarmonicsFitResult {
  HarmonicPartFit occurrence;  // the kept fits
  HarmonicPartFit amounts;
  // Every K tried, in increasing K: the criterion's table.
  std::vector<HarmonicPartFit> occurrence_candidates;
  std::vector<HarmonicPartFit> amounts_candidates;
  HarmonicShape shape;  // the kept series
  Profile profile;      // persistence as fitted, exponential amounts
  // Share (0..1) of the record's rainy days on days where the fitted curve is
  // at most rain_probability_cut: rain the generator never makes there.
  double rain_below_cut_share = 0.0;

  // Filled by fit_harmonic_model only. Dry memory: (r, m) on the kept
  // probability curve, and the occurrence's AIC with the first-order chain
  // and with memory, both as the generator reads the curve (NaN when not
  // fitted). When kept, profile holds its persistence and m.
  CurveMemoryFit memory;
  double first_order_aic = std::numeric_limits<double>::quiet_NaN();
  double memory_aic = std::numeric_limits<double>::quiet_NaN();
  bool memory_kept = false;
  // The tail beside the exponential amounts; when kept, profile holds it.
  TailFit tail;
  // The kept model as a whole: free parameters, log-likelihood and AIC (the
  // occurrence's and the amounts' parts, with memory and tail when kept).
  int parameter_count = 0;
  double log_likelihood = 0.0;
  double aic = 0.0;
};

// The fit. `transitions` is read only with settings.persistence, and is then
// the record's own (its counts within totals'). Preconditions: settings in
// range; sums_are_finite(totals); some usable day rainy and some dry.
HarmonicsFitResult fit_harmonics(const DayTotals& totals, const DayTransitions& transitions,
                                 const HarmonicsFitSettings& settings);

// The harmonic curves (with persistence when settings.persistence), then
// dry memory (with persistence only) and the tail, each kept by AIC.
// Preconditions as fit_harmonics; data.wet holds the rainy days that
// data.totals counts.
HarmonicsFitResult fit_harmonic_model(const FitData& data, const HarmonicsFitSettings& settings);

// The log-likelihoods the fit maximises, at double-precision coefficients
// `x` (c0, a_1, b_1, ..., 2K + 1 of them) and, for the occurrence, the
// persistence r (0: independent days; transitions then not read).
double harmonic_occurrence_log_likelihood(const DayTotals& totals, const DayTransitions& transitions,
                                          const std::vector<double>& x, double persistence);
double harmonic_amounts_log_likelihood(const DayTotals& totals, const std::vector<double>& x);

}  // namespace ombrix
