#include "fit/fit.h"

#include <nlopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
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
double bernoulli_log_likelihood(const DayTotals& t, const double* x) {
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
double exponential_log_likelihood(const DayTotals& t, const double* x) {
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

// One day of the year under persistence r with probability p: the days
// without a usable day before take p; those after a rainy day p + r (1 - p),
// those after a dry day p (1 - r). `log_stay_dry` is ln(1 - r), the same on
// every day: 1 - (p + r (1 - p)) = (1 - p)(1 - r), and p (1 - r) has the
// logarithm ln p + ln(1 - r), so a day takes four logarithms.
double markov_day(const DayTotals& t, const DayTransitions& m, std::size_t d, double p, double r,
                  double log_stay_dry) {
  const double first = t.days[d] - m.after_wet[d] - m.after_dry[d];
  const double first_wet = t.wet_days[d] - m.wet_after_wet[d] - m.wet_after_dry[d];
  const double wet_after_dry = m.wet_after_dry[d], dry_after_dry = m.after_dry[d] - wet_after_dry;
  const double wet_after_wet = m.wet_after_wet[d], dry_after_wet = m.after_wet[d] - wet_after_wet;
  const double log_wet = std::log(p), log_dry = std::log1p(-p);
  double sum = 0.0;
  if (first_wet > 0.0) sum += first_wet * log_wet;
  if (first - first_wet > 0.0) sum += (first - first_wet) * log_dry;
  if (wet_after_wet > 0.0) sum += wet_after_wet * std::log(p + r * (1.0 - p));
  if (dry_after_wet > 0.0) sum += dry_after_wet * (log_dry + log_stay_dry);
  if (wet_after_dry > 0.0) sum += wet_after_dry * (log_wet + log_stay_dry);
  if (dry_after_dry > 0.0) sum += dry_after_dry * std::log1p(-p * (1.0 - r));
  return sum;
}

// What the profile's likelihoods read: the occurrence's sums and transitions
// (both restricted to the days above the cut for the cut model), and the
// rainy days, one by one and summed per day.
struct ProfileData {
  DayTotals totals;
  DayTransitions transitions;
  const std::vector<WetDay>* wet = nullptr;
  std::array<double, days_in_year> log_rain{};  // sum of ln y per day, for the gamma
};

// Markov log-likelihood: x = amplitude, location, width, persistence.
double markov_log_likelihood(const ProfileData& data, const double* x) {
  const double log_stay_dry = std::log1p(-x[3]);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (data.totals.days[d] <= 0.0) continue;
    const double p =
        std::clamp(curve(x[0], x[1], x[2], probability_shape, static_cast<int>(d)), tiny, 1.0 - 1e-15);
    sum += markov_day(data.totals, data.transitions, d, p, x[3], log_stay_dry);
  }
  return sum;
}

// The volume curve on every day, or nothing where its power overflows single
// precision (as for the exponential).
bool volume_days(const double* x, std::array<double, days_in_year>& v) {
  if (x[3] * std::log(x[2]) > max_log_power) return false;
  for (std::size_t d = 0; d < days_in_year; ++d)
    v[d] = std::max(curve(x[0], x[1], x[2], x[3], static_cast<int>(d)), tiny);
  return true;
}

// The mixture's log-likelihood of the rainy days with volume curve `v`: a
// rainy day's density is w e^(-y/(aV))/(aV) + (1-w) e^(-y/(bV))/(bV),
// b = (1 - w a)/(1 - w), summed with the larger exponent taken out so that
// neither term underflows.
double mixture_sum(const ProfileData& data, const std::array<double, days_in_year>& v, double w, double a) {
  const double b = (1.0 - w * a) / (1.0 - w);
  double sum = 0.0;
  for (const WetDay& day : *data.wet) {
    const double mean = v[day_index(day.day)];
    const double light = 1.0 / (a * mean), heavy = 1.0 / (b * mean);
    const double el = -day.rain * light, eh = -day.rain * heavy;
    const double top = std::max(el, eh);
    sum += top + std::log(w * light * std::exp(el - top) + (1.0 - w) * heavy * std::exp(eh - top));
  }
  return sum;
}

// The gamma's (shape k, mean V): per day, with n rainy days of total Y and
// log total L, n (k ln(k/V) - ln G(k)) + (k-1) L - k Y/V.
double gamma_sum(const ProfileData& data, const std::array<double, days_in_year>& v, double k) {
  const double log_gamma_k = std::lgamma(k);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double n = data.totals.wet_days[d];
    if (n <= 0.0) continue;
    sum += n * (k * std::log(k / v[d]) - log_gamma_k) + (k - 1.0) * data.log_rain[d] -
           k * data.totals.wet_rain[d] / v[d];
  }
  return sum;
}

