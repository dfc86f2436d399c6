#include "fit/minimise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "fit/likelihood.h"
#include "model/Ombrix.h"
#include "model/record_text.h"

namespace ombrix::fit_detail {

namespace {

// NLopt's form of a constraint: it holds where the value is at most 0.
double cut_constraint(unsigned, const double* x, double*, void* data) {
  return violation(*static_cast<const CutConstraint*>(data), x);
}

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

}  // namespace

double negative_log_likelihood(unsigned, const double* x, double*, void* data) {
  const auto* objective = static_cast<const Objective*>(data);
  const double value = -objective->log_likelihood(x);
  // NLopt stops on a NaN; a huge value steers it away instead.
  return std::isfinite(value) ? value : 1e300;
}

// How far the occurrence parameters `x` break `c`: at most 0 where it holds.
double violation(const CutConstraint& c, const double* x) {
  const double p = curve(x[0], x[1], x[2], probability_shape, c.day);
  return c.sign * (rain_probability_cut - p) + rain_probability_cut * 1e-5;
}

// Refused inputs never reach NLopt (see can_start).
Local minimise(const Objective& objective, const Method& method, std::vector<double> x, const Bounds& bounds,
               const std::vector<double>& steps) {
  if (!can_start(x, bounds, steps))
    return {std::move(x), std::numeric_limits<double>::infinity(), NLOPT_INVALID_ARGS, false};
  const unsigned n = static_cast<unsigned>(x.size());
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(method.algorithm, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), bounds.low.data());
  nlopt_set_upper_bounds(opt.get(), bounds.high.data());
  nlopt_set_initial_step(opt.get(), steps.data());
  nlopt_set_min_objective(opt.get(), &negative_log_likelihood, const_cast<Objective*>(&objective));
  // NLopt only reads the data of a constraint.
  for (const CutConstraint& c : method.constraints)
    nlopt_add_inequality_constraint(opt.get(), &cut_constraint, const_cast<CutConstraint*>(&c), 0.0);
  nlopt_set_xtol_rel(opt.get(), method.stopping.xtol);
  nlopt_set_ftol_abs(opt.get(), 1e-10);
  nlopt_set_maxeval(opt.get(), method.stopping.max_evaluations);
  for (unsigned i = 0; i < n; ++i) x[i] = std::clamp(x[i], bounds.low[i], bounds.high[i]);
  double value = 0.0;
  const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
  if (result < 0) value = negative_log_likelihood(n, x.data(), nullptr, const_cast<Objective*>(&objective));
  return {std::move(x), value, result};
}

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
  std::vector<double> errors(n, quiet_nan);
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
    errors[i] = variance > 0.0 ? std::sqrt(variance) : quiet_nan;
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

bool converged(nlopt_result r) {
  return r == NLOPT_SUCCESS || r == NLOPT_FTOL_REACHED || r == NLOPT_XTOL_REACHED ||
         r == NLOPT_STOPVAL_REACHED;
}

}  // namespace ombrix::fit_detail
