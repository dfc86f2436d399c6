#include "fit/fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "model/expectations.h"

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The probability curve's shape, widened as the likelihoods use it.
constexpr double probability_shape = probability_curve_shape;

// ---------------------------------------------------------------------------
// The likelihoods

// calcGauss's curve in double precision, with its exact placement of days, so
// that the optimiser sees a smooth function of the parameters rather than
// one rounded to single precision at every step.
double curve(double amplitude, double location, double width, double shape, int day) {
  double x = static_cast<double>(day) + (182.0 - location);
  x = std::fmod(x, 365.0) + (location - 182.0);
  const double distance = std::fabs(x - location);
  const double power = shape == 2.0 ? distance * distance : std::pow(distance, shape);
  const double denominator = 2.0 * (shape == 2.0 ? width * width : std::pow(width, shape));
  return amplitude * std::exp(-power / denominator);
}

// ln of the largest power width^shape and distance^shape (distance up to 365
// days) that single precision holds with room to spare (FLT_MAX is e^88.7).
constexpr double max_log_power = 85.0;

// Keeps the logarithms finite where a curve reaches 0 or 1.
constexpr double tiny = 1e-300;

// Bernoulli log-likelihood of the rainy and dry days.
double occurrence_log_likelihood(const DayTotals& t, const double* x) {
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double p =
        std::clamp(curve(x[0], x[1], x[2], probability_shape, static_cast<int>(d)), tiny, 1.0 - 1e-15);
    sum += t.wet_days[d] * std::log(p) + (t.days[d] - t.wet_days[d]) * std::log1p(-p);
  }
  return sum;
}

// Exponential log-likelihood of the rainy days' amounts: sum of -ln v - y / v.
double amounts_log_likelihood(const DayTotals& t, const double* x) {
  // The generator takes width^shape in single precision: beyond its range the
  // curve it draws with is not a number, whatever the formula says here.
  if (x[3] * std::log(x[2]) > max_log_power) return -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = std::max(curve(x[0], x[1], x[2], x[3], static_cast<int>(d)), tiny);
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

struct Objective {
  const DayTotals* totals;
  double (*log_likelihood)(const DayTotals&, const double*);
};

double negative_log_likelihood(unsigned, const double* x, double*, void* data) {
  const auto* objective = static_cast<const Objective*>(data);
  const double value = -objective->log_likelihood(*objective->totals, x);
  // NLopt stops on a NaN; a huge value steers it away instead.
  return std::isfinite(value) ? value : 1e300;
}

// A day whose probability curve must lie above the cut (sign +1) or at or
// below it (-1), with a margin that outlasts the rounding to single precision.
struct CutConstraint {
  int day;
  double sign;
};

// How far the occurrence parameters `x` break `c`: at most 0 where it holds.
double violation(const CutConstraint& c, const double* x) {
  const double p = curve(x[0], x[1], x[2], probability_shape, c.day);
  return c.sign * (rain_probability_cut - p) + rain_probability_cut * 1e-5;
}

// NLopt's form of a constraint: it holds where the value is at most 0.
double cut_constraint(unsigned, const double* x, double*, void* data) {
  return violation(*static_cast<const CutConstraint*>(data), x);
}

// The box a search stays in, one bound of each side per parameter.
struct Bounds {
  std::vector<double> low;
  std::vector<double> high;
};

// When a search stops: the relative change of the parameters, or the number of
// evaluations of the objective.
struct Stopping {
  double xtol;
  int max_evaluations;
};

struct Local {
  std::vector<double> x;
  double value;  // the negative log-likelihood at x
  nlopt_result result;
  bool started = true;  // false: the inputs were refused before NLopt saw them (can_start)
};

// Whether NLopt may be started from `x` with `steps` in `bounds`: every start,
// step and bound a finite number, one of each per parameter, each step above 0
// and at most half its box (BOBYQA's first model reaches a step each way and
// refuses a narrower box). NLopt 2.7's BOBYQA, given a step it cannot scale by
// (one not finite), reads and writes past the parameter vector on its way out,
// so nothing doubtful may reach it.
bool can_start(const std::vector<double>& x, const Bounds& bounds, const std::vector<double>& steps) {
  const std::size_t n = x.size();
  if (n == 0 || bounds.low.size() != n || bounds.high.size() != n || steps.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double low = bounds.low[i], high = bounds.high[i], step = steps[i];
    if (!std::isfinite(x[i]) || !std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step))
      return false;
    if (!(step > 0.0) || !(high - low >= 2.0 * step)) return false;
  }
  return true;
}

