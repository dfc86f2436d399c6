/*
 * Minimises objectives from many starting points and packs the best point found into a CurveFit.
 * Starts come from a grid of peak locations or from the edge of the rainy stretch; coarse searches
 * rank them, and fine searches refine the leaders. The location, at index 1 of a parameter vector,
 * is circular, so a search runs in one of two boxes that meet at wrap_high, and the upper one wins
 * only by more than clearly_better. Values compared are negative log-likelihoods, smaller being
 * better. Vectors stay in double precision while searching and are narrowed to float when results
 * are stored.
 */
#include "fit/search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/likelihood.h"
#include "model/expectations.h"
#include "model/record_text.h"

namespace ombrix::fit_detail {

namespace {}  // namespace

// Restricts the location to one side of wrap_high: up to it when the curve wraps, from it upwards
// otherwise. The box is taken by value, so the caller's stays whole and can be placed both ways.
Bounds placed(Bounds bounds, bool wraps) {
  if (wraps)
    bounds.high[1] = wrap_high;
  else
    bounds.low[1] = wrap_high;
  return bounds;
}

// Takes off one year at most: above wrap_high, 300 becomes -65. Lower locations pass unchanged.
double wrapped(double location) { return location > wrap_high ? location - 365.0 : location; }

// The grid's spacing: 73 locations around the year.
constexpr double grid_spacing = 5.0;
// 73 steps of 5 days make exactly 365, so the last location, 180, is again 5 days from the first,
// -180, around the year.
constexpr int grid_locations = 73;  // -180 to 180
// Keeps the best of `others` at each location, then returns up to `count` of these points, local
// optima ahead of the rest. `others` must not be empty, or the points would have no parameters.
std::vector<std::vector<double>> grid_starts(const Objective& objective,
                                             const std::vector<std::vector<double>>& others,
                                             std::size_t count,
                                             const std::function<void(std::vector<double>&)>& adjust) {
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
      // Runs after the location is set, because the best amplitude depends on where the peak lies.
      if (adjust) adjust(x);
      const double value = negative_log_likelihood(static_cast<unsigned>(x.size()), x.data(), nullptr,
                                                   const_cast<Objective*>(&objective));
      // The empty test accepts the first candidate even at an infinite value, so each location
      // ends with a parameter vector.
      if (best.x.empty() || value < best.value) best = {std::move(x), value, false};
    }
    points.push_back(std::move(best));
  }
  const std::size_t n = points.size();
  // The neighbours are taken modulo n, which makes the first and last locations adjacent; adding n
  // before subtracting 1 keeps the unsigned index from going below zero. With <=, points on a
  // level stretch can count as peaks too.
  for (std::size_t k = 0; k < n; ++k)
    points[k].peak =
        points[k].value <= points[(k + n - 1) % n].value && points[k].value <= points[(k + 1) % n].value;
  // Local optima come first whatever their value: peaks at 10 and 7 and a slope point at 7.5 are
  // ordered 7, 10, 7.5. This spreads the starts over separate optima instead of crowding them
  // around the best one.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return a.peak != b.peak ? a.peak : a.value < b.value;
  });
  std::vector<std::vector<double>> starts;
  for (std::size_t k = 0; k < std::min(count, n); ++k) starts.push_back(points[k].x);
  return starts;
}

