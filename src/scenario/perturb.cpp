#include "scenario/perturb.h"

#include <gsl/gsl_interp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "model/calendar.h"

namespace ombrix {

namespace {

// The most correction steps: the knots settle by a steady factor a step (a
// month's knot moves its own month most, its neighbours' edges a little), to
// 1e-6 in a few dozen steps for any factors a delta table holds; the bound
// only stops a scenario the model cannot follow.
constexpr int most_steps = 2000;

// The largest float the generator, widening it to double, finds at or below
// the cut: a day held there is never wet.
float largest_dry_probability() {
  float value = static_cast<float>(rain_probability_cut);
  if (static_cast<double>(value) > rain_probability_cut) value = std::nextafter(value, 0.0f);
  return value;
}

// The common-year day of each month's first day, and its middle (the middle
// of a 31-day month is its 16th day, of February half a day after its 14th).
struct MonthKnots {
  std::array<double, 13> x{};  // x[12] = x[0] + 365, where the period closes
};

MonthKnots month_knots() {
  MonthKnots k;
  int first = 0;
  for (int m = 0; m < 12; ++m) {
    const int length = month_length(m + 1, false);
    k.x[static_cast<std::size_t>(m)] = first + 0.5 * (length - 1);
    first += length;
  }
  k.x[12] = k.x[0] + days_in_year;
  return k;
}

struct InterpDeleter {
  void operator()(gsl_interp* p) const { gsl_interp_free(p); }
};

}  // namespace

std::array<int, days_in_year> months_of_model_days(int first_day) {
  std::array<int, 365> common_month{};
  std::size_t d = 0;
  for (int m = 0; m < 12; ++m)
    for (int i = 0; i < month_length(m + 1, false); ++i) common_month[d++] = m;
  std::array<int, days_in_year> months{};
  for (std::size_t day = 0; day < days_in_year; ++day)
    months[day] = common_month[(static_cast<std::size_t>(first_day) + day) % days_in_year];
  return months;
}

std::array<double, days_in_year> month_multiplier(const std::array<double, 12>& log_knots, int first_day) {
  static const MonthKnots knots = month_knots();
  std::array<double, 13> y{};
  std::copy(log_knots.begin(), log_knots.end(), y.begin());
  y[12] = y[0];  // the periodic spline takes the first point again as the last
  const std::unique_ptr<gsl_interp, InterpDeleter> spline(gsl_interp_alloc(gsl_interp_cspline_periodic, 13));
  gsl_interp_init(spline.get(), knots.x.data(), y.data(), 13);
  std::array<double, days_in_year> multiplier{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    double t = static_cast<double>((static_cast<std::size_t>(first_day) + d) % days_in_year);
    if (t < knots.x[0]) t += days_in_year;  // within [x[0], x[12]], the spline's one period
    multiplier[d] = std::exp(gsl_interp_eval(spline.get(), knots.x.data(), y.data(), t, nullptr));
  }
  return multiplier;
}

double expected_wet_days(float probability) {
  const double p = probability;
  return p > rain_probability_cut ? std::min(p, 1.0) : 0.0;
}

MonthFigures month_figures(const RecordCurves& curves, int first_day, const Profile& profile) {
  const std::array<int, days_in_year> months = months_of_model_days(first_day);
  // A persistent chain lags its curve: the day's wet chance is the chain's
  // marginal, the periodic fixed point a long series settles into. Without
  // persistence it is the day's own chance, taken as it is (the fixed
  // point's arithmetic would round it).
  std::array<double, days_in_year> wet{};
  if (profile.persistence == 0.0f) {
    for (std::size_t d = 0; d < days_in_year; ++d) wet[d] = expected_wet_days(curves.probability[d]);
  } else {
    wet = wet_day_marginals(day_curves(curves), profile);
  }
  MonthFigures f;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const auto m = static_cast<std::size_t>(months[d]);
    f.wet_days[m] += wet[d];
    f.totals[m] += wet[d] * static_cast<double>(curves.volume[d]);
  }
  return f;
}