// One local search by NLopt's `algorithm` from `x` (first clamped into the
// bounds), with initial steps `steps`, keeping every constraint of
// `constraints` (for an algorithm that takes inequality constraints, such as
// COBYLA; the result may still break one, so the caller checks). After a failed
// search, `value` is the objective where it stopped. Inputs can_start refuses
// give a search not started: `x` as given, `value` +infinity, result
// NLOPT_INVALID_ARGS.
Local minimise(const Objective& objective, nlopt_algorithm algorithm, std::vector<double> x,
               const Bounds& bounds, const std::vector<double>& steps, Stopping stopping,
               std::span<const CutConstraint> constraints = {}) {
  if (!can_start(x, bounds, steps))
    return {std::move(x), std::numeric_limits<double>::infinity(), NLOPT_INVALID_ARGS, false};
  const unsigned n = static_cast<unsigned>(x.size());
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(algorithm, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), bounds.low.data());
  nlopt_set_upper_bounds(opt.get(), bounds.high.data());
  nlopt_set_initial_step(opt.get(), steps.data());
  nlopt_set_min_objective(opt.get(), &negative_log_likelihood, const_cast<Objective*>(&objective));
  // NLopt only reads the data of a constraint.
  for (const CutConstraint& c : constraints)
    nlopt_add_inequality_constraint(opt.get(), &cut_constraint, const_cast<CutConstraint*>(&c), 0.0);
  nlopt_set_xtol_rel(opt.get(), stopping.xtol);
  nlopt_set_ftol_abs(opt.get(), 1e-10);
  nlopt_set_maxeval(opt.get(), stopping.max_evaluations);
  for (unsigned i = 0; i < n; ++i) x[i] = std::clamp(x[i], bounds.low[i], bounds.high[i]);
  double value = 0.0;
  const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
  if (result < 0) value = negative_log_likelihood(n, x.data(), nullptr, const_cast<Objective*>(&objective));
  return {std::move(x), value, result};
}

// A coarse search and the tight one that refines it.
constexpr Stopping coarse_stopping{1e-4, 400};
constexpr Stopping fine_stopping{1e-10, 5000};

// Standard errors from the inverse of the observed information, the Hessian of
// the negative log-likelihood by central differences.
std::vector<double> standard_errors(const Objective& objective, const std::vector<double>& x,
                                    const std::vector<double>& scales) {
  const std::size_t n = x.size();
  const auto f = [&objective, n](std::vector<double> at) {
    return negative_log_likelihood(static_cast<unsigned>(n), at.data(), nullptr,
                                   const_cast<Objective*>(&objective));
  };
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = 1e-4 * std::max(std::fabs(x[i]), scales[i]);
  std::vector<std::vector<double>> a(n, std::vector<double>(2 * n, 0.0));
  const double centre = f(x);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      double value;
      if (i == j) {
        std::vector<double> up = x, down = x;
        up[i] += h[i];
        down[i] -= h[i];
        value = (f(up) - 2.0 * centre + f(down)) / (h[i] * h[i]);
      } else {
        std::vector<double> pp = x, pm = x, mp = x, mm = x;
        pp[i] += h[i], pp[j] += h[j];
        pm[i] += h[i], pm[j] -= h[j];
        mp[i] -= h[i], mp[j] += h[j];
        mm[i] -= h[i], mm[j] -= h[j];
        value = (f(pp) - f(pm) - f(mp) + f(mm)) / (4.0 * h[i] * h[j]);
      }
      a[i][j] = a[j][i] = value;
    }
    a[i][n + i] = 1.0;
  }
  // Gauss-Jordan with partial pivoting on [H | I].
  std::vector<double> errors(n, nan);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > 0.0)) return errors;
    std::swap(a[c], a[pivot]);
    const double diagonal = a[c][c];
    for (double& v : a[c]) v /= diagonal;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double factor = a[r][c];
      for (std::size_t k = 0; k < 2 * n; ++k) a[r][k] -= factor * a[c][k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double variance = a[i][n + i];
    errors[i] = variance > 0.0 ? std::sqrt(variance) : nan;
  }
  return errors;
}

