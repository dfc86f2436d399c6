#include "fit/harmonics_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "fit/small_linear.h"
#include "model/record_text.h"

namespace ombrix {

namespace {

// The box of every coefficient: a logit or a log of 60 is far past any
// climate (a chance within e^-60 of 0 or 1, a wet-day mean of 10^26 mm), so
// the box never binds a fit a record can support; it only keeps a search on
// a record that cannot tell a coefficient from running off to infinity.
constexpr double coefficient_limit = 60.0;

// ln(1 / (1 + e^-x)) and ln(1 - 1 / (1 + e^-x)) without overflow.
double log_logistic(double x) { return x < 0.0 ? x - std::log1p(std::exp(x)) : -std::log1p(std::exp(-x)); }
double log_one_minus_logistic(double x) { return log_logistic(-x); }
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The series of coefficients `x` (the first `n`) on `day`, in double precision.
double series_value(const double* x, int n, int day) {
  double sum = x[0];
  for (int j = 1; j < n; ++j) sum += x[j] * harmonic_term(j, day);
  return sum;
}

// One binomial group of a day: `successes` of `trials`, each with chance q.
struct Group {
  double trials;
  double successes;
};

// ln L of the group at q and its derivative in q; a group without trials
// adds nothing whatever q is.
double group_log_likelihood(Group g, double q, double& slope) {
  slope = 0.0;
  double value = 0.0;
  if (g.successes > 0.0) {
    value += g.successes * std::log(q);
    slope += g.successes / q;
  }
  const double failures = g.trials - g.successes;
  if (failures > 0.0) {
    value += failures * std::log1p(-q);
    slope -= failures / (1.0 - q);
  }
  return value;
}

// What an objective reads: the record's sums, the number of coefficients,
// whether r follows them, and the factor that scales the sum to order one.
struct Objective {
  const DayTotals* totals;
  const DayTransitions* transitions;
  int coefficients;
  bool persistence;
  double scale;
};

// The chance of a day is held inside (0, 1) so that a chain's logs stay
// finite where the logistic rounds to 0 or 1.
constexpr double chance_margin = 1e-15;

// -ln L / scale of the occurrence with persistence, and its gradient.
double markov_objective(const Objective& o, const double* x, double* grad) {
  const int n = o.coefficients;
  const double r = x[n];
  double total = 0.0;
  if (grad != nullptr) std::fill(grad, grad + n + 1, 0.0);
  for (int d = 0; d < days_in_year; ++d) {
    const std::size_t i = day_index(d);
    const double p = std::clamp(logistic(series_value(x, n, d)), chance_margin, 1.0 - chance_margin);
    const DayTransitions& t = *o.transitions;
    const Group after_wet{t.after_wet[i], t.wet_after_wet[i]};
    const Group after_dry{t.after_dry[i], t.wet_after_dry[i]};
    const Group alone{o.totals->days[i] - t.after_wet[i] - t.after_dry[i],
                      o.totals->wet_days[i] - t.wet_after_wet[i] - t.wet_after_dry[i]};
    double s_wet = 0.0, s_dry = 0.0, s_alone = 0.0;
    total += group_log_likelihood(after_wet, wet_after_wet_chance(p, r), s_wet);
    total += group_log_likelihood(after_dry, wet_after_dry_chance(p, r), s_dry);
    total += group_log_likelihood(alone, p, s_alone);
    if (grad == nullptr) continue;
    // dq/dp is 1 - r for both chains' chances and 1 alone; dq/dr is 1 - p and -p.
    const double by_p = (s_wet + s_dry) * (1.0 - r) + s_alone;
    const double by_eta = by_p * p * (1.0 - p);
    for (int j = 0; j < n; ++j) grad[j] -= by_eta * harmonic_term(j, d) / o.scale;
    grad[n] -= (s_wet * (1.0 - p) - s_dry * p) / o.scale;
  }
  return -total / o.scale;
}

// -ln L / scale of independent days: a logistic regression.
double bernoulli_objective(const Objective& o, const double* x, double* grad) {
  const int n = o.coefficients;
  double total = 0.0;
  if (grad != nullptr) std::fill(grad, grad + n, 0.0);
  for (int d = 0; d < days_in_year; ++d) {
    const std::size_t i = day_index(d);
    const double eta = series_value(x, n, d);
    const double wet = o.totals->wet_days[i];
    const double days = o.totals->days[i];
    if (wet > 0.0) total += wet * log_logistic(eta);
    if (days - wet > 0.0) total += (days - wet) * log_one_minus_logistic(eta);
    if (grad == nullptr) continue;
    const double by_eta = wet - days * logistic(eta);
    for (int j = 0; j < n; ++j) grad[j] -= by_eta * harmonic_term(j, d) / o.scale;
  }
  return -total / o.scale;
}

// -ln L / scale of exponential amounts of mean exp(series).
double amounts_objective(const Objective& o, const double* x, double* grad) {
  const int n = o.coefficients;
  double total = 0.0;
  if (grad != nullptr) std::fill(grad, grad + n, 0.0);
  for (int d = 0; d < days_in_year; ++d) {
    const std::size_t i = day_index(d);
    const double eta = series_value(x, n, d);
    const double wet = o.totals->wet_days[i];
    const double rain = o.totals->wet_rain[i];
    if (wet <= 0.0) continue;
    total -= wet * eta + rain * std::exp(-eta);
    if (grad == nullptr) continue;
    const double by_eta = rain * std::exp(-eta) - wet;
    for (int j = 0; j < n; ++j) grad[j] -= by_eta * harmonic_term(j, d) / o.scale;
  }
  return -total / o.scale;
}

enum class Part { occurrence, amounts };
struct Search {
  Objective objective;
  Part part;
};

double evaluate(const Search& s, const double* x, double* grad) {
  if (s.part == Part::amounts) return amounts_objective(s.objective, x, grad);
  return s.objective.persistence ? markov_objective(s.objective, x, grad)
                                 : bernoulli_objective(s.objective, x, grad);
}

// NLopt's form of the objective.
double nlopt_objective(unsigned, const double* x, double* grad, void* data) {
  return evaluate(*static_cast<const Search*>(data), x, grad);
}

struct Optimum {
  std::vector<double> x;
  nlopt_result result;
};

// One search by NLopt's L-BFGS from `x`, inside the box.
Optimum maximise(const Search& search, std::vector<double> x) {
  const auto n = static_cast<unsigned>(x.size());
  std::vector<double> low(n, -coefficient_limit), high(n, coefficient_limit);
  if (search.objective.persistence && search.part == Part::occurrence) {
    low.back() = 0.0;
    high.back() = persistence_limit;
  }
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LD_LBFGS, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), low.data());
  nlopt_set_upper_bounds(opt.get(), high.data());
  // NLopt only reads the data.
  nlopt_set_min_objective(opt.get(), &nlopt_objective, const_cast<Search*>(&search));
  nlopt_set_xtol_rel(opt.get(), 1e-12);
  nlopt_set_ftol_rel(opt.get(), 1e-15);
  nlopt_set_maxeval(opt.get(), 20000);
  for (unsigned i = 0; i < n; ++i) x[i] = std::clamp(x[i], low[i], high[i]);
  double value = 0.0;
  const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
  return {std::move(x), result};
}