namespace {

using Kind = PerturbProblem::Kind;

// The correction's state: each month's targets and the spline knots that
// move toward them, and the days that may rain.
struct Correction {
  std::array<int, days_in_year> months{};
  std::array<double, 12> wet_target{};
  std::array<double, 12> total_target{};
  std::array<double, 12> log_wet{};
  std::array<double, 12> log_volume{};
  std::array<bool, days_in_year> can_rain{};
  float dry = 0.0f;    // the largest chance the generator finds at or below the cut
  float floor = 0.0f;  // the least chance above it
};

// Each month's targets and the knots' first guess. A factor whose target, or
// whose first guess, is past the largest double can give no finite curve,
// and a knot at infinity would spread NaN over the neighbouring months
// through the spline: refused at once, in its own month.
std::optional<PerturbProblem> set_targets(Correction& c, const MonthFigures& before,
                                          const MonthlyFactors& factors) {
  for (std::size_t m = 0; m < 12; ++m) {
    c.wet_target[m] = factors[m].wetdays * before.wet_days[m];
    c.total_target[m] = factors[m].rain * before.totals[m];
    // The first guess: each month's own factors, the volume taking what the
    // wet days do not.
    c.log_wet[m] = std::log(factors[m].wetdays);
    c.log_volume[m] = std::log(factors[m].rain / factors[m].wetdays);
    if (!std::isfinite(c.total_target[m]) || !std::isfinite(c.log_volume[m])) {
      int day = 0;
      while (day + 1 < static_cast<int>(days_in_year) &&
             c.months[static_cast<std::size_t>(day)] != static_cast<int>(m))
        ++day;
      return PerturbProblem{Kind::volume_overflows, static_cast<int>(m), day, c.total_target[m]};
    }
  }
  return std::nullopt;
}

// The days that can rain: those of the unperturbed curve. A day that a
// smaller multiplier takes to the cut is held just above it, so that a
// month's wet days move with its knot without jumps. A month whose days, all
// held there, would give 90% of its target or more could not reach it (or
// only with its knot near 0): it first gives up its least likely days, the
// edge of its wet season, until those left at the floor give at most half. A
// wetter scenario neither lengthens nor shortens the wet season.
void choose_rain_days(Correction& c, const RecordCurves& base) {
  for (std::size_t d = 0; d < days_in_year; ++d)
    c.can_rain[d] = static_cast<double>(base.probability[d]) > rain_probability_cut;
  const auto floor = static_cast<double>(c.floor);
  for (std::size_t m = 0; m < 12; ++m) {
    std::vector<std::size_t> days;
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (c.can_rain[d] && static_cast<std::size_t>(c.months[d]) == m) days.push_back(d);
    std::ranges::sort(days, [&base](std::size_t x, std::size_t y) {
      return base.probability[x] < base.probability[y] ||
             (base.probability[x] == base.probability[y] && x < y);
    });
    std::size_t kept = days.size();
    // Only a month whose days held at the floor would give (nearly) all of
    // its target gives some up: there the knot could not reach the target.
    if (floor * static_cast<double>(kept) > 0.9 * c.wet_target[m])
      while (kept > 0 && floor * static_cast<double>(kept) > 0.5 * c.wet_target[m]) --kept;
    if (kept == 0 && !days.empty()) {
      if (c.wet_target[m] >= floor) {
        kept = 1;  // the month's target is within what its likeliest day alone gives
      } else {
        // Fewer wet days than one day at the least chance the model draws:
        // the month can hold none but 0, and keeps no wet day (nor rain).
        c.wet_target[m] = 0.0;
        c.total_target[m] = 0.0;
      }
    }
    for (std::size_t i = 0; i + kept < days.size(); ++i) c.can_rain[days[i]] = false;
  }
}

// The curves of the knots as they stand.
void apply_knots(const Correction& c, const RecordCurves& base, int first_day, RecordCurves& out) {
  const std::array<double, days_in_year> a = month_multiplier(c.log_wet, first_day);
  const std::array<double, days_in_year> b = month_multiplier(c.log_volume, first_day);
  // A curve at 0 stays 0, also under a multiplier grown to infinity.
  const auto times = [](float x, double multiplier) {
    return x == 0.0f ? x : static_cast<float>(static_cast<double>(x) * multiplier);
  };
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const float p = times(base.probability[d], a[d]);
    out.probability[d] = c.can_rain[d] ? std::max(p, c.floor) : std::min(p, c.dry);
    out.volume[d] = times(base.volume[d], b[d]);
  }
}