const char* describe(const Local& local) {
  if (!local.started)
    return "not started: a start, step or bound was not a finite number, or a step outgrew its box";
  switch (local.result) {
    case NLOPT_SUCCESS:
      return "success";
    case NLOPT_STOPVAL_REACHED:
      return "stop value reached";
    case NLOPT_FTOL_REACHED:
      return "function tolerance reached";
    case NLOPT_XTOL_REACHED:
      return "parameter tolerance reached";
    case NLOPT_MAXEVAL_REACHED:
      return "evaluation limit reached";
    case NLOPT_MAXTIME_REACHED:
      return "time limit reached";
    case NLOPT_FAILURE:
      return "failure";
    case NLOPT_INVALID_ARGS:
      return "invalid arguments";
    case NLOPT_OUT_OF_MEMORY:
      return "out of memory";
    case NLOPT_ROUNDOFF_LIMITED:
      return "roundoff limited";
    case NLOPT_FORCED_STOP:
      return "forced stop";
    default:
      return "unknown result";
  }
}

// Locations over the whole range that calcGauss tells apart: -182..182 wrap
// around the end of the year, 182..365 do not.
constexpr double location_low = -182.5;
constexpr double location_high = 365.0;
// The least amplitude a search with the cut starts from: a little above the
// cut, so the width that puts the curve at the cut stays finite.
constexpr double least_start_amplitude = 0.051;
// A seasonal curve: a peak narrower than this, or a volume shape below 0.5
// (a cusp on a plateau), would chase the noise of single days' means.
constexpr double minimum_width = 5.0;
// 365^shape must stay within single precision (see max_log_power).
constexpr double max_shape = 14.0;

// Starting points with the location spread over the year (every 365/8 days
// over the whole range calcGauss tells apart), the other parameters as given.
std::vector<std::vector<double>> spread_starts(const std::vector<double>& start) {
  std::vector<std::vector<double>> starts;
  for (int k = -3; k < 8; ++k) {
    std::vector<double> x = start;
    x[1] = 365.0 / 8.0 * k;
    starts.push_back(std::move(x));
  }
  return starts;
}

// A coarse search from every start, then the best few refined to a tight
// tolerance. Precondition: `starts` is not empty. The values compared are
// never NaN (negative_log_likelihood's, or +infinity for a search not started),
// so the sort's order is strict.
Local search(const Objective& objective, nlopt_algorithm algorithm,
             const std::vector<std::vector<double>>& starts, const Bounds& bounds,
             const std::vector<double>& steps) {
  std::vector<Local> coarse;
  for (const std::vector<double>& x : starts)
    coarse.push_back(minimise(objective, algorithm, x, bounds, steps, coarse_stopping));
  std::sort(coarse.begin(), coarse.end(), [](const Local& a, const Local& b) { return a.value < b.value; });
  // The first refinement is kept even when no search could start, so the
  // result always has a parameter vector and a reason.
  Local best = minimise(objective, algorithm, coarse.front().x, bounds, steps, fine_stopping);
  for (std::size_t i = 1; i < std::min<std::size_t>(3, coarse.size()); ++i) {
    Local fine = minimise(objective, algorithm, coarse[i].x, bounds, steps, fine_stopping);
    if (fine.value < best.value) best = std::move(fine);
  }
  return best;
}

bool converged(nlopt_result r) {
  return r == NLOPT_SUCCESS || r == NLOPT_FTOL_REACHED || r == NLOPT_XTOL_REACHED ||
         r == NLOPT_STOPVAL_REACHED;
}

CurveFit curve_fit(const Local& best, const Objective& objective, const std::vector<double>& scales,
                   const Bounds& bounds) {
  CurveFit fit;
  // The generator reads single-precision parameters: the fit is what they say.
  for (double v : best.x) fit.parameters.push_back(static_cast<float>(v));
  fit.converged = best.started && converged(best.result);
  fit.status = describe(best);
  fit.standard_errors = standard_errors(objective, best.x, scales);
  fit.limits = {bounds.low, bounds.high};
  return fit;
}

