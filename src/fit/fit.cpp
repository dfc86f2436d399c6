/*
 * Turns a record's daily sums, day-to-day transitions and rainy-day amounts into fitted models.
 * The searches and likelihoods come from fit_detail; the code here guards them against sums that
 * overflow, scores the results by AIC, reports parameters stopped by their box and derives
 * standard errors. fit_models takes the longest path: the guard, the original's search, the
 * profile's search started from it, the AICs, and last the tail, which needs the profile's AIC.
 * Nothing is kept between calls.
 */
#include "fit/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fit/likelihood.h"
#include "fit/minimise.h"
#include "fit/search.h"
#include "model/expectations.h"
#include "model/record_text.h"

namespace ombrix {

namespace {}  // namespace

using fit_detail::amounts_bounds;
using fit_detail::amounts_steps;
using fit_detail::bernoulli_log_likelihood;
using fit_detail::exponential_log_likelihood;
using fit_detail::gamma_log_likelihood;
using fit_detail::max_mix_weight;
using fit_detail::max_persistence;
using fit_detail::min_mix_light;
using fit_detail::mixture_log_likelihood;
using fit_detail::not_fitted;
using fit_detail::Objective;
using fit_detail::occurrence_bounds;
using fit_detail::occurrence_steps;
using fit_detail::OriginalSearch;
using fit_detail::profile_data;
using fit_detail::ProfileData;
using fit_detail::search_original;
using fit_detail::search_profile;
using fit_detail::standard_errors;
using fit_detail::with;

bool sums_are_finite(const DayTotals& t) {
  for (const auto* figures : {&t.days, &t.wet_days, &t.wet_rain}) {
    double total = 0.0;
    for (double v : *figures) {
      // The finite test comes first because a NaN would pass v < 0.0 unnoticed. Negative figures
      // are refused since the bound below holds only for terms of one sign.
      if (!std::isfinite(v) || v < 0.0) return false;
      total += v;
    }
    // A sum of at most 365 terms of one sign, in any order, is within a
    // relative 365 * 2^-53 of the exact one: a factor of two covers every
    // partial sum.
    if (!std::isfinite(2.0 * total)) return false;
  }
  return true;
}

LimitPlace limit_place(const CurveFit& fit, std::size_t i) {
  // Must come first: a NaN fails each comparison below and would be reported as inside.
  if (!std::isfinite(fit.parameters[i])) return LimitPlace::not_finite;
  const float value = static_cast<float>(fit.parameters[i]);
  const double low = fit.limits.low[i], high = fit.limits.high[i];
  // A search that stops a rounding step short of its limit is on it all the
  // same (a shape of 0.5000003 on a limit of 0.5).
  const auto near = [value](double limit) {
    // The tolerance is relative with a floor: 5e-6 at a limit of 0.5, and 1e-5 * 0.01 = 1e-7 at a
    // limit of 0, where a purely relative one would have no width.
    return std::fabs(static_cast<double>(value) - limit) <= 1e-5 * std::max(std::fabs(limit), 0.01);
  };
  // The limit is narrowed like the value, so both carry the same rounding: 0.9 in single precision
  // lies slightly below the double 0.9. The low side is tested first and wins if the box is so
  // narrow that both would match.
  if (value <= static_cast<float>(low) || near(low)) return LimitPlace::on_low;
  if (value >= static_cast<float>(high) || near(high)) return LimitPlace::on_high;
  return LimitPlace::inside;
}

namespace {

// The hits of one part, numbered from `first_field`, its location
// (parameter 1) left out but when not a number. `field_of` numbers the
// parameters past the curve's.
template <class FieldOf>
void part_hits(const CurveFit& part, FieldOf&& field_of, std::vector<LimitHit>& hits) {
  for (std::size_t i = 0; i < part.parameters.size(); ++i) {
    const LimitPlace place = limit_place(part, i);
    if (place == LimitPlace::inside || (i == 1 && place != LimitPlace::not_finite)) continue;
    const double limit = place == LimitPlace::on_low    ? part.limits.low[i]
                         : place == LimitPlace::on_high ? part.limits.high[i]
                                                        : quiet_nan;
    hits.push_back({field_of(i), place, limit});
  }
}

}  // namespace

std::vector<LimitHit> limit_hits(const FitResult& fit) {
  std::vector<LimitHit> hits;
  part_hits(
      fit.occurrence, [](std::size_t i) { return kProbabilityAmplitude + static_cast<int>(i); }, hits);
  part_hits(
      fit.amounts, [](std::size_t i) { return kVolumeAmplitude + static_cast<int>(i); }, hits);
  return hits;
}

std::vector<LimitHit> limit_hits(const ProfileFitResult& fit) {
  std::vector<LimitHit> hits;
  part_hits(
      fit.occurrence,
      [](std::size_t i) {
        // Only the first three parameters sit beside each other in RAINPARAMETERS. Index 3 here is
        // the persistence, while the field after the width is the fixed probability shape, so it
        // gets number 9, and a fifth parameter, present when dry memory was kept, gets 12.
        return i < 3 ? kProbabilityAmplitude + static_cast<int>(i)
                     : (i == 3 ? profile_field_persistence : profile_field_dry_memory);
      },
      hits);
  part_hits(
      fit.amounts,
      [](std::size_t i) {
        // Indices 4 and 5 become fields 10 and 11, just short of the dry memory's 12.
        return i < 4 ? kVolumeAmplitude + static_cast<int>(i)
                     : profile_field_first_amount + static_cast<int>(i - 4);
      },
      hits);
  // Persistence 0, mixture weight 0 and light share 1 end the model's own
  // ranges, not the search's: there the profile is the original model's
  // independent days or exponential amounts, and nothing lies beyond.
  const bool mixture = fit.profile.amounts == AmountFamily::mixture;
  // The family matters because field 10 is the weight w for a mixture but the shape k for a gamma,
  // whose lower limit is the search's own and stays reported. Persistence on its upper limit stays
  // too, as does a value that is not a number.
  std::erase_if(hits, [mixture](const LimitHit& hit) {
    if (hit.place == LimitPlace::not_finite) return false;
    return (hit.field == profile_field_persistence && hit.place == LimitPlace::on_low) ||
           (mixture && hit.field == profile_field_first_amount && hit.place == LimitPlace::on_low) ||
           (mixture && hit.field == profile_field_first_amount + 1 && hit.place == LimitPlace::on_high);
  });
  return hits;
}

FitResult fit_parameters(const DayTotals& t) {
  if (!sums_are_finite(t)) {
    // Starts and steps made of such sums would not be numbers: nothing is
    // searched.
    FitResult result;
    const char* why = "not fitted: the record's sums are not finite numbers";
    result.occurrence = not_fitted(3, occurrence_bounds, why);
    result.amounts = not_fitted(4, amounts_bounds, why);
    const auto n = static_cast<float>(quiet_nan);
    result.parameters = RAINPARAMETERS(n, n, n, probability_curve_shape, n, n, n, n, 0.0f);
    return result;
  }
  return search_original(t).result;
}

FitData fit_data(const ObservedSummary& record) {
  return {record.totals, record.transitions, record.wet_amounts};
}

FitData fit_data(const ObservedRecord& record, double wet_threshold) {
  // One threshold serves all three calls, so that the wet list holds the same rainy days that the
  // totals count, as fit_models requires.
  return {day_totals(record, wet_threshold), day_transitions(record, wet_threshold),
          wet_amounts(record, wet_threshold)};
}

int parameter_count(AmountFamily family) {
  // The leading 4 is the first-order occurrence: amplitude, location, width and persistence. This
  // gives 10 for the mixture, 9 for the gamma and 8 for the exponential; a kept dry memory is
  // added by the caller.
  switch (family) {
    case AmountFamily::mixture:
      return 4 + 6;
    case AmountFamily::gamma:
      return 4 + 5;
    case AmountFamily::exponential:
      break;
  }
  return 4 + 4;
}

// One parameter more costs 2, so it must raise the log-likelihood by more than 1 to lower the
// result. For instance 7 parameters at -1000 give 2014, and 8 at -998.5 give 2013.
double aic(double log_likelihood, int parameters) { return 2.0 * parameters - 2.0 * log_likelihood; }

ModelFits fit_models(const FitData& data) {
  ModelFits fits;
  if (!sums_are_finite(data.totals)) {
    // fit_parameters repeats the same check and so returns its unfitted result, keeping the status
    // and the NaN parameters of both models alike.
    fits.original = fit_parameters(data.totals);
    ProfileFitResult& p = fits.profile;
    const char* why = "not fitted: the record's sums are not finite numbers";
    p.occurrence = not_fitted(
        4, {with(occurrence_bounds.low, {0.0}), with(occurrence_bounds.high, {max_persistence})}, why);
    p.amounts = not_fitted(
        6, {with(amounts_bounds.low, {0.0, min_mix_light}), with(amounts_bounds.high, {max_mix_weight, 1.0})},
        why);
    // The amounts part above has six entries, which is the mixture's layout; the family has to
    // agree for limit_hits to read them rightly.
    p.profile.amounts = AmountFamily::mixture;
    p.parameters = fits.original.parameters;
    fits.original_aic = fits.profile_aic = fits.other_family_aic = quiet_nan;
    return fits;
  }
  const OriginalSearch original = search_original(data.totals);
  fits.original = original.result;
  fits.profile = search_profile(data, original);
  fits.original_aic = aic(fits.original.occurrence.log_likelihood + fits.original.amounts.log_likelihood,
                          original_parameter_count);
  const ProfileFitResult& p = fits.profile;
  // Dry memory, when kept, is one parameter more in the occurrence.
  const int memory = p.memory_kept ? 1 : 0;
  fits.profile_aic = aic(p.occurrence.log_likelihood + p.amounts.log_likelihood,
                         parameter_count(p.profile.amounts) + memory);
  // Both families are scored with the same occurrence part, so the difference between the two AICs
  // comes from the amounts alone.
  fits.other_family_aic = aic(p.occurrence.log_likelihood + p.other_amounts.log_likelihood,
                              parameter_count(p.other_family) + memory);
  // Runs after the profile's AIC is set, since that is the figure passed in. When the tail is
  // kept, the profile and its AIC are replaced together; the other family's AIC stays as computed
  // without a tail.
  fits.tail = fit_tail(data, fits.profile, fits.profile_aic);
  if (fits.tail.kept) {
    fits.profile.profile = fits.tail.profile;
    fits.profile_aic = fits.tail.aic_with;
  }
  return fits;
}

std::vector<double> occurrence_standard_errors(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  // Works on a copy in which the days the cut silences are emptied, so that the information is
  // taken over the days above the cut. Which days those are is settled once, at p, and does not
  // move as the parameters are stepped.
  DayTotals used = t;
  if (cut) {
    const DayCurves curves = day_curves(p);
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] == 0.0) used.days[d] = used.wet_days[d] = used.wet_rain[d] = 0.0;
  }
  const Objective objective{[&used](const double* x) { return bernoulli_log_likelihood(used, x); }};
  return standard_errors(objective, {p[kProbabilityAmplitude], p[kProbabilityLocation], p[kProbabilityWidth]},
                         occurrence_steps());
}