namespace {

// Whether `value` ends on the low (-1) or high (+1) limit of [low, high], or
// on neither (0): within a thousandth of the box, where a coarse search that
// runs into a limit stops.
int on_limit(double value, double low, double high) {
  // For a box from 0 to 10 the margin is 0.01, so 9.995 counts as on the high limit.
  const double margin = 1e-3 * (high - low);
  return value <= low + margin ? -1 : value >= high - margin ? 1 : 0;
}

// The indices of `coarse` (sorted best first) to refine: the best `refined`,
// and with `limits_of` the best on each limit of that parameter.
std::vector<std::size_t> to_refine(const std::vector<Local>& coarse, std::size_t refined,
                                   const Bounds& bounds, std::optional<std::size_t> limits_of) {
  std::vector<std::size_t> chosen;
  // Index 0 is chosen even when `refined` is 0, which gives the caller at least one optimum to
  // return.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, std::min(refined, coarse.size())); ++i)
    chosen.push_back(i);
  if (!limits_of) return chosen;
  const std::size_t j = *limits_of;
  // Adds at most one index per limit. With `refined` 2 and shapes sorted as low, inner, inner,
  // high, the result is 0, 1 and 3: the low one is already chosen, and the break stops a worse one
  // from taking its place.
  for (int side : {-1, 1}) {
    for (std::size_t i = 0; i < coarse.size(); ++i) {
      if (!coarse[i].started || on_limit(coarse[i].x[j], bounds.low[j], bounds.high[j]) != side) continue;
      if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
      break;
    }
  }
  return chosen;
}

}  // namespace

// Searches all starts in the wrapping box first, then tries the other box only from refined
// optima. `starts` must not be empty. The returned `optima` are those of the wrapping box, even
// when `best` comes from the other.
Found search_placements(const Objective& objective, std::vector<std::vector<double>> starts,
                        const Bounds& bounds, const std::vector<double>& steps, std::size_t refined,
                        std::optional<std::size_t> limits_of) {
  const Bounds wrap = placed(bounds, true), plain = placed(bounds, false);
  const auto by_value = [](const Local& a, const Local& b) { return a.value < b.value; };
  std::vector<Local> coarse;
  for (std::vector<double>& x : starts) {
    x[1] = wrapped(x[1]);
    coarse.push_back(minimise(objective, {NLOPT_LN_BOBYQA, coarse_stopping}, x, wrap, steps));
  }
  std::sort(coarse.begin(), coarse.end(), by_value);
  Found found;
  // The first refinement is kept even when no search could start, so the
  // result always has a parameter vector and a reason.
  for (std::size_t i : to_refine(coarse, refined, bounds, limits_of))
    found.optima.push_back(minimise(objective, {NLOPT_LN_BOBYQA, fine_stopping}, coarse[i].x, wrap, steps));
  std::sort(found.optima.begin(), found.optima.end(), by_value);
  // Copied, not moved, since the optima are returned as well.
  found.best = found.optima.front();
  std::optional<Local> other;
  for (const Local& optimum : found.optima) {
    // Only a peak before day 0 is tried a year later: -20 becomes 345, while one at 0 or after
    // would land at 365 or beyond.
    if (!(optimum.x[1] < 0.0) || !optimum.started) continue;
    std::vector<double> x = optimum.x;
    x[1] += 365.0;
    Local local = minimise(objective, {NLOPT_LN_BOBYQA, fine_stopping}, x, plain, steps);
    if (!other || local.value < other->value) other = std::move(local);
  }
  if (other && std::isfinite(other->value)) {
    // Positive when the box without wrapping fits better. The gain is recorded even when it is too
    // small to change the placement.
    found.placement.gain = found.best.value - other->value;
    if (found.placement.gain > clearly_better) {
      found.best = std::move(*other);
      found.placement.wraps = false;
    }
  }
  return found;
}

std::vector<std::vector<double>> whole_grid_starts(const Objective& objective, double amplitude,
                                                   std::initializer_list<double> widths,
                                                   std::initializer_list<double> shapes,
                                                   const std::function<void(std::vector<double>&)>& adjust) {
  std::vector<std::vector<double>> starts;
  for (double width : widths)
    for (double shape : shapes) {
      // Asking for one start per pair of width and shape keeps each pair at its own best location,
      // so a pair that scores poorly on the grid still gets a search.
      std::vector<std::vector<double>> best =
          grid_starts(objective, {{amplitude, 0.0, width, shape}}, 1, adjust);
      starts.push_back(std::move(best.front()));
    }
  return starts;
}

