#include "fit/dry_memory_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fit/minimise.h"
#include "fit/search.h"
#include "model/dry_memory.h"

namespace ombrix {

namespace {

// The box of the ratio and its search's step; the ratio's starts, about the
// first-order chain's 1 on either side.
constexpr double memory_step = 0.3;
constexpr double start_memories[] = {0.6, 1.0, 1.6};

// The terms of `count` days of which `wet` are rainy, at chance q.
double days_at(double count, double wet, double q) {
  double sum = 0.0;
  if (wet > 0.0) sum += wet * std::log(q);
  if (count - wet > 0.0) sum += (count - wet) * std::log1p(-q);
  return sum;
}

// Day d under probability p, persistence r and ratio m: the first-order
// day's terms with the days after one and after two or more dry days moved
// from the pooled chance q to their own.
double memory_day(const DayTotals& t, const DayTransitions& m, std::size_t d, double p, double r,
                  double memory) {
  double sum = fit_detail::markov_day(t, m, d, p, r, std::log1p(-r));
  if (memory == static_cast<double>(no_dry_memory)) return sum;
  const double q = wet_after_dry_chance(p, r);
  const DryChances c = dry_chances(q, memory);
  sum += days_at(m.after_dry_once[d], m.wet_after_dry_once[d], c.after_one) -
         days_at(m.after_dry_once[d], m.wet_after_dry_once[d], q);
  sum += days_at(m.after_dry_again[d], m.wet_after_dry_again[d], c.after_more) -
         days_at(m.after_dry_again[d], m.wet_after_dry_again[d], q);
  return std::isnan(sum) ? -std::numeric_limits<double>::infinity() : sum;
}

}  // namespace

double memory_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, double memory,
                             bool cut) {
  return memory_log_likelihood(data, record_curves(p).probability, persistence, memory, cut);
}