// Standard errors from the observed information: the Hessian of -ln L by
// central differences of the exact gradient. A value on its box's limit
// gets NaN (the information there describes a boundary, not a maximum).
std::vector<double> standard_errors(const Search& search, const std::vector<double>& x) {
  const std::size_t n = x.size();
  const double scale = search.objective.scale;
  Matrix hessian(n, std::vector<double>(n, 0.0));
  std::vector<double> up(n), down(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double h = 1e-5 * std::max(1.0, std::fabs(x[j]));
    std::vector<double> xu = x, xd = x;
    xu[j] += h;
    xd[j] -= h;
    evaluate(search, xu.data(), up.data());
    evaluate(search, xd.data(), down.data());
    for (std::size_t i = 0; i < n; ++i) hessian[i][j] = (up[i] - down[i]) / (2.0 * h) * scale;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      hessian[i][j] = hessian[j][i] = 0.5 * (hessian[i][j] + hessian[j][i]);
  const Matrix covariance = inverse_positive_definite(hessian);
  std::vector<double> errors(n, quiet_nan);
  if (covariance.empty()) return errors;
  for (std::size_t i = 0; i < n; ++i)
    errors[i] = covariance[i][i] > 0.0 ? std::sqrt(covariance[i][i]) : quiet_nan;
  const bool has_r = search.objective.persistence && search.part == Part::occurrence;
  if (has_r && (x.back() <= 0.0 || x.back() >= persistence_limit)) errors.back() = quiet_nan;
  return errors;
}

bool converged(nlopt_result r) { return r > 0 || r == NLOPT_ROUNDOFF_LIMITED; }

const char* result_text(nlopt_result r) {
  const char* text = nlopt_result_to_string(r);
  return text != nullptr ? text : "unknown";
}

// One part fitted with `harmonics`, from `start` (the K - 1 optimum, or the
// constant model's), padded with zero harmonics.
HarmonicPartFit fit_part(const Search& base, int harmonics, std::vector<double> start) {
  Search search = base;
  const int n = coefficient_count(harmonics);
  search.objective.coefficients = n;
  const bool has_r = search.objective.persistence && search.part == Part::occurrence;
  const double r = has_r ? start.back() : 0.0;
  if (has_r) start.pop_back();
  start.resize(day_index(n), 0.0);
  if (has_r) start.push_back(r);
  const Optimum best = maximise(search, start);

  HarmonicPartFit fit;
  fit.series.harmonics = harmonics;
  for (int j = 0; j < n; ++j)
    fit.series.coefficients[day_index(j)] = static_cast<float>(best.x[day_index(j)]);
  fit.persistence = has_r ? static_cast<double>(static_cast<float>(best.x.back())) : 0.0;
  fit.parameters = best.x;
  fit.standard_errors = standard_errors(search, best.x);
  // The likelihood of what is kept: the coefficients (and r) as floats.
  std::vector<double> kept(fit.series.coefficients.begin(), fit.series.coefficients.begin() + n);
  if (has_r) kept.push_back(fit.persistence);
  fit.log_likelihood = -evaluate(search, kept.data(), nullptr) * search.objective.scale;
  fit.parameter_count = n + (has_r ? 1 : 0);
  fit.converged = converged(best.result);
  fit.status = result_text(best.result);
  return fit;
}

void set_criteria(HarmonicPartFit& fit, long observations) {
  fit.observations = observations;
  const double k = fit.parameter_count;
  fit.aic = 2.0 * k - 2.0 * fit.log_likelihood;
  fit.bic = k * std::log(static_cast<double>(observations)) - 2.0 * fit.log_likelihood;
}

struct PartRun {
  std::vector<HarmonicPartFit> candidates;
  HarmonicPartFit kept;
};

// Every K of the settings, each from the one before, the lowest AIC kept (the
// fewer harmonics on a tie).
PartRun fit_all(const Search& search, const std::vector<double>& start, int harmonics, long observations) {
  PartRun run;
  const int first = harmonics == 0 ? smallest_harmonics : harmonics;
  const int last = harmonics == 0 ? largest_chosen_harmonics : harmonics;
  std::vector<double> from = start;
  for (int k = first; k <= last; ++k) {
    HarmonicPartFit fit = fit_part(search, k, from);
    set_criteria(fit, observations);
    from = fit.parameters;
    run.candidates.push_back(std::move(fit));
  }
  run.kept = run.candidates.front();
  for (const HarmonicPartFit& fit : run.candidates)
    if (fit.aic < run.kept.aic) run.kept = fit;
  return run;
}

struct Sums {
  double days = 0, wet = 0, rain = 0;
};
Sums sums_of(const DayTotals& totals) {
  Sums s;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    s.days += totals.days[d];
    s.wet += totals.wet_days[d];
    s.rain += totals.wet_rain[d];
  }
  return s;
}