// The searches' forms: x = the four volume parameters, then w and a, or k.
double mixture_log_likelihood(const ProfileData& data, const double* x) {
  std::array<double, days_in_year> v{};
  if (!volume_days(x, v)) return -std::numeric_limits<double>::infinity();
  return mixture_sum(data, v, x[4], x[5]);
}

double gamma_log_likelihood(const ProfileData& data, const double* x) {
  std::array<double, days_in_year> v{};
  if (!volume_days(x, v)) return -std::numeric_limits<double>::infinity();
  return gamma_sum(data, v, x[4]);
}

// What a search minimises: the negative of a log-likelihood of the
// parameters, over data the function holds.
struct Objective {
  std::function<double(const double*)> log_likelihood;
};

double negative_log_likelihood(unsigned, const double* x, double*, void* data) {
  const auto* objective = static_cast<const Objective*>(data);
  const double value = -objective->log_likelihood(x);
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

// The last location whose curve wraps the end of the year (see wrap_high).
constexpr double wrap_location_high = 182.0;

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
std::vector<double> standard_errors(const Objective& objective, std::vector<double> x,
                                    const std::vector<double>& scales) {
  const std::size_t n = x.size();
  const auto f = [&objective, n](std::vector<double> at) {
    return negative_log_likelihood(static_cast<unsigned>(n), at.data(), nullptr,
                                   const_cast<Objective*>(&objective));
  };
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = 1e-4 * std::max(std::fabs(x[i]), scales[i]);
  // Parameter 1 of every part is a location. Where the curve wraps the end of
  // the year (up to 182), a day at the far side of the peak, half a year away,
  // moves a year along as the location passes each whole day: the likelihood
  // is smooth between whole days and jumps at each, and a search often stops
  // on a jump. Differences across one measure the jump, not the curvature
  // (errors of a whole-day location came out 20 times too small), so every
  // point of the differences is kept within the one span between whole days
  // that holds the location (a whole-day location belongs to the span below
  // it, which its likelihood continues), the centre moved in from the span's
  // ends by a step. The curvature there is the likelihood's between the teeth,
  // which is what a profile likelihood across many days follows. (Steps of a
  // day would skip the teeth too, but measure nothing on a curve that is steep
  // on the scale of a day.)
  if (n > 1 && x[1] <= wrap_location_high) {
    h[1] = std::min(h[1], 0.05);
    const double high = std::ceil(x[1]), low = high - 1.0;
    x[1] = std::clamp(x[1], low + 1.5 * h[1], high - 1.5 * h[1]);
  }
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

// Locations over the whole range that calcGauss tells apart: up to 182 the
// curve wraps around the end of the year, above 182 it does not (it jumps at
// day 0, from the peak's far side to its near side).
constexpr double location_low = -182.5;
constexpr double location_high = 365.0;
constexpr double wrap_high = 182.0;
// The least amplitude a search with the cut starts from: a little above the
// cut, so the width that puts the curve at the cut stays finite.
constexpr double least_start_amplitude = 0.051;
// A seasonal curve: a peak narrower than this, or a volume shape below 0.5
// (a cusp on a plateau), would chase the noise of single days' means.
constexpr double minimum_width = 5.0;
// 365^shape must stay within single precision (see max_log_power).
constexpr double max_shape = 14.0;
// The profile's boxes. Persistence below 1 (1 would never change state). The
// mixture's light component: weight below 1 (the heavy one must exist), mean
// share above 0 (an exponential of mean 0 is none). The gamma's shape: from
// a J-shaped density far heavier than the exponential to a nearly normal one.
constexpr double max_persistence = 0.99;
constexpr double max_mix_weight = 0.99;
constexpr double min_mix_light = 0.005;
constexpr double min_gamma_shape = 0.05;
constexpr double max_gamma_shape = 50.0;

// The box with the location held to one placement.
Bounds placed(Bounds bounds, bool wraps) {
  if (wraps)
    bounds.high[1] = wrap_high;
  else
    bounds.low[1] = wrap_high;
  return bounds;
}

// The same curve's location in the wrapping range.
double wrapped(double location) { return location > wrap_high ? location - 365.0 : location; }

// The global stage. The grid: locations grid_spacing days apart around the
// year, each with every vector of `others` (a full parameter vector whose
// location is replaced; `adjust`, when given, then sets what has a closed
// form); the best point of each location is kept. The locations whose best is
// no worse than both neighbours' (each a separate maximum of the likelihood
// along the year) start local searches, best first, then the best of the
// others, `count` in all.
constexpr double grid_spacing = 5.0;
constexpr int grid_locations = 73;  // -180 to 180
std::vector<std::vector<double>> grid_starts(const Objective& objective,
                                             const std::vector<std::vector<double>>& others,
                                             std::size_t count,
                                             const std::function<void(std::vector<double>&)>& adjust = {}) {
  struct Point {
    std::vector<double> x;
    double value;
    bool peak;
  };
  std::vector<Point> points;
  for (int k = 0; k < grid_locations; ++k) {
    Point best{{}, std::numeric_limits<double>::infinity(), false};
    for (std::vector<double> x : others) {
      x[1] = -180.0 + grid_spacing * k;
      if (adjust) adjust(x);
      const double value = negative_log_likelihood(static_cast<unsigned>(x.size()), x.data(), nullptr,
                                                   const_cast<Objective*>(&objective));
      if (best.x.empty() || value < best.value) best = {std::move(x), value, false};
    }
    points.push_back(std::move(best));
  }
  const std::size_t n = points.size();
  for (std::size_t k = 0; k < n; ++k)
    points[k].peak =
        points[k].value <= points[(k + n - 1) % n].value && points[k].value <= points[(k + 1) % n].value;
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return a.peak != b.peak ? a.peak : a.value < b.value;
  });
  std::vector<std::vector<double>> starts;
  for (std::size_t k = 0; k < std::min(count, n); ++k) starts.push_back(points[k].x);
  return starts;
}

