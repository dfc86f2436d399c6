// Calibration: estimate the curve parameters, and those of the model
// profile, from an observed daily rainfall record by maximum likelihood.
//
// Two models are fitted. The original: a day is rainy with the probability
// curve (shape fixed at 2), independently of other days, and a rainy day's rain
// is exponential with the volume curve as its mean (7 free parameters). The
// profile (model/profile.h): the same curves, each day rainy given the day
// before with persistence r (a day whose day before has no value uses the
// curve alone), and a rainy day's rain a mixture of two exponentials or a
// gamma with the volume curve as its mean. The occurrence and the amounts are
// separate parts of each likelihood and are fitted apart.
//
// Each part is searched in two stages: a dense grid over the curve's location,
// width (and shape) evaluated in full, whose best points per location start
// local searches (NLopt's BOBYQA), the best few refined to a tight tolerance.
// Locations are searched where the curve wraps the end of the year (-182.5 to
// 182: no jump in the curve at day 0); the same curve placed without the wrap
// (location above 182: calcGauss's curve then jumps at day 0) is kept only
// when its likelihood is clearly higher. Occurrence has two models, kept by
// likelihood: without the cut and the generator's own, in which a day whose
// probability is at most rain_probability_cut never rains (COBYLA, starting
// on the edge of the rainy stretch; a curve that never reaches the cut is the
// same model either way).
//
// Computation only: nothing here reads a file or writes text.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "fit/observed.h"
#include "fit/tail_fit.h"
#include "model/Ombrix.h"
#include "model/profile.h"

namespace ombrix {

// The box a part's search keeps to: per parameter, the least and the largest
// value it tries.
struct SearchLimits {
  std::vector<double> low;
  std::vector<double> high;
};

// Where a curve's location was kept. A location up to 182 wraps the end of
// the year (the curve has no jump at day 0); one above 182 is the same curve
// a year later without the wrap, which jumps at day 0.
struct Placement {
  bool wraps = true;
  // The log-likelihood of the best fit placed without the wrap less that of
  // the best wrapping one; NaN when no such fit was searched. The first is kept
  // only above clearly_better.
  double gain = std::numeric_limits<double>::quiet_NaN();
};
// Log-likelihood units a fit placed without the wrap must gain to be kept:
// the difference AIC calls clear, for fits with as many parameters.
inline constexpr double clearly_better = 2.0;

// Whether the record tells the volume curve's shape. Its likelihood may have
// a maximum with the shape on the box's upper limit (a flat-topped curve) and
// another on its lower limit (a cusp): where the kept one is on a limit and the
// best on the other limit is not clearly_better's margin below it, the record
// does not tell the two curves apart, and the volume curve is not identified.
struct ShapeModes {
  bool identified = true;
  // The best maximum on the other limit, when one was found: its shape and its
  // log-likelihood less the kept one's (at most 0). NaN otherwise.
  double rival_shape = std::numeric_limits<double>::quiet_NaN();
  double rival_gain = std::numeric_limits<double>::quiet_NaN();
};

// One part of the fit (occurrence: amplitude, location, width; amounts:
// amplitude, location, width, shape), the profile's parameters after them.
struct CurveFit {
  std::vector<double> parameters;
  std::vector<double> standard_errors;  // from the observed information; NaN when it is singular
  double log_likelihood = 0;            // at `parameters` narrowed to single precision
  bool converged = false;
  std::string status;      // the optimiser's last result, for messages
  SearchLimits limits;     // the box the search kept to, one entry per parameter
  Placement placement;     // of the location, parameter 1
  ShapeModes shape_modes;  // amounts only: whether the record tells the volume shape
};

// Where a fitted parameter lies in its search's box, as the generator reads
// it (single precision); a value within 1e-5 of a limit's size (at least
// 1e-7) of it is on it too, as a search that stops a rounding step short of
// its limit is (a volume shape of 0.5000003). A value on a limit is where the box stopped the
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
  // days. Each is taken at its own best fit (the cut model's is the better of
  // its fit on the rainy stretch and the other's curve under the cut) and the
  // one with the higher likelihood is kept (both have three parameters); a
  // tie keeps the cut, the generator's own.
  bool uses_cut = false;
  // Whether the kept curve is at most the cut on some day with a value: where
  // it is not, the two models are the same model and have the same
  // likelihood.
  bool cut_acts = false;
  CurveFit amounts;
  // Field 3 is probability_curve_shape, field 8 is 0.
  RAINPARAMETERS parameters{0, 0, 0, probability_curve_shape, 0, 0, 0, 0, 0};
};

// What the fits read of a record: the per-day sums, the transitions from the
// day before and every rainy day's rain.
struct FitData {
  DayTotals totals;
  DayTransitions transitions;
  std::vector<WetDay> wet;
};
FitData fit_data(const ObservedSummary& record);
FitData fit_data(const ObservedRecord& record, double wet_threshold);