// The largest relative miss of a month's target.
double largest_miss(const Correction& c, const MonthFigures& now) {
  double miss = 0.0;
  for (std::size_t m = 0; m < 12; ++m) {
    if (c.wet_target[m] > 0.0) miss = std::max(miss, std::fabs(now.wet_days[m] / c.wet_target[m] - 1.0));
    if (c.total_target[m] > 0.0) miss = std::max(miss, std::fabs(now.totals[m] / c.total_target[m] - 1.0));
  }
  return miss;
}

// Each knot moves by its own month's shortfall: a month's wet days grow with
// its knot (and the volume's total with its own), so the knots settle where
// every month meets both targets. A step is at most a factor of 2, so that a
// month far from its target does not throw its neighbours' edges far out on
// the way; a ratio that is not a number (a volume grown past the largest
// double) moves nothing, and the volume check refuses such factors.
void move_knots(Correction& c, const MonthFigures& now) {
  const auto bounded = [](double ratio) {
    return std::isnan(ratio) ? 0.0 : std::clamp(std::log(ratio), -std::log(2.0), std::log(2.0));
  };
  for (std::size_t m = 0; m < 12; ++m) {
    if (c.wet_target[m] > 0.0 && now.wet_days[m] > 0.0)
      c.log_wet[m] += bounded(c.wet_target[m] / now.wet_days[m]);
    if (c.total_target[m] > 0.0 && now.totals[m] > 0.0)
      c.log_volume[m] += bounded(c.total_target[m] / now.totals[m]);
  }
}

// The correction's steps, until every month meets its targets, the knots are
// stuck, or the steps run out; the month figures of the last curves.
MonthFigures correct(Correction& c, const RecordCurves& base, int first_day, const Profile& profile,
                     PerturbResult& result) {
  MonthFigures now;
  double best_miss = std::numeric_limits<double>::infinity();
  int best_step = 0;
  for (int step = 0;; ++step) {
    apply_knots(c, base, first_day, result.curves);
    now = month_figures(result.curves, first_day, profile);
    const double miss = largest_miss(c, now);
    result.iterations = step;
    result.largest_miss = miss;
    if (miss <= perturb_tolerance || step == most_steps) break;
    // Knots that have not brought the miss down by a tenth in a hundred steps
    // are stuck (a target the model cannot reach): say so now.
    if (miss < 0.9 * best_miss) {
      best_miss = miss;
      best_step = step;
    } else if (step - best_step >= 100) {
      break;
    }
    move_knots(c, now);
  }
  return now;
}

// A volume past what the generator can draw from. The spline carries a very
// large knot into the edges of the months beside it, so the first day that
// overflows may lie in a month whose own factor is modest: the month to blame
// is the one whose volume knot is largest, and the day named one of its own
// where it has one.
std::optional<PerturbProblem> volume_problem(const Correction& c, const RecordCurves& out) {
  const auto overflows = [&out](std::size_t d) {
    return !std::isfinite(largest_volume_factor * out.volume[d]);
  };
  std::optional<std::size_t> overflowing;
  for (std::size_t d = 0; d < days_in_year && !overflowing; ++d)
    if (overflows(d)) overflowing = d;
  if (!overflowing) return std::nullopt;
  const auto month = static_cast<std::size_t>(
      std::distance(c.log_volume.begin(), std::max_element(c.log_volume.begin(), c.log_volume.end())));
  std::size_t day = *overflowing;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (static_cast<std::size_t>(c.months[d]) == month && overflows(d)) {
      day = d;
      break;
    }
  }
  return PerturbProblem{Kind::volume_overflows, static_cast<int>(month), static_cast<int>(day),
                        out.volume[day]};
}