struct Found {
  Local best;
  Placement placement;
  std::vector<Local> optima;  // the refined searches in the wrapping range, best first
};

// The local stage: a coarse search from every start in the wrapping range,
// the best `refined` refined to a tight tolerance; then each refined optimum
// whose location is below 0 placed a year later, without the wrap, and
// refined there. That placement is kept only when clearly_better.
// Precondition: `starts` is not empty. The values compared are never NaN
// (negative_log_likelihood's, or +infinity for a search not started), so the
// sorts' order is strict.
Found search_placements(const Objective& objective, std::vector<std::vector<double>> starts,
                        const Bounds& bounds, const std::vector<double>& steps, std::size_t refined) {
  const Bounds wrap = placed(bounds, true), plain = placed(bounds, false);
  const auto by_value = [](const Local& a, const Local& b) { return a.value < b.value; };
  std::vector<Local> coarse;
  for (std::vector<double>& x : starts) {
    x[1] = wrapped(x[1]);
    coarse.push_back(minimise(objective, NLOPT_LN_BOBYQA, x, wrap, steps, coarse_stopping));
  }
  std::sort(coarse.begin(), coarse.end(), by_value);
  Found found;
  // The first refinement is kept even when no search could start, so the
  // result always has a parameter vector and a reason.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, std::min(refined, coarse.size())); ++i)
    found.optima.push_back(minimise(objective, NLOPT_LN_BOBYQA, coarse[i].x, wrap, steps, fine_stopping));
  std::sort(found.optima.begin(), found.optima.end(), by_value);
  found.best = found.optima.front();
  std::optional<Local> other;
  for (const Local& optimum : found.optima) {
    if (!(optimum.x[1] < 0.0) || !optimum.started) continue;
    std::vector<double> x = optimum.x;
    x[1] += 365.0;
    Local local = minimise(objective, NLOPT_LN_BOBYQA, x, plain, steps, fine_stopping);
    if (!other || local.value < other->value) other = std::move(local);
  }
  if (other && std::isfinite(other->value)) {
    found.placement.gain = found.best.value - other->value;
    if (found.placement.gain > clearly_better) {
      found.best = std::move(*other);
      found.placement.wraps = false;
    }
  }
  return found;
}

