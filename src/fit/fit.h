// Calibration: estimate the eight curve parameters from an observed daily
// rainfall record by maximum likelihood.
//
// The model fitted is the generator's: a day is rainy with the probability
// curve (shape fixed at 2), independently of other days, and a rainy day's
// rain is exponential with the volume curve as its mean. Both curves use
// calcGauss's placement of days (a location up to 182 wraps the end of the year
// back to its start, a location above 182 does not). The two parts are
// fitted separately with NLopt's derivative-free local methods. Amounts: BOBYQA
// from starting locations spread over the year. Occurrence: two models, kept
// by likelihood: the plain Bernoulli model (BOBYQA, spread starts) and the
// generator's own, in which a day whose probability is at most
// rain_probability_cut never rains (COBYLA, starting on the edge of the rainy
// stretch). A record made by the generator is only fitted without bias by the
// second; a record with rain all year round only by the first.
//
// Computation only: nothing here reads a file or writes text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fit/observed.h"
#include "model/Ombrix.h"

namespace ombrix {

// The box a part's search keeps to: per parameter, the least and the largest
// value it tries.
struct SearchLimits {
  std::vector<double> low;
  std::vector<double> high;
};

// One part of the fit (occurrence: amplitude, location, width; amounts:
// amplitude, location, width, shape).
struct CurveFit {
  std::vector<double> parameters;
  std::vector<double> standard_errors;  // from the observed information; NaN when it is singular
  double log_likelihood = 0;            // at `parameters` narrowed to single precision
  bool converged = false;
  std::string status;   // the optimiser's last result, for messages
  SearchLimits limits;  // the box the search kept to, one entry per parameter
};

// Where a fitted parameter lies in its search's box, as the generator reads
// it (single precision): a value on a limit is where the box stopped the
// search, not the record, and the likelihood may be higher beyond it (a record
// heavier than the box allows, or a curve the record cannot tell, running
// along a ridge of the likelihood).
enum class LimitPlace { inside, on_low, on_high, not_finite };
// Precondition: i < fit.parameters.size() == fit.limits.low.size() == fit.limits.high.size().
LimitPlace limit_place(const CurveFit& fit, std::size_t i);

// A fitted parameter not inside its box: its field of RAINPARAMETERS, where it
// lies and, on a limit, that limit.
struct LimitHit {
  int field;
  LimitPlace place;
  double limit;  // NaN for not_finite
};

struct FitResult {
  CurveFit occurrence;        // the occurrence model kept
  CurveFit other_occurrence;  // the other one, for comparison
  // Which occurrence model was kept: true for the generator's own, in which a
  // day whose probability is at most the cut is never rainy; false for the plain
  // Bernoulli model, which the first cannot describe when rain falls on such
  // days. The one with the higher likelihood is kept (both have three
  // parameters).
  bool uses_cut = false;
  CurveFit amounts;
  // Field 3 is probability_curve_shape, field 8 is 0.
  RAINPARAMETERS parameters{0, 0, 0, probability_curve_shape, 0, 0, 0, 0, 0};
};

// Whether the fit can sum the record: every per-day figure is a finite number
// of 0 or more, and so is each one's total over the year with a factor of two
// to spare, so that every sum the fit forms over part of the year (its
// starting windows, the means of days), in whatever order, is finite too. A
// record with a few days of 1e308 mm fails it.
bool sums_are_finite(const DayTotals& totals);

// Preconditions: some usable day is rainy; sums_are_finite(totals). Where the
// sums are not finite nothing is searched: neither part converged, their
// status says why and the parameters are NaN.
FitResult fit_parameters(const DayTotals& totals);

// Every fitted parameter of `fit` not inside its search's box, the occurrence's
// (fields 0-2) before the amounts' (4-7), in field order. Empty for a fit
// that no limit stopped.
std::vector<LimitHit> limit_hits(const FitResult& fit);

// Log-likelihoods of a record under the parameters `p` as the generator uses
// them (record_curves): the occurrence with or without rain_probability_cut
// (-infinity where the cut forbids an observed rainy day), and the rainy-day
// amounts.
double occurrence_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
double amounts_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p);

// Standard errors of the parameters at `p` from the observed information of
// the record: occurrence (amplitude, location, width), over the days above the
// cut when `cut`; amounts (amplitude, location, width, shape). NaN where the
// information is singular, as when the record cannot tell a parameter.
std::vector<double> occurrence_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
std::vector<double> amounts_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p);

// Share (0..1) of the observed rainy days that fall on days where the curve
// of `p` is at most rain_probability_cut: rain the generator will never make
// there.
double share_of_rain_below_cut(const DayTotals& totals, const RAINPARAMETERS& p);

}  // namespace ombrix
