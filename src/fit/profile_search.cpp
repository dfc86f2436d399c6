#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "fit/likelihood.h"
#include "fit/minimise.h"
#include "fit/search.h"

namespace ombrix::fit_detail {

namespace {

// Persistences each occurrence search starts from (the search without the
// cut from each; the one with it, a slower search under constraints, from the
// first).
constexpr double start_persistences[] = {0.3, 0.6};

}  // namespace

ProfileFitResult search_profile(const FitData& data, const OriginalSearch& original) {
  ProfileFitResult result;
  const ProfileData all = profile_data(data);
  const DayTotals& t = data.totals;

  // Amounts: from the exponential's maxima, each with a few mixtures and
  // gamma shapes (the mean stays the volume curve, so the curve's maxima
  // carry over).
  const double amount = std::clamp(original.peak_amount, 0.01, amounts_bounds.high[0]);
  struct Family {
    AmountFamily family;
    Objective objective;
    Bounds bounds;
    std::vector<double> steps;
    std::vector<std::vector<double>> extras;
  };
  Family families[] = {
      {AmountFamily::mixture,
       {[&all](const double* x) { return mixture_log_likelihood(all, x); }},
       {with(amounts_bounds.low, {0.0, min_mix_light}), with(amounts_bounds.high, {max_mix_weight, 1.0})},
       with(amounts_steps(amount), {0.1, 0.1}),
       {{0.5, 0.3}, {0.75, 0.35}, {0.3, 0.15}, {0.85, 0.6}}},
      {AmountFamily::gamma,
       {[&all](const double* x) { return gamma_log_likelihood(all, x); }},
       {with(amounts_bounds.low, {min_gamma_shape}), with(amounts_bounds.high, {max_gamma_shape})},
       with(amounts_steps(amount), {0.2}),
       {{0.6}, {0.9}, {1.5}}},
  };
  CurveFit fitted[2];
  for (std::size_t f = 0; f < 2; ++f) {
    const Family& family = families[f];
    std::vector<std::vector<double>> starts;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, original.amounts_optima.size()); ++i)
      for (const std::vector<double>& extra : family.extras) {
        std::vector<double> x = original.amounts_optima[i].x;
        x.insert(x.end(), extra.begin(), extra.end());
        starts.push_back(std::move(x));
      }
    const Found found = search_placements(family.objective, starts, family.bounds, family.steps, 3);
    fitted[f] = curve_fit(found.best, family.objective, family.steps, family.bounds, found.placement);
  }
  const auto amounts_ll = [&data](const CurveFit& fit, AmountFamily family) {
    Profile profile;
    profile.amounts = family;
    if (family == AmountFamily::mixture) {
      profile.mix_weight = static_cast<float>(fit.parameters[4]);
      profile.mix_light = static_cast<float>(fit.parameters[5]);
    } else {
      profile.gamma_shape = static_cast<float>(fit.parameters[4]);
    }
    return profile_amounts_log_likelihood(data, record_of(fit.parameters, fit.parameters), profile);
  };
  for (std::size_t f = 0; f < 2; ++f) fitted[f].log_likelihood = amounts_ll(fitted[f], families[f].family);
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

  // Occurrence: the original's maxima, each with a few persistences.
  const Bounds bounds{with(occurrence_bounds.low, {0.0}), with(occurrence_bounds.high, {max_persistence})};
  const std::vector<double> steps = with(occurrence_steps(), {0.1});
  const Objective plain{[&all](const double* x) { return markov_log_likelihood(all, x); }};
  std::vector<std::vector<double>> starts;
  for (const Local& optimum : original.occurrence_optima)
    for (double r : start_persistences) starts.push_back(with(optimum.x, {r}));
  const Found uncut = search_placements(plain, starts, bounds, steps, local_refined);

  const std::pair<int, int> stretch = rainy_stretch(t);
  std::optional<CurveFit> stretch_fit;
  ProfileData within;
  if (stretch.second < days_in_year) {
    within.totals = within_stretch(t, stretch);
    within.transitions = within_stretch(data.transitions, stretch);
    const Objective smooth{[&within](const double* x) { return markov_log_likelihood(within, x); }};
    // From the original's curve under the cut, where it has one (the
    // persistence changes little of the curve), else from the edge.
    std::vector<std::vector<double>> given;
    if (original.cut_optimum)
      for (double r : start_persistences) given.push_back(with(original.cut_optimum->x, {r}));
    if (const std::optional<Found> with_cut =
            fit_with_cut(smooth, stretch, uncut.best.x[0], bounds, {{start_persistences[0]}}, given))
      stretch_fit = curve_fit(with_cut->best, smooth, steps, bounds, with_cut->placement);
  }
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
  result.parameters = record_of(result.occurrence.parameters, a);
  result.profile.persistence = static_cast<float>(result.occurrence.parameters[3]);
  result.cut_acts = cut_acts_on(t, result.parameters);
  return result;
}

}  // namespace ombrix::fit_detail