bool converged(nlopt_result r) {
  return r == NLOPT_SUCCESS || r == NLOPT_FTOL_REACHED || r == NLOPT_XTOL_REACHED ||
         r == NLOPT_STOPVAL_REACHED;
}

CurveFit curve_fit(const Local& best, const Objective& objective, const std::vector<double>& scales,
                   const Bounds& bounds, Placement placement) {
  CurveFit fit;
  // The generator reads single-precision parameters: the fit is what they say.
  for (double v : best.x) fit.parameters.push_back(static_cast<float>(v));
  fit.converged = best.started && converged(best.result);
  fit.status = describe(best);
  fit.standard_errors = standard_errors(objective, best.x, scales);
  fit.limits = {bounds.low, bounds.high};
  fit.placement = placement;
  return fit;
}

// Initial steps of the searches and scales of the standard errors' differences.
std::vector<double> occurrence_steps() { return {0.05, 20.0, 10.0}; }
std::vector<double> amounts_steps(double amplitude) { return {0.2 * amplitude, 20.0, 10.0, 0.3}; }
std::vector<double> with(std::vector<double> v, std::initializer_list<double> more) {
  v.insert(v.end(), more);
  return v;
}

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

// The per-day figures of `from` on the days of the stretch, 0 elsewhere.
template <class PerDay>
PerDay within_stretch(const PerDay& from, std::pair<int, int> stretch) {
  PerDay within{};
  for (int k = 0; k < stretch.second; ++k) {
    const std::size_t d = day_index((stretch.first + k) % days_in_year);
    if constexpr (std::is_same_v<PerDay, DayTotals>) {
      within.days[d] = from.days[d];
      within.wet_days[d] = from.wet_days[d];
      within.wet_rain[d] = from.wet_rain[d];
    } else {
      within.after_wet[d] = from.after_wet[d];
      within.wet_after_wet[d] = from.wet_after_wet[d];
      within.after_dry[d] = from.after_dry[d];
      within.wet_after_dry[d] = from.wet_after_dry[d];
    }
  }
  return within;
}