std::vector<double> amounts_standard_errors(const DayTotals& t, const RAINPARAMETERS& p) {
  const Objective objective{[&t](const double* x) { return exponential_log_likelihood(t, x); }};
  return standard_errors(objective,
                         {p[kVolumeAmplitude], p[kVolumeLocation], p[kVolumeWidth], p[kVolumeShape]},
                         amounts_steps(p[kVolumeAmplitude]));
}

std::vector<double> markov_standard_errors(const FitData& data, const RAINPARAMETERS& p, double persistence,
                                           bool cut) {
  // The persistence has no field in RAINPARAMETERS, so it comes as an argument and goes in as the
  // fourth parameter, with a step of 0.1 appended in the same position.
  ProfileData used = profile_data(data);
  if (cut) {
    const DayCurves curves = day_curves(p);
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] == 0.0) used.totals.days[d] = used.totals.wet_days[d] = 0.0;
  }
  // No using-declaration names this overload: the ProfileData argument leads lookup to the one in
  // fit_detail, while the namespace's own takes FitData and four arguments.
  const Objective objective{[&used](const double* x) { return markov_log_likelihood(used, x); }};
  return standard_errors(
      objective, {p[kProbabilityAmplitude], p[kProbabilityLocation], p[kProbabilityWidth], persistence},
      with(occurrence_steps(), {0.1}));
}

std::vector<double> profile_amounts_standard_errors(const FitData& data, const RAINPARAMETERS& p,
                                                    const Profile& profile) {
  // The result's length follows the family: four entries here, six for a mixture, five for a
  // gamma.
  if (profile.amounts == AmountFamily::exponential) return amounts_standard_errors(data.totals, p);
  const ProfileData all = profile_data(data);
  std::vector<double> x{p[kVolumeAmplitude], p[kVolumeLocation], p[kVolumeWidth], p[kVolumeShape]};
  std::vector<double> scales = amounts_steps(p[kVolumeAmplitude]);
  if (profile.amounts == AmountFamily::mixture) {
    const Objective objective{[&all](const double* y) { return mixture_log_likelihood(all, y); }};
    // Values and steps are matched by position, so the weight and the light share must be appended
    // in the order the likelihood reads them, after the curve's four.
    return standard_errors(objective, with(x, {profile.mix_weight, profile.mix_light}),
                           with(scales, {0.1, 0.1}));
  }
  const Objective objective{[&all](const double* y) { return gamma_log_likelihood(all, y); }};
  return standard_errors(objective, with(x, {profile.gamma_shape}), with(scales, {0.2}));
}

}  // namespace ombrix