// The month that misses most, when the correction did not settle.
PerturbProblem miss_problem(const Correction& c, const MonthFigures& now) {
  int month = 0;
  double worst = -1.0;
  Kind kind = Kind::not_converged;
  for (std::size_t m = 0; m < 12; ++m) {
    const double wet_miss = c.wet_target[m] > 0.0 ? std::fabs(now.wet_days[m] / c.wet_target[m] - 1.0) : 0.0;
    const double total_miss =
        c.total_target[m] > 0.0 ? std::fabs(now.totals[m] / c.total_target[m] - 1.0) : 0.0;
    if (std::max(wet_miss, total_miss) > worst) {
      worst = std::max(wet_miss, total_miss);
      month = static_cast<int>(m);
      kind = wet_miss > perturb_tolerance && now.wet_days[m] > c.wet_target[m] ? Kind::below_cut
                                                                               : Kind::not_converged;
    }
  }
  return PerturbProblem{kind, month, -1, worst};
}

}  // namespace

PerturbResult perturbed_curves(const RecordCurves& base, const MonthlyFactors& factors, int first_day,
                               const Profile& profile) {
  PerturbResult result{base, std::nullopt, 0, 0.0};
  if (is_no_change(factors)) return result;

  Correction c;
  c.months = months_of_model_days(first_day);
  if ((result.problem = set_targets(c, month_figures(base, first_day, profile), factors))) return result;
  c.dry = largest_dry_probability();
  c.floor = std::nextafter(c.dry, 1.0f);
  choose_rain_days(c, base);
  const MonthFigures now = correct(c, base, first_day, profile, result);

  const RecordCurves& out = result.curves;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (out.probability[d] > 1.0f && out.probability[d] > base.probability[d]) {
      result.problem =
          PerturbProblem{Kind::probability_above_one, c.months[d], static_cast<int>(d), out.probability[d]};
      return result;
    }
  }
  if ((result.problem = volume_problem(c, out))) return result;
  if (result.largest_miss > perturb_tolerance) result.problem = miss_problem(c, now);
  return result;
}

ScenarioYears::ScenarioYears(ChangeScenario scenario, const RecordCurves& base, int first_day,
                             const Profile& profile)
    : scenario_(std::move(scenario)), base_(base), first_day_(first_day), profile_(profile), curves_(base) {}

const RecordCurves& ScenarioYears::curves_for(int year, bool& changed) {
  const MonthlyFactors factors = scenario_.factors_for(year);
  const auto same = [](const MonthlyFactors& x, const MonthlyFactors& y) {
    for (std::size_t m = 0; m < 12; ++m)
      if (x[m].rain != y[m].rain || x[m].wetdays != y[m].wetdays) return false;
    return true;
  };
  changed = !factors_ || !same(*factors_, factors);
  if (changed) {
    curves_ = perturbed_curves(base_, factors, first_day_, profile_).curves;
    factors_ = factors;
  }
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double wet = expected_wet_days(curves_.probability[d]);
    wet_sum_[d] += wet;
    rain_sum_[d] += wet * static_cast<double>(curves_.volume[d]);
  }
  ++years_;
  return curves_;
}

DayCurves ScenarioYears::mean_day_curves() const {
  if (years_ == 0) return day_curves(curves_);
  DayCurves c{};
  const double n = static_cast<double>(years_);
  for (std::size_t d = 0; d < days_in_year; ++d) {
    c.rain_probability[d] = wet_sum_[d] / n;
    c.mean_rain[d] = wet_sum_[d] > 0.0 ? rain_sum_[d] / wet_sum_[d] : static_cast<double>(curves_.volume[d]);
  }
  return c;
}

}  // namespace ombrix