// The occurrence model with the cut. Its likelihood is highest where the days
// above the cut are exactly the shortest stretch holding every rainy day (each
// further day costs its dry days' share), so the fit keeps the stretch's end
// days above the cut and their outer neighbours at or below it, and maximises
// the likelihood of the days within (`objective`, over those days alone): a
// smooth problem under four smooth constraints, for COBYLA. Each start is the
// curve's three parameters followed by each of `extras` (the profile's
// persistence). Both placements are searched; the one without the wrap is
// kept when clearly_better. Empty when no search ends feasible.
std::optional<Found> fit_with_cut(const Objective& objective, std::pair<int, int> stretch, double amplitude,
                                  const Bounds& bounds, const std::vector<std::vector<double>>& extras,
                                  const std::vector<std::vector<double>>& given_starts = {}) {
  const auto [first, length] = stretch;
  const int last = (first + length - 1) % days_in_year;
  const CutConstraint constraints[4] = {{first, 1.0},
                                        {last, 1.0},
                                        {(first + days_in_year - 1) % days_in_year, -1.0},
                                        {(last + 1) % days_in_year, -1.0}};

  // Unless `given_starts` are given (then they, in both placements), starts on the edge: the peak in the
  // middle of the stretch, the width that puts the curve at the cut half a day beyond its ends, a few
  // amplitudes (each a little above the cut, so that width is finite).
  const double half = 0.5 * length;
  double middle = first + 0.5 * (length - 1);
  if (middle >= days_in_year) middle -= days_in_year;
  std::vector<std::vector<double>> starts;
  for (const std::vector<double>& given : given_starts) {
    // Given starts in both placements.
    for (double location : {wrapped(given[1]), wrapped(given[1]) + 365.0}) {
      if (location > location_high) continue;
      starts.push_back(given);
      starts.back()[1] = location;
    }
  }
  for (double factor : {0.8, 1.0, 1.25, 1.6, 2.0}) {
    if (!given_starts.empty()) break;
    const double a = std::min(amplitude * factor, 0.99);
    if (!(a > least_start_amplitude)) continue;
    const double width = half / std::sqrt(2.0 * std::log(a / rain_probability_cut));
    for (const std::vector<double>& extra : extras) {
      // Both placements of the peak: wrapping, and a year later without.
      for (double location : {wrapped(middle), wrapped(middle) + 365.0}) {
        if (location > location_high) continue;
        std::vector<double> x{a, location, width};
        x.insert(x.end(), extra.begin(), extra.end());
        starts.push_back(std::move(x));
      }
    }
  }

  std::vector<double> small = with(occurrence_steps(), {0.1});
  small.resize(starts.empty() ? 3 : starts.front().size());
  for (double& v : small) v *= 0.1;  // the feasible region is a thin slab
  // A coarse search from every start, then, per placement, the two best
  // refined; only a refined search that keeps every constraint counts.
  const auto feasible = [&constraints](const Local& local) {
    return local.result >= 0 && std::ranges::all_of(constraints, [&local](const CutConstraint& c) {
             return violation(c, local.x.data()) <= 1e-12;
           });
  };
  std::vector<Local> coarse[2];  // wrapping, not
  for (const std::vector<double>& start : starts) {
    const bool wraps = start[1] <= wrap_high;
    Local local = minimise(objective, NLOPT_LN_COBYLA, start, placed(bounds, wraps), small, coarse_stopping,
                           constraints);
    if (local.result >= 0) coarse[wraps ? 0 : 1].push_back(std::move(local));
  }
  std::optional<Local> best[2];
  for (int placement = 0; placement < 2; ++placement) {
    std::vector<Local>& found = coarse[placement];
    std::sort(found.begin(), found.end(), [](const Local& a, const Local& b) { return a.value < b.value; });
    for (std::size_t i = 0; i < std::min<std::size_t>(2, found.size()); ++i) {
      Local local = minimise(objective, NLOPT_LN_COBYLA, found[i].x, placed(bounds, placement == 0), small,
                             fine_stopping, constraints);
      if (!feasible(local)) continue;
      std::optional<Local>& kept = best[placement];
      if (!kept || local.value < kept->value) kept = std::move(local);
    }
  }
  if (!best[0] && !best[1]) return std::nullopt;
  Found found;
  if (best[0] && best[1]) found.placement.gain = best[0]->value - best[1]->value;
  found.placement.wraps = best[0] && !(found.placement.gain > clearly_better);
  found.best = *best[found.placement.wraps ? 0 : 1];
  return found;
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

// Each part's parameters in their order: amplitude, location, width (and the
// volume's shape); the profile's after them are not read.
RAINPARAMETERS record_of(const std::vector<double>& o, const std::vector<double>& a) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return RAINPARAMETERS(f(o[0]), f(o[1]), f(o[2]), probability_curve_shape, f(a[0]), f(a[1]), f(a[2]),
                        f(a[3]), 0.0f);
}

// Whether the curve of `p` is at most the cut on a day of the record that
// has a value.
bool cut_acts_on(const DayTotals& t, const RAINPARAMETERS& p) {
  const DayCurves curves = day_curves(p);
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (t.days[d] > 0.0 && curves.rain_probability[d] == 0.0) return true;
  return false;
}

// The original model's search, with what the profile's searches start from.
struct OriginalSearch {
  FitResult result;
  std::vector<Local> occurrence_optima;
  std::vector<Local> amounts_optima;
  std::optional<Local> cut_optimum;  // the cut model's on the rainy stretch
  double peak_share = 0.0;
  double peak_amount = 0.0;
};

const Bounds occurrence_bounds{{1e-6, location_low, minimum_width}, {1.0 - 1e-9, location_high, 1e4}};
const Bounds amounts_bounds{{1e-6, location_low, minimum_width, 0.5}, {1e6, location_high, 1e4, max_shape}};