// Initial steps of the searches and scales of the standard errors' differences.
std::vector<double> occurrence_steps() { return {0.05, 20.0, 10.0}; }
std::vector<double> amounts_steps(double amplitude) { return {0.2 * amplitude, 20.0, 10.0, 0.3}; }

// A centred moving window of `half` days each side, around the year.
template <class F>
double peak_over_windows(int half, F&& value_of_window) {
  double best = 0.0;
  for (int d = 0; d < days_in_year; ++d) best = std::max(best, value_of_window(d, half));
  return best;
}

// The shortest stretch of the year, around its end if need be, that holds
// every rainy day of the record: first day and length. Length 365 when every
// day of the year has rain somewhere in the record.
std::pair<int, int> rainy_stretch(const DayTotals& t) {
  // The longest circular run of days without rain is what lies outside.
  int best_length = 0, best_start = 0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.wet_days[day_index(d)] > 0.0 || t.wet_days[day_index((d + days_in_year - 1) % days_in_year)] == 0.0)
      continue;
    int length = 0;
    while (length < days_in_year && t.wet_days[day_index((d + length) % days_in_year)] == 0.0) ++length;
    if (length > best_length) best_length = length, best_start = d;
  }
  return {(best_start + best_length) % days_in_year, days_in_year - best_length};
}

// The generator's occurrence model with the cut. Its likelihood is highest
// where the days above the cut are exactly the shortest stretch holding every
// rainy day (each further day costs its dry days' share), so the fit keeps the
// stretch's end days above the cut and their outer neighbours at or below it,
// and maximises the likelihood of the days within: a smooth problem under four
// smooth constraints, for COBYLA. Not a candidate (empty result) when rain
// falls on every day of the year.
std::optional<Local> fit_with_cut(const DayTotals& t, double amplitude, const Bounds& bounds,
                                  DayTotals& within) {
  const auto [first, length] = rainy_stretch(t);
  if (length >= days_in_year) return std::nullopt;
  const int last = (first + length - 1) % days_in_year;
  within = DayTotals{};
  for (int k = 0; k < length; ++k) {
    const std::size_t d = day_index((first + k) % days_in_year);
    within.days[d] = t.days[d];
    within.wet_days[d] = t.wet_days[d];
    within.wet_rain[d] = t.wet_rain[d];
  }
  const CutConstraint constraints[4] = {{first, 1.0},
                                        {last, 1.0},
                                        {(first + days_in_year - 1) % days_in_year, -1.0},
                                        {(last + 1) % days_in_year, -1.0}};
  const Objective objective{&within, &occurrence_log_likelihood};

  // Starts on the edge: the peak in the middle of the stretch, the width that
  // puts the curve at the cut half a day beyond its ends, a few amplitudes
  // (each a little above the cut, so that width is finite).
  const double half = 0.5 * length;
  double middle = first + 0.5 * (length - 1);
  if (middle >= days_in_year) middle -= days_in_year;
  std::vector<std::vector<double>> starts;
  for (double factor : {0.8, 1.0, 1.25, 1.6, 2.0}) {
    const double a = std::min(amplitude * factor, 0.99);
    if (!(a > least_start_amplitude)) continue;
    const double width = half / std::sqrt(2.0 * std::log(a / rain_probability_cut));
    starts.push_back({a, middle, width});
    // A location past 182 does not wrap; the same peak a year earlier does.
    if (middle > 182.0) starts.push_back({a, middle - days_in_year, width});
  }

  std::vector<double> small = occurrence_steps();
  for (double& v : small) v *= 0.1;  // the feasible region is a thin slab
  std::optional<Local> best;
  for (const std::vector<double>& start : starts) {
    Local local = minimise(objective, NLOPT_LN_COBYLA, start, bounds, small, fine_stopping, constraints);
    bool feasible = true;
    for (const CutConstraint& c : constraints) feasible = feasible && violation(c, local.x.data()) <= 1e-12;
    if (local.result < 0 || !feasible) continue;
    if (!best || local.value < best->value) best = std::move(local);
  }
  return best;
}

