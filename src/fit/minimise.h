// The local searches of the fit: NLopt's BOBYQA and COBYLA over a box from
// a start, the cut's constraints, and the standard errors of a maximum from
// the observed information. Internal to the fit.
#pragma once

#include <nlopt.h>

#include <functional>
#include <span>
#include <vector>

namespace ombrix::fit_detail {

// What a search minimises: the negative of a log-likelihood of the
// parameters, over data the function holds.
struct Objective {
  std::function<double(const double*)> log_likelihood;
};

// NLopt's form of the objective (`data` an Objective): the negative
// log-likelihood at x, 1e300 where that is not a finite number.
double negative_log_likelihood(unsigned n, const double* x, double* gradient, void* data);

// A day whose probability curve must lie above the cut (sign +1) or at or
// below it (-1), with a margin that outlasts the rounding to single precision.
struct CutConstraint {
  int day;
  double sign;
};

// How far the occurrence parameters `x` (amplitude, location, width) break
// `c`: at most 0 where it holds.
double violation(const CutConstraint& c, const double* x);

// The box a search stays in, one bound of each side per parameter.
struct Bounds {
  std::vector<double> low;
  std::vector<double> high;
};

// The last location whose curve wraps the end of the year (see wrap_high).
inline constexpr double wrap_location_high = 182.0;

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

// A coarse search and the tight one that refines it.
inline constexpr Stopping coarse_stopping{1e-4, 400};
inline constexpr Stopping fine_stopping{1e-10, 5000};

// How a local search runs: NLopt's algorithm, when it stops, and the
// constraints it keeps (for an algorithm that takes inequality constraints,
// such as COBYLA; the result may still break one, so the caller checks).
struct Method {
  nlopt_algorithm algorithm;
  Stopping stopping;
  std::span<const CutConstraint> constraints = {};
};

// One local search by `method` from `x` (first clamped into the bounds), with
// initial steps `steps`. After a failed search, `value` is the objective where
// it stopped. A start, step or bound that is not a finite number, sizes that
// differ, or a step above half its box give a search not started: `x` as
// given, `value` +infinity, result NLOPT_INVALID_ARGS.
Local minimise(const Objective& objective, const Method& method, std::vector<double> x, const Bounds& bounds,
               const std::vector<double>& steps);

// Standard errors at `x` from the inverse of the observed information, the
// Hessian of the negative log-likelihood by central differences of steps
// 1e-4 max(|x|, scale) (parameter 1, a location, within its day); NaN where
// the information is singular. Precondition: scales.size() == x.size().
std::vector<double> standard_errors(const Objective& objective, std::vector<double> x,
                                    const std::vector<double>& scales);

// The search's last result in words, for messages.
const char* describe(const Local& local);

// Whether NLopt's result is a converged search.
bool converged(nlopt_result r);

}  // namespace ombrix::fit_detail