// Fresh starts of the best search: each from where the last stopped, while
// one gains more than this (log-likelihood units), at most this many.
constexpr double restart_gain = 1e-6;
constexpr int max_restarts = 8;

// Searches with the best start on each limit of the shape refined too, then restarts from the best
// point. A new BOBYQA run begins with full steps again, so it can leave a point where the previous
// run's shrunken trust region stopped.
Found search_widely(const Objective& objective, std::vector<std::vector<double>> starts, const Bounds& bounds,
                    const std::vector<double>& steps, std::size_t refined) {
  Found found = search_placements(objective, std::move(starts), bounds, steps, refined, shape_index);
  // The restarts must use the box of the placement that won, as the best location may lie a year
  // later, outside the wrapping one.
  const Bounds box = placed(bounds, found.placement.wraps);
  for (int k = 0; k < max_restarts && found.best.started; ++k) {
    Local again = minimise(objective, {NLOPT_LN_BOBYQA, fine_stopping}, found.best.x, box, steps);
    // Tested before `found.best` is replaced, which would change the comparison. An improvement of
    // 1e-6 or less is still kept, but ends the restarts.
    const bool gains = again.value < found.best.value - restart_gain;
    if (again.value < found.best.value) found.best = std::move(again);
    if (!gains) break;
  }
  return found;
}

// Compares log-likelihoods, where larger is better, at the float values the fit will store; a tie
// keeps `first`. The result refers to one of the arguments, so both must outlive it.
const Found& strictly_better(const Found& first, const Found& second,
                             const std::function<double(const std::vector<double>&)>& log_likelihood) {
  const auto narrowed = [&log_likelihood](const Found& found) {
    std::vector<double> x;
    for (double v : found.best.x) x.push_back(static_cast<float>(v));
    return log_likelihood(x);
  };
  return narrowed(second) > narrowed(first) ? second : first;
}

ShapeModes shape_modes(const Local& kept, const std::vector<Local>& optima, const Bounds& bounds) {
  ShapeModes modes;
  const double low = bounds.low[shape_index], high = bounds.high[shape_index];
  // A vector too short to have a shape counts as on neither limit, and the defaults are returned.
  const int side = kept.x.size() > shape_index ? on_limit(kept.x[shape_index], low, high) : 0;
  if (side == 0 || !std::isfinite(kept.value)) return modes;
  // The rival is the best usable optimum on the limit opposite to the kept one.
  const Local* rival = nullptr;
  for (const Local& optimum : optima)
    if (optimum.started && std::isfinite(optimum.value) &&
        on_limit(optimum.x[shape_index], low, high) == -side && (!rival || optimum.value < rival->value))
      rival = &optimum;
  if (!rival) return modes;
  modes.rival_shape = static_cast<float>(rival->x[shape_index]);
  // Zero or negative: kept 1000 against a rival's 1003 gives -3, and a kept value worse than the
  // rival's gives 0. The shape is identified once the lead reaches clearly_better.
  modes.rival_gain = std::min(0.0, kept.value - rival->value);
  modes.identified = !(-modes.rival_gain < clearly_better);
  return modes;
}

// Leaves log_likelihood and shape_modes unset; callers fill them where they need them.
CurveFit curve_fit(const Local& best, const Objective& objective, const std::vector<double>& scales,
                   const Bounds& bounds, Placement placement) {
  CurveFit fit;
  // The generator reads single-precision parameters: the fit is what they say.
  for (double v : best.x) fit.parameters.push_back(static_cast<float>(v));
  fit.converged = best.started && converged(best.result);
  fit.status = describe(best);
  // Taken at the unrounded optimum, where the search ended, not at the float parameters.
  fit.standard_errors = standard_errors(objective, best.x, scales);
  fit.limits = {bounds.low, bounds.high};
  fit.placement = placement;
  return fit;
}