// A part that was not searched: `n` parameters NaN, not converged, `why`.
CurveFit not_fitted(std::size_t n, const Bounds& bounds, const char* why) {
  CurveFit fit;
  fit.parameters.assign(n, nan);
  fit.standard_errors.assign(n, nan);
  fit.log_likelihood = nan;
  fit.status = why;
  fit.limits = {bounds.low, bounds.high};
  return fit;
}

}  // namespace

bool sums_are_finite(const DayTotals& t) {
  for (const auto* figures : {&t.days, &t.wet_days, &t.wet_rain}) {
    double total = 0.0;
    for (double v : *figures) {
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
  if (!std::isfinite(fit.parameters[i])) return LimitPlace::not_finite;
  const float value = static_cast<float>(fit.parameters[i]);
  if (value <= static_cast<float>(fit.limits.low[i])) return LimitPlace::on_low;
  if (value >= static_cast<float>(fit.limits.high[i])) return LimitPlace::on_high;
  return LimitPlace::inside;
}

std::vector<LimitHit> limit_hits(const FitResult& fit) {
  std::vector<LimitHit> hits;
  const std::pair<const CurveFit*, int> parts[] = {{&fit.occurrence, kProbabilityAmplitude},
                                                   {&fit.amounts, kVolumeAmplitude}};
  for (const auto& [part, first_field] : parts) {
    for (std::size_t i = 0; i < part->parameters.size(); ++i) {
      const LimitPlace place = limit_place(*part, i);
      if (place == LimitPlace::inside) continue;
      const double limit = place == LimitPlace::on_low    ? part->limits.low[i]
                           : place == LimitPlace::on_high ? part->limits.high[i]
                                                          : nan;
      hits.push_back({first_field + static_cast<int>(i), place, limit});
    }
  }
  return hits;
}

FitResult fit_parameters(const DayTotals& t) {
  // Starting heights: the highest rainy share and the highest mean amount over
  // a month-long window; the locations come from spread_starts.
  const auto window = [](int centre, int half, auto numerator, auto denominator) {
    double num = 0.0, den = 0.0;
    for (int k = -half; k <= half; ++k) {
      const int d = ((centre + k) % days_in_year + days_in_year) % days_in_year;
      num += numerator(d);
      den += denominator(d);
    }
    return den > 0.0 ? num / den : 0.0;
  };
  const double peak_share = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_days[day_index(i)]; },
        [&t](int i) { return t.days[day_index(i)]; });
  });
  const double peak_amount = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_rain[day_index(i)]; },
        [&t](int i) { return t.wet_days[day_index(i)]; });
  });

  FitResult result;
  // The boxes of the searches: amplitude, location, width (and the volume's
  // shape); the volume's amplitude in mm.
  const Bounds occurrence_bounds{{1e-6, location_low, minimum_width}, {1.0 - 1e-9, location_high, 1e4}};
  const Bounds amounts_bounds{{1e-6, location_low, minimum_width, 0.5}, {1e6, location_high, 1e4, max_shape}};
  if (!sums_are_finite(t)) {
    // Starts and steps made of such sums would not be numbers: nothing is
    // searched.
    const char* why = "not fitted: the record's sums are not finite numbers";
    result.occurrence = not_fitted(3, occurrence_bounds, why);
    result.amounts = not_fitted(4, amounts_bounds, why);
    const auto n = static_cast<float>(nan);
    result.parameters = RAINPARAMETERS(n, n, n, probability_curve_shape, n, n, n, n, 0.0f);
    return result;
  }
  const Objective plain{&t, &occurrence_log_likelihood};
  const Local uncut =
      search(plain, NLOPT_LN_BOBYQA, spread_starts({std::clamp(peak_share, 0.01, 0.95), 0.0, 50.0}),
             occurrence_bounds, occurrence_steps());
  // The generator's own model, the cut included.
  DayTotals within;
  const std::optional<Local> with_cut = fit_with_cut(t, uncut.x[0], occurrence_bounds, within);

  // Within the box, so that the first step (a fifth of the start) fits in it
  // as BOBYQA requires: a record heavier than the box allows is then fitted
  // on its upper limit.
  const double amount = std::clamp(peak_amount, 0.01, amounts_bounds.high[0]);
  const Objective amounts{&t, &amounts_log_likelihood};
  const Local amounts_best = search(amounts, NLOPT_LN_BOBYQA, spread_starts({amount, 0.0, 50.0, 2.0}),
                                    amounts_bounds, amounts_steps(amount));
  result.amounts = curve_fit(amounts_best, amounts, amounts_steps(amount), amounts_bounds);

  // Each part's parameters in their order: amplitude, location, width (and the
  // volume's shape).
  const auto f = [](double v) { return static_cast<float>(v); };
  const auto record = [&f](const std::vector<double>& o, const std::vector<double>& a) {
    return RAINPARAMETERS(f(o[0]), f(o[1]), f(o[2]), probability_curve_shape, f(a[0]), f(a[1]), f(a[2]),
                          f(a[3]), 0.0f);
  };
  // Both occurrence models have three parameters and describe the same days,
  // so their likelihoods compare directly: the better one is kept. A record
  // made by the generator favours the cut; a record with rain all year round
  // cannot be had with it.
  CurveFit uncut_fit = curve_fit(uncut, plain, occurrence_steps(), occurrence_bounds);
  const RAINPARAMETERS uncut_record = record(uncut_fit.parameters, result.amounts.parameters);
  uncut_fit.log_likelihood = occurrence_log_likelihood(t, uncut_record, false);
  result.occurrence = uncut_fit;
  result.parameters = uncut_record;
  if (with_cut) {
    // Its curvature is that of the days within the stretch; the constraints
    // only narrow it, so these errors err on the large side.
    const Objective smooth{&within, &occurrence_log_likelihood};
    CurveFit cut_fit = curve_fit(*with_cut, smooth, occurrence_steps(), occurrence_bounds);
    const RAINPARAMETERS cut_record = record(cut_fit.parameters, result.amounts.parameters);
    cut_fit.log_likelihood = occurrence_log_likelihood(t, cut_record, true);
    if (cut_fit.log_likelihood > uncut_fit.log_likelihood) {
      result.uses_cut = true;
      result.other_occurrence = uncut_fit;
      result.occurrence = cut_fit;
      result.parameters = cut_record;
    } else {
      result.other_occurrence = cut_fit;
    }
  }
  result.amounts.log_likelihood = amounts_log_likelihood(t, result.parameters);
  return result;
}