// The pooled lag-1 persistence, P(wet | wet) - P(wet | dry) over the year,
// held in [0, 0.9]: where the search for r starts.
double pooled_persistence(const DayTransitions& t) {
  double after_wet = 0, wet_wet = 0, after_dry = 0, wet_dry = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    after_wet += t.after_wet[d];
    wet_wet += t.wet_after_wet[d];
    after_dry += t.after_dry[d];
    wet_dry += t.wet_after_dry[d];
  }
  if (!(after_wet > 0.0) || !(after_dry > 0.0)) return 0.0;
  return std::clamp(wet_wet / after_wet - wet_dry / after_dry, 0.0, 0.9);
}

double share_below_cut(const DayTotals& totals, const HarmonicShape& shape, double wet) {
  const RecordCurves curves = harmonic_curves(shape);
  double below = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (!(static_cast<double>(curves.probability[d]) > rain_probability_cut)) below += totals.wet_days[d];
  return wet > 0.0 ? below / wet : 0.0;
}

}  // namespace

HarmonicsFitResult fit_harmonics(const DayTotals& totals, const DayTransitions& transitions,
                                 const HarmonicsFitSettings& settings) {
  const Sums s = sums_of(totals);
  const Search occurrence{{&totals, &transitions, 1, settings.persistence, std::max(s.days, 1.0)},
                          Part::occurrence};
  const Search amounts{{&totals, &transitions, 1, false, std::max(s.wet, 1.0)}, Part::amounts};
  std::vector<double> occurrence_start{std::log(s.wet / (s.days - s.wet))};
  if (settings.persistence) occurrence_start.push_back(pooled_persistence(transitions));
  const std::vector<double> amounts_start{std::log(s.rain / s.wet)};

  PartRun o = fit_all(occurrence, occurrence_start, settings.harmonics, static_cast<long>(s.days));
  PartRun a = fit_all(amounts, amounts_start, settings.harmonics, static_cast<long>(s.wet));
  HarmonicsFitResult result;
  result.occurrence = o.kept;
  result.amounts = a.kept;
  result.occurrence_candidates = std::move(o.candidates);
  result.amounts_candidates = std::move(a.candidates);
  result.shape = {result.occurrence.series, result.amounts.series};
  result.profile.persistence = static_cast<float>(result.occurrence.persistence);
  result.rain_below_cut_share = share_below_cut(totals, result.shape, s.wet);
  return result;
}