std::vector<double> occurrence_steps() { return {0.05, 20.0, 10.0}; }
// The first step scales with the amplitude: 10 gives 2. Callers clamp the amplitude to at least
// 0.01, which keeps the step above zero.
std::vector<double> amounts_steps(double amplitude) { return {0.2 * amplitude, 20.0, 10.0, 0.3}; }
std::vector<double> with(std::vector<double> v, std::initializer_list<double> more) {
  v.insert(v.end(), more);
  return v;
}

// Returns the first day and the length of the stretch. Dry days 360 to 364 and 0 to 9 of a 365-day
// year form one run of 15, giving {10, 350}. A year with rain on every day, or on none, finds no
// run and gives {0, days_in_year}.
std::pair<int, int> rainy_stretch(const DayTotals& t) {
  // The longest circular run of days without rain is what lies outside.
  int best_length = 0, best_start = 0;
  for (int d = 0; d < days_in_year; ++d) {
    // Passes only a dry day that follows a rainy one, so each run is measured once, from its true
    // start, even across the year's end.
    if (t.wet_days[day_index(d)] > 0.0 || t.wet_days[day_index((d + days_in_year - 1) % days_in_year)] == 0.0)
      continue;
    int length = 0;
    while (length < days_in_year && t.wet_days[day_index((d + length) % days_in_year)] == 0.0) ++length;
    if (length > best_length) best_length = length, best_start = d;
  }
  return {(best_start + best_length) % days_in_year, days_in_year - best_length};
}