// The occurrence models kept by likelihood. `uncut` is the best fit without
// the cut, `stretch_fit` that of the cut model on the rainy stretch (none when
// it rains on every day of the year or no search ended feasible); `with_cut`
// and `without_cut` give the record's log-likelihood of a part's parameters,
// `errors_with_cut` the standard errors under the cut. The cut model's best is
// the better of its stretch fit and the uncut curve under the cut (finite
// where that curve never forbids an observed rainy day): the two models are
// then compared at their own best fits. Ties keep the cut, the generator's
// own.
struct OccurrenceChoice {
  CurveFit kept, other;
  bool uses_cut = false;
};
template <class WithCut, class WithoutCut, class ErrorsWithCut>
OccurrenceChoice choose_occurrence(CurveFit uncut, std::optional<CurveFit> stretch_fit, WithCut&& with_cut,
                                   WithoutCut&& without_cut, ErrorsWithCut&& errors_with_cut) {
  uncut.log_likelihood = without_cut(uncut.parameters);
  std::optional<CurveFit> cut = std::move(stretch_fit);
  if (cut) cut->log_likelihood = with_cut(cut->parameters);
  const double uncut_under_cut = with_cut(uncut.parameters);
  if (std::isfinite(uncut_under_cut) && (!cut || !(cut->log_likelihood > uncut_under_cut))) {
    CurveFit same = uncut;
    same.log_likelihood = uncut_under_cut;
    same.standard_errors = errors_with_cut(same.parameters);
    cut = std::move(same);
  }
  OccurrenceChoice choice;
  if (cut && !(cut->log_likelihood < uncut.log_likelihood)) {
    choice.uses_cut = true;
    choice.kept = std::move(*cut);
    choice.other = std::move(uncut);
  } else {
    choice.kept = std::move(uncut);
    if (cut) choice.other = std::move(*cut);
  }
  return choice;
}

// The exponential amounts' best amplitude for the rest of `x`: the mean over
// rainy days of y / c(d), c the curve of amplitude 1, within the box.
void best_amplitude(const DayTotals& t, std::vector<double>& x) {
  double sum = 0.0, count = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double c = std::max(curve(1.0, x[1], x[2], x[3], static_cast<int>(d)), tiny);
    sum += t.wet_rain[d] / c;
    count += t.wet_days[d];
  }
  x[0] = std::clamp(count > 0.0 ? sum / count : 1.0, amounts_bounds.low[0], amounts_bounds.high[0]);
}

// The grid's widths and volume shapes: from a narrow peak to a year-long
// plateau, and from a cusp to a flat top.
constexpr double grid_widths[] = {15.0, 30.0, 60.0, 120.0, 400.0};
constexpr double grid_shapes[] = {0.6, 1.0, 2.0, 4.0, 8.0};
// Starts and refinements of the local stage.
constexpr std::size_t local_starts = 10;
constexpr std::size_t local_refined = 4;