double occurrence_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  const DaySeries probability = record_curves(p).probability;
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    const double wet = t.wet_days[d];
    const double dry = t.days[d] - wet;
    if (cut && !(value > rain_probability_cut)) {
      if (wet > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    // A value of 1 or more rains every day; at most 0 (uncut) never.
    const double q = std::clamp(value, 0.0, 1.0);
    if (wet > 0.0) sum += wet * std::log(q);
    if (dry > 0.0) sum += dry * std::log1p(-q);
  }
  return sum;
}

double amounts_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p) {
  const DaySeries volume = record_curves(p).volume;
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = volume[d];
    if (!(v > 0.0)) return -std::numeric_limits<double>::infinity();
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

std::vector<double> occurrence_standard_errors(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  DayTotals used = t;
  if (cut) {
    const DayCurves curves = day_curves(p);
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] == 0.0) used.days[d] = used.wet_days[d] = used.wet_rain[d] = 0.0;
  }
  const Objective objective{&used, &occurrence_log_likelihood};
  return standard_errors(objective, {p[kProbabilityAmplitude], p[kProbabilityLocation], p[kProbabilityWidth]},
                         occurrence_steps());
}

std::vector<double> amounts_standard_errors(const DayTotals& t, const RAINPARAMETERS& p) {
  const Objective objective{&t, &amounts_log_likelihood};
  return standard_errors(objective,
                         {p[kVolumeAmplitude], p[kVolumeLocation], p[kVolumeWidth], p[kVolumeShape]},
                         amounts_steps(p[kVolumeAmplitude]));
}

double share_of_rain_below_cut(const DayTotals& t, const RAINPARAMETERS& p) {
  const DayCurves curves = day_curves(p);
  double below = 0.0, wet = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    wet += t.wet_days[d];
    if (curves.rain_probability[d] == 0.0) below += t.wet_days[d];
  }
  return wet > 0.0 ? below / wet : 0.0;
}

}  // namespace ombrix
