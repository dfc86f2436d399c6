// The fit's searches of a part's maximum: a grid over the year whose best
// points start local searches in both placements of the curve's location, the
// cut model's search on the rainy stretch, the choice between the occurrence
// models, and the two models' whole searches (original_search.cpp,
// profile_search.cpp). Internal to the fit.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "fit/fit.h"
#include "fit/minimise.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/calendar.h"

namespace ombrix::fit_detail {

// Locations over the whole range that calcGauss tells apart: up to 182 the
// curve wraps around the end of the year, above 182 it does not (it jumps at
// day 0, from the peak's far side to its near side).
inline constexpr double location_low = -182.5;
inline constexpr double location_high = 365.0;
inline constexpr double wrap_high = 182.0;
// The least amplitude a search with the cut starts from: a little above the
// cut, so the width that puts the curve at the cut stays finite.
inline constexpr double least_start_amplitude = 0.051;
// A seasonal curve: a peak narrower than this, or a volume shape below 0.5
// (a cusp on a plateau), would chase the noise of single days' means.
inline constexpr double minimum_width = 5.0;
// 365^shape must stay within single precision (see max_log_power).
inline constexpr double max_shape = 14.0;
// The profile's boxes. Persistence below 1 (1 would never change state). The
// mixture's light component: weight below 1 (the heavy one must exist), mean
// share above 0 (an exponential of mean 0 is none). The gamma's shape: from
// a J-shaped density far heavier than the exponential to a nearly normal one.
inline constexpr double max_persistence = 0.99;
inline constexpr double max_mix_weight = 0.99;
inline constexpr double min_mix_light = 0.005;
inline constexpr double min_gamma_shape = 0.05;
inline constexpr double max_gamma_shape = 50.0;

inline const Bounds occurrence_bounds{{1e-6, location_low, minimum_width}, {1.0 - 1e-9, location_high, 1e4}};
inline const Bounds amounts_bounds{{1e-6, location_low, minimum_width, 0.5},
                                   {1e6, location_high, 1e4, max_shape}};

// Starts and refinements of the local stage.
inline constexpr std::size_t local_starts = 10;
inline constexpr std::size_t local_refined = 4;

// The box with the location held to one placement: wrapping (up to
// wrap_high) or not (from it).
Bounds placed(Bounds bounds, bool wraps);

// The same curve's location in the wrapping range.
double wrapped(double location);

// The global stage. The grid: locations grid_spacing days apart around the
// year, each with every vector of `others` (a full parameter vector whose
// location is replaced; `adjust`, when given, then sets what has a closed
// form); the best point of each location is kept. The locations whose best is
// no worse than both neighbours' (each a separate maximum of the likelihood
// along the year) start local searches, best first, then the best of the
// others, `count` in all.
std::vector<std::vector<double>> grid_starts(const Objective& objective,
                                             const std::vector<std::vector<double>>& others,
                                             std::size_t count,
                                             const std::function<void(std::vector<double>&)>& adjust = {});

struct Found {
  Local best;
  Placement placement;
  std::vector<Local> optima;  // the refined searches in the wrapping range, best first
};

// The local stage: a coarse search from every start in the wrapping range,
// the best `refined` refined to a tight tolerance; then each refined optimum
// whose location is below 0 placed a year later, without the wrap, and
// refined there. That placement is kept only when clearly_better.
// With `limits_of`, the best coarse search ending on each limit of that
// parameter is refined too (when not among the best `refined`), so that a
// maximum on either end of its box is among the optima however it ranks.
// Precondition: `starts` is not empty. The values compared are never NaN
// (negative_log_likelihood's, or +infinity for a search not started), so the
// sorts' order is strict.
Found search_placements(const Objective& objective, std::vector<std::vector<double>> starts,
                        const Bounds& bounds, const std::vector<double>& steps, std::size_t refined,
                        std::optional<std::size_t> limits_of = std::nullopt);

// The volume shape's index in an amounts part's parameters.
inline constexpr std::size_t shape_index = 3;

// The starts over the whole grid of an amounts search: each of `widths` with
// each of `shapes` (both ends of the shape's box among them), each at its best
// location along the year (`adjust` as grid_starts takes it).
std::vector<std::vector<double>> whole_grid_starts(
    const Objective& objective, double amplitude, std::initializer_list<double> widths,
    std::initializer_list<double> shapes, const std::function<void(std::vector<double>&)>& adjust = {});

// search_placements with the best coarse search on each limit of the volume
// shape refined too, and its best then searched again from where it stopped
// until that gains nothing: on the teeth the day axis gives the likelihood
// at whole-day locations, a search stops where its model of the function
// sees no change, short of the top of a ridge that a fresh start climbs on.
Found search_widely(const Objective& objective, std::vector<std::vector<double>> starts, const Bounds& bounds,
                    const std::vector<double>& steps, std::size_t refined);

// Of two searches of one part, the one whose best the record likes strictly
// better as the generator reads it (`log_likelihood` of the best's parameters
// in single precision); a tie keeps `first`.
const Found& strictly_better(const Found& first, const Found& second,
                             const std::function<double(const std::vector<double>&)>& log_likelihood);

// Whether the record tells the volume curve's shape (ShapeModes): the kept
// best `kept`, with its shape on a limit of `bounds`, against the best of
// `optima` (searches of the same likelihood) with its shape on the other.
ShapeModes shape_modes(const Local& kept, const std::vector<Local>& optima, const Bounds& bounds);

// A part's fit at the search's best: its parameters in single precision, as
// the generator reads them, with standard errors (`scales` as standard_errors
// takes them), the box and the placement. Its log-likelihood is the caller's.
CurveFit curve_fit(const Local& best, const Objective& objective, const std::vector<double>& scales,
                   const Bounds& bounds, Placement placement);

// Initial steps of the searches and scales of the standard errors' differences.
std::vector<double> occurrence_steps();
std::vector<double> amounts_steps(double amplitude);
// `v` with `more` after it.
std::vector<double> with(std::vector<double> v, std::initializer_list<double> more);

// The shortest stretch of the year, around its end if need be, that holds
// every rainy day of the record: first day and length. Length 365 when every
// day of the year has rain somewhere in the record.
std::pair<int, int> rainy_stretch(const DayTotals& t);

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
      within.after_dry_once[d] = from.after_dry_once[d];
      within.wet_after_dry_once[d] = from.wet_after_dry_once[d];
      within.after_dry_again[d] = from.after_dry_again[d];
      within.wet_after_dry_again[d] = from.wet_after_dry_again[d];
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
                                  const std::vector<std::vector<double>>& given_starts = {});

// A part that was not searched: `n` parameters NaN, not converged, `why`.
CurveFit not_fitted(std::size_t n, const Bounds& bounds, const char* why);

// Each part's parameters in their order: amplitude, location, width (and the
// volume's shape); the profile's after them are not read.
RAINPARAMETERS record_of(const std::vector<double>& o, const std::vector<double>& a);

// Whether the curve of `p` is at most the cut on a day of the record that
// has a value.
bool cut_acts_on(const DayTotals& t, const RAINPARAMETERS& p);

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

// The original model's search, with what the profile's searches start from.
struct OriginalSearch {
  FitResult result;
  std::vector<Local> occurrence_optima;
  std::vector<Local> amounts_optima;
  std::vector<Local> amounts_modes;  // the refined searches from the whole grid, best first
  std::optional<Local> cut_optimum;  // the cut model's on the rainy stretch
  double peak_share = 0.0;
  double peak_amount = 0.0;
};

// The original model's fit. Precondition: sums_are_finite(t).
OriginalSearch search_original(const DayTotals& t);

// The profile's fit, from the original's maxima. Precondition:
// sums_are_finite(data.totals).
ProfileFitResult search_profile(const FitData& data, const OriginalSearch& original);

}  // namespace ombrix::fit_detail