OriginalSearch search_original(const DayTotals& t) {
  OriginalSearch search;
  // Starting heights: the highest rainy share and the highest mean amount over
  // a month-long window.
  const auto window = [](int centre, int half, auto numerator, auto denominator) {
    double num = 0.0, den = 0.0;
    for (int k = -half; k <= half; ++k) {
      const int d = ((centre + k) % days_in_year + days_in_year) % days_in_year;
      num += numerator(d);
      den += denominator(d);
    }
    return den > 0.0 ? num / den : 0.0;
  };
  search.peak_share = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_days[day_index(i)]; },
        [&t](int i) { return t.days[day_index(i)]; });
  });
  search.peak_amount = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_rain[day_index(i)]; },
        [&t](int i) { return t.wet_days[day_index(i)]; });
  });

  FitResult& result = search.result;
  const Objective plain{[&t](const double* x) { return bernoulli_log_likelihood(t, x); }};
  const double share = std::clamp(search.peak_share, 0.01, 0.95);
  std::vector<std::vector<double>> occurrence_grid;
  for (double factor : {0.6, 1.0, 1.4})
    for (double width : grid_widths) occurrence_grid.push_back({std::min(share * factor, 0.98), 0.0, width});
  const Found uncut = search_placements(plain, grid_starts(plain, occurrence_grid, local_starts),
                                        occurrence_bounds, occurrence_steps(), local_refined);
  search.occurrence_optima = uncut.optima;

  // Within the box, so that the first step (a fifth of the start) fits in it
  // as BOBYQA requires: a record heavier than the box allows is then fitted
  // on its upper limit.
  const double amount = std::clamp(search.peak_amount, 0.01, amounts_bounds.high[0]);
  const Objective amounts{[&t](const double* x) { return exponential_log_likelihood(t, x); }};
  std::vector<std::vector<double>> amounts_grid;
  for (double width : grid_widths)
    for (double shape : grid_shapes) amounts_grid.push_back({amount, 0.0, width, shape});
  const Found amounts_best =
      search_placements(amounts,
                        grid_starts(amounts, amounts_grid, local_starts,
                                    [&t](std::vector<double>& x) { best_amplitude(t, x); }),
                        amounts_bounds, amounts_steps(amount), local_refined);
  search.amounts_optima = amounts_best.optima;
  result.amounts =
      curve_fit(amounts_best.best, amounts, amounts_steps(amount), amounts_bounds, amounts_best.placement);
  const std::vector<double>& a = result.amounts.parameters;

  // The generator's own model, the cut included, on the rainy stretch.
  const std::pair<int, int> stretch = rainy_stretch(t);
  std::optional<CurveFit> stretch_fit;
  if (stretch.second < days_in_year) {
    const DayTotals within = within_stretch(t, stretch);
    const Objective smooth{[&within](const double* x) { return bernoulli_log_likelihood(within, x); }};
    const std::optional<Found> with_cut =
        fit_with_cut(smooth, stretch, uncut.best.x[0], occurrence_bounds, {{}});
    if (with_cut) {
      search.cut_optimum = with_cut->best;
      // Its curvature is that of the days within the stretch; the constraints
      // only narrow it, so these errors err on the large side.
      stretch_fit =
          curve_fit(with_cut->best, smooth, occurrence_steps(), occurrence_bounds, with_cut->placement);
    }
  }
  OccurrenceChoice choice = choose_occurrence(
      curve_fit(uncut.best, plain, occurrence_steps(), occurrence_bounds, uncut.placement),
      std::move(stretch_fit),
      [&](const std::vector<double>& o) { return occurrence_log_likelihood(t, record_of(o, a), true); },
      [&](const std::vector<double>& o) { return occurrence_log_likelihood(t, record_of(o, a), false); },
      [&](const std::vector<double>& o) { return occurrence_standard_errors(t, record_of(o, a), true); });
  result.occurrence = std::move(choice.kept);
  result.other_occurrence = std::move(choice.other);
  result.uses_cut = choice.uses_cut;
  result.parameters = record_of(result.occurrence.parameters, a);
  result.cut_acts = cut_acts_on(t, result.parameters);
  result.amounts.log_likelihood = amounts_log_likelihood(t, result.parameters);
  return search;
}

ProfileData profile_data(const FitData& data) {
  ProfileData p{data.totals, data.transitions, &data.wet, {}};
  for (const WetDay& day : data.wet) p.log_rain[day_index(day.day)] += std::log(day.rain);
  return p;
}

// Persistences each occurrence search starts from (the search without the
// cut from each; the one with it, a slower search under constraints, from the
// first).
constexpr double start_persistences[] = {0.3, 0.6};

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
  const double low = fit.limits.low[i], high = fit.limits.high[i];
  // A search that stops a rounding step short of its limit is on it all the
  // same (a shape of 0.5000003 on a limit of 0.5).
  const auto near = [value](double limit) {
    return std::fabs(static_cast<double>(value) - limit) <= 1e-5 * std::max(std::fabs(limit), 0.01);
  };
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
                                                        : nan;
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
        return i < 3 ? kProbabilityAmplitude + static_cast<int>(i) : profile_field_persistence;
      },
      hits);
  part_hits(
      fit.amounts,
      [](std::size_t i) {
        return i < 4 ? kVolumeAmplitude + static_cast<int>(i)
                     : profile_field_first_amount + static_cast<int>(i - 4);
      },
      hits);
  // Persistence 0, mixture weight 0 and light share 1 end the model's own
  // ranges, not the search's: there the profile is the original model's
  // independent days or exponential amounts, and nothing lies beyond.
  const bool mixture = fit.profile.amounts == AmountFamily::mixture;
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
    const auto n = static_cast<float>(nan);
    result.parameters = RAINPARAMETERS(n, n, n, probability_curve_shape, n, n, n, n, 0.0f);
    return result;
  }
  return search_original(t).result;
}

FitData fit_data(const ObservedSummary& record) {
  return {record.totals, record.transitions, record.wet_amounts};
}

FitData fit_data(const ObservedRecord& record, double wet_threshold) {
  return {day_totals(record, wet_threshold), day_transitions(record, wet_threshold),
          wet_amounts(record, wet_threshold)};
}