double memory_log_likelihood(const FitData& data, const DaySeries& probability, double persistence,
                             double memory, bool cut) {
  const DayTotals& t = data.totals;
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    // Under the cut such a day is never rainy, whatever the days before.
    if (cut && !(value > rain_probability_cut)) {
      if (t.wet_days[d] > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    sum += memory_day(t, data.transitions, d, std::clamp(value, 0.0, 1.0), persistence, memory);
  }
  return sum;
}

namespace fit_detail {

double memory_markov_log_likelihood(const ProfileData& data, const double* x, bool cut) {
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (data.totals.days[d] <= 0.0) continue;
    const double value = curve(x[0], x[1], x[2], probability_shape, static_cast<int>(d));
    if (cut && !(value > rain_probability_cut)) {
      if (data.totals.wet_days[d] > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    const double p = std::clamp(value, tiny, 1.0 - 1e-15);
    sum += memory_day(data.totals, data.transitions, d, p, x[3], x[4]);
  }
  return sum;
}

namespace {

// The best of local searches from `starts`, each given as a whole vector.
Local best_of(const Objective& objective, const std::vector<std::vector<double>>& starts,
              const Bounds& bounds, const std::vector<double>& steps) {
  const Method method{NLOPT_LN_BOBYQA, fine_stopping};
  Local best;
  best.value = std::numeric_limits<double>::infinity();
  for (const std::vector<double>& x : starts) {
    Local found = minimise(objective, method, x, bounds, steps);
    if (found.value < best.value) best = std::move(found);
  }
  return best;
}

// The box of (r, m) and the search's first steps.
const Bounds chain_bounds{{0.0, min_dry_memory}, {max_persistence, max_dry_memory}};
const std::vector<double> chain_steps{0.1, memory_step};

}  // namespace

Local search_memory_on_curve(const FitData& data, const DaySeries& probability,
                             double first_order_persistence, bool cut) {
  const Objective chain{
      [&](const double* y) { return memory_log_likelihood(data, probability, y[0], y[1], cut); }};
  std::vector<std::vector<double>> chain_starts;
  for (const double m : start_memories) chain_starts.push_back({first_order_persistence, m});
  return best_of(chain, chain_starts, chain_bounds, chain_steps);
}

void fit_dry_memory(const FitData& data, const ProfileData& all, ProfileFitResult& result) {
  const CurveFit& first = result.occurrence;
  if (first.parameters.size() != 4 || !std::isfinite(first.log_likelihood)) return;
  const std::vector<double>& a = result.amounts.parameters;
  const bool cut = result.uses_cut;
  // The curve changes little with the ratio: first the persistence and the
  // ratio alone, on the kept curve as the generator reads it (smooth in
  // both, and at m = 1 the first-order fit exactly); then all five from
  // there, the cut applied to the curve in double precision.
  const Local on_curve = search_memory_on_curve(
      data, record_curves(record_of(first.parameters, a)).probability, first.parameters[3], cut);
  if (on_curve.x.size() != 2) return;
  const Objective objective{
      [&all, cut](const double* x) { return memory_markov_log_likelihood(all, x, cut); }};
  const Bounds bounds = placed({with(occurrence_bounds.low, {0.0, min_dry_memory}),
                                with(occurrence_bounds.high, {max_persistence, max_dry_memory})},
                               first.placement.wraps);
  const std::vector<double> steps = with(occurrence_steps(), {0.1, memory_step});
  std::vector<double> from(first.parameters.begin(), first.parameters.begin() + 3);
  from = with(from, {on_curve.x[0], on_curve.x[1]});
  Local best = best_of(objective, {from}, bounds, steps);
  // The generator's reading decides: the whole search must beat the curve's.
  const auto as_read = [&](const std::vector<double>& x) {
    return memory_log_likelihood(data, record_of(x, a), static_cast<float>(x[3]), static_cast<float>(x[4]),
                                 cut);
  };
  if (best.x.size() != 5 || !(as_read(best.x) > as_read(from))) {
    best.x = from;
    best.value = -objective.log_likelihood(from.data());
    best.result = on_curve.result;
  }
  CurveFit fit = curve_fit(best, objective, steps, bounds, first.placement);
  fit.log_likelihood = as_read(fit.parameters);
  result.memory_occurrence = fit;
  result.first_order_aic = aic(first.log_likelihood, 4);
  result.memory_aic = aic(fit.log_likelihood, 5);
  if (!memory_preferred(result.memory_aic, result.first_order_aic)) return;
  result.memory_kept = true;
  result.first_order_occurrence = first;
  result.occurrence = std::move(fit);
}

}  // namespace fit_detail

CurveMemoryFit fit_memory_on_curve(const FitData& data, const DaySeries& probability,
                                   double first_order_persistence, bool cut) {
  using namespace fit_detail;
  CurveMemoryFit fit;
  const Local best = search_memory_on_curve(data, probability, first_order_persistence, cut);
  if (best.x.size() != 2) return fit;
  fit.fitted = true;
  fit.persistence = static_cast<float>(best.x[0]);
  fit.memory = static_cast<float>(best.x[1]);
  fit.log_likelihood = memory_log_likelihood(data, probability, fit.persistence, fit.memory, cut);
  const Objective chain{
      [&](const double* y) { return memory_log_likelihood(data, probability, y[0], y[1], cut); }};
  const std::vector<double> errors = standard_errors(chain, best.x, chain_steps);
  // On a limit the information describes the box, not a maximum.
  const auto inside = [&](std::size_t i) {
    return best.x[i] > chain_bounds.low[i] * (1.0 + 1e-6) && best.x[i] < chain_bounds.high[i] * (1.0 - 1e-6);
  };
  if (errors.size() == 2) {
    if (best.x[0] > 0.0 && inside(0)) fit.persistence_standard_error = errors[0];
    if (inside(1)) fit.memory_standard_error = errors[1];
  }
  return fit;
}

}  // namespace ombrix