namespace {

// The starts of fit_with_cut: `given_starts` in both placements, else starts
// on the edge: the peak in the middle of the stretch, the width that puts the
// curve at the cut half a day beyond its ends, a few amplitudes (each a little
// above the cut, so that width is finite), each with every one of `extras`.
std::vector<std::vector<double>> cut_starts(std::pair<int, int> stretch, double amplitude,
                                            const std::vector<std::vector<double>>& extras,
                                            const std::vector<std::vector<double>>& given_starts) {
  const auto [first, length] = stretch;
  const double half = 0.5 * length;
  double middle = first + 0.5 * (length - 1);
  // A stretch that crosses the year's end can have its middle past it: first 330 and length 100
  // give 379.5, which becomes 14.5.
  if (middle >= days_in_year) middle -= days_in_year;
  std::vector<std::vector<double>> starts;
  for (const std::vector<double>& given : given_starts) {
    // Given starts in both placements.
    for (double location : {wrapped(given[1]), wrapped(given[1]) + 365.0}) {
      // A location a year later may lie above the box, where a search could not start.
      if (location > location_high) continue;
      starts.push_back(given);
      starts.back()[1] = location;
    }
  }
  for (double factor : {0.8, 1.0, 1.25, 1.6, 2.0}) {
    if (!given_starts.empty()) break;
    const double a = std::min(amplitude * factor, 0.99);
    if (!(a > least_start_amplitude)) continue;
    // Solves a * exp(-half^2 / (2 * width^2)) = cut for the width. If a is e^2 times the cut, the
    // root is 2 and a half-length of 50 gives a width of 25. It needs a above the cut, or the
    // logarithm is not positive.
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
  return starts;
}

}  // namespace

// Searches with constraints at the ends of the stretch, which must be shorter than the year so
// that dry days exist outside it. Returns none when no refined search ends feasible; a returned
// Found has no `optima`, only `best` and the placement.
std::optional<Found> fit_with_cut(const Objective& objective, std::pair<int, int> stretch, double amplitude,
                                  const Bounds& bounds, const std::vector<std::vector<double>>& extras,
                                  const std::vector<std::vector<double>>& given_starts) {
  const auto [first, length] = stretch;
  const int last = (first + length - 1) % days_in_year;
  // The end days of the stretch and the dry days beside them carry opposite signs, which ties the
  // curve's crossing of the cut to the gap between them. For {10, 350} in a 365-day year these are
  // days 10 and 359, then 9 and 360.
  const CutConstraint constraints[4] = {{first, 1.0},
                                        {last, 1.0},
                                        {(first + days_in_year - 1) % days_in_year, -1.0},
                                        {(last + 1) % days_in_year, -1.0}};

  const std::vector<std::vector<double>> starts = cut_starts(stretch, amplitude, extras, given_starts);

  std::vector<double> small = with(occurrence_steps(), {0.1});
  // Matches the steps to the starts' length: three for the plain curve, four when the extras add a
  // persistence.
  small.resize(starts.empty() ? 3 : starts.front().size());
  for (double& v : small) v *= 0.1;  // the feasible region is a thin slab
  // A coarse search from every start, then, per placement, the two best
  // refined; only a refined search that keeps every constraint counts.
  const auto feasible = [&constraints](const Local& local) {
    // Negative NLopt results are failures; the 1e-12 allows for rounding at a constraint's edge.
    return local.result >= 0 && std::ranges::all_of(constraints, [&local](const CutConstraint& c) {
             return violation(c, local.x.data()) <= 1e-12;
           });
  };
  std::vector<Local> coarse[2];  // wrapping, not
  for (const std::vector<double>& start : starts) {
    const bool wraps = start[1] <= wrap_high;
    Local local = minimise(objective, {NLOPT_LN_COBYLA, coarse_stopping, constraints}, start,
                           placed(bounds, wraps), small);
    // Coarse results need not be feasible yet, as the fine search can still bring them inside;
    // only failed searches are dropped.
    if (local.result >= 0) coarse[wraps ? 0 : 1].push_back(std::move(local));
  }
  std::optional<Local> best[2];
  for (int placement = 0; placement < 2; ++placement) {
    std::vector<Local>& found = coarse[placement];
    std::sort(found.begin(), found.end(), [](const Local& a, const Local& b) { return a.value < b.value; });
    for (std::size_t i = 0; i < std::min<std::size_t>(2, found.size()); ++i) {
      Local local = minimise(objective, {NLOPT_LN_COBYLA, fine_stopping, constraints}, found[i].x,
                             placed(bounds, placement == 0), small);
      if (!feasible(local)) continue;
      std::optional<Local>& kept = best[placement];
      if (!kept || local.value < kept->value) kept = std::move(local);
    }
  }
  if (!best[0] && !best[1]) return std::nullopt;
  Found found;
  if (best[0] && best[1]) found.placement.gain = best[0]->value - best[1]->value;
  // With a single placement feasible the gain keeps its initial value, which must not exceed
  // clearly_better, or an empty best[1] would be read.
  found.placement.wraps = best[0] && !(found.placement.gain > clearly_better);
  found.best = *best[found.placement.wraps ? 0 : 1];
  return found;
}

// NaN in the parameters, errors and log-likelihood keeps an absent fit from passing for numbers;
// the vectors still have the usual length n.
CurveFit not_fitted(std::size_t n, const Bounds& bounds, const char* why) {
  CurveFit fit;
  fit.parameters.assign(n, quiet_nan);
  fit.standard_errors.assign(n, quiet_nan);
  fit.log_likelihood = quiet_nan;
  fit.status = why;
  fit.limits = {bounds.low, bounds.high};
  return fit;
}

// Reads three values of `o` and four of `a` and ignores extras, so longer vectors of a family or
// with a persistence can be passed whole. Callers that need only the amounts pass the same vector
// twice.
RAINPARAMETERS record_of(const std::vector<double>& o, const std::vector<double>& a) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return RAINPARAMETERS(f(o[0]), f(o[1]), f(o[2]), probability_curve_shape, f(a[0]), f(a[1]), f(a[2]),
                        f(a[3]), 0.0f);
}

bool cut_acts_on(const DayTotals& t, const RAINPARAMETERS& p) {
  const DayCurves curves = day_curves(p);
  // Days without observations are skipped, so a zero probability there does not count as the cut
  // acting on the record.
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (t.days[d] > 0.0 && curves.rain_probability[d] == 0.0) return true;
  return false;
}

}  // namespace ombrix::fit_detail