int parameter_count(AmountFamily family) {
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

double aic(double log_likelihood, int parameters) { return 2.0 * parameters - 2.0 * log_likelihood; }

ModelFits fit_models(const FitData& data) {
  ModelFits fits;
  if (!sums_are_finite(data.totals)) {
    fits.original = fit_parameters(data.totals);
    ProfileFitResult& p = fits.profile;
    const char* why = "not fitted: the record's sums are not finite numbers";
    p.occurrence = not_fitted(
        4, {with(occurrence_bounds.low, {0.0}), with(occurrence_bounds.high, {max_persistence})}, why);
    p.amounts = not_fitted(
        6, {with(amounts_bounds.low, {0.0, min_mix_light}), with(amounts_bounds.high, {max_mix_weight, 1.0})},
        why);
    p.profile.amounts = AmountFamily::mixture;
    p.parameters = fits.original.parameters;
    fits.original_aic = fits.profile_aic = fits.other_family_aic = nan;
    return fits;
  }
  const OriginalSearch original = search_original(data.totals);
  fits.original = original.result;
  fits.profile = search_profile(data, original);
  fits.original_aic = aic(fits.original.occurrence.log_likelihood + fits.original.amounts.log_likelihood,
                          original_parameter_count);
  const ProfileFitResult& p = fits.profile;
  fits.profile_aic =
      aic(p.occurrence.log_likelihood + p.amounts.log_likelihood, parameter_count(p.profile.amounts));
  fits.other_family_aic =
      aic(p.occurrence.log_likelihood + p.other_amounts.log_likelihood, parameter_count(p.other_family));
  return fits;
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

double markov_log_likelihood(const FitData& data, const RAINPARAMETERS& p, double persistence, bool cut) {
  const DaySeries probability = record_curves(p).probability;
  const DayTotals& t = data.totals;
  const double log_stay_dry = std::log1p(-persistence);
  double sum = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    // Under the cut such a day is never rainy, whatever the day before.
    if (cut && !(value > rain_probability_cut)) {
      if (t.wet_days[d] > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    sum += markov_day(t, data.transitions, d, std::clamp(value, 0.0, 1.0), persistence, log_stay_dry);
  }
  return sum;
}

double profile_amounts_log_likelihood(const FitData& data, const RAINPARAMETERS& p, const Profile& profile) {
  if (profile.amounts == AmountFamily::exponential) return amounts_log_likelihood(data.totals, p);
  const DaySeries volume = record_curves(p).volume;
  std::array<double, days_in_year> v{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (data.totals.wet_days[d] > 0.0 && !(volume[d] > 0.0)) return -std::numeric_limits<double>::infinity();
    v[d] = volume[d];
  }
  const ProfileData all = profile_data(data);
  if (profile.amounts == AmountFamily::mixture)
    return mixture_sum(all, v, profile.mix_weight, profile.mix_light);
  return gamma_sum(all, v, profile.gamma_shape);
}

std::vector<double> occurrence_standard_errors(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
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
  ProfileData used = profile_data(data);
  if (cut) {
    const DayCurves curves = day_curves(p);
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] == 0.0) used.totals.days[d] = used.totals.wet_days[d] = 0.0;
  }
  const Objective objective{[&used](const double* x) { return markov_log_likelihood(used, x); }};
  return standard_errors(
      objective, {p[kProbabilityAmplitude], p[kProbabilityLocation], p[kProbabilityWidth], persistence},
      with(occurrence_steps(), {0.1}));
}

std::vector<double> profile_amounts_standard_errors(const FitData& data, const RAINPARAMETERS& p,
                                                    const Profile& profile) {
  if (profile.amounts == AmountFamily::exponential) return amounts_standard_errors(data.totals, p);
  const ProfileData all = profile_data(data);
  std::vector<double> x{p[kVolumeAmplitude], p[kVolumeLocation], p[kVolumeWidth], p[kVolumeShape]};
  std::vector<double> scales = amounts_steps(p[kVolumeAmplitude]);
  if (profile.amounts == AmountFamily::mixture) {
    const Objective objective{[&all](const double* y) { return mixture_log_likelihood(all, y); }};
    return standard_errors(objective, with(x, {profile.mix_weight, profile.mix_light}),
                           with(scales, {0.1, 0.1}));
  }
  const Objective objective{[&all](const double* y) { return gamma_log_likelihood(all, y); }};
  return standard_errors(objective, with(x, {profile.gamma_shape}), with(scales, {0.2}));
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
