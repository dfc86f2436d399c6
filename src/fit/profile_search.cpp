#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "fit/dry_memory_fit.h"
#include "fit/likelihood.h"
#include "fit/minimise.h"
#include "fit/search.h"

namespace ombrix::fit_detail {

namespace {

// Persistences each occurrence search starts from (the search without the
// cut from each; the one with it, a slower search under constraints, from the
// first).
constexpr double start_persistences[] = {0.3, 0.6};

// One amount family's search: its likelihood, box, steps and the values of
// its own parameters each start takes.
struct Family {
  AmountFamily family;
  Objective objective;
  Bounds bounds;
  std::vector<double> steps;
  std::vector<std::vector<double>> extras;
};

// Starts from the first `count` of the exponential's maxima `optima`, each
// with every one of the family's extras.
std::vector<std::vector<double>> family_starts(const Family& family, const std::vector<Local>& optima,
                                               std::size_t count) {
  std::vector<std::vector<double>> starts;
  for (std::size_t i = 0; i < std::min(count, optima.size()); ++i)
    for (const std::vector<double>& extra : family.extras) {
      std::vector<double> x = optima[i].x;
      x.insert(x.end(), extra.begin(), extra.end());
      starts.push_back(std::move(x));
    }
  return starts;
}

// A family's fit from the exponential's best three maxima, and again from
// its maxima over the wider grid (both ends of the shape's box among them)
// and the first search's best, the second kept only where the record likes it strictly better
// (`log_likelihood` of a part's parameters as the generator reads them).
CurveFit fit_family(const Family& family, const OriginalSearch& original,
                    const std::function<double(const std::vector<double>&)>& log_likelihood) {
  const Found first = search_placements(family.objective, family_starts(family, original.amounts_optima, 3),
                                        family.bounds, family.steps, 3);
  if (original.amounts_modes.empty())
    return curve_fit(first.best, family.objective, family.steps, family.bounds, first.placement);
  std::vector<std::vector<double>> starts =
      family_starts(family, original.amounts_modes, original.amounts_modes.size());
  starts.push_back(first.best.x);
  const Found wide = search_widely(family.objective, starts, family.bounds, family.steps, 2);
  const Found& found = strictly_better(first, wide, log_likelihood);
  CurveFit fit = curve_fit(found.best, family.objective, family.steps, family.bounds, found.placement);
  fit.shape_modes = shape_modes(found.best, wide.optima, family.bounds);
  return fit;
}

// The record's log-likelihood of a family's parameters `x` as the generator
// reads them.
double family_log_likelihood(const FitData& data, const std::vector<double>& x, AmountFamily family) {
  Profile profile;
  profile.amounts = family;
  if (family == AmountFamily::mixture) {
    profile.mix_weight = static_cast<float>(x[4]);
    profile.mix_light = static_cast<float>(x[5]);
  } else {
    profile.gamma_shape = static_cast<float>(x[4]);
  }
  return profile_amounts_log_likelihood(data, record_of(x, x), profile);
}

// Amounts: from the exponential's maxima, each with a few mixtures and gamma
// shapes (the mean stays the volume curve, so the curve's maxima carry over);
// the family with the lower AIC is kept.
void fit_amounts(const FitData& data, const ProfileData& all, const OriginalSearch& original,
                 ProfileFitResult& result) {
  const double amount = std::clamp(original.peak_amount, 0.01, amounts_bounds.high[0]);
  const Family families[] = {
      {AmountFamily::mixture,
       {[&all, cache = VolumeCurveCache{}](const double* x) mutable {
         return mixture_log_likelihood(all, x, cache);
       }},
       {with(amounts_bounds.low, {0.0, min_mix_light}), with(amounts_bounds.high, {max_mix_weight, 1.0})},
       with(amounts_steps(amount), {0.1, 0.1}),
       {{0.5, 0.3}, {0.75, 0.35}, {0.3, 0.15}, {0.85, 0.6}}},
      {AmountFamily::gamma,
       {[&all, cache = VolumeCurveCache{}](const double* x) mutable {
         return gamma_log_likelihood(all, x, cache);
       }},
       {with(amounts_bounds.low, {min_gamma_shape}), with(amounts_bounds.high, {max_gamma_shape})},
       with(amounts_steps(amount), {0.2}),
       {{0.6}, {0.9}, {1.5}}},
  };
  CurveFit fitted[2];
  for (std::size_t f = 0; f < 2; ++f) {
    const AmountFamily family = families[f].family;
    fitted[f] = fit_family(families[f], original, [&data, family](const std::vector<double>& x) {
      return family_log_likelihood(data, x, family);
    });
    fitted[f].log_likelihood = family_log_likelihood(data, fitted[f].parameters, family);
  }
  const bool mixture_kept = aic(fitted[0].log_likelihood, parameter_count(AmountFamily::mixture)) <=
                                aic(fitted[1].log_likelihood, parameter_count(AmountFamily::gamma)) ||
                            !std::isfinite(fitted[1].log_likelihood);
  result.amounts = fitted[mixture_kept ? 0 : 1];
  result.other_amounts = fitted[mixture_kept ? 1 : 0];
  result.profile.amounts = mixture_kept ? AmountFamily::mixture : AmountFamily::gamma;
  result.other_family = mixture_kept ? AmountFamily::gamma : AmountFamily::mixture;
  const std::vector<double>& a = result.amounts.parameters;
  if (mixture_kept) {
    result.profile.mix_weight = static_cast<float>(a[4]);
    result.profile.mix_light = static_cast<float>(a[5]);
  } else {
    result.profile.gamma_shape = static_cast<float>(a[4]);
  }
}

// The Markov occurrence with the cut on the rainy stretch, from the
// original's curve under the cut where it has one (the persistence changes
// little of the curve), else from the edge at `amplitude`; none when it rains
// on every day of the year or no search ended feasible.
std::optional<CurveFit> cut_on_stretch(const FitData& data, const OriginalSearch& original, double amplitude,
                                       const Bounds& bounds, const std::vector<double>& steps) {
  const std::pair<int, int> stretch = rainy_stretch(data.totals);
  if (stretch.second >= days_in_year) return std::nullopt;
  ProfileData within;
  within.totals = within_stretch(data.totals, stretch);
  within.transitions = within_stretch(data.transitions, stretch);
  const Objective smooth{[&within](const double* x) { return markov_log_likelihood(within, x); }};
  std::vector<std::vector<double>> given;
  if (original.cut_optimum)
    for (double r : start_persistences) given.push_back(with(original.cut_optimum->x, {r}));
  const std::optional<Found> with_cut =
      fit_with_cut(smooth, stretch, amplitude, bounds, {{start_persistences[0]}}, given);
  if (!with_cut) return std::nullopt;
  return curve_fit(with_cut->best, smooth, steps, bounds, with_cut->placement);
}

// Occurrence: the original's maxima, each with a few persistences, and the
// cut model's; the amounts' curve `a` completes the parameters.
void fit_occurrence(const FitData& data, const ProfileData& all, const OriginalSearch& original,
                    ProfileFitResult& result) {
  const std::vector<double>& a = result.amounts.parameters;
  const Bounds bounds{with(occurrence_bounds.low, {0.0}), with(occurrence_bounds.high, {max_persistence})};
  const std::vector<double> steps = with(occurrence_steps(), {0.1});
  const Objective plain{[&all](const double* x) { return markov_log_likelihood(all, x); }};
  std::vector<std::vector<double>> starts;
  for (const Local& optimum : original.occurrence_optima)
    for (double r : start_persistences) starts.push_back(with(optimum.x, {r}));
  const Found uncut = search_placements(plain, starts, bounds, steps, local_refined);

  std::optional<CurveFit> stretch_fit = cut_on_stretch(data, original, uncut.best.x[0], bounds, steps);
  const auto persistence = [](const std::vector<double>& o) {
    return static_cast<double>(static_cast<float>(o[3]));
  };
  OccurrenceChoice choice = choose_occurrence(
      curve_fit(uncut.best, plain, steps, bounds, uncut.placement), std::move(stretch_fit),
      [&](const std::vector<double>& o) {
        return markov_log_likelihood(data, record_of(o, a), persistence(o), true);
      },
      [&](const std::vector<double>& o) {
        return markov_log_likelihood(data, record_of(o, a), persistence(o), false);
      },
      [&](const std::vector<double>& o) {
        return markov_standard_errors(data, record_of(o, a), persistence(o), true);
      });
  result.occurrence = std::move(choice.kept);
  result.other_occurrence = std::move(choice.other);
  result.uses_cut = choice.uses_cut;
}

}  // namespace

ProfileFitResult search_profile(const FitData& data, const OriginalSearch& original) {
  ProfileFitResult result;
  const ProfileData all = profile_data(data);
  fit_amounts(data, all, original, result);
  fit_occurrence(data, all, original, result);
  fit_dry_memory(data, all, result);
  result.parameters = record_of(result.occurrence.parameters, result.amounts.parameters);
  result.profile.persistence = static_cast<float>(result.occurrence.parameters[3]);
  if (result.memory_kept) result.profile.dry_memory = static_cast<float>(result.occurrence.parameters[4]);
  result.cut_acts = cut_acts_on(data.totals, result.parameters);
  return result;
}

}  // namespace ombrix::fit_detail