// The profile fitted: the occurrence part is the curve's amplitude, location,
// width and the persistence; the amounts part the volume curve's amplitude,
// location, width, shape, then the family's parameters: the mixture's weight
// w and light share a, or the gamma's shape k.
struct ProfileFitResult {
  CurveFit occurrence;
  CurveFit other_occurrence;  // the other occurrence model (with or without the cut)
  bool uses_cut = false;      // as FitResult's
  bool cut_acts = false;      // as FitResult's
  CurveFit amounts;           // the family of profile.amounts
  CurveFit other_amounts;     // the other family
  AmountFamily other_family = AmountFamily::gamma;
  Profile profile;  // persistence and amounts as fitted, in single precision
  RAINPARAMETERS parameters{0, 0, 0, probability_curve_shape, 0, 0, 0, 0, 0};
  // Dry memory (fit/dry_memory_fit.h): the occurrence fitted again with the
  // ratio m (amplitude, location, width, persistence, m), and the AIC of the
  // occurrence part of each chain (NaN when not fitted). When kept, the
  // occurrence above is this fit, profile.dry_memory its m, and
  // first_order_occurrence the first-order chain's fit.
  CurveFit memory_occurrence;
  CurveFit first_order_occurrence;
  double first_order_aic = std::numeric_limits<double>::quiet_NaN();
  double memory_aic = std::numeric_limits<double>::quiet_NaN();
  bool memory_kept = false;
};

// Free parameters: the original's 3 + 4; the profile's 3 + 1 and 4 + 2
// (mixture) or 4 + 1 (gamma).
inline constexpr int original_parameter_count = 7;
int parameter_count(AmountFamily family);
// Akaike's criterion, 2 k - 2 ln L: the lower, the better the model.
double aic(double log_likelihood, int parameters);

// Both models. The profile's amounts are the family, mixture or gamma, with
// the lower AIC.
struct ModelFits {
  FitResult original;
  ProfileFitResult profile;
  double original_aic = 0;
  double profile_aic = 0;
  double other_family_aic = 0;  // the profile with its other amount family
  // The tail fitted beside the profile's amounts (fit/tail_fit.h). Where it
  // is kept, profile.profile holds it and profile_aic is its AIC.
  TailFit tail;
};

// Preconditions as fit_parameters; data.wet holds the rainy days that
// data.totals counts. Where the sums are not finite nothing is searched (see
// fit_parameters; the profile's parts alike). The profile's searches start
// from the original's maxima.
ModelFits fit_models(const FitData& data);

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
// that no limit stopped. Locations are left out unless not a number: the
// year is a circle, and the ends of a location's box are one place.
std::vector<LimitHit> limit_hits(const FitResult& fit);

// The same for the profile: fields 0-7 as above, then profile_field_persistence
// and the amount family's (profile_field_first_amount on). Persistence 0, a
// mixture weight of 0 and a light share of 1 are left out: they end the
// model's own ranges (the original model's independent days and exponential
// amounts), not the search's.
inline constexpr int profile_field_persistence = 9;
inline constexpr int profile_field_first_amount = 10;  // w then a, or k
inline constexpr int profile_field_dry_memory = 12;    // m, the occurrence's fifth parameter
std::vector<LimitHit> limit_hits(const ProfileFitResult& fit);

// Log-likelihoods of a record under the parameters `p` as the generator uses
// them (record_curves): the occurrence with or without rain_probability_cut
// (-infinity where the cut forbids an observed rainy day), and the rainy-day
// amounts.
double occurrence_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
double amounts_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p);

// The profile's log-likelihoods, as the generator uses the curves: the
// occurrence with persistence r (each day given the day before; a day whose
// day before has no value given the curve alone; with `cut`, a day whose
// probability is at most the cut is never rainy, -infinity where such a day is
// observed rainy), and the rainy-day amounts of `profile.amounts` (an
// exponential, the mixture or the gamma, mean the volume curve).
double markov_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, bool cut);
double profile_amounts_log_likelihood(const FitData& data, const RAINPARAMETERS& p, const Profile& profile);
// The same under any curve form: `volume` each day's mean rain as drawn.
double profile_amounts_log_likelihood(const FitData& data, const DaySeries& volume, const Profile& profile);

// Standard errors of the parameters at `p` from the observed information of
// the record: occurrence (amplitude, location, width), over the days above the
// cut when `cut`; amounts (amplitude, location, width, shape). NaN where the
// information is singular, as when the record cannot tell a parameter. A
// location's differences step a whole day: the day axis gives the likelihood
// a tooth at every whole-day location, which a smaller step would straddle.
std::vector<double> occurrence_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
std::vector<double> amounts_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p);
// The profile's: occurrence (amplitude, location, width, persistence);
// amounts (amplitude, location, width, shape, then w and a, or k).
std::vector<double> markov_standard_errors(const FitData& data, const RAINPARAMETERS& p, double persistence,
                                           bool cut);
std::vector<double> profile_amounts_standard_errors(const FitData& data, const RAINPARAMETERS& p,
                                                    const Profile& profile);

// Share (0..1) of the observed rainy days that fall on days where the curve
// of `p` is at most rain_probability_cut: rain the generator will never make
// there.
double share_of_rain_below_cut(const DayTotals& totals, const RAINPARAMETERS& p);

}  // namespace ombrix