namespace {

// Dry memory on the kept probability curve, kept by the peak form's rule.
void add_dry_memory(const FitData& data, const RecordCurves& curves, HarmonicsFitResult& result) {
  // The harmonic likelihood is without the occurrence cut; so is this one.
  constexpr bool cut = false;
  const int k = result.occurrence.parameter_count;
  const double first = memory_log_likelihood(data, curves.probability, result.profile.persistence,
                                             static_cast<double>(no_dry_memory), cut);
  result.memory = fit_memory_on_curve(data, curves.probability, result.profile.persistence, cut);
  if (!result.memory.fitted || !std::isfinite(first)) return;
  result.first_order_aic = aic(first, k);
  result.memory_aic = aic(result.memory.log_likelihood, k + 1);
  if (!memory_preferred(result.memory_aic, result.first_order_aic)) return;
  result.memory_kept = true;
  result.profile.persistence = result.memory.persistence;
  result.profile.dry_memory = result.memory.memory;
}

}  // namespace

HarmonicsFitResult fit_harmonic_model(const FitData& data, const HarmonicsFitSettings& settings) {
  HarmonicsFitResult result = fit_harmonics(data.totals, data.transitions, settings);
  const RecordCurves curves = harmonic_curves(result.shape);
  if (settings.persistence) add_dry_memory(data, curves, result);
  const double occurrence_log_likelihood =
      result.memory_kept ? result.memory.log_likelihood : result.occurrence.log_likelihood;
  const int occurrence_parameters = result.occurrence.parameter_count + (result.memory_kept ? 1 : 0);
  const double occurrence_aic = result.memory_kept ? result.memory_aic : result.occurrence.aic;
  result.parameter_count = occurrence_parameters + result.amounts.parameter_count;
  result.log_likelihood = occurrence_log_likelihood + result.amounts.log_likelihood;
  result.aic = occurrence_aic + result.amounts.aic;
  // The tail's likelihood is of the volume curve as drawn: so is the one it
  // is compared with.
  const TailBase base{curves.volume, result.profile,
                      profile_amounts_log_likelihood(data, curves.volume, result.profile), result.aic};
  result.tail = fit_tail(data, base);
  if (result.tail.kept) {
    result.profile = result.tail.profile;
    result.parameter_count += tail_parameter_count;
    result.log_likelihood = occurrence_log_likelihood + result.tail.log_likelihood_with;
    result.aic = result.tail.aic_with;
  }
  return result;
}

double harmonic_occurrence_log_likelihood(const DayTotals& totals, const DayTransitions& transitions,
                                          const std::vector<double>& x, double persistence) {
  const bool chain = persistence != 0.0;
  const Search search{{&totals, &transitions, static_cast<int>(x.size()), chain, 1.0}, Part::occurrence};
  std::vector<double> at = x;
  if (chain) at.push_back(persistence);
  return -evaluate(search, at.data(), nullptr);
}

double harmonic_amounts_log_likelihood(const DayTotals& totals, const std::vector<double>& x) {
  const Search search{{&totals, nullptr, static_cast<int>(x.size()), false, 1.0}, Part::amounts};
  return -evaluate(search, x.data(), nullptr);
}

}  // namespace ombrix
