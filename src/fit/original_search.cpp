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

// A centred moving window of `half` days each side, around the year.
template <class F>
double peak_over_windows(int half, F&& value_of_window) {
  double best = 0.0;
  for (int d = 0; d < days_in_year; ++d) best = std::max(best, value_of_window(d, half));
  return best;
}

// The exponential amounts' best amplitude for the rest of `x`: the mean over
// rainy days of y / c(d), c the curve of amplitude 1, within the box.
void best_amplitude(const DayTotals& t, std::vector<double>& x) {
  const PeakCurve unit(1.0, x[1], x[2], x[3]);
  double sum = 0.0, count = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double c = std::max(unit.at(static_cast<int>(d)), tiny);
    sum += t.wet_rain[d] / c;
    count += t.wet_days[d];
  }
  x[0] = std::clamp(count > 0.0 ? sum / count : 1.0, amounts_bounds.low[0], amounts_bounds.high[0]);
}

// The grid's widths and volume shapes: from a narrow peak to a year-long
// plateau, and from a cusp to a flat top.
constexpr double grid_widths[] = {15.0, 30.0, 60.0, 120.0, 400.0};
constexpr double grid_shapes[] = {0.6, 1.0, 2.0, 4.0, 8.0};

// Starting heights: the highest rainy share and the highest mean amount over
// a month-long window.
void starting_heights(const DayTotals& t, OriginalSearch& search) {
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
}

// The exponential amounts from the grid of widths and shapes, each start's
// amplitude its best; `amount` is the starting height.
Found search_amounts(const Objective& amounts, const DayTotals& t, double amount) {
  std::vector<std::vector<double>> amounts_grid;
  for (double width : grid_widths)
    for (double shape : grid_shapes) amounts_grid.push_back({amount, 0.0, width, shape});
  return search_placements(amounts,
                           grid_starts(amounts, amounts_grid, local_starts,
                                       [&t](std::vector<double>& x) { best_amplitude(t, x); }),
                           amounts_bounds, amounts_steps(amount), local_refined);
}

// The exponential amounts again, from `first`'s optima and from the grid's
// widths, finer, with the shape on either end of its box (a cusp, a flat top),
// each at its best location and amplitude. A flat-topped curve can be the best
// maximum, and `first`'s grid of inner shapes does not start near it.
Found search_amounts_widely(const Objective& amounts, const DayTotals& t, double amount, const Found& first) {
  std::vector<std::vector<double>> starts =
      whole_grid_starts(amounts, amount, {15.0, 30.0, 60.0, 90.0, 130.0, 180.0, 250.0, 400.0},
                        {amounts_bounds.low[shape_index], amounts_bounds.high[shape_index]},
                        [&t](std::vector<double>& x) { best_amplitude(t, x); });
  for (const Local& optimum : first.optima) starts.push_back(optimum.x);
  return search_widely(amounts, starts, amounts_bounds, amounts_steps(amount), 2);
}

// The generator's own model, the cut included, on the rainy stretch, from
// `amplitude`; none when it rains on every day of the year or no search ended
// feasible.
std::optional<CurveFit> cut_on_stretch(const DayTotals& t, double amplitude, OriginalSearch& search) {
  const std::pair<int, int> stretch = rainy_stretch(t);
  if (stretch.second >= days_in_year) return std::nullopt;
  const DayTotals within = within_stretch(t, stretch);
  const Objective smooth{[&within](const double* x) { return bernoulli_log_likelihood(within, x); }};
  const std::optional<Found> with_cut = fit_with_cut(smooth, stretch, amplitude, occurrence_bounds, {{}});
  if (!with_cut) return std::nullopt;
  search.cut_optimum = with_cut->best;
  // Its curvature is that of the days within the stretch; the constraints
  // only narrow it, so these errors err on the large side.
  return curve_fit(with_cut->best, smooth, occurrence_steps(), occurrence_bounds, with_cut->placement);
}

}  // namespace

OriginalSearch search_original(const DayTotals& t) {
  OriginalSearch search;
  starting_heights(t, search);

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
  const Found first = search_amounts(amounts, t, amount);
  const Found wide = search_amounts_widely(amounts, t, amount, first);
  search.amounts_optima = first.optima;
  search.amounts_modes = wide.optima;
  const Found& amounts_best = strictly_better(
      first, wide, [&t](const std::vector<double>& x) { return amounts_log_likelihood(t, record_of(x, x)); });
  result.amounts =
      curve_fit(amounts_best.best, amounts, amounts_steps(amount), amounts_bounds, amounts_best.placement);
  result.amounts.shape_modes = shape_modes(amounts_best.best, wide.optima, amounts_bounds);
  const std::vector<double>& a = result.amounts.parameters;

  std::optional<CurveFit> stretch_fit = cut_on_stretch(t, uncut.best.x[0], search);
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

}  // namespace ombrix::fit_detail
